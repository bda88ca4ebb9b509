// sa0uti: the dynamic data buffer of the record interface.  Owned data is
// allocated with one byte more than the capacity so that a zero byte can
// always follow the data; the shared empty text is the data of every buffer
// that holds nothing and owns nothing.
#include "loader/sa0uti.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// The shared empty text: never freed and never written.
char sa_emptytext[1] = {0};

bool is_empty_text(const char* p) {
    return p == sa_emptytext;
}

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
    if (!dynva->alias && !is_empty_text(dynva->data) && dynva->capacity >= length) {
        return;
    }
    ss_int4_t cap = length;
    if (!dynva->alias && !is_empty_text(dynva->data)) {
        // Growing an owned buffer: at least double, so that appends and
        // slowly growing fields reallocate a logarithmic number of times.
        ss_int4_t twice = dynva->capacity > 0x3fffffff ? 0x7ffffffe : dynva->capacity * 2;
        if (twice > cap) {
            cap = twice;
        }
        dynva->data = static_cast<char*>(SsMemRealloc(dynva->data, static_cast<std::size_t>(cap) + 1));
    } else {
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
    if (length == 0) {
        sa_dynva_setlength(dynva, 0);
        return;
    }
    if (dynva->alias) {
        sa_dynva_reset(dynva);
    }
    make_owned(dynva, length, 0);
    std::memmove(dynva->data, data, static_cast<std::size_t>(length));
    dynva->data[length] = 0;
    dynva->length = length;
}

void sa_dynva_alias(sa_dynva_t* dynva, const void* data, ss_int4_t length) {
    ss_assert(length >= 0);
    ss_assert(data != nullptr);
    sa_dynva_reset(dynva);
    dynva->data = static_cast<char*>(const_cast<void*>(data));
    dynva->length = length;
    dynva->alias = 1;
}

void sa_dynva_append(sa_dynva_t* dynva, const void* data, ss_int4_t length) {
    check(dynva);
    ss_assert(length >= 0);
    ss_assert(data != nullptr || length == 0);
    ss_assert(length <= 0x7ffffffe - dynva->length);
    ss_int4_t old = dynva->length;
    if (length == 0 && !dynva->alias) {
        return;
    }
    // The appended bytes may lie inside the buffer itself: keep their
    // offset across a reallocation.
    const char* src = static_cast<const char*>(data);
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
        if (dynva->alias || is_empty_text(dynva->data)) {
            sa_dynva_reset(dynva);
        } else {
            dynva->length = 0;
            dynva->data[0] = 0;
        }
        return;
    }
    ss_int4_t old = dynva->length;
    ss_int4_t keep = old < length ? old : length;
    make_owned(dynva, length, keep);
    if (length > old) {
        std::memset(dynva->data + old, ' ', static_cast<std::size_t>(length - old));
    }
    dynva->length = length;
    dynva->data[length] = 0;
}

char* sa_dynva_data(sa_dynva_t* dynva) {
    check(dynva);
    return dynva->data;
}

ss_int4_t sa_dynva_length(const sa_dynva_t* dynva) {
    check(dynva);
    return dynva->length;
}
