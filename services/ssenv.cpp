// ssenv: (module under construction)
#include "services/ssenv.h"
