// su0des: (module under construction)
#include "services/su0des.h"
