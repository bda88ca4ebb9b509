// sscacmem: the fixed-size buffer pool over the allocator hooks.
#include "services/sscacmem.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"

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
