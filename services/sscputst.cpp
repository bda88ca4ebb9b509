// sscputst: (module under construction)
#include "services/sscputst.h"
