// su0vfil: (module under construction)
#include "services/su0vfil.h"
