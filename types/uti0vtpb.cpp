// uti0vtpb: (module under construction)
#include "types/uti0vtpb.h"
