// uti0vaf: (module under construction)
#include "types/uti0vaf.h"
