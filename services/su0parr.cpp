// su0parr: (module under construction)
#include "services/su0parr.h"
