// su0rbtr2: (module under construction)
#include "services/su0rbtr2.h"
