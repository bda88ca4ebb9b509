// su0error: error objects (su_err_t: a code and its display text, handed
// to the caller through an out-parameter) and the fatal exits that end the
// process with a message: the return-code assertion and the fatal system
// error.
#pragma once

#include <cstdarg>

#include "services/su0msgs.h"

struct su_err_t {
    ss_int4_t code;
    char* text;  // owned
};

// When out is given: a new error object with the code and its display text
// (the row's text formatted with the arguments).  Otherwise nothing.
void su_err_init(su_err_t** out, int code, ...);
void su_err_vinit(su_err_t** out, int code, va_list args);
// A new error object with the code and a copy of text.
void su_err_inittext(su_err_t** out, int code, const char* text);
// Frees the object and its text; null is allowed.
void su_err_done(su_err_t* err);
// The code and a new copy of the text (SsMemFree); either out may be null.
void su_err_getcodetext(const su_err_t* err, int* code, char** text);
int su_err_geterrcode(const su_err_t* err);
const char* su_err_geterrstr(const su_err_t* err);
// A new object with the same code and a copy of the text; nothing when
// either is null.
void su_err_copy(su_err_t** out, const su_err_t* err);

// Internal error "Assertion failure: file %s, line %d\nCode: %d (%s)\n"
// with the code's symbolic name; ends the process with status 3.
[[noreturn]] void su_err_assertrc(const char* file, int line, const char* expr, int code);
// "Fatal system error, program aborted.\nMessage: " and the formatted text
// (with a newline added when missing; 511 characters in all), then the
// fatal exit.
[[noreturn]] void su_fatal_error(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
[[noreturn]] void su_fatal_verror(const char* fmt, va_list args);
// The fatal exit with the display text of a code.
[[noreturn]] void su_fatal_code(int code, ...);
[[noreturn]] void su_fatal_vcode(int code, va_list args);
