// su0chcvt: (module under construction)
#include "services/su0chcvt.h"
