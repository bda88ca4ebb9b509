// su0bvec: (module under construction)
#include "services/su0bvec.h"
