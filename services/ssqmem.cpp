// ssqmem: the quick allocator behind ss_memhooks: power-of-two pooled blocks
// with a 16-byte header, large blocks from the system, statistics and the
// out-of-memory exit.  The block layout and size table are in ssqmem.h.
#include "services/ssqmem.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "services/ssdebug.h"

// Serves memory requests from per-size free lists, refilled in chunks, and passes requests above
// the pooled maximum to the system allocator. The slot number in a block's header lets free and
// realloc find the right route from the pointer alone. Both routes update one statistics record,
// and a refused request ends in the out-of-memory exit unless the caller asked for null. The table
// below makes the same functions reachable as hooks, which the zeroing and string-copy helpers
// use.
const ss_memhooks_t ss_memhooks = {SsQmemAlloc, SsQmemRealloc, SsQmemFree, SsQmemGetInfo};

namespace {

// Process-wide: one allocator serves every allocation of the process.
// Free-list heads per slot; the link of a free block is its first header word.
void* qmem_freelist[SS_QMEM_NSLOTS];
SsQmemStatT qmem_stat;

inline ss_byte_t* qmem_hdr(void* p) { return static_cast<ss_byte_t*>(p) - SS_QMEM_HEADER; }

// Leaves the first eight header bytes alone, as they hold either the free-list link or the large
// size.
inline void qmem_sethdr(ss_byte_t* h, int slot) {
    *reinterpret_cast<ss_uint2_t*>(h + 12) = static_cast<ss_uint2_t>(slot);
    *reinterpret_cast<ss_uint2_t*>(h + 14) = 0;
}

inline std::size_t qmem_largesize(void* p) {
    std::uint64_t n;
    std::memcpy(&n, qmem_hdr(p), sizeof n);
    return static_cast<std::size_t>(n);
}

inline void qmem_setlargesize(ss_byte_t* h, std::size_t n) {
    std::uint64_t v = n;
    std::memcpy(h, &v, sizeof v);
}

// Slot of a pooled request (n <= SS_QMEM_MAXPOOLED).
inline int qmem_slot(std::size_t n) {
    // Subtracting 1 keeps an exact fit in its own slot: n = 48 gives 63, width 6, while n = 49
    // gives 64, width 7. The OR with 31 sets the floor, so n = 0 still gives width 5.
    return static_cast<int>(std::bit_width((n + SS_QMEM_HEADER - 1) | 31u));
}

inline std::size_t qmem_capacity(int slot) { return (std::size_t(1) << slot) - SS_QMEM_HEADER; }

// The range only widens; returning memory to the system does not narrow it.
void qmem_noteaddr(const void* start, std::size_t len) {
    std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(start);
    std::uintptr_t hi = lo + len;
    if (qmem_stat.qms_minaddr == 0 || lo < qmem_stat.qms_minaddr) qmem_stat.qms_minaddr = lo;
    if (hi > qmem_stat.qms_maxaddr) qmem_stat.qms_maxaddr = hi;
}

// A large block (the only kind in the sanitizer build): system block of
// n + 16 bytes, header {n, slot, link 0}.  When the system refuses it: the
// out-of-memory exit, or null when may_fail is set.
void* qmem_largealloc(std::size_t n, int slot, bool may_fail) {
    // Without this test n + 16 could wrap to a tiny size, and the caller would get a block far too
    // small.
    if (n > SIZE_MAX - SS_QMEM_HEADER) {
        if (may_fail) return nullptr;
        SsQmemOutOfMemory(n);
    }
    std::size_t sys = n + SS_QMEM_HEADER;
    ss_byte_t* h = static_cast<ss_byte_t*>(std::malloc(sys));
    if (h == nullptr) {
        if (may_fail) return nullptr;
        SsQmemOutOfMemory(sys);
    }
    qmem_setlargesize(h, n);
    qmem_sethdr(h, slot);
    qmem_stat.qms_nlargeblocks++;
    qmem_stat.qms_largebytes += n;
    qmem_noteaddr(h, sys);
    return h + SS_QMEM_HEADER;
}

void qmem_largefree(void* p) {
    qmem_stat.qms_nlargeblocks--;
    // The size lives in the header, so it must be read before the block is released.
    qmem_stat.qms_largebytes -= qmem_largesize(p);
    std::free(qmem_hdr(p));
}

#ifndef TAV_SANITIZE

// Takes a chunk for slot s and pushes its blocks so that the lowest comes
// out first.  When the system refuses the chunk: the out-of-memory exit, or
// false when may_fail is set.
bool qmem_refill(int s, bool may_fail) {
    std::size_t bsize = std::size_t(1) << s;
    std::size_t count = 4096 / bsize;
    // The floor of four matters for the two largest slots: 4096 / 4096 would give one block, but
    // slot 12 takes four, 16384 bytes.
    if (count < 4) count = 4;
    std::size_t bytes = count * bsize;
    // The 15 spare bytes leave room to round the start up to 16. They are part of the noted
    // address range but not of qms_chunkbytes.
    ss_byte_t* raw = static_cast<ss_byte_t*>(std::malloc(bytes + 15));
    if (raw == nullptr) {
        if (may_fail) return false;
        SsQmemOutOfMemory(bytes + 15);
    }
    ss_byte_t* start = reinterpret_cast<ss_byte_t*>(
        (reinterpret_cast<std::uintptr_t>(raw) + 15) & ~std::uintptr_t(15));
    qmem_stat.qms_nchunks++;
    qmem_stat.qms_chunkbytes += bytes;
    qmem_noteaddr(raw, bytes + 15);
    // Pushing from the highest block down leaves the lowest at the head of the list.
    for (std::size_t i = count; i-- > 0;) {
        ss_byte_t* h = start + i * bsize;
        qmem_sethdr(h, s);
        void* next = qmem_freelist[s];
        std::memcpy(h, &next, sizeof next);
        qmem_freelist[s] = h;
    }
    return true;
}

#endif

// Blocks handed out since the start (SsQmemAllocCount).
std::size_t qmem_nallocs = 0;

void* qmem_alloc(std::size_t n, bool may_fail) {
    qmem_nallocs++;
    if (n > SS_QMEM_MAXPOOLED) return qmem_largealloc(n, SS_QMEM_LARGESLOT, may_fail);
    int s = qmem_slot(n);
#ifdef TAV_SANITIZE
    // The table's slot is still stored here, so the header alone does not show that this is a
    // system block; SsQmemFree relies on the build switch instead.
    return qmem_largealloc(n, s, may_fail);
#else
    if (qmem_freelist[s] == nullptr && !qmem_refill(s, may_fail)) return nullptr;
    // Pops the head. The slot word still stands from the refill, but the link count is cleared
    // because the previous owner may have left it nonzero.
    ss_byte_t* h = static_cast<ss_byte_t*>(qmem_freelist[s]);
    void* next;
    std::memcpy(&next, h, sizeof next);
    qmem_freelist[s] = next;
    *reinterpret_cast<ss_uint2_t*>(h + 14) = 0;
    return h + SS_QMEM_HEADER;
#endif
}

}  // namespace

void* SsQmemAlloc(std::size_t n) {
    return qmem_alloc(n, false);
}

void* SsQmemTryAlloc(std::size_t n) {
    return qmem_alloc(n, true);
}

void SsQmemFree(void* p) {
    if (p == nullptr) return;
    int s = SsQmemBlockSlot(p);
#ifdef TAV_SANITIZE
    (void)s;
    qmem_largefree(p);
#else
    if (s == SS_QMEM_LARGESLOT) {
        qmem_largefree(p);
        return;
    }
    ss_dassert(s >= SS_QMEM_MINSLOT && s <= SS_QMEM_MAXSLOT);
    ss_byte_t* h = qmem_hdr(p);
    void* next = qmem_freelist[s];
    // The link overwrites only the first eight header bytes, so the slot word stays valid for the
    // next allocation and for qmem_check.
    std::memcpy(h, &next, sizeof next);
    qmem_freelist[s] = h;
#endif
}

void* SsQmemRealloc(void* p, std::size_t n) {
    if (p == nullptr) return SsQmemAlloc(n);
    int s = SsQmemBlockSlot(p);
#ifdef TAV_SANITIZE
    (void)s;
    std::size_t old = qmem_largesize(p);
    void* q = SsQmemAlloc(n);
    std::memcpy(q, p, old < n ? old : n);
    SsQmemFree(p);
    return q;
#else
    if (s != SS_QMEM_LARGESLOT) {
        std::size_t cap = qmem_capacity(s);
        std::size_t bsize = std::size_t(1) << s;
        // Staying in place also keeps the link count, whereas a moved block starts again at 0. The
        // lower bound avoids holding a big block for little data: a 256-byte block stays for n
        // from 49 to 240, and 48 moves because 48 + 16 is not above 64.
        if (n <= cap && (n + SS_QMEM_HEADER > bsize / 4 || s == SS_QMEM_MINSLOT)) return p;
        void* q = SsQmemAlloc(n);
        // Pooled blocks do not record the requested size, so the whole capacity is copied when
        // growing.
        std::memcpy(q, p, cap < n ? cap : n);
        SsQmemFree(p);
        return q;
    }
    std::size_t old = qmem_largesize(p);
    if (n > SS_QMEM_MAXPOOLED) {
        if (n > SIZE_MAX - SS_QMEM_HEADER) SsQmemOutOfMemory(n);
        std::size_t sys = n + SS_QMEM_HEADER;
        // The system block starts at the header, so that address is passed, not p. The old size
        // was read above because p may be invalid afterwards.
        ss_byte_t* h = static_cast<ss_byte_t*>(std::realloc(qmem_hdr(p), sys));
        if (h == nullptr) SsQmemOutOfMemory(sys);
        qmem_nallocs++;
        qmem_setlargesize(h, n);
        // Writing the header again also sets the link count to 0, even if the block did not move.
        qmem_sethdr(h, SS_QMEM_LARGESLOT);
        qmem_stat.qms_largebytes = qmem_stat.qms_largebytes - old + n;
        qmem_noteaddr(h, sys);
        return h + SS_QMEM_HEADER;
    }
    void* q = SsQmemAlloc(n);
    std::memcpy(q, p, n);  // n <= 4080 < old
    SsQmemFree(p);
    return q;
#endif
}

void SsQmemGetInfo(SsQmemStatT* out) { *out = qmem_stat; }

std::size_t SsQmemAllocCount() { return qmem_nallocs; }

void* SsQmemCalloc(std::size_t count, std::size_t size) {
    std::size_t n;
    // A wrapped product would yield a block smaller than the caller believes it has.
    if (__builtin_mul_overflow(count, size, &n)) SsQmemOutOfMemory(SIZE_MAX);
    void* p = ss_memhooks.alloc(n);
    // Recycled blocks still hold old data, so clearing is needed even for pooled memory.
    std::memset(p, 0, n);
    return p;
}

char* SsQmemStrdup(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(ss_memhooks.alloc(n));
    std::memcpy(p, s, n);
    return p;
}

std::size_t SsQmemFreeCount(int s) {
    // Slot 31, the large-block number, has no list head and is refused here.
    ss_assert(s >= 0 && s < SS_QMEM_NSLOTS);
    std::size_t k = 0;
    for (void* b = qmem_freelist[s]; b != nullptr;) {
        k++;
        // The link is the first word of the block, so each step loads the next block's address
        // from the current one.
        std::memcpy(&b, b, sizeof b);
    }
    return k;
}

void SsQmemPrintSlots(std::FILE* stream, int first, int last) {
    // Sizes stop at slot 12 whatever last says. Slots 0 to 4 are printed too, with length 0, since
    // no request maps to them.
    for (int s = first; s <= last && s < 13; s++) SsFPrintf(stream, "%4u ", 1u << s);
    SsFPrintf(stream, "\n");
    for (int s = first; s <= last && s < 13; s++) {
        SsFPrintf(stream, "%4u ", static_cast<unsigned>(SsQmemFreeCount(s)));
    }
    SsFPrintf(stream, "\n");
}

void SsQmemPrintInfo(std::FILE* stream) {
    SsFPrintf(stream, "Qmem slots:\n");
    SsQmemPrintSlots(stream, 0, 15);
    // This range starts beyond slot 12, so it prints just two empty lines.
    SsQmemPrintSlots(stream, 16, 30);
}

void SsQmemPrintInfoConsole() { SsQmemPrintInfo(nullptr); }

// Walks the lists and asserts on the stored slot; without all, it stops after the head, so the
// cost does not grow with list length.
static int qmem_check(bool all) {
    for (int s = 0; s < SS_QMEM_NSLOTS; s++) {
        for (void* b = qmem_freelist[s]; b != nullptr;) {
            ss_byte_t* h = static_cast<ss_byte_t*>(b);
            ss_assert(*reinterpret_cast<ss_uint2_t*>(h + 12) == s);
            if (!all) break;
            std::memcpy(&b, b, sizeof b);
        }
    }
    return 1;
}

int SsQmemCheckAll() { return qmem_check(true); }
int SsQmemCheckHeads() { return qmem_check(false); }

void SsQmemOutOfMemory(std::size_t n) {
    // The message is built on the stack, as asking this allocator for room could fail again.
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "TAVRO Fatal error: Out of central memory (alloc size = %zu, total bytes = %zu)\n", n,
                  qmem_stat.qms_largebytes + qmem_stat.qms_chunkbytes);
    SsDbgInternalError("%s", msg);
}
