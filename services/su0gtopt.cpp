// su0gtopt: (module under construction)
#include "services/su0gtopt.h"
