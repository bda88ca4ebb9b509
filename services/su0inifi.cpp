// su0inifi: (module under construction)
#include "services/su0inifi.h"
