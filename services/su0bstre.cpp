// su0bstre: byte streams over caller callbacks.
#include "services/su0bstre.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {
// Wraps a set of caller callbacks and their context in one allocated object and forwards each
// stream operation to the matching callback. Read and write share the same helpers, so the
// direction lies in the callback and not in the code here. Operations first check the live mark,
// then that the callback exists. A stream ends with exactly one call of done or abort, which frees
// it.
inline void check_bs(const su_bstream_t* bs) {
    ss_assert(bs != nullptr && bs->bs_check == SU_BSTREAM_CHK);
}

int transfer(su_bstream_t* bs, char* buf, std::size_t size, std::size_t* p_count) {
    check_bs(bs);
    if (bs->bs_iofn == nullptr) su_bstream_unsupported();
    std::size_t n = bs->bs_iofn(bs->bs_ctx, buf, size);
    // A callback claiming more than it was offered would have overrun the buffer, so that is an
    // assertion failure.
    ss_assert(n <= size);
    if (p_count != nullptr) *p_count = n;
    // Any nonzero count is success, even when smaller than size, so callers must loop to move a
    // full amount. A request of size 0 also reports the end, since n can then only be 0.
    return n == 0 ? SU_BSTREAM_RC_END : SU_BSTREAM_RC_SUCC;
}

char* reach(su_bstream_t* bs, std::size_t* p_size) {
    check_bs(bs);
    if (bs->bs_reachfn == nullptr) su_bstream_unsupported();
    return bs->bs_reachfn(bs->bs_ctx, p_size);
}

void release(su_bstream_t* bs, std::size_t count) {
    check_bs(bs);
    if (bs->bs_releasefn == nullptr) su_bstream_unsupported();
    bs->bs_releasefn(bs->bs_ctx, count);
}

// Callers check the stream beforehand, since they already read fn from it. The context is handed
// to fn but not freed here; only the stream object is.
void finish(su_bstream_t* bs, su_bstream_endfn_t fn) {
    if (fn != nullptr) fn(bs->bs_ctx);
    // The mark is cleared before the memory is given back, so the released block no longer looks
    // like a live stream.
    bs->bs_check = 0;
    SsMemFree(bs);
}
}  // namespace

su_bstream_t* su_bstream_init(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                              su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                              su_bstream_endfn_t abortfn, void* ctx, int mode) {
    su_bstream_t* bs = static_cast<su_bstream_t*>(SsMemAlloc(sizeof(su_bstream_t)));
    bs->bs_check = SU_BSTREAM_CHK;
    bs->bs_mode = mode;
    bs->bs_iofn = iofn;
    bs->bs_reachfn = reachfn;
    bs->bs_releasefn = releasefn;
    bs->bs_donefn = donefn;
    // With both end functions null, abort simply frees the stream, as finish skips a null
    // function.
    bs->bs_abortfn = abortfn != nullptr ? abortfn : donefn;
    bs->bs_ctx = ctx;
    return bs;
}

su_bstream_t* su_bstream_initread(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                                  su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                                  su_bstream_endfn_t abortfn, void* ctx) {
    return su_bstream_init(iofn, reachfn, releasefn, donefn, abortfn, ctx, 1);
}

su_bstream_t* su_bstream_initwrite(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                                   su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                                   su_bstream_endfn_t abortfn, void* ctx) {
    return su_bstream_init(iofn, reachfn, releasefn, donefn, abortfn, ctx, 0);
}

int su_bstream_read(su_bstream_t* bs, char* buf, std::size_t size, std::size_t* p_count) {
    return transfer(bs, buf, size, p_count);
}

int su_bstream_write(su_bstream_t* bs, const char* buf, std::size_t size, std::size_t* p_count) {
    // A write transfer only reads the buffer; the one callback type serves both.
    return transfer(bs, const_cast<char*>(buf), size, p_count);
}

char* su_bstream_reachread(su_bstream_t* bs, std::size_t* p_size) { return reach(bs, p_size); }
char* su_bstream_reachwrite(su_bstream_t* bs, std::size_t* p_size) { return reach(bs, p_size); }
void su_bstream_releaseread(su_bstream_t* bs, std::size_t count) { release(bs, count); }
void su_bstream_releasewrite(su_bstream_t* bs, std::size_t count) { release(bs, count); }

void su_bstream_done(su_bstream_t* bs) {
    // Must come before the argument below reads bs_donefn, because finish makes no check of its
    // own.
    check_bs(bs);
    finish(bs, bs->bs_donefn);
}

void su_bstream_abort(su_bstream_t* bs) {
    check_bs(bs);
    finish(bs, bs->bs_abortfn);
}

void* su_bstream_getctx(su_bstream_t* bs) {
    check_bs(bs);
    return bs->bs_ctx;
}

void su_bstream_unsupported() { ss_error; }
