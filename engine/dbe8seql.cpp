// dbe8seql: the sequence list writer and reader, over the transaction
// lists' chain writer and reader with 12-byte entries.
#include "engine/dbe8seql.h"

#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"

// Stores sequence ids with 8-byte values as three-word entries and reads them back, leaving
// blocks, chaining and checks to the generic transaction list code. A writer goes through
// initwrite, add, closewrite and donewrite; a reader goes through initread, next until it answers
// 0, and doneread. The struct only owns the underlying list, so the done calls free both.
dbe_seqlist_t* dbe_seqlist_initwrite(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum)
{
    dbe_seqlist_t* s = new dbe_seqlist_t;
    s->sl_list = dbe_trxlist_initwritegen(cache, fl, cpnum, DBE_BLOCK_SEQLIST, 12);
    return s;
}

int dbe_seqlist_add(dbe_seqlist_t* w, ss_uint4_t seqid, ss_int8_t value)
{
    // Unsigned, so that the shift works on the plain bit pattern, also for negative values. Value
    // 4294967298 (2^32 + 2) gives low word 2 and high word 1, which dbe_seqlist_next joins again.
    ss_uint8_t v = static_cast<ss_uint8_t>(value);
    const ss_uint4_t words[3] = {seqid, static_cast<ss_uint4_t>(v), static_cast<ss_uint4_t>(v >> 32)};
    return dbe_trxlist_addgen(w->sl_list, words);
}

int dbe_seqlist_closewrite(dbe_seqlist_t* w, dbe_daddr_t* p_first)
{
    return dbe_trxlist_closewrite(w->sl_list, p_first);
}

void dbe_seqlist_donewrite(dbe_seqlist_t* w)
{
    dbe_trxlist_donewrite(w->sl_list);
    delete w;
}

dbe_seqlist_t* dbe_seqlist_initread(dbe_cache_t* cache, dbe_daddr_t first, ss_uint4_t period)
{
    dbe_trxlist_t* r = dbe_trxlist_initreadgen(cache, first, DBE_BLOCK_SEQLIST, 12, period);
    // Tested before the wrapper is allocated, so an empty list leaves nothing to free.
    if (r == nullptr) {
        return nullptr;
    }
    dbe_seqlist_t* s = new dbe_seqlist_t;
    s->sl_list = r;
    return s;
}

int dbe_seqlist_next(dbe_seqlist_t* r, ss_uint4_t* p_seqid, ss_int8_t* p_value)
{
    if (r == nullptr) {
        return 0;
    }
    ss_uint4_t words[3];
    if (!dbe_trxlist_nextgen(r->sl_list, words)) {
        return 0;
    }
    *p_seqid = words[0];
    *p_value = static_cast<ss_int8_t>(static_cast<ss_uint8_t>(words[1]) |
                                      (static_cast<ss_uint8_t>(words[2]) << 32));
    return 1;
}

void dbe_seqlist_doneread(dbe_seqlist_t* r)
{
    if (r == nullptr) {
        return;
    }
    dbe_trxlist_doneread(r->sl_list);
    delete r;
}

int dbe_seqlist_freechain(dbe_daddr_t first, dbe_cache_t* cache, dbe_freelist_t* fl,
                          dbe_chlist_t* cl, ss_uint4_t cpnum)
{
    return dbe_list_freechain(cache, fl, cl, cpnum, first, DBE_BLOCK_SEQLIST);
}
