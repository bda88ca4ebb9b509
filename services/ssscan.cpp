// ssscan: (module under construction)
#include "services/ssscan.h"
