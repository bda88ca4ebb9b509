// su0msgs: the process-wide registry of message tables.  Each layer owns a
// table of rows {code, class, symbolic name, text} registered under a fixed
// component number; a code with its arguments becomes the display text
// "%s %s %s %d: %s" (product word, component name, class word, code, text).
// The Utility table (codes 11000-11011) is built in.
#pragma once

#include <cstdarg>

#include "services/ssdebug.h"

// Message classes.
enum {
    SU_MSG_RC = 0,       // "Return Code"
    SU_MSG_WARNING = 1,  // "Warning"
    SU_MSG_ERROR = 2,    // "Error"
    SU_MSG_FATAL = 3     // "Fatal Error"
};

// Component numbers (registry slots).
enum {
    SU_COMP_UTILITY = 0, SU_COMP_DATABASE, SU_COMP_TABLE, SU_COMP_SESSION,
    SU_COMP_COMMUNICATION, SU_COMP_SERVER, SU_COMP_SQL, SU_COMP_PROCEDURE,
    SU_COMP_API, SU_COMP_SORTER, SU_COMP_RPC,
    SU_COMP_COUNT
};

// One message row.  text is a printf format whose arguments the name's
// suffix tells (_S, _D, _SD, ...); name and text may be empty.
struct su_msg_row_t {
    ss_int4_t code;
    ss_int4_t type;  // message class
    const char* name;
    const char* text;
};

// Registers a table for a component slot when the slot has none yet; a
// later call for the same slot changes nothing.  The rows are copied and
// sorted by code; the texts are borrowed and must live as long as the
// process (static tables).
void su_err_registertable(int component, const su_msg_row_t* table, int nrows);
// 1 with the slot and row of code, or 0.
int su_err_findcode(int code, int* slot, const su_msg_row_t** row);
// Component name, text, class word or symbolic name of a code;
// "Unknown message number" when no table has it.
const char* su_err_compname(int code);
const char* su_err_codetext(int code);
const char* su_err_codetypename(int code);
const char* su_err_codename(int code);
// Class word of a class.
const char* su_err_typename(int type);
// Sets the product word printed first in every display text ("TAVRO").
void su_err_setproductname(const char* text);

// The functions below return a new text, freed with SsMemFree.
// "%s %s %s %d: %s" with product word, component name, class word, code, text.
char* su_err_formatmsg(int slot, int type, int code, const char* text);
// The row's text formatted with the arguments (cut at 511 characters), then
// su_err_formatmsg; for a code without a row
// "%s Internal Error: Unknown error code %d".
char* su_err_vmsgtext(int code, va_list args);
char* su_err_msgtextf(int code, ...);
// The same with the row's text unformatted.
char* su_err_msgtext(int code);
