// sa0uti: the dynamic data buffer of the record interface.  Owned data is
// allocated with one byte more than the capacity so that a zero byte can
// always follow the data; the shared empty text is the data of every buffer
// that holds nothing and owns nothing.
#include "loader/sa0uti.h"

#include <cstring>

#include "loader/sa0sing.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0msgs.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"

namespace {

// The shared empty text: never freed and never written.  Process-wide: its
// address marks every buffer that holds nothing; it is not const only
// because the buffers hand their data out as char*.
char sa_emptytext[1] = {0};

bool is_empty_text(const char* p) {
    return p == sa_emptytext;
}

// The shared text must still hold its zero byte: the buffers hand it out as char*, and one stray
// write would give every empty buffer a false content. An alias is exempt from the capacity test
// because its capacity stays 0 whatever its length.
void check(const sa_dynva_t* dynva) {
    ss_assert(dynva != nullptr);
    ss_assert(dynva->data != nullptr);
    ss_assert(dynva->length >= 0);
    ss_assert(sa_emptytext[0] == 0);
    ss_dassert(dynva->alias || dynva->length <= dynva->capacity || is_empty_text(dynva->data));
}

// Makes the buffer own at least length bytes (plus the zero byte), keeping
// the first keep bytes of its current data.  An alias becomes owned.
void make_owned(sa_dynva_t* dynva, ss_int4_t length, ss_int4_t keep) {
    // Enough owned storage: the block stays where it is with its bytes untouched, which is what
    // lets a refill cost no allocation.
    if (!dynva->alias && !is_empty_text(dynva->data) && dynva->capacity >= length) {
        return;
    }
    ss_int4_t cap = length;
    if (!dynva->alias && !is_empty_text(dynva->data)) {
        // Growing an owned buffer: at least double, so that appends and
        // slowly growing fields reallocate a logarithmic number of times.
        ss_int4_t twice = dynva->capacity > 0x3fffffff ? 0x7ffffffe : dynva->capacity * 2;
        // With capacity 100, a request for 101 gives 200 and a request for 500 gives 500. Above
        // 0x3fffffff doubling would overflow, so it stops at 0x7ffffffe.
        if (twice > cap) {
            cap = twice;
        }
        // keep is not consulted here; append and setlength rely on the reallocation to carry the
        // old bytes over.
        dynva->data = static_cast<char*>(SsMemRealloc(dynva->data, static_cast<std::size_t>(cap) + 1));
    } else {
        // The old pointer is not freed on this path: it is either the caller's bytes or the shared
        // empty text.
        char* p = static_cast<char*>(SsMemAlloc(static_cast<std::size_t>(cap) + 1));
        if (keep > 0) {
            std::memcpy(p, dynva->data, static_cast<std::size_t>(keep));
        }
        dynva->data = p;
        dynva->alias = 0;
    }
    dynva->capacity = cap;
}

}  // namespace

sa_dynva_t* sa_dynva_new(void) {
    sa_dynva_t* dynva = static_cast<sa_dynva_t*>(SsMemAlloc(sizeof(sa_dynva_t)));
    dynva->length = 0;
    dynva->data = sa_emptytext;
    dynva->alias = 0;
    dynva->capacity = 0;
    return dynva;
}

void sa_dynva_free(sa_dynva_t* dynva) {
    sa_dynva_reset(dynva);
    SsMemFree(dynva);
}

void sa_dynva_reset(sa_dynva_t* dynva) {
    check(dynva);
    // Only an owned block may be freed; both tests are needed because the shared empty text also
    // has alias 0.
    if (!dynva->alias && !is_empty_text(dynva->data)) {
        SsMemFree(dynva->data);
    }
    dynva->length = 0;
    dynva->data = sa_emptytext;
    dynva->alias = 0;
    dynva->capacity = 0;
}

void sa_dynva_assign(sa_dynva_t* dynva, const void* data, ss_int4_t length) {
    check(dynva);
    ss_assert(length >= 0);
    ss_assert(data != nullptr || length == 0);
    // Length zero never allocates, and an owned block stays in place for the next refill.
    if (length == 0) {
        sa_dynva_setlength(dynva, 0);
        return;
    }
    if (dynva->alias) {
        // This only drops the pointer, so data may itself lie in the bytes that were aliased.
        sa_dynva_reset(dynva);
    }
    make_owned(dynva, length, 0);
    // The source may be part of the buffer's own data: such a piece is no longer than the
    // capacity, so make_owned has not moved the block, and memmove copes with the overlap.
    std::memmove(dynva->data, data, static_cast<std::size_t>(length));
    dynva->data[length] = 0;
    dynva->length = length;
}

void sa_dynva_alias(sa_dynva_t* dynva, const void* data, ss_int4_t length) {
    ss_assert(length >= 0);
    ss_assert(data != nullptr);
    // Owned data is freed here, before the new pointer is stored, so data must not point into this
    // buffer's own block.
    sa_dynva_reset(dynva);
    // The cast drops const, but the functions here that write data switch an alias to owned
    // storage first. No zero byte is added, so readers must go by the length.
    dynva->data = static_cast<char*>(const_cast<void*>(data));
    dynva->length = length;
    dynva->alias = 1;
}

void sa_dynva_append(sa_dynva_t* dynva, const void* data, ss_int4_t length) {
    check(dynva);
    ss_assert(length >= 0);
    ss_assert(data != nullptr || length == 0);
    // Written as a subtraction so that the sum itself cannot overflow: with 0x7ffffff0 bytes held,
    // at most 14 more are accepted.
    ss_assert(length <= 0x7ffffffe - dynva->length);
    ss_int4_t old = dynva->length;
    // An empty append to an alias still goes on, because the result has to be owned.
    if (length == 0 && !dynva->alias) {
        return;
    }
    // The appended bytes may lie inside the buffer itself: keep their
    // offset across a reallocation.
    const char* src = static_cast<const char*>(data);
    // An aliased source needs no offset, since make_owned copies the caller's bytes and leaves
    // them in place. For owned data, a source at data + 2 is found again at the new data + 2.
    bool inside = src != nullptr && !dynva->alias && src >= dynva->data && src < dynva->data + old;
    std::ptrdiff_t offset = inside ? src - dynva->data : 0;
    make_owned(dynva, old + length, old);
    if (inside) {
        src = dynva->data + offset;
    }
    if (length > 0) {
        std::memmove(dynva->data + old, src, static_cast<std::size_t>(length));
    }
    dynva->length = old + length;
    dynva->data[dynva->length] = 0;
}

void sa_dynva_setlength(sa_dynva_t* dynva, ss_int4_t length) {
    check(dynva);
    ss_assert(length >= 0 && length <= SA_DYNVA_MAXLEN);
    if (length == dynva->length) {
        return;
    }
    if (length == 0) {
        // The shared text must not be written, and an alias must not be either, so both go through
        // reset; an owned block just gets its zero byte moved to the front.
        if (dynva->alias || is_empty_text(dynva->data)) {
            sa_dynva_reset(dynva);
        } else {
            dynva->length = 0;
            dynva->data[0] = 0;
        }
        return;
    }
    ss_int4_t old = dynva->length;
    // Cutting an alias from 10 bytes to 4 copies only 4, as the new block has room for 5. Growing
    // from 4 to 10 copies 4 and blanks positions 4 to 9.
    ss_int4_t keep = old < length ? old : length;
    make_owned(dynva, length, keep);
    if (length > old) {
        std::memset(dynva->data + old, ' ', static_cast<std::size_t>(length - old));
    }
    dynva->length = length;
    dynva->data[length] = 0;
}

// The pointer holds only until a later call reallocates, frees or replaces the data.
char* sa_dynva_data(sa_dynva_t* dynva) {
    check(dynva);
    return dynva->data;
}

ss_int4_t sa_dynva_length(const sa_dynva_t* dynva) {
    check(dynva);
    return dynva->length;
}

// ---------------------------------------------------------------------------
// Dynamic strings.

namespace {

void check_dynstr(const sa_dynstr_t* p_dynstr) {
    ss_assert(p_dynstr != nullptr);
    ss_assert(*p_dynstr != nullptr);
    ss_assert(sa_emptytext[0] == 0);
}

}  // namespace

// The empty state is recognised by address, not by content: a variable started with some other
// empty string would have that string passed to SsMemFree.
char* sa_dynstr_empty(void) {
    return sa_emptytext;
}

void sa_dynstr_free(sa_dynstr_t* p_dynstr) {
    check_dynstr(p_dynstr);
    if (!is_empty_text(*p_dynstr)) {
        SsMemFree(*p_dynstr);
    }
    *p_dynstr = sa_emptytext;
}

void sa_dynstr_assign(sa_dynstr_t* p_dynstr, const char* text) {
    check_dynstr(p_dynstr);
    ss_assert(text != nullptr);
    if (text == *p_dynstr) {
        return;
    }
    // The copy is made before the old text is freed, so text may point into the middle of the
    // variable's present value.
    char* copy = text[0] == 0 ? sa_emptytext : SsMemStrdup(text);
    sa_dynstr_free(p_dynstr);
    *p_dynstr = copy;
}

void sa_dynstr_concat(sa_dynstr_t* p_dynstr, const char* text) {
    check_dynstr(p_dynstr);
    ss_assert(text != nullptr);
    std::size_t add = std::strlen(text);
    if (add == 0) {
        return;
    }
    if (is_empty_text(*p_dynstr)) {
        *p_dynstr = SsMemStrdup(text);
        return;
    }
    std::size_t old = std::strlen(*p_dynstr);
    // The text may be the variable's own: copy it before the old block moves.
    char* p = static_cast<char*>(SsMemAlloc(old + add + 1));
    std::memcpy(p, *p_dynstr, old);
    // Copies the zero byte too: "abc" plus "de" takes 6 bytes, 3 from the old text and 3 from the
    // new.
    std::memcpy(p + old, text, add + 1);
    SsMemFree(*p_dynstr);
    *p_dynstr = p;
}

// ---------------------------------------------------------------------------
// Date and decimal wrappers.

namespace {

int rc_of(int ok) {
    return ok ? SA_RC_SUCC : SA_ERR_FAILED;
}

}  // namespace

dt_date_t* sa_date_create(void) {
    dt_date_t* d = static_cast<dt_date_t*>(SsMemCalloc(1, sizeof(dt_date_t)));
    return d;
}

void sa_date_free(dt_date_t* date) {
    ss_assert(date != nullptr);
    SsMemFree(date);
}

int sa_date_setasciiz(dt_date_t* date, const char* text, const char* mask) {
    ss_assert(date != nullptr && text != nullptr);
    // The mask and the text change places between this interface and the dt_ call.
    return rc_of(dt_date_setasciiz(date, mask, text));
}

int sa_date_settimet(dt_date_t* date, long t) {
    ss_assert(date != nullptr);
    return rc_of(dt_date_settimet(date, t));
}

int sa_date_getasciiz(const dt_date_t* date, const char* mask, char* buf, std::size_t bufsize) {
    ss_assert(date != nullptr && buf != nullptr);
    // A zero bufsize fails before the print is called, so buf is left untouched.
    return rc_of(bufsize > 0 && dt_date_datetoasciiz(date, mask, buf, bufsize));
}

int sa_date_gettimet(const dt_date_t* date, long* p_t) {
    ss_assert(date != nullptr && p_t != nullptr);
    return rc_of(dt_date_gettimet(date, p_t));
}

int sa_dfl_sum(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b) {
    // The operands are dereferenced without an assertion, here and in the other arithmetic
    // wrappers, so they must not be null.
    return rc_of(dt_dfl_sum(p_res, *a, *b));
}

int sa_dfl_diff(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b) {
    return rc_of(dt_dfl_diff(p_res, *a, *b));
}

int sa_dfl_prod(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b) {
    return rc_of(dt_dfl_prod(p_res, *a, *b));
}

int sa_dfl_div(dt_dfl_t* p_res, const dt_dfl_t* a, const dt_dfl_t* b) {
    return rc_of(dt_dfl_quot(p_res, *a, *b));
}

int sa_dfl_compare(const dt_dfl_t* a, const dt_dfl_t* b) {
    // The answer is -1 whichever side is invalid, so swapping the operands does not flip it;
    // sa_dfl_overflow tells this case from a true "less than".
    if (dt_dfl_overflow(*a) || dt_dfl_overflow(*b)) {
        return -1;
    }
    return dt_dfl_compare(*a, *b);
}

int sa_dfl_overflow(const dt_dfl_t* a) {
    return dt_dfl_overflow(*a) ? 1 : 0;
}

int sa_dfl_underflow(const dt_dfl_t* a) {
    (void)a;
    return 0;
}

int sa_dfl_setasciiz(dt_dfl_t* dfl, const char* text) {
    ss_assert(dfl != nullptr && text != nullptr);
    return rc_of(dt_dfl_setasciiz(dfl, text));
}

int sa_dfl_getasciiz(const dt_dfl_t* dfl, char* buf, std::size_t bufsize) {
    ss_assert(dfl != nullptr && buf != nullptr);
    return rc_of(bufsize > 0 && dt_dfl_getasciiz(*dfl, buf, bufsize));
}

// ---------------------------------------------------------------------------
// Message table.

namespace {

// The format arguments are a contract with whoever raises the error: the first row takes a string
// and then an int. The .80 precision cuts an inserted text at 80 characters.
const su_msg_row_t sa_msg_table[] = {
    {SAP_ERR_SYNTAXERROR_SD, SU_MSG_ERROR, "SAP_ERR_SYNTAXERROR_SD", "Syntax error: %.80s, line %d"},
    {SAP_ERR_ILLCOLNAME_S, SU_MSG_ERROR, "SAP_ERR_ILLCOLNAME_S", "Illegal column name '%.80s'"},
    {SAP_ERR_TOOMANYPARAMS, SU_MSG_ERROR, "SAP_ERR_TOOMANYPARAMS", "Too many parameters for a string contraints"},
    {SAP_ERR_TOOFEWPARAMS, SU_MSG_ERROR, "SAP_ERR_TOOFEWPARAMS", "Too few parameters for a string contraints"},
};

}  // namespace

void sa_errtab_init(void) {
    // The row count comes from the array itself, so a new row is registered without a change here.
    su_err_registertable(SU_COMP_API, sa_msg_table, static_cast<int>(sizeof(sa_msg_table) / sizeof(sa_msg_table[0])));
}
