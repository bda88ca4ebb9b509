// ssfnsplt: (module under construction)
#include "services/ssfnsplt.h"
