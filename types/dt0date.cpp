// dt0date: (module under construction)
#include "types/dt0date.h"
