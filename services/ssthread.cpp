// ssthread: (module under construction)
#include "services/ssthread.h"
