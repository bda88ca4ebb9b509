// uti0vad: (module under construction)
#include "types/uti0vad.h"
