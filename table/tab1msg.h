// tab1msg: the message table of the table level and the interpreter's host
// (codes 13001-13114, component "Table") and its registration.  The code
// names themselves are declared with the error wrappers in types/rs0sysi.h,
// so that the value model below the table level can raise them.
#pragma once

#include "services/su0msgs.h"
#include "types/rs0sysi.h"

// Number of rows of the table-level message table.
constexpr int TB_MSG_NROWS = 114;

// The rows, sorted by code (for tests and listings).
extern const su_msg_row_t tb_msg_table[TB_MSG_NROWS];

// Registers the table once under component SU_COMP_TABLE; later calls
// change nothing.  The database open calls it before anything can fail.
void tb_srv_registermsgs();
