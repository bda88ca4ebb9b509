// ssqmem: the quick allocator and the process-wide allocator hooks
// (ss_memhooks) every allocation of the program goes through; block link
// counts (the reference counts of shared values), the allocator statistics
// and the out-of-memory exit.
//
// Block layout (64-bit build).  Every block handed out is 16-byte aligned and
// carries a 16-byte header in front of the caller's pointer p:
//
//     p-16 .. p-9   free-list link while the block is free (pooled blocks),
//                   the requested size n as 64 bits (large blocks)
//     p-8  .. p-5   padding
//     p-4  .. p-3   16-bit slot number
//     p-2  .. p-1   16-bit link count (0 when the block is handed out)
//
// Pooled blocks are 2^s bytes including the header, slots s = 5 to 12, so a
// pooled block carries 2^s - 16 usable bytes:
//
//     request n (bytes)   block   slot   blocks per refill chunk
//        0 ..   16          32      5      128
//       17 ..   48          64      6       64
//       49 ..  112         128      7       32
//      113 ..  240         256      8       16
//      241 ..  496         512      9        8
//      497 .. 1008        1024     10        4
//     1009 .. 2032        2048     11        4
//     2033 .. 4080        4096     12        4
//     4081 ..            n + 16     31    (large block: system block of n + 16)
//
// The slot of n is the bit width of ((n + 15) | 31).  A refill takes
// count * 2^s + 15 bytes from the system in one chunk (chunks are never given
// back), rounds the start up to 16 and hands out the block at the lowest
// address first.  Free lists are last in, first out.
//
// Reallocation of a pooled block of slot s to n bytes keeps the pointer while
// n <= 2^s - 16 and either n + 16 > 2^s / 4 or s is the smallest slot (5);
// otherwise the data (the smaller of n and the capacity) moves to a new
// block.  Examples: a 128-byte block (capacity 112) resized to 40 or 17
// stays, to 16 moves to a 32-byte block, to 113 moves to a 256-byte block; a
// 32-byte block resized to 1 stays.  A large block resized to n > 4080 is
// resized by the system (it may move, the large-block count is unchanged);
// to n <= 4080 its first n bytes move to a pooled block.
//
// Out of memory never returns: the text "TAVRO Fatal error: Out of central
// memory (alloc size = N, total bytes = M)\n" (N the bytes asked of the
// system, M the large-block bytes plus the chunk bytes) goes to the
// internal-error report, which ends the process with status 3.
//
// In the sanitizer build (TAV_SANITIZE) every block is a system block of
// n + 16 bytes with the same header, so AddressSanitizer sees every overrun;
// slot numbers are still those of the table, but realloc always moves and
// all blocks count as large blocks in the statistics.
//
// One thread: the free lists and statistics are process-wide and unguarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "services/ssc.h"
#include "services/ssdebug.h"

// Statistics record (64-bit words), in this order.
struct SsQmemStatT {
    std::size_t qms_nlargeblocks;  // large blocks in use
    std::size_t qms_largebytes;    // sum of their requested sizes
    std::size_t qms_nchunks;       // chunks taken for pooled blocks
    std::size_t qms_chunkbytes;    // bytes of those chunks (only grows)
    std::uintptr_t qms_minaddr;    // lowest address taken from the system (0: none yet)
    std::uintptr_t qms_maxaddr;    // highest address taken from the system
};

// The allocator entry points, in this order.  Filled statically with the
// quick allocator; only read, never replaced at run time.
struct ss_memhooks_t {
    void* (*alloc)(std::size_t n);
    void* (*realloc)(void* p, std::size_t n);
    void (*free)(void* p);
    void (*getinfo)(SsQmemStatT* out);
};
extern const ss_memhooks_t ss_memhooks;

constexpr std::size_t SS_QMEM_HEADER = 16;     // bytes in front of every block
constexpr int SS_QMEM_MINSLOT = 5;             // smallest pooled block: 32 bytes
constexpr int SS_QMEM_MAXSLOT = 12;            // largest pooled block: 4096 bytes
constexpr int SS_QMEM_LARGESLOT = 31;          // slot number of a large block
constexpr int SS_QMEM_NSLOTS = 31;             // free-list heads 0 to 30
constexpr std::size_t SS_QMEM_MAXPOOLED = (std::size_t(1) << SS_QMEM_MAXSLOT) - SS_QMEM_HEADER;

#ifdef TAV_SANITIZE
constexpr bool SS_QMEM_POOLED = false;  // every block straight from the system
#else
constexpr bool SS_QMEM_POOLED = true;
#endif

// Block of at least n usable bytes (n = 0 allowed: a 32-byte block).  Never
// returns null: exhaustion is the fatal out-of-memory report.
void* SsQmemAlloc(std::size_t n);
// SsQmemAlloc that answers null instead of taking the out-of-memory exit
// when the system refuses the memory (the nothrow forms of operator new).
void* SsQmemTryAlloc(std::size_t n);
// Resizes p (null: allocates) keeping the contents up to the smaller of the
// old capacity and n (rules above).
void* SsQmemRealloc(void* p, std::size_t n);
// Frees a block of this allocator; null is ignored.  Double or foreign frees
// are not detected.
void SsQmemFree(void* p);
// Copies the statistics record.
void SsQmemGetInfo(SsQmemStatT* out);
// Number of allocation calls since the start of the process: every block
// handed out, and every reallocation that took a new block or resized a
// large one (a reallocation that kept its block in place is not counted).
// Tests take the difference around a loop that must not allocate.
std::size_t SsQmemAllocCount();
// count * size bytes through the allocate hook, zeroed.  A product that
// overflows is out of memory.
void* SsQmemCalloc(std::size_t count, std::size_t size);
// Copy of s (with its terminator) through the allocate hook.
char* SsQmemStrdup(const char* s);

// The 16-bit header word offset bytes below p.  Reached through the address
// as an integer: the compiler cannot see that every block has a header.
inline ss_uint2_t* ss_qmem_hdrword(const void* p, int offset) {
    return reinterpret_cast<ss_uint2_t*>(reinterpret_cast<std::uintptr_t>(p) - offset);
}

// Slot number of a block (5 to 12, or 31 for a large block).
inline int SsQmemBlockSlot(const void* p) { return *ss_qmem_hdrword(p, 4); }

// Link counts on any block of the allocator (unsigned 16 bits).  A new block
// has 0.  Incrementing a count at 0xFFFF is an internal error: callers that
// share blocks copy the data instead when the count is at SS_QMEM_LINKMAX.
constexpr ss_uint2_t SS_QMEM_LINKMAX = 0xFFFF;

inline ss_uint2_t* ss_qmem_linkp(void* p) { return ss_qmem_hdrword(p, 2); }
inline void SsQmemLinkInit(void* p) { *ss_qmem_linkp(p) = 1; }
inline unsigned SsQmemLinkGet(const void* p) { return *ss_qmem_hdrword(p, 2); }
inline unsigned SsQmemLinkInc(void* p) {
    ss_uint2_t* l = ss_qmem_linkp(p);
    ss_assert(*l != SS_QMEM_LINKMAX);
    return ++*l;
}
inline unsigned SsQmemLinkDec(void* p) {
    ss_uint2_t* l = ss_qmem_linkp(p);
    ss_dassert(*l != 0);
    return --*l;
}
inline unsigned SsQmemLinkInc2(ss_byte_t* p) { return SsQmemLinkInc(p); }
inline unsigned SsQmemLinkDec2(ss_byte_t* p) { return SsQmemLinkDec(p); }

// Diagnostics.  SsQmemPrintInfo writes "Qmem slots:\n" and, for the slot
// ranges 0-15 and 16-30, a line of the slot sizes up to 4096 and a line of
// their free-list lengths ("%4u " each); null stream: the console.
void SsQmemPrintInfo(std::FILE* stream);
void SsQmemPrintSlots(std::FILE* stream, int first, int last);
void SsQmemPrintInfoConsole();
// Assert that every free block (CheckAll) or the first block of each list
// (CheckHeads) carries its list's slot number.  Both return 1.
int SsQmemCheckAll();
int SsQmemCheckHeads();
// Length of the free list of slot s (diagnostics and tests).
std::size_t SsQmemFreeCount(int s);

// The out-of-memory exit: n is the number of bytes asked of the system.
[[noreturn]] void SsQmemOutOfMemory(std::size_t n);
