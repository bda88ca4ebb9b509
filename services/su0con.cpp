// su0con: (module under construction)
#include "services/su0con.h"
