// su0bstre: byte streams, a producer's or consumer's callbacks packed with
// their context so that code can read or write a long value without knowing
// where it lives (the engine makes one over a blob).
#pragma once

#include <cstddef>

enum {
    SU_BSTREAM_CHK = 200,
    SU_BSTREAM_RC_SUCC = 12000,  // bytes were moved
    SU_BSTREAM_RC_END = 12001    // nothing was moved: end of the stream
};

// Moves up to size bytes into (read) or out of (write) buf; returns the count.
typedef std::size_t (*su_bstream_iofn_t)(void* ctx, char* buf, std::size_t size);
// Reaches the stream's own buffer; *p_size = bytes available in it.
typedef char* (*su_bstream_reachfn_t)(void* ctx, std::size_t* p_size);
// Releases count bytes of a reached buffer.
typedef void (*su_bstream_releasefn_t)(void* ctx, std::size_t count);
// Finishes or abandons the stream.
typedef void (*su_bstream_endfn_t)(void* ctx);

struct su_bstream_t {
    int                    bs_check;   // SU_BSTREAM_CHK while alive
    int                    bs_mode;    // 1 read, 0 write (informational)
    su_bstream_iofn_t      bs_iofn;
    su_bstream_reachfn_t   bs_reachfn;
    su_bstream_releasefn_t bs_releasefn;
    su_bstream_endfn_t     bs_donefn;
    su_bstream_endfn_t     bs_abortfn; // the done function when none was given
    void*                  bs_ctx;
};

// Make a stream.  abortfn null means abort calls donefn.  An operation the
// stream does not offer is given as null: calling it ends in
// su_bstream_unsupported.
su_bstream_t* su_bstream_init(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                              su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                              su_bstream_endfn_t abortfn, void* ctx, int mode);
su_bstream_t* su_bstream_initread(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                                  su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                                  su_bstream_endfn_t abortfn, void* ctx);
su_bstream_t* su_bstream_initwrite(su_bstream_iofn_t iofn, su_bstream_reachfn_t reachfn,
                                   su_bstream_releasefn_t releasefn, su_bstream_endfn_t donefn,
                                   su_bstream_endfn_t abortfn, void* ctx);

// Transfer through the stream's function; *p_count = bytes moved.  Returns
// SU_BSTREAM_RC_SUCC, or SU_BSTREAM_RC_END when nothing was moved.
int su_bstream_read(su_bstream_t* bs, char* buf, std::size_t size, std::size_t* p_count);
int su_bstream_write(su_bstream_t* bs, const char* buf, std::size_t size, std::size_t* p_count);

char* su_bstream_reachread(su_bstream_t* bs, std::size_t* p_size);
char* su_bstream_reachwrite(su_bstream_t* bs, std::size_t* p_size);
void su_bstream_releaseread(su_bstream_t* bs, std::size_t count);
void su_bstream_releasewrite(su_bstream_t* bs, std::size_t count);

// Call the done (or abort) function with the context, then free the stream.
void su_bstream_done(su_bstream_t* bs);
void su_bstream_abort(su_bstream_t* bs);
void* su_bstream_getctx(su_bstream_t* bs);

// Entry for an operation a stream does not offer: an assertion failure.
[[noreturn]] void su_bstream_unsupported();
