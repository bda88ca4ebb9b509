// ssqmem: (module under construction)
#include "services/ssqmem.h"
