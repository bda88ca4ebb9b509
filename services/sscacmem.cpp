// sscacmem: the fixed-size buffer pool over the allocator hooks.
#include "services/sscacmem.h"

#include <sys/mman.h>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"

// Hands out buffers of one size through ss_memhooks while the pool record holds only that size and
// the takes left; no list of buffers is kept, and the region functions work without a pool.
SsCacMemT* SsCacMemInit(std::size_t bufsize, long count) {
    SsCacMemT* pool = static_cast<SsCacMemT*>(SsMemAlloc(sizeof(SsCacMemT)));
    pool->cm_bufsize = bufsize;
    pool->cm_count = count;
    return pool;
}

void* SsCacMemAlloc(SsCacMemT* pool) {
    ss_assert(pool->cm_count > 0);
    pool->cm_count--;
    return ss_memhooks.alloc(pool->cm_bufsize);
}

void SsCacMemFree(SsCacMemT* pool, void* buf) {
    (void)pool;
    ss_memhooks.free(buf);
}

void SsCacMemDone(SsCacMemT* pool) { SsMemFree(pool); }

void* SsCacMemRegionAlloc(std::size_t bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is turned into the null that
    // callers test.
    if (p == MAP_FAILED) {
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    constexpr std::size_t HUGE = std::size_t(2) << 20;
    if (bytes >= HUGE) {
        // Advice only: a system without huge pages ignores it.
        (void)madvise(p, bytes, MADV_HUGEPAGE);
    }
#endif
    return p;
}

// bytes has to be the length given to SsCacMemRegionAlloc, since munmap unmaps by length.
void SsCacMemRegionFree(void* region, std::size_t bytes) {
    if (region != nullptr) {
        (void)munmap(region, bytes);
    }
}
