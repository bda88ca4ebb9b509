// ssmsglog: (module under construction)
#include "services/ssmsglog.h"
