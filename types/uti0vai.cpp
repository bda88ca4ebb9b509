// uti0vai: (module under construction)
#include "types/uti0vai.h"
