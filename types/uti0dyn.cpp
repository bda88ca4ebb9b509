// uti0dyn: dynamic va and dynamic strings (see uti0dyn.h).
#include "types/uti0dyn.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"

namespace {

// Keeps one va or one NUL-terminated string in a heap block owned through the caller's pointer
// variable. A va setter tests whether its source lies in the old block, gets room by resizing that
// block or taking a fresh one, writes the value with the uti0vad writers and then commits the
// pointer. Appending resizes the block and finds an inner source again by its offset. The string
// functions build a new block first and free the old one afterwards.
va_t* dyn_resize(dynva_t* p_dva, std::size_t gross) {
    void* p = *p_dva == nullptr ? SsMemAlloc(gross) : SsMemRealloc(*p_dva, gross);
    *p_dva = va_of(p);
    return *p_dva;
}

}  // namespace

namespace {

// Tests the header and data bytes of the old va, end excluded. Resizing the block before the copy
// could lose such a source, so the setters hand this answer to dyn_room as fresh.
bool dyn_inside(const dynva_t* p_dva, const void* src) {
    if (src == nullptr || *p_dva == nullptr) {
        return false;
    }
    const ss_byte_t* b = va_bytes(*p_dva);
    const ss_byte_t* s = static_cast<const ss_byte_t*>(src);
    return s >= b && s < b + va_grosslen(*p_dva);
}

// Makes room for a new value of gross bytes.  When a source lies inside the
// old block the new value goes to a fresh block (*p_fresh set, the old one is
// freed by dyn_commit after the copy); otherwise the old block is resized.
va_t* dyn_room(dynva_t* p_dva, std::size_t gross, bool fresh) {
    if (fresh) {
        return va_of(SsMemAlloc(gross));
    }
    return dyn_resize(p_dva, gross);
}

// After a resize *p_dva already equals va and nothing is freed. A fresh block differs from the old
// one, which can go now that its bytes are copied.
va_t* dyn_commit(dynva_t* p_dva, va_t* va) {
    if (va != *p_dva) {
        dynva_free(p_dva);
        *p_dva = va;
    }
    return va;
}

}  // namespace

va_t* dynva_setdata(dynva_t* p_dva, const void* data, va_index_t n) {
    ss_assert(n < 0xFFFFFFFCu);
    va_t* va = dyn_room(p_dva, va_grosslen_for(n), dyn_inside(p_dva, data));
    va_setdata(va, data, n);
    return dyn_commit(p_dva, va);
}

va_t* dynva_setblobdata(dynva_t* p_dva, const void* data, va_index_t n, const void* blobref,
                        va_index_t refn) {
    ss_assert(n < 0xFFFFFFFCu && refn < 0xFFFFFFFCu - n);
    bool fresh = dyn_inside(p_dva, data) || dyn_inside(p_dva, blobref);
    // The blob form has a 5-byte header even for short data: 10 data and 16 reference bytes need
    // 31 bytes, where va_grosslen_for(26) would give 27.
    va_t* va = dyn_room(p_dva, static_cast<std::size_t>(n) + refn + 5, fresh);
    va_setblobdata(va, data, n, blobref, refn);
    return dyn_commit(p_dva, va);
}

va_t* dynva_setdataandnull(dynva_t* p_dva, const void* data, va_index_t n) {
    ss_assert(n < 0xFFFFFFFBu);
    va_t* va = dyn_room(p_dva, va_grosslen_for(n + 1), dyn_inside(p_dva, data));
    va_setdataandnull(va, data, n);
    return dyn_commit(p_dva, va);
}

va_t* dynva_setasciiz(dynva_t* p_dva, const char* s) {
    // The NUL counts as data, so a string of length 0 takes one data byte and stays distinct from
    // the NULL value.
    return dynva_setdata(p_dva, s, static_cast<va_index_t>(std::strlen(s) + 1));
}

va_t* dynva_setva(dynva_t* p_dva, const va_t* va) {
    if (va == *p_dva) {
        return *p_dva;
    }
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    // For a blob va n already counts the reference bytes, so they travel as data with refn 0;
    // dynva_setdata would lose the 255 header.
    if (va_isblob(va)) {
        return dynva_setblobdata(p_dva, d, n, nullptr, 0);
    }
    return dynva_setdata(p_dva, d, n);
}

va_t* dynva_init(const va_t* va) {
    dynva_t dva = nullptr;
    return dynva_setva(&dva, va);
}

va_t* dynva_setlong(dynva_t* p_dva, ss_int4_t v) {
    ss_byte_t buf[VA_LONGBUFSIZE];
    va_setlong(va_of(buf), v);
    return dynva_setdata(p_dva, buf + 1, buf[0]);
}

va_t* dynva_setfloat(dynva_t* p_dva, float f) {
    ss_byte_t buf[VA_FLOATBUFSIZE];
    if (va_setfloat(va_of(buf), f) == nullptr) {
        return nullptr;
    }
    // buf[0] is the data length because the float form has a 1-byte header.
    return dynva_setdata(p_dva, buf + 1, buf[0]);
}

va_t* dynva_setdouble(dynva_t* p_dva, double d) {
    ss_byte_t buf[VA_DOUBLEBUFSIZE];
    if (va_setdouble(va_of(buf), d) == nullptr) {
        return nullptr;
    }
    return dynva_setdata(p_dva, buf + 1, buf[0]);
}

va_t* dynva_appdata(dynva_t* p_dva, const void* data, va_index_t m) {
    ss_assert(p_dva != nullptr && *p_dva != nullptr);
    va_index_t n = va_netlen(*p_dva);
    ss_assert(m < 0xFFFFFFFBu - n);  // the new gross length stays below 2^32
    va_index_t total = n + m;
    int oldhl = va_lenlen(*p_dva);
    int newhl = va_lenlen_for(total);
    if (newhl < oldhl) {
        newhl = oldhl;  // a 5-byte header never shrinks here
    }
    // The appended bytes may come from this very va: keep their offset.
    const ss_byte_t* src = static_cast<const ss_byte_t*>(data);
    std::ptrdiff_t inside = -1;
    if (src != nullptr) {
        const ss_byte_t* b = va_bytes(*p_dva);
        if (src >= b && src < b + oldhl + n) {
            inside = src - b;
        }
    }
    // The resize may move the block, so from here an inner source is reached through its offset,
    // not through src.
    va_t* va = dyn_resize(p_dva, static_cast<std::size_t>(total) + newhl);
    ss_byte_t* p = va_bytes(va);
    // Growing from 250 to 260 data bytes makes the block 265 bytes. The old data moves up 4 before
    // the length is stored where it began, and the offset of a source in that data moves with it.
    if (newhl != oldhl) {
        std::memmove(p + 5, p + 1, n);
        if (inside >= 0) {
            inside += 4;
        }
    }
    p[0] = newhl == 1 ? static_cast<ss_byte_t>(total) : VA_LONGVALEN;
    if (newhl != 1) {
        ss_le_store4(p + 1, total);
    }
    if (m > 0 && src != nullptr) {
        std::memmove(p + newhl + n, inside >= 0 ? p + inside : src, m);
    }
    return va;
}

va_t* dynva_appva(dynva_t* p_dva, const va_t* va) {
    va_index_t m;
    const ss_byte_t* d = va_getdata(va, &m);
    // d and m are read before the resize, so va may be *p_dva itself, which doubles the data.
    return dynva_appdata(p_dva, d, m);
}

void dynva_free(dynva_t* p_dva) {
    if (*p_dva != nullptr) {
        SsMemFree(*p_dva);
        *p_dva = nullptr;
    }
}

// ---- dynamic strings -------------------------------------------------------

char* dstr_setdata(char** p_str, const void* data, std::size_t n) {
    char* s = static_cast<char*>(SsMemAlloc(n + 1));
    if (n > 0) {
        std::memcpy(s, data, n);
    }
    s[n] = '\0';
    dstr_free(p_str);  // after the copy: data may be the old string
    *p_str = s;
    return s;
}

char* dstr_set(char** p_str, const char* s) { return dstr_setdata(p_str, s, std::strlen(s)); }

char* dstr_appdata(char** p_str, const void* data, std::size_t n) {
    ss_assert(p_str != nullptr && *p_str != nullptr);
    // The old text ends at its first NUL; bytes that dstr_setdata stored behind an inner NUL are
    // dropped here.
    std::size_t old = std::strlen(*p_str);
    char* s = static_cast<char*>(SsMemAlloc(old + n + 1));
    std::memcpy(s, *p_str, old);
    if (n > 0) {
        std::memcpy(s + old, data, n);
    }
    s[old + n] = '\0';
    SsMemFree(*p_str);
    *p_str = s;
    return s;
}

char* dstr_app(char** p_str, const char* s) {
    if (*p_str == nullptr) {
        return dstr_set(p_str, s);
    }
    return dstr_appdata(p_str, s, std::strlen(s));
}

void dstr_free(char** p_str) {
    if (*p_str != nullptr) {
        SsMemFree(*p_str);
        *p_str = nullptr;
    }
}
