// sstime: (module under construction)
#include "services/sstime.h"
