// sssysres: (module under construction)
#include "services/sssysres.h"
