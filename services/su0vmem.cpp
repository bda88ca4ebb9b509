// su0vmem: (module under construction)
#include "services/su0vmem.h"
