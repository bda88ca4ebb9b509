// su0bstre: (module under construction)
#include "services/su0bstre.h"
