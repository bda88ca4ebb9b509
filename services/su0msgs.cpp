// su0msgs: (module under construction)
#include "services/su0msgs.h"
