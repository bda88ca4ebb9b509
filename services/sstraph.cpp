// sstraph: (module under construction)
#include "services/sstraph.h"
