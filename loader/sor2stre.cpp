// sor2stre: run streams of the local sorter and the polyphase
// distribution of the runs over them.
#include "loader/sor2stre.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace {

constexpr int STREAM_CHK = 9784;
constexpr int STREAMSET_CHK = 7896;
constexpr std::size_t FIRST_BUFSIZE = 1024;
// The stdio buffer of an open file: runs are written and merged through
// it, so a read or a write costs a system call per this many bytes.
constexpr std::size_t IOBUFSIZE = 64 * 1024;
constexpr int TMP_ATTEMPTS = 10;
constexpr std::size_t OFFS_FIRST = 256;

void fail(sa_stream_t* s)
{
    s->st_stat = SSTA_FAIL;
}

// Opens the stream's file, making it first when the stream has none.  The
// file is made by SsFTmpName, so every open here goes to that very file:
// ssfile never creates the name again nor follows a link planted under it.
bool stream_open(sa_stream_t* s)
{
    if (s->st_stat == SSTA_FAIL) {
        return false;
    }
    if (s->st_file != nullptr) {
        return true;
    }
    const char* mode = "r+";
    if (s->st_name == nullptr) {
        int err = 0;
        for (int k = 0; k < TMP_ATTEMPTS && s->st_name == nullptr; k++) {
            s->st_name = SsFTmpName("st");
            if (s->st_name == nullptr) {
                err = SsFErrno();
            }
        }
        if (s->st_name == nullptr) {
            su_fatal_error("Failed to create a temporary file for local sorting (system errno = %d)", err);
        }
        mode = "w+";
    }
    FILE* f = SsFOpen(s->st_name, mode);
    if (f == nullptr) {
        fail(s);
        return false;
    }
    s->st_iobuf = static_cast<char*>(SsMemAlloc(IOBUFSIZE));
    if (setvbuf(f, s->st_iobuf, _IOFBF, IOBUFSIZE) != 0) {
        std::fclose(f);
        SsMemFree(s->st_iobuf);
        s->st_iobuf = nullptr;
        fail(s);
        return false;
    }
    s->st_file = f;
    s->st_fpos = 0;
    s->st_writing = false;
    return true;
}

bool stream_seek(sa_stream_t* s, unsigned long off)
{
    if (std::fseek(s->st_file, static_cast<long>(off), SEEK_SET) != 0) {
        fail(s);
        return false;
    }
    s->st_fpos = off;
    s->st_writing = false;
    return true;
}

}  // namespace

// ---- streams --------------------------------------------------------------------

sa_stream_t* sa_stream_init(void)
{
    sa_stream_t* s = static_cast<sa_stream_t*>(SsMemCalloc(1, sizeof(sa_stream_t)));
    s->st_chk = STREAM_CHK;
    s->st_bufsize = FIRST_BUFSIZE;
    s->st_buf = static_cast<unsigned char*>(SsMemAlloc(s->st_bufsize));
    s->st_stat = SSTA_EOS;
    s->st_nlink = 1;
    return s;
}

void sa_stream_link(sa_stream_t* s)
{
    ss_assert(s->st_chk == STREAM_CHK);
    s->st_nlink++;
}

void sa_stream_done(sa_stream_t* s)
{
    if (s == nullptr) {
        return;
    }
    ss_assert(s->st_chk == STREAM_CHK);
    if (--s->st_nlink > 0) {
        return;
    }
    if (s->st_file != nullptr) {
        (void)std::fclose(s->st_file);
    }
    SsMemFree(s->st_iobuf);
    if (s->st_name != nullptr) {
        // The file goes whatever state the sort ended in; one removed from
        // outside already is no matter.
        (void)SsFRemove(s->st_name);
        SsMemFree(s->st_name);
    }
    SsMemFree(s->st_buf);
    SsMemFree(s->st_offs);
    s->st_chk = 0;
    SsMemFree(s);
}

int sa_stream_openappend(sa_stream_t* s)
{
    if (!stream_open(s)) {
        return 0;
    }
    if (std::fseek(s->st_file, 0, SEEK_END) != 0) {
        fail(s);
        return 0;
    }
    long end = std::ftell(s->st_file);
    if (end < 0) {
        fail(s);
        return 0;
    }
    s->st_fpos = static_cast<unsigned long>(end);
    s->st_writing = true;
    return 1;
}

int sa_stream_rewind(sa_stream_t* s)
{
    s->st_remember = false;
    s->st_noffs = 0;
    s->st_cur = 0;
    s->st_endoff = 0;
    if (s->st_name == nullptr) {
        // No run ever went here: an empty stream without a file.
        s->st_stat = SSTA_EOS;
        return 1;
    }
    if (!stream_open(s) || !stream_seek(s, 0)) {
        return 0;
    }
    return 1;
}

int sa_stream_truncate(sa_stream_t* s)
{
    if (!stream_open(s)) {
        return 0;
    }
    if (!SsFTruncateStream(s->st_file, 0) || !stream_seek(s, 0)) {
        fail(s);
        return 0;
    }
    s->st_nruns = 0;
    s->st_ndummy = 0;
    s->st_writing = true;
    return 1;
}

int sa_stream_close(sa_stream_t* s)
{
    if (s->st_file == nullptr) {
        return s->st_stat != SSTA_FAIL;
    }
    int rc = std::fclose(s->st_file);
    s->st_file = nullptr;
    SsMemFree(s->st_iobuf);
    s->st_iobuf = nullptr;
    if (rc != 0) {
        fail(s);
        return 0;
    }
    return s->st_stat != SSTA_FAIL;
}

int sa_stream_write(sa_stream_t* s, const vtpl_t* rec)
{
    ss_dassert(s->st_file != nullptr && s->st_writing);
    std::size_t n = vtpl_grosslen(rec);
    if (fwrite_unlocked(rec, 1, n, s->st_file) != n) {
        fail(s);
        return 0;
    }
    s->st_fpos += n;
    return 1;
}

int sa_stream_endrun(sa_stream_t* s)
{
    ss_dassert(s->st_file != nullptr && s->st_writing);
    if (putc_unlocked(0, s->st_file) == EOF) {
        fail(s);
        return 0;
    }
    s->st_fpos++;
    s->st_nruns++;
    return 1;
}

void sa_stream_setbufsize(sa_stream_t* s, std::size_t n)
{
    if (n < FIRST_BUFSIZE) {
        n = FIRST_BUFSIZE;
    }
    if (n != s->st_bufsize) {
        SsMemFree(s->st_buf);
        s->st_buf = static_cast<unsigned char*>(SsMemAlloc(n));
        s->st_bufsize = n;
    }
}

sa_ssta_t sa_stream_read(sa_stream_t* s)
{
    if (s->st_stat == SSTA_FAIL) {
        return SSTA_FAIL;
    }
    if (s->st_file == nullptr) {
        // A stream without a file holds nothing; a closed one with a file
        // is read only after sa_stream_rewind.
        s->st_stat = s->st_name == nullptr ? SSTA_EOS : SSTA_FAIL;
        return s->st_stat;
    }
    if (s->st_writing) {
        // Reading after writing needs a positioning call between.
        if (!stream_seek(s, s->st_fpos)) {
            return SSTA_FAIL;
        }
    }
    FILE* f = s->st_file;
    int h = getc_unlocked(f);
    if (h == EOF) {
        s->st_stat = ferror_unlocked(f) ? SSTA_FAIL : SSTA_EOS;
        return s->st_stat;
    }
    if (h == 0) {
        s->st_fpos++;
        s->st_stat = SSTA_EOR;
        return SSTA_EOR;
    }
    // The bytes come from a file: every length is checked before it is
    // used, and the record must be one whole v-tuple.
    ss_byte_t* b = s->st_buf;
    b[0] = static_cast<ss_byte_t>(h);
    std::size_t hl = 1;
    std::size_t n = static_cast<std::size_t>(h);
    if (h >= VA_LONGVALEN) {
        if (fread_unlocked(b + 1, 1, 4, f) != 4) {
            fail(s);
            return SSTA_FAIL;
        }
        hl = VA_LENGTHMAXLEN;
        n = ss_le_load4(b + 1);
    }
    if (n > s->st_bufsize - hl) {
        fail(s);
        return SSTA_FAIL;
    }
    if (fread_unlocked(b + hl, 1, n, f) != n || !vtpl_fits(b, hl + n)) {
        fail(s);
        return SSTA_FAIL;
    }
    s->st_fpos += hl + n;
    s->st_stat = SSTA_RUN;
    return SSTA_RUN;
}

void sa_stream_startresult(sa_stream_t* s, bool unread)
{
    s->st_remember = true;
    s->st_noffs = 0;
    s->st_cur = 0;
    s->st_endoff = s->st_fpos;
    if (unread) {
        ss_dassert(s->st_stat == SSTA_RUN);
        s->st_endoff -= vtpl_grosslen(sa_stream_rec(s));
    }
}

// Reads the record at off (the read position lies elsewhere after a
// backward read).
static sa_ssta_t read_at(sa_stream_t* s, unsigned long off)
{
    if (s->st_stat == SSTA_FAIL) {
        return SSTA_FAIL;
    }
    if (s->st_file == nullptr) {
        return sa_stream_read(s);
    }
    if ((s->st_fpos != off || s->st_writing) && !stream_seek(s, off)) {
        return SSTA_FAIL;
    }
    return sa_stream_read(s);
}

sa_ssta_t sa_stream_readnext(sa_stream_t* s)
{
    ss_dassert(s->st_remember);
    bool known = s->st_cur < s->st_noffs;
    unsigned long off = known ? s->st_offs[s->st_cur] : s->st_endoff;
    sa_ssta_t st = read_at(s, off);
    if (st != SSTA_RUN) {
        if (known && st != SSTA_FAIL) {
            // A record read before is not there any more.
            fail(s);
            return SSTA_FAIL;
        }
        return st;
    }
    if (!known) {
        if (s->st_noffs == s->st_capoffs) {
            std::size_t cap = s->st_capoffs == 0 ? OFFS_FIRST : s->st_capoffs * 2;
            s->st_offs = static_cast<unsigned long*>(SsMemRealloc(s->st_offs, cap * sizeof(unsigned long)));
            s->st_capoffs = cap;
        }
        s->st_offs[s->st_noffs++] = off;
        s->st_endoff = s->st_fpos;
    }
    s->st_cur++;
    return SSTA_RUN;
}

sa_ssta_t sa_stream_readprev(sa_stream_t* s)
{
    ss_dassert(s->st_remember);
    if (s->st_stat == SSTA_FAIL) {
        return SSTA_FAIL;
    }
    if (s->st_cur == 0) {
        return SSTA_EOR;
    }
    s->st_cur--;
    sa_ssta_t st = read_at(s, s->st_offs[s->st_cur]);
    if (st != SSTA_RUN) {
        fail(s);
        return SSTA_FAIL;
    }
    return SSTA_RUN;
}

// ---- the set of streams ------------------------------------------------------------

sa_streamset_t* sa_streamset_init(int n)
{
    if (n < 3) {
        n = 3;
    }
    sa_streamset_t* set = static_cast<sa_streamset_t*>(SsMemAlloc(sizeof(sa_streamset_t)));
    set->ss_chk = STREAMSET_CHK;
    set->ss_n = n;
    std::size_t words = static_cast<std::size_t>(n) + 1;
    set->ss_ideal = static_cast<long*>(SsMemCalloc(words, sizeof(long)));
    set->ss_actual = static_cast<long*>(SsMemCalloc(words, sizeof(long)));
    set->ss_streams = static_cast<sa_stream_t**>(SsMemCalloc(words, sizeof(sa_stream_t*)));
    set->ss_ideal[0] = 1;
    set->ss_ideal[n] = 1;
    for (int i = 1; i <= n; i++) {
        set->ss_streams[i] = sa_stream_init();
    }
    return set;
}

void sa_streamset_done(sa_streamset_t* set)
{
    if (set == nullptr) {
        return;
    }
    ss_assert(set->ss_chk == STREAMSET_CHK);
    for (int i = 1; i <= set->ss_n; i++) {
        sa_stream_done(set->ss_streams[i]);
    }
    SsMemFree(set->ss_ideal);
    SsMemFree(set->ss_actual);
    SsMemFree(set->ss_streams);
    set->ss_chk = 0;
    SsMemFree(set);
}

int sa_streamset_nextrun(sa_streamset_t* set)
{
    int n = set->ss_n;
    long* ideal = set->ss_ideal;
    long* actual = set->ss_actual;
    if (++actual[0] > ideal[0]) {
        // The next level: stream i gets b more than stream i - 1 had, b
        // being the largest count (stream N's).
        long b = ideal[n];
        for (int i = n; i >= 2; i--) {
            ideal[i] = b + (i - 1 >= 2 ? ideal[i - 1] : 0);
        }
        ideal[0] += b * (n - 2);
    }
    int best = 2;
    for (int i = 3; i <= n; i++) {
        if (ideal[i] - actual[i] > ideal[best] - actual[best]) {
            best = i;
        }
    }
    actual[best]++;
    return best;
}
