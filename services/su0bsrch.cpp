// su0bsrch: (module under construction)
#include "services/su0bsrch.h"
