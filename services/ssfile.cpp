// ssfile: (module under construction)
#include "services/ssfile.h"
