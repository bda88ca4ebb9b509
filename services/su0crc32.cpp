// su0crc32: (module under construction)
#include "services/su0crc32.h"
