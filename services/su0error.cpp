// su0error: (module under construction)
#include "services/su0error.h"
