// xs2stre: run streams (xs_stream_t) and the polyphase distribution of runs
// over a sort's streams (xs_strarr_t).
//
// A stream is a sequence of sorted runs of sort records in one temporary
// file: a record is a v-tuple header (1 byte 1..253, or 254 and a 4-byte
// length), its data and a trailer mirroring the header; a zero byte ends a
// run (a run may be empty); the file's logical end ends the stream.  Since a
// record never starts with 0, a zero byte at a record boundary is always a
// run end, and reading backwards the byte before a boundary is a run end or
// the last byte of a trailer.
//
// Run mode reports run ends (the merge); whole-stream mode passes them
// silently and makes the stream a cursor on a current row (the finished
// sort).  Dummy runs are consumed at run ends without moving, after the
// stream's first real run.
#pragma once

#include <cstddef>

#include "services/su0error.h"
#include "services/su0parr.h"
#include "table/xs2tfmgr.h"

// Stream states.
enum {
    XS_STREAM_RECORD = 0,   // a record lies at the read position
    XS_STREAM_DUMMY  = 1,   // a dummy run is pending
    XS_STREAM_END    = 2,   // end of stream
    XS_STREAM_RUNEND = 3,   // a run end lies at the read position
    XS_STREAM_BEGIN  = 4,   // beginning reached reading backwards
    XS_STREAM_ERROR  = 5
};

struct xs_stream_t {
    int        st_chk;      // 9784
    ss_uint4_t st_dummies;
    long       st_runs;
    int        st_state;
    int        st_mode;     // 0 run mode; whole stream: 1 set up, 2 begin, 3 forward, 4 backward, 5 end
    xs_tf_t*   st_tf;
    int        st_nlink;
};

struct xs_strarr_t {
    int           sa_chk;     // 7896
    ss_uint4_t    sa_n;
    ss_uint4_t*   sa_ideal;   // 0..N
    ss_uint4_t*   sa_actual;  // 0..N
    xs_stream_t** sa_streams; // 1..N
    ss_uint4_t    sa_nruns;
};

xs_stream_t* xs_stream_create(xs_tfmgr_t* mgr);
void xs_stream_link(xs_stream_t* s);
void xs_stream_free(xs_stream_t* s);
[[nodiscard]] int xs_stream_write(xs_stream_t* s, const void* bytes, std::size_t n, su_err_t** errh);
[[nodiscard]] int xs_stream_endrun(xs_stream_t* s, su_err_t** errh);
int xs_stream_rewindwrite(xs_stream_t* s);
int xs_stream_rewind(xs_stream_t* s);
int xs_stream_rewindread(xs_stream_t* s);
int xs_stream_tobegin(xs_stream_t* s);
int xs_stream_toend(xs_stream_t* s);
int xs_stream_readnext(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len);
int xs_stream_readprev(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len);
int xs_stream_peekstate(xs_stream_t* s);
int xs_stream_sync(xs_stream_t* s);
int xs_stream_nextrun(xs_stream_t* s);
void xs_stream_setruns(xs_stream_t* s, ss_uint4_t d);
inline int xs_stream_state(const xs_stream_t* s) { return s->st_state; }
inline xs_tf_t* xs_stream_tf(xs_stream_t* s) { return s->st_tf; }

// N >= 3 streams, or NULL when one cannot be created.
xs_strarr_t* xs_strarr_create(ss_uint4_t n, xs_tfmgr_t* mgr);
void xs_strarr_free(xs_strarr_t* sa);
// The stream of the next run, ready for writing, or NULL.
xs_stream_t* xs_strarr_nextstream(xs_strarr_t* sa);
// 1 with the single run's stream; else 0 with the output (stream 1) and a
// new array of the inputs (su_pa_done it).
int xs_strarr_mergeinput(xs_strarr_t* sa, xs_stream_t** out, su_pa_t** inputs);
