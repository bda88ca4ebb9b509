// su0slike: (module under construction)
#include "services/su0slike.h"
