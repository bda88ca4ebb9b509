// su0rbtr: (module under construction)
#include "services/su0rbtr.h"
