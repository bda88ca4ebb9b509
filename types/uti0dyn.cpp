// uti0dyn: (module under construction)
#include "types/uti0dyn.h"
