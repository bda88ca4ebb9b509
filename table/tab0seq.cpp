// tab0seq: events, procedures and sequences.  See tab0seq.h.
#include "table/tab0seq.h"
