// uti0vcmp: (module under construction)
#include "types/uti0vcmp.h"
