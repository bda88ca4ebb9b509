// sscacmem: the fixed-size buffer pool used by the block cache, the page
// cache and online backup.  A pool is {buffer size, remaining count}; the
// count is a budget of takes: taking a buffer lowers it, giving one back
// does not raise it, so a pool made for count buffers serves count takes in
// its life (a caller that frees and takes again must size the pool for it).
#pragma once

#include <cstddef>

struct SsCacMemT {
    std::size_t cm_bufsize;  // bytes of every buffer
    long cm_count;           // takes left
};

// A pool for count takes of bufsize bytes.
SsCacMemT* SsCacMemInit(std::size_t bufsize, long count);
// A new buffer of bufsize bytes from the allocate hook; a pool with no takes
// left is an assertion failure.
void* SsCacMemAlloc(SsCacMemT* pool);
// Frees buf through the free hook.
void SsCacMemFree(SsCacMemT* pool, void* buf);
// Frees the pool record (buffers still out are the caller's to free).
void SsCacMemDone(SsCacMemT* pool);

// One zeroed region of bytes for a pool's buffers side by side, taken from
// the system as it is first touched: a cache that a short run never fills
// costs nothing for its unused buffers, and a region of a huge page or more
// asks for huge pages, so that filling it takes few page faults.  Null
// when the system refuses it (the caller then takes buffers one by one).
void* SsCacMemRegionAlloc(std::size_t bytes);
void SsCacMemRegionFree(void* region, std::size_t bytes);
