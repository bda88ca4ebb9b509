// dt1dfl: (module under construction)
#include "types/dt1dfl.h"
