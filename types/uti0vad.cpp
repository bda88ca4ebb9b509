// uti0vad: va readers and caller-buffer writers, length trailers, the shared
// empty va, the checked validator, and reference-counted va.  The byte
// format is described in uti0vad.h.
#include "types/uti0vad.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssqmem.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"

namespace {
// Reads and writes va in plain memory and manages heap va shared by reference count. The first
// header byte steers the code: below 254 it is the data length itself, otherwise a 4-byte length
// follows it. The buffer writers set the header, copy the data behind it and leave the room to the
// caller. The reference-counted functions size a block, fill it with those writers or a plain
// copy, and store its pointer; when they replace a value, the new block is complete before the old
// reference is dropped.
const ss_byte_t va_null_bytes[1] = {0};
}  // namespace

const va_t* const va_null = reinterpret_cast<const va_t*>(va_null_bytes);

va_index_t va_trailerlen(const ss_byte_t* p) {
    if (*p < VA_LONGVALEN) {
        return *p;
    }
    // The header byte comes last in a 5-byte trailer, so the length lies in the four bytes before
    // p. For 300 data bytes the trailer is 44, 1, 0, 0, 254 and p points at the 254.
    return ss_le_load4(p - 4);
}

int va_bytecmp(const void* a, const void* b, std::size_t n) {
    const ss_byte_t* x = static_cast<const ss_byte_t*>(a);
    const ss_byte_t* y = static_cast<const ss_byte_t*>(b);
    for (std::size_t i = 0; i < n; i++) {
        if (x[i] != y[i]) {
            return static_cast<int>(x[i]) - static_cast<int>(y[i]);
        }
    }
    return 0;
}

// Each read is preceded by a size test: one byte for h, five for the long header. A va with header
// 254 and length 300 needs n of at least 305. On failure *p_grosslen is left unchanged.
bool va_fits(const void* p, std::size_t n, va_index_t* p_grosslen) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    if (b == nullptr || n < 1) {
        return false;
    }
    std::size_t gross;
    if (b[0] < VA_LONGVALEN) {
        gross = static_cast<std::size_t>(b[0]) + 1;
    } else {
        if (n < 5) {
            return false;
        }
        // With a 64-bit size_t this sum cannot wrap: a stored length of 0xFFFFFFFB gives
        // 0x100000000 and is refused below.
        gross = static_cast<std::size_t>(ss_le_load4(b + 1)) + 5;
        if (gross > 0xFFFFFFFFu) {
            return false;  // the gross length itself must fit 32 bits
        }
    }
    if (gross > n) {
        return false;
    }
    if (p_grosslen != nullptr) {
        *p_grosslen = static_cast<va_index_t>(gross);
    }
    return true;
}

va_t* va_setdata(va_t* va, const void* data, va_index_t n) {
    int hl = va_setlen(va, n);
    // With NULL data the header still announces n bytes, and the caller has to fill them.
    if (data != nullptr && n > 0) {
        std::memcpy(va_bytes(va) + hl, data, n);
    }
    return va;
}

va_t* va_setasciiz(va_t* va, const char* s) {
    return va_setdata(va, s, static_cast<va_index_t>(std::strlen(s) + 1));
}

va_t* va_setdataandnull(va_t* va, const void* data, va_index_t n) {
    ss_assert(n < 0xFFFFFFFFu);
    // The header is chosen for n + 1: 253 bytes plus the NUL make 254 and so take the 5-byte form.
    int hl = va_setlen(va, n + 1);
    ss_byte_t* d = va_bytes(va) + hl;
    if (data != nullptr && n > 0) {
        std::memcpy(d, data, n);
    }
    d[n] = 0;
    return va;
}

va_t* va_setblobdata(va_t* va, const void* data, va_index_t n, const void* blobref,
                     va_index_t refn) {
    ss_byte_t* p = va_bytes(va);
    p[0] = VA_BLOBVALEN;
    // The length counts both parts even when a source is NULL, and the reference keeps its place
    // at 5 + n, so a skipped part can be filled in later.
    ss_le_store4(p + 1, n + refn);
    if (data != nullptr && n > 0) {
        std::memcpy(p + 5, data, n);
    }
    if (blobref != nullptr && refn > 0) {
        std::memcpy(p + 5 + n, blobref, refn);
    }
    return va;
}

va_t* va_setva(va_t* target, const va_t* source) {
    // Copying the gross length keeps the header as it is, so a blob va stays a blob va.
    std::memcpy(va_bytes(target), va_bytes(source), va_grosslen(source));
    return target;
}

va_t* va_copynull(va_t* va) {
    va_bytes(va)[0] = 0;
    return va;
}

ss_byte_t* va_copynull_b(ss_byte_t* p) {
    p[0] = 0;
    return p;
}

va_t* va_appdata(va_t* va, const void* data, va_index_t m) {
    ss_byte_t* p = va_bytes(va);
    // The old length must be read before the header is rewritten, as it also gives the place of
    // the new bytes.
    va_index_t n = va_netlen(va);
    ss_assert(m <= VA_MAXDYNLEN - n);
    va_index_t total = n + m;
    int hl;
    if (p[0] < VA_LONGVALEN) {
        if (total > VA_MAXSHORTLEN) {
            // This must come before the length is stored, which overwrites the first four old data
            // bytes. Appending 10 bytes to 250 gives 260, above 253, so the data moves from offset
            // 1 to 5; the areas overlap, hence memmove.
            std::memmove(p + 5, p + 1, n);  // header grows from 1 to 5 bytes
            p[0] = VA_LONGVALEN;
            ss_le_store4(p + 1, total);
            hl = VA_LENGTHMAXLEN;
        } else {
            p[0] = static_cast<ss_byte_t>(total);
            hl = 1;
        }
    } else {
        // A 5-byte header stays; the result is the ordinary 254 form.
        p[0] = VA_LONGVALEN;
        ss_le_store4(p + 1, total);
        hl = VA_LENGTHMAXLEN;
    }
    if (data != nullptr && m > 0) {
        std::memcpy(p + hl + n, data, m);
    }
    return va;
}

va_t* va_appva(va_t* va, const va_t* other) {
    va_index_t m;
    // The pointer is taken before va_appdata may shift the target's data, so other must be a
    // separate va.
    const ss_byte_t* d = va_getdata(other, &m);
    return va_appdata(va, d, m);
}

ss_byte_t* va_puttrailer(ss_byte_t* p, const va_t* va) {
    const ss_byte_t* b = va_bytes(va);
    if (b[0] < VA_LONGVALEN) {
        p[0] = b[0];
    } else {
        ss_le_store4(p, ss_le_load4(b + 1));
        p[4] = b[0];
    }
    return p;
}

va_t* va_addtrailer(va_t* va) {
    // The gross length does not count the trailer, so a later va_appdata writes over it and it
    // must be added again.
    va_puttrailer(va_bytes(va) + va_grosslen(va), va);
    return va;
}

// ---- reference-counted va ------------------------------------------------
// The blocks come straight from the allocator hooks so that they always carry
// the allocator's block header with its link count.

namespace {

ss_byte_t* refd_alloc(std::size_t gross) {
    void* p = ss_memhooks.alloc(gross);
    ss_assert(p != nullptr);
    SsQmemLinkInit(p);
    return static_cast<ss_byte_t*>(p);
}

refdva_t* refd_store(refdva_t** p_rva, ss_byte_t* block) {
    *p_rva = va_of(block);
    return *p_rva;
}

}  // namespace

// The copy is finished before *p_rva changes, so va may be the block *p_rva points to; refdva_link
// relies on this.
refdva_t* refdva_init(refdva_t** p_rva, const va_t* va) {
    va_index_t g = va_grosslen(va);
    ss_byte_t* b = refd_alloc(g);
    std::memcpy(b, va_bytes(va), g);
    return refd_store(p_rva, b);
}

unsigned refdva_link(refdva_t** p_rva) {
    ss_assert(p_rva != nullptr && *p_rva != nullptr);
    if (SsQmemLinkGet(*p_rva) >= SS_QMEM_LINKMAX) {
        // The count cannot grow: the new owner gets its own copy.
        refdva_init(p_rva, *p_rva);
        return 1;
    }
    return SsQmemLinkInc(*p_rva);
}

unsigned refdva_done(refdva_t** p_rva) {
    refdva_t* r = *p_rva;
    if (r == nullptr) {
        return 0;
    }
    *p_rva = nullptr;
    unsigned n = SsQmemLinkDec(r);
    if (n == 0) {
        // The block came from ss_memhooks.alloc, so it goes back through the matching hook.
        ss_memhooks.free(r);
    }
    return n;
}

unsigned refdva_linkcount(const refdva_t* rva) { return SsQmemLinkGet(rva); }

// Other owners of the old block keep seeing the old value, because the new one goes to a separate
// block and just this owner's reference is dropped.
refdva_t* refdva_setva(refdva_t** p_rva, const va_t* va) {
    // The source may be the old value itself: copy before releasing it.
    refdva_t* fresh = nullptr;
    refdva_init(&fresh, va);
    refdva_done(p_rva);
    *p_rva = fresh;
    return fresh;
}

refdva_t* refdva_setdata(refdva_t** p_rva, const void* data, va_index_t n) {
    ss_assert(n <= VA_MAXDYNLEN);
    ss_byte_t* b = refd_alloc(va_grosslen_for(n));
    va_setdata(va_of(b), data, n);
    // Released after the copy, so data may point into the old value.
    refdva_done(p_rva);
    return refd_store(p_rva, b);
}

refdva_t* refdva_setdataandnull(refdva_t** p_rva, const void* data, va_index_t n) {
    ss_assert(n < VA_MAXDYNLEN);
    ss_byte_t* b = refd_alloc(va_grosslen_for(n + 1));
    va_setdataandnull(va_of(b), data, n);
    refdva_done(p_rva);
    return refd_store(p_rva, b);
}

refdva_t* refdva_setasciiz(refdva_t** p_rva, const char* s) {
    return refdva_setdata(p_rva, s, static_cast<va_index_t>(std::strlen(s) + 1));
}

refdva_t* refdva_setlong(refdva_t** p_rva, ss_int4_t v) {
    ss_byte_t buf[VA_LONGBUFSIZE];
    va_setlong(va_of(buf), v);
    return refdva_setva(p_rva, va_of(buf));
}

refdva_t* refdva_setfloat(refdva_t** p_rva, float f) {
    ss_byte_t buf[VA_FLOATBUFSIZE];
    if (va_setfloat(va_of(buf), f) == nullptr) {
        // Returning here leaves *p_rva as it was, so a NULL result does not mean that the old
        // value is gone.
        return nullptr;
    }
    return refdva_setva(p_rva, va_of(buf));
}

refdva_t* refdva_setdouble(refdva_t** p_rva, double d) {
    ss_byte_t buf[VA_DOUBLEBUFSIZE];
    if (va_setdouble(va_of(buf), d) == nullptr) {
        return nullptr;
    }
    return refdva_setva(p_rva, va_of(buf));
}

refdva_t* refdva_allocblob(refdva_t** p_rva, va_index_t n) {
    ss_assert(n <= VA_MAXDYNLEN);
    // n covers the data and the blob reference together; the 5 is the header, which the blob form
    // has at every length. The n bytes are not initialised here.
    ss_byte_t* b = refd_alloc(static_cast<std::size_t>(n) + 5);
    b[0] = VA_BLOBVALEN;
    ss_le_store4(b + 1, n);
    refdva_done(p_rva);
    return refd_store(p_rva, b);
}
