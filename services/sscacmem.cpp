// sscacmem: (module under construction)
#include "services/sscacmem.h"
