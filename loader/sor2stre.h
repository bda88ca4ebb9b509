// sor2stre: run streams of the record interface's local sorter (sor1merg)
// and the set of them that the polyphase distribution fills.
//
// A stream is one temporary file, made by SsFTmpName with the prefix "st"
// in TMPDIR (created exclusively, mode 0600) the first time a run goes to
// it, and removed when the stream is released.  Its records follow one
// another: a record is a v-tuple exactly as stored (its 1- or 5-byte
// header, then its data); a single zero byte ends a run (no v-tuple begins
// with 0); the end of the file ends the stream.  There is no trailer:
// backward reads go to offsets remembered by the forward reads.
//
// A stream's file is open only while the stream is in use: a run of the
// distribution opens it and closes it again, the merge opens every stream,
// the result stays open while it is read.  A file that cannot be opened
// again (removed or replaced under the sort) is a failure of the stream,
// never an assertion.
#pragma once

#include <cstddef>
#include <cstdio>

struct vtpl_t;

// Stream status: what the last read found.
enum sa_ssta_t {
    SSTA_RUN  = 0,  // a record was read (it is in the stream's buffer)
    SSTA_HOLD = 1,  // the stream is serving a dummy run
    SSTA_EOS  = 2,  // end of the stream
    SSTA_EOR  = 3,  // end of the current run
    SSTA_FAIL = 4   // the file could not be opened, read or written
};

struct sa_stream_t {
    int           st_chk;       // 9784
    unsigned char* st_buf;      // read buffer
    std::size_t   st_bufsize;
    long          st_ndummy;    // dummy runs still to serve
    long          st_nruns;     // runs written
    sa_ssta_t     st_stat;
    char*         st_name;      // temporary file name, nullptr until a run goes to the stream
    FILE*         st_file;      // open file, nullptr while closed
    int           st_nlink;     // reference count (1 at creation)
    unsigned long* st_offs;     // remembered record offsets (the result stream only)
    std::size_t   st_noffs;
    std::size_t   st_capoffs;
    std::size_t   st_cur;       // records before the read position
    // Own bookkeeping.
    char*         st_iobuf;     // the open file's stdio buffer
    unsigned long st_fpos;      // file position of the open file
    unsigned long st_endoff;    // offset just after the last remembered record
    bool          st_remember;  // forward reads remember offsets
    bool          st_writing;   // the open file was last written
};

// A new stream without a file; released with sa_stream_done.
[[nodiscard]] sa_stream_t* sa_stream_init(void);
// Drops one reference; at 0 the file is closed and removed, and the stream
// freed.
void sa_stream_done(sa_stream_t* s);
void sa_stream_link(sa_stream_t* s);

// Opens the stream to write a run at the end of its file (making the file
// first when it has none): 1 or 0.
[[nodiscard]] int sa_stream_openappend(sa_stream_t* s);
// Opens the stream (when closed) and positions it at its start to read: 1 or 0.
[[nodiscard]] int sa_stream_rewind(sa_stream_t* s);
// Opens the stream (when closed) and empties it to write from the start: 1 or 0.
[[nodiscard]] int sa_stream_truncate(sa_stream_t* s);
// Flushes and closes the file (the stream keeps it): 1, or 0 when
// buffered bytes could not be written.
[[nodiscard]] int sa_stream_close(sa_stream_t* s);

// Writes one record (a whole v-tuple) or the end of a run: 1 or 0.
[[nodiscard]] int sa_stream_write(sa_stream_t* s, const vtpl_t* rec);
[[nodiscard]] int sa_stream_endrun(sa_stream_t* s);
// Makes the read buffer hold records of up to n bytes.
void sa_stream_setbufsize(sa_stream_t* s, std::size_t n);

// Reads the next record into the buffer and sets the status: SSTA_RUN,
// SSTA_EOR, SSTA_EOS or SSTA_FAIL (a read error, a record longer than the
// buffer or not a whole v-tuple).  Returns the status.
sa_ssta_t sa_stream_read(sa_stream_t* s);
inline const vtpl_t* sa_stream_rec(const sa_stream_t* s) {
    return reinterpret_cast<const vtpl_t*>(s->st_buf);
}
// Result reading: from now on forward reads remember offsets, starting at
// the current position (which becomes the first record backward reads can
// reach).  The position is that of the record last read when unread is
// set (it is read again next), else the next one.
void sa_stream_startresult(sa_stream_t* s, bool unread);
// Reads the record before the read position and steps back: SSTA_RUN, or
// SSTA_EOR at the first remembered record, or SSTA_FAIL.
sa_ssta_t sa_stream_readprev(sa_stream_t* s);
// The next record in result reading (sa_stream_startresult): SSTA_RUN,
// SSTA_EOR / SSTA_EOS at the end, or SSTA_FAIL.
sa_ssta_t sa_stream_readnext(sa_stream_t* s);

// ---------------------------------------------------------------------------
// The set of streams and the polyphase distribution.

struct sa_streamset_t {
    int           ss_chk;     // 7896
    int           ss_n;       // number of streams N (at least 3)
    long*         ss_ideal;   // N + 1: [0] the ideal total, [i] stream i's ideal run count
    long*         ss_actual;  // N + 1: [0] runs written, [i] stream i's
    sa_stream_t** ss_streams; // N + 1: [1] to [N]; [0] unused
};

[[nodiscard]] sa_streamset_t* sa_streamset_init(int n);
// Releases the set's reference to every stream.
void sa_streamset_done(sa_streamset_t* set);
// Counts a new run and chooses its stream (2 to N): the number.
int sa_streamset_nextrun(sa_streamset_t* set);
