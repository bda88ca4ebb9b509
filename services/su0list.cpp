// su0list: (module under construction)
#include "services/su0list.h"
