// ssltoa: (module under construction)
#include "services/ssltoa.h"
