// su0svfil: (module under construction)
#include "services/su0svfil.h"
