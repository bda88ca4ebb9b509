// su0error: error objects and fatal exits (see su0error.h).
#include "services/su0error.h"

#include <cstdio>
#include <cstring>

#include "services/ssmem.h"

// Builds heap-allocated error objects and ends the process with a formatted message. The variadic
// functions forward to their va_list forms, and the text an object carries is its own allocation,
// released together with it. The fatal functions format into a 512-byte stack buffer and do not
// return.
void su_err_vinit(su_err_t** out, int code, va_list args) {
    if (out == nullptr) return;
    su_err_t* err = static_cast<su_err_t*>(SsMemAlloc(sizeof(su_err_t)));
    err->code = code;
    err->text = su_err_vmsgtext(code, args);
    *out = err;
}

void su_err_init(su_err_t** out, int code, ...) {
    if (out == nullptr) return;
    va_list ap;
    va_start(ap, code);
    su_err_vinit(out, code, ap);
    va_end(ap);
}

// A null text is stored as an empty string, so su_err_copy and the getters have a string to work
// on.
void su_err_inittext(su_err_t** out, int code, const char* text) {
    if (out == nullptr) return;
    su_err_t* err = static_cast<su_err_t*>(SsMemAlloc(sizeof(su_err_t)));
    err->code = code;
    err->text = SsMemStrdup(text != nullptr ? text : "");
    *out = err;
}

void su_err_done(su_err_t* err) {
    if (err == nullptr) return;
    SsMemFree(err->text);
    SsMemFree(err);
}

void su_err_getcodetext(const su_err_t* err, int* code, char** text) {
    ss_assert(err != nullptr);
    if (code != nullptr) *code = err->code;
    if (text != nullptr) *text = SsMemStrdup(err->text);
}

int su_err_geterrcode(const su_err_t* err) {
    ss_assert(err != nullptr);
    return err->code;
}

// The pointer is borrowed from the object and is valid until su_err_done.
const char* su_err_geterrstr(const su_err_t* err) {
    ss_assert(err != nullptr);
    return err->text;
}

void su_err_copy(su_err_t** out, const su_err_t* err) {
    if (out == nullptr || err == nullptr) return;
    su_err_inittext(out, err->code, err->text);
}

void su_err_assertrc(const char* file, int line, const char* /*expr*/, int code) {
    SsDbgInternalError("Assertion failure: file %s, line %d\nCode: %d (%s)\n", file, line, code,
                       su_err_codename(code));
}

void su_fatal_verror(const char* fmt, va_list args) {
    static const char prefix[] = "Fatal system error, program aborted.\nMessage: ";
    char text[512];
    // The length leaves out the terminating zero, so the formatted text starts right over it.
    std::size_t plen = sizeof(prefix) - 1;
    std::memcpy(text, prefix, plen + 1);
    std::vsnprintf(text + plen, sizeof(text) - plen, fmt, args);
    std::size_t len = std::strlen(text);
    if (text[len - 1] != '\n') {
        // Keep the newline even when the text was cut.
        if (len + 1 >= sizeof(text)) len = sizeof(text) - 2;
        text[len] = '\n';
        text[len + 1] = '\0';
    }
    SsDbgFatalExit(text);
}

void su_fatal_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    su_fatal_verror(fmt, ap);
}

void su_fatal_vcode(int code, va_list args) {
    char* text = su_err_vmsgtext(code, args);
    char buf[512];
    // The text moves to the stack so that the heap copy can be freed before the exit, which does
    // not return.
    std::snprintf(buf, sizeof(buf), "%s", text);
    SsMemFree(text);
    SsDbgFatalExit(buf);
}

void su_fatal_code(int code, ...) {
    va_list ap;
    va_start(ap, code);
    // No va_end follows because this call does not return.
    su_fatal_vcode(code, ap);
}
