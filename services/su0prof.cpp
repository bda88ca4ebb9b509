// su0prof: (module under construction)
#include "services/su0prof.h"
