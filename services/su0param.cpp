// su0param: (module under construction)
#include "services/su0param.h"
