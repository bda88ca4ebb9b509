// xs2stre: run streams over temporary files, their run-mode and
// whole-stream readers, and the polyphase distribution (see xs2stre.h).
#include "table/xs2stre.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0vad.h"

namespace {

// The two check words differ, so a stream passed where an array is expected, or the reverse, fails
// its check. Both are cleared on free.
constexpr int STREAM_CHK = 9784;
constexpr int STRARR_CHK = 7896;

void st_check(const xs_stream_t* s)
{
    ss_assert(s != nullptr && s->st_chk == STREAM_CHK);
}

void sa_check(const xs_strarr_t* sa)
{
    ss_assert(sa != nullptr && sa->sa_chk == STRARR_CHK);
}

// Header length of a record from its first byte.
inline std::size_t hdrlen(ss_byte_t b)
{
    // Up to 253 the byte is itself the data length; above that it is a marker with a 4-byte length
    // beside it. Zero is no record but the end of a run.
    return b > 253 ? 5 : 1;
}

// Reads one record forwards at the position of a stream in state 0.
int st_readfwd(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len)
{
    xs_tf_t* tf = s->st_tf;
    // Reading at the position does not move it; only the seek at the end does, once the whole
    // record is at hand.
    const ss_byte_t* p = xs_tf_readpos(tf, 1);
    if (p == nullptr) {
        return s->st_state = XS_STREAM_ERROR;
    }
    std::size_t h = hdrlen(p[0]);
    std::size_t got = 1;
    if (h == 5) {
        p = xs_tf_readmore(tf, 1, 5);
        if (p == nullptr) {
            return s->st_state = XS_STREAM_ERROR;
        }
        got = 5;
    }
    std::size_t data = h == 5 ? (std::size_t)ss_le_load4(p + 1) : p[0];
    // The header length is counted twice because a trailer of the same size follows the data for
    // backward reading: 10 data bytes take 12 in all, 300 take 310.
    std::size_t total = data + 2 * h;
    if (total > got) {
        p = xs_tf_readmore(tf, got, total);
    }
    if (p == nullptr || !xs_tf_seek(tf, (long)total)) {
        return s->st_state = XS_STREAM_ERROR;
    }
    *rec = p;
    *len = total;
    return s->st_state = XS_STREAM_RECORD;
}

// Reads one record backwards; run ends are passed.
int st_readback(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len)
{
    xs_tf_t* tf = s->st_tf;
    for (;;) {
        // No byte lies before the position, so this is the beginning of the stream, and the next
        // forward read starts with the first record.
        if (!xs_tf_seek(tf, -1)) {
            s->st_mode = 2;
            return s->st_state = XS_STREAM_BEGIN;
        }
        const ss_byte_t* p = xs_tf_readpos(tf, 1);
        if (p == nullptr) {
            return s->st_state = XS_STREAM_ERROR;
        }
        // A record's last byte is never zero, so a zero here is a run end; the next turn steps
        // back over it.
        if (p[0] == 0) {
            continue;
        }
        std::size_t h = hdrlen(p[0]);
        std::size_t data = p[0];
        if (h == 5) {
            // The long trailer has its marker last, behind the 4 length bytes, so that a backward
            // reader meets the marker first. That is why the length is loaded from p here and from
            // p + 1 in st_readfwd.
            if (!xs_tf_seek(tf, -4) || (p = xs_tf_readpos(tf, 5)) == nullptr) {
                return s->st_state = XS_STREAM_ERROR;
            }
            data = (std::size_t)ss_le_load4(p);
            // The position is at the trailer's start; go back over the data
            // and the header.
        }
        // A short record of 10 data bytes has its trailer at offset 11, a long one of 300 at
        // offset 305; going back h + data reaches offset 0 in both.
        long back = (long)(h + data);
        if (!xs_tf_seek(tf, -back) || (p = xs_tf_readpos(tf, 1)) == nullptr) {
            return s->st_state = XS_STREAM_ERROR;
        }
        std::size_t total = data + 2 * h;
        p = xs_tf_readmore(tf, 1, total);
        if (p == nullptr) {
            return s->st_state = XS_STREAM_ERROR;
        }
        *rec = p;
        *len = total;
        // The position stays on the start of the record returned. Mode 4 tells xs_stream_readnext
        // so.
        s->st_mode = 4;
        return s->st_state = XS_STREAM_RECORD;
    }
}

}  // namespace

xs_stream_t* xs_stream_create(xs_tfmgr_t* mgr)
{
    // The file comes first, so a failure leaves nothing to undo.
    xs_tf_t* tf = xs_tf_create(mgr);
    if (tf == nullptr) {
        return nullptr;
    }
    xs_stream_t* s = static_cast<xs_stream_t*>(SsMemAlloc(sizeof(xs_stream_t)));
    s->st_chk = STREAM_CHK;
    s->st_dummies = 0;
    s->st_runs = 0;
    s->st_state = XS_STREAM_RECORD;
    // Mode 0 reports run ends to the caller; the others read the stream as a whole. 1 is set
    // before the first sync, 2 means before the first record, 3 behind a record read forwards, 4
    // on the start of one read backwards, 5 at the end.
    s->st_mode = 0;
    s->st_tf = tf;
    s->st_nlink = 1;
    return s;
}

void xs_stream_link(xs_stream_t* s)
{
    st_check(s);
    s->st_nlink++;
}

void xs_stream_free(xs_stream_t* s)
{
    st_check(s);
    // Only the last holder closes the file; the others just give up their link.
    if (--s->st_nlink > 0) {
        return;
    }
    xs_tf_close(s->st_tf);
    s->st_chk = 0;
    SsMemFree(s);
}

int xs_stream_write(xs_stream_t* s, const void* bytes, std::size_t n, su_err_t** errh)
{
    st_check(s);
    return xs_tf_write(s->st_tf, bytes, n, errh);
}

int xs_stream_endrun(xs_stream_t* s, su_err_t** errh)
{
    st_check(s);
    static const ss_byte_t zero = 0;
    // The single zero byte cannot be mistaken for a record, whose first byte is nonzero. The run
    // is counted only once the byte is written.
    if (!xs_tf_write(s->st_tf, &zero, 1, errh)) {
        return 0;
    }
    s->st_runs++;
    return 1;
}

int xs_stream_rewindwrite(xs_stream_t* s)
{
    st_check(s);
    if (!xs_tf_rewind(s->st_tf)) {
        return s->st_state = XS_STREAM_ERROR;
    }
    s->st_runs = 0;
    s->st_dummies = 0;
    s->st_mode = 0;
    return s->st_state = XS_STREAM_RECORD;
}

int xs_stream_rewind(xs_stream_t* s)
{
    st_check(s);
    // Run mode: reading stops at each run end until xs_stream_nextrun is called.
    s->st_mode = 0;
    if (!xs_tf_startread(s->st_tf)) {
        return s->st_state = XS_STREAM_ERROR;
    }
    return xs_stream_peekstate(s);
}

int xs_stream_rewindread(xs_stream_t* s)
{
    st_check(s);
    // Dummy runs matter only to a merge; left in place they would be counted off here instead of
    // the real run ends.
    s->st_dummies = 0;
    if (!xs_tf_endwrite(s->st_tf)) {
        return s->st_state = XS_STREAM_ERROR;
    }
    // The mode must leave 0 before the sync, which would otherwise stop at a leading run end.
    s->st_mode = 1;
    int st = xs_stream_sync(s);
    if (st == XS_STREAM_RECORD) {
        // The sync has set 3, but no record has been returned yet.
        s->st_mode = 2;
    }
    return st;
}

int xs_stream_tobegin(xs_stream_t* s)
{
    st_check(s);
    xs_tf_reset(s->st_tf);
    s->st_mode = 1;
    int st = xs_stream_sync(s);
    if (st == XS_STREAM_RECORD) {
        s->st_mode = 2;
    }
    return st;
}

int xs_stream_toend(xs_stream_t* s)
{
    st_check(s);
    xs_tf_seekend(s->st_tf);
    // From mode 5 a backward read returns the last record at once, with none to step over first.
    s->st_mode = 5;
    return s->st_state = XS_STREAM_END;
}

int xs_stream_peekstate(xs_stream_t* s)
{
    st_check(s);
    const ss_byte_t* p = xs_tf_readpos(s->st_tf, 1);
    if (p != nullptr) {
        return s->st_state = p[0] != 0 ? XS_STREAM_RECORD : XS_STREAM_RUNEND;
    }
    // A missing byte may mean the end or a failed read. A step forward succeeds only if the byte
    // exists, which tells the two apart; the step is then undone.
    if (xs_tf_seek(s->st_tf, 1)) {
        // The byte exists and could not be read.
        (void)xs_tf_seek(s->st_tf, -1);
        return s->st_state = XS_STREAM_ERROR;
    }
    return s->st_state = XS_STREAM_END;
}

int xs_stream_nextrun(xs_stream_t* s)
{
    st_check(s);
    if (s->st_state == XS_STREAM_END) {
        return XS_STREAM_END;
    }
    // Dummies are used up before any real run and touch neither file nor run count. With 2 set,
    // the first call still reports a dummy and the second shows the first real run.
    if (s->st_dummies > 0) {
        s->st_dummies--;
        if (s->st_dummies > 0) {
            return s->st_state = XS_STREAM_DUMMY;
        }
        return xs_stream_peekstate(s);
    }
    s->st_runs--;
    // Steps over the run end byte, so the caller must have read the current run to its end.
    if (!xs_tf_seek(s->st_tf, 1)) {
        return s->st_state = XS_STREAM_ERROR;
    }
    return xs_stream_peekstate(s);
}

int xs_stream_sync(xs_stream_t* s)
{
    st_check(s);
    int st = xs_stream_peekstate(s);
    if (s->st_mode == 0) {
        return st;
    }
    // Passes any number of run ends in a row, so empty runs do not show in whole-stream reading.
    while (st == XS_STREAM_RUNEND || st == XS_STREAM_DUMMY) {
        st = xs_stream_nextrun(s);
    }
    if (st == XS_STREAM_RECORD) {
        s->st_mode = 3;
    } else if (st == XS_STREAM_END) {
        s->st_mode = 5;
    } else {
        ss_rc_assert(st == XS_STREAM_ERROR, st);
    }
    return st;
}

int xs_stream_readnext(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len)
{
    st_check(s);
    if (s->st_state == XS_STREAM_ERROR) {
        return XS_STREAM_ERROR;
    }
    // A short record that lies whole in the pinned page is read there: the
    // peek would find its nonzero first byte, and the forward read would
    // return these bytes and move past them.  A run end, a long header, a
    // record that crosses the page or the end take the steps below.
    if (s->st_mode == 0 || s->st_mode == 2 || s->st_mode == 3) {
        std::size_t avail;
        const ss_byte_t* p = xs_tf_inpage(s->st_tf, &avail);
        if (p != nullptr && avail > 0 && p[0] != 0 && p[0] <= 253 && (std::size_t)p[0] + 2 <= avail) {
            std::size_t total = (std::size_t)p[0] + 2;
            xs_tf_skipinpage(s->st_tf, total);
            // Run mode must persist, while 2 turns into 3 because a record now lies behind the
            // position.
            if (s->st_mode != 0) {
                s->st_mode = 3;
            }
            *rec = p;
            *len = total;
            return s->st_state = XS_STREAM_RECORD;
        }
    }
    // Turning round after a backward read: the position is on the record already returned, so it
    // is read once and dropped. With A, B, C and B just returned, the first read gives B again and
    // the second gives C.
    if (s->st_mode == 4) {
        s->st_mode = 3;
        const ss_byte_t* r;
        std::size_t l;
        if (xs_stream_sync(s) != XS_STREAM_RECORD) {
            return s->st_state;
        }
        if (st_readfwd(s, &r, &l) != XS_STREAM_RECORD) {
            return s->st_state;
        }
    }
    int st = xs_stream_sync(s);
    if (st == XS_STREAM_RECORD) {
        return st_readfwd(s, rec, len);
    }
    if (st == XS_STREAM_END && s->st_mode != 0) {
        s->st_mode = 5;
    }
    return st;
}

int xs_stream_readprev(xs_stream_t* s, const ss_byte_t** rec, std::size_t* len)
{
    st_check(s);
    // An error sticks: reads in both directions fail until a rewind or similar call sets a new
    // state.
    if (s->st_state == XS_STREAM_ERROR) {
        return XS_STREAM_ERROR;
    }
    // The same turn the other way: the record last returned ends at the position, so it is passed
    // first. After B the first backward read gives B and the second A.
    if (s->st_mode == 3) {
        s->st_mode = 4;
        const ss_byte_t* r;
        std::size_t l;
        if (st_readback(s, &r, &l) != XS_STREAM_RECORD) {
            return s->st_state;
        }
    }
    return st_readback(s, rec, len);
}

void xs_stream_setruns(xs_stream_t* s, ss_uint4_t d)
{
    st_check(s);
    s->st_dummies = d;
    // With no dummies the state stays as the last positioning call left it.
    if (d > 0) {
        s->st_state = XS_STREAM_DUMMY;
    }
}

// ---- stream array -------------------------------------------------------------

xs_strarr_t* xs_strarr_create(ss_uint4_t n, xs_tfmgr_t* mgr)
{
    // A merge needs one output stream and at least two inputs.
    ss_assert(n >= 3);
    xs_strarr_t* sa = static_cast<xs_strarr_t*>(SsMemAlloc(sizeof(xs_strarr_t)));
    sa->sa_chk = STRARR_CHK;
    sa->sa_n = n;
    // Slot 0 holds the total over all streams, and the streams use 1 to n. The zeroed stream slots
    // let xs_strarr_free handle an array that was only partly built.
    sa->sa_ideal = static_cast<ss_uint4_t*>(SsMemCalloc(n + 1, sizeof(ss_uint4_t)));
    sa->sa_actual = static_cast<ss_uint4_t*>(SsMemCalloc(n + 1, sizeof(ss_uint4_t)));
    sa->sa_streams = static_cast<xs_stream_t**>(SsMemCalloc(n + 1, sizeof(xs_stream_t*)));
    sa->sa_nruns = 0;
    // The smallest perfect distribution: one run, on the last stream.
    sa->sa_ideal[0] = 1;
    sa->sa_ideal[n] = 1;
    for (ss_uint4_t i = 1; i <= n; i++) {
        sa->sa_streams[i] = xs_stream_create(mgr);
        if (sa->sa_streams[i] == nullptr) {
            xs_strarr_free(sa);
            return nullptr;
        }
    }
    return sa;
}

void xs_strarr_free(xs_strarr_t* sa)
{
    sa_check(sa);
    for (ss_uint4_t i = 1; i <= sa->sa_n; i++) {
        if (sa->sa_streams[i] != nullptr) {
            xs_stream_free(sa->sa_streams[i]);
        }
    }
    SsMemFree(sa->sa_ideal);
    SsMemFree(sa->sa_actual);
    SsMemFree(sa->sa_streams);
    sa->sa_chk = 0;
    SsMemFree(sa);
}

xs_stream_t* xs_strarr_nextstream(xs_strarr_t* sa)
{
    sa_check(sa);
    ss_uint4_t n = sa->sa_n;
    sa->sa_nruns++;
    sa->sa_actual[0]++;
    for (ss_uint4_t i = 1; i <= n; i++) {
        xs_tf_flush(xs_stream_tf(sa->sa_streams[i]));
    }
    // The runs have outgrown the current perfect distribution, so the next one is made. For n = 3,
    // streams 2 and 3 go from (0,1) to (1,1), (1,2), (2,3), with totals 1, 2, 3, 5.
    if (sa->sa_ideal[0] < sa->sa_actual[0]) {
        ss_uint4_t b = sa->sa_ideal[n];
        sa->sa_ideal[0] += b * (n - 2);
        // Goes downwards because each new count needs the old count of the stream below. Stream 1
        // keeps 0.
        for (ss_uint4_t j = n; j >= 2; j--) {
            sa->sa_ideal[j] = sa->sa_ideal[j - 1] + b;
        }
    }
    // Takes the stream furthest below its ideal, the lowest on a tie. For n = 3 the first four
    // runs go to streams 3, 2, 3, 2. The ideal total is at least the runs so far, so some stream
    // is always short and none exceeds its ideal.
    ss_uint4_t index = 2;
    for (ss_uint4_t j = 3; j <= n; j++) {
        if (sa->sa_ideal[j] - sa->sa_actual[j] > sa->sa_ideal[index] - sa->sa_actual[index]) {
            index = j;
        }
    }
    xs_stream_t* s = sa->sa_streams[index];
    if (!xs_tf_startwrite(xs_stream_tf(s))) {
        return nullptr;
    }
    sa->sa_actual[index]++;
    return s;
}

int xs_strarr_mergeinput(xs_strarr_t* sa, xs_stream_t** out, su_pa_t** inputs)
{
    sa_check(sa);
    ss_uint4_t n = sa->sa_n;
    *inputs = nullptr;
    // A single run is already sorted: it is returned itself, rewound, and no merge is needed.
    if (sa->sa_nruns == 1) {
        for (ss_uint4_t i = 2; i <= n; i++) {
            if (sa->sa_actual[i] > 0) {
                *out = sa->sa_streams[i];
                (void)xs_stream_rewind(*out);
                return 1;
            }
        }
        ss_error;
    }
    *out = sa->sa_streams[1];
    // Stream 1 never receives a run in the distribution, so it is free to take the merge output.
    ss_assert(xs_tf_startwrite(xs_stream_tf(*out)));
    su_pa_t* pa = su_pa_init();
    for (ss_uint4_t i = 2; i <= n; i++) {
        // A stream without real runs is left out of the inputs altogether, dummies included.
        if (sa->sa_actual[i] > 0) {
            if (sa->sa_actual[i] < sa->sa_ideal[i]) {
                // Dummies fill the gap to the perfect distribution: for n = 3 and 4 runs the ideal
                // is (2,3) and the actual (2,2), so stream 3 gets one.
                xs_stream_setruns(sa->sa_streams[i], sa->sa_ideal[i] - sa->sa_actual[i]);
            }
            // No link is taken for the entry; the streams still belong to the array, and
            // xs_strarr_free gives up its links to them.
            su_pa_insertat(pa, su_pa_nelems(pa), sa->sa_streams[i]);
        }
    }
    *inputs = pa;
    return 0;
}
