// sor2stre: run streams of the local sorter and the polyphase
// distribution of the runs over them.
#include "loader/sor2stre.h"
