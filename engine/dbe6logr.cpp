// dbe6log (reader half): the log reader, its tail repair and cut, and the
// start-file search.  The format is described in dbe6log.h.
//
// Framed blocks are checked against torn writes as they are read: before the
// last two blocks a torn block is damage (10016); the last two blocks are
// where a crash during a ping-pong rewrite leaves a torn block beside its
// newer or older copy, and they are repaired here (the repair writes are
// synced).  Raw blocks carry no framing and are read only as the data of the
// record that declared them.
//
// A whole block can still be one the writer did not write there last: power
// loss keeps any subset of the writes since the last sync, so a block in the
// middle can be a never-written hole (zeros) or the stale ping-pong copy of
// the block before it, with later blocks on disk behind it.  Read as records
// it would replay the block before twice or parse the next block from the
// middle of a record.  So every framed block but the first of a file must
// carry the block sequence byte one more than the framed block before it
// (raw blocks in between carry none); the tail cut bumps the byte of the
// block it cuts inside once more, so a step of two is the cut.  Before the
// last block a block out of sequence is damage (10016), like a torn one; the
// last block out of sequence is the stale copy the tail repair clears.
//
// The first block of every log file, the start block included, must be
// whole and begin with the file's HEADER.  It has no older copy to fall
// back on, so torn, zeroed or without its HEADER it is damage wherever it
// lies, also as one of the last two blocks: it is never cleared as a torn
// tail and never replaced by the next file's first block.  A cut at the
// start of a later file writes a fresh HEADER there, so that the file
// stays a log that the next opening reads and the writer goes on in.
//
// Speed: blocks are read ahead in runs of READAHEAD from one read; a record
// whose header lies in one data area is taken in place, and skipping or
// copying data inside the current data area is one step.  Every write goes
// past the read-ahead, so a repaired block is read as it was written.
#include "engine/dbe6log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssc.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace {

constexpr unsigned DEFAULT_BLOCKSIZE = 2048;
constexpr const char* DEFAULT_TEMPLATE = "tav#####.log";

bool torn(const std::uint8_t* b, std::size_t bsize)
{
    return b[0] != b[bsize - 2] || b[1] != b[bsize - 1];
}

// The first block of a log file begins with its HEADER record.
bool starts_file(const std::uint8_t* b)
{
    return b[2] == DBE_LOGREC_HEADER;
}


}  // namespace

struct dbe_logrd_t {
    dbe_counter_t* ctr;
    su_svf_t*      svf;         // every log file read, as one file
    unsigned long  nblocks;     // N
    std::size_t    bsize;       // B
    std::size_t    cap;         // B - 4
    unsigned long  startblock;
    std::uint8_t*  buf;         // the current framed block
    std::uint8_t*  rawbuf;      // a raw block read in part
    char*          templ;
    char           digitchar;
    int            prevtype;
    unsigned long  blockno;     // current block (framed, or raw while raw)
    std::size_t    pos;         // framed: data-area offset; raw: block offset
    bool           needread;    // blockno is a framed block not read yet
    bool           raw;         // the current record's data is in raw blocks
    unsigned long  rawleft;     // raw blocks left, the current one included
    bool           rawloaded;   // rawbuf holds block blockno
    dbe_logpos_t   recpos;
    std::size_t    remaining;   // data bytes of the current record not consumed
    int            curtype;
    std::uint32_t  relid;
    std::size_t    vtplhdr;     // header length of the current tuple's v-tuple
    std::size_t    reclen;      // data length of the current record
    std::uint8_t*  data;        // data buffer
    std::size_t    datasize;
    std::size_t    maxkeylen;
    std::size_t    consumed;    // data bytes of the current record already read
    bool           dataread;    // the typed reader has read the whole data
    unsigned long* filestart;   // first block of each log file read, ascending
    unsigned long* filenum;     // and its log file number
    std::uint32_t* filecp;      // and its HEADER's checkpoint number (of the
                                // file before when its first block is damaged)
    std::size_t    nfiles;
    std::uint32_t  stamp;       // database stamp of the HEADERs read
    std::uint8_t*  ra;          // read-ahead: blocks ra_first.. of the log,
    unsigned long  ra_first;    // read in one go; emptied by every write
    unsigned long  ra_n;
    unsigned long  seqblock;    // the framed block last read after a framed block
    std::uint8_t   seqbefore;   // block sequence byte of the framed block before it
    bool           haveprev;    // the buffer holds the framed block before the next
    bool           settled;     // block N - 2 as read was chosen between it and its
                                // copy in block N - 1 (see settle_pair)
    unsigned long  cutblock;    // the block this reader last cut inside (ULONG_MAX none)
    std::uint8_t   cutseq;      // and the sequence byte it gave it
    bool           tailknown;   // tailfrom is found for the last two blocks as read
    dbe_logpos_t   tailfrom;    // the records from here on are a tail to cut
                                // (block ULONG_MAX none; see find_tail)
    std::map<unsigned long, std::string>* dry;  // a reading that writes nothing:
                                // the blocks its repairs would write (nullptr: writes go to the files)
};

namespace {

[[noreturn]] void file_error(dbe_logrd_t* rd, int code)
{
    (void)rd;
    dbe_db_printfileerror(__FILE__, __LINE__, code, nullptr);
}

// Blocks read ahead in one read while the log is walked front to back.
constexpr unsigned long READAHEAD = 64;

int read_block_file(dbe_logrd_t* rd, unsigned long k, std::uint8_t* dst, std::size_t nbytes);

// A dry reading sees the blocks its repairs wrote in place of the files'.
int read_block(dbe_logrd_t* rd, unsigned long k, std::uint8_t* dst, std::size_t nbytes = 0)
{
    int rc = read_block_file(rd, k, dst, nbytes);
    if (rc == 0 && rd->dry != nullptr && !rd->dry->empty()) {
        std::size_t n = nbytes != 0 ? nbytes : rd->bsize;
        for (const auto& [b, bytes] : *rd->dry) {
            if (b >= k && (b - k) * rd->bsize < n) {
                std::size_t at = (b - k) * rd->bsize;
                std::memcpy(dst + at, bytes.data(), std::min(n - at, bytes.size()));
            }
        }
    }
    return rc;
}

int read_block_file(dbe_logrd_t* rd, unsigned long k, std::uint8_t* dst, std::size_t nbytes)
{
    std::size_t n = nbytes != 0 ? nbytes : rd->bsize;
    std::size_t got = 0;
    if (n != rd->bsize) {
        return su_svf_read(rd->svf, k, dst, n, &got);
    }
    if (k - rd->ra_first >= rd->ra_n) {
        unsigned long nb = rd->nblocks - k < READAHEAD ? rd->nblocks - k : READAHEAD;
        rd->ra_n = 0;
        if (k >= rd->nblocks) {
            return su_svf_read(rd->svf, k, dst, n, &got);
        }
        int rc = su_svf_read(rd->svf, k, rd->ra, nb * rd->bsize, &got);
        if (rc != 0) {
            // The failure belongs to the block that fails, maybe a later one.
            return su_svf_read(rd->svf, k, dst, n, &got);
        }
        rd->ra_first = k;
        rd->ra_n = nb;
    }
    std::memcpy(dst, rd->ra + (k - rd->ra_first) * rd->bsize, n);
    return 0;
}

// Every write to the log goes past the read-ahead.
int write_block(dbe_logrd_t* rd, unsigned long k, const std::uint8_t* b)
{
    rd->ra_n = 0;
    if (rd->dry != nullptr) {
        (*rd->dry)[k].assign(reinterpret_cast<const char*>(b), rd->bsize);
        return 0;
    }
    return su_svf_write(rd->svf, k, b, rd->bsize);
}

// Writes a repaired or cleared block and syncs it; a failure ends the
// program as a file error: the log must not be read on from a tail that
// could not be fixed.
void write_sync(dbe_logrd_t* rd, unsigned long k, const std::uint8_t* b)
{
    int rc = write_block(rd, k, b);
    if (rc == 0 && rd->dry == nullptr) {
        rc = su_svf_flush(rd->svf);
    }
    if (rc != 0) {
        file_error(rd, rc);
    }
}

// An empty framed block with the given sequence bytes.
void make_empty(dbe_logrd_t* rd, std::uint8_t* b, std::uint8_t seq, std::uint8_t wseq)
{
    std::memset(b, 0, rd->bsize);
    b[0] = seq;
    b[1] = wseq;
    dbe_log_settrailer(b, rd->bsize);
}

// The index of the file whose first block is k, or nfiles.
std::size_t file_index(const dbe_logrd_t* rd, unsigned long k)
{
    for (std::size_t i = 0; i < rd->nfiles; i++) {
        if (rd->filestart[i] == k) {
            return i;
        }
    }
    return rd->nfiles;
}

bool file_start(const dbe_logrd_t* rd, unsigned long k)
{
    return file_index(rd, k) < rd->nfiles;
}

// The framed block b read at k does not follow the framed block before it,
// whose block sequence byte was prevseq (pred: there is one; a new file
// goes on from its own first block).
bool out_of_sequence(bool pred, const std::uint8_t* b, std::uint8_t prevseq)
{
    auto step = static_cast<std::uint8_t>(b[0] - prevseq);
    return pred && step != 1 && step != 2;
}

// Block N - 2, whole and in sequence, is in the current buffer.  When block
// N - 1 is whole and carries the same block sequence byte, the two are
// versions of one block (its ping-pong copies, or its completion at both
// places), and the write that a crash cut may show whole framing over
// mixed contents: a disk keeps any subset of a write's sectors, so the
// first and the last sector (the sequence bytes and their trailer copy) can
// be new and a middle one old.  Neither framing nor write sequence byte
// tells which copy holds the records that were synced, so the contents do:
// a block's versions only grow (records are appended to a zeroed data
// area), and the crash cut at most one write, over an older version of the
// same block, while the other place holds a version synced after that one.
// So the two never hold different nonzero bytes at one place.  Where one
// holds data and the other a zero, either the cut write lost bytes of that
// synced version (an old sector) or it brought bytes of its own that were
// never synced (a new sector beyond the synced version's end), and all the
// synced version's bytes lie before any of the latter.  Kept is the copy
// that holds every byte of the other, else the one whose bytes the other
// lacks come first; a copy taken from block N - 1 is written into block
// N - 2 with a newer write sequence byte and synced (block N - 1 is left
// as its older copy, as read_framed does).  0 or the repair's file error.
int settle_pair(dbe_logrd_t* rd, bool fstart)
{
    unsigned long N = rd->nblocks;
    rd->settled = false;
    rd->tailknown = false;
    if (file_start(rd, N - 1)) {
        return 0;  // the next file's first block, no copy of this one
    }
    std::uint8_t* other = dbe_log_allocblockbuf(rd->bsize);
    int rc = read_block(rd, N - 1, other);
    if (rc != 0 || torn(other, rd->bsize) || other[0] != rd->buf[0] || (fstart && !starts_file(other))) {
        dbe_log_freeblockbuf(other);
        return rc;
    }
    const std::uint8_t* a = rd->buf + 2;
    const std::uint8_t* b = other + 2;
    std::size_t onlya = rd->cap;  // the first data byte only this block holds
    std::size_t onlyb = rd->cap;  // the first one only its copy holds
    bool conflict = false;
    for (std::size_t i = 0; i < rd->cap; i++) {
        if (a[i] == b[i]) {
            continue;
        }
        if (b[i] == 0) {
            onlya = onlya < i ? onlya : i;
        } else if (a[i] == 0) {
            onlyb = onlyb < i ? onlyb : i;
        } else {
            conflict = true;  // no two versions of one block: left to the tail repair
            break;
        }
    }
    if (!conflict) {
        rd->settled = true;
        bool takeb = onlya == rd->cap ? onlyb < rd->cap : onlyb < rd->cap && onlyb < onlya;
        if (takeb) {
            std::uint8_t w = static_cast<std::int8_t>(other[1] - rd->buf[1]) >= 0 ? other[1] : rd->buf[1];
            std::memcpy(rd->buf, other, rd->bsize);
            rd->buf[1] = static_cast<std::uint8_t>(w + 1);
            dbe_log_settrailer(rd->buf, rd->bsize);
            write_sync(rd, N - 2, rd->buf);
        }
    }
    dbe_log_freeblockbuf(other);
    return 0;
}

// Reads framed block k into the current buffer, repairing the tail.
// inrecord: k is reached inside a record, which then goes on in k.  A last
// block that is no block of this log ends such a record unfinished: it is
// left as it is, since cleared it would read as the record's missing bytes
// (zeros) until the cut at the record's start replaces it.
int read_framed(dbe_logrd_t* rd, unsigned long k, bool inrecord)
{
    unsigned long N = rd->nblocks;
    int rc;
    if (k >= N) {
        return DBE_RC_END;
    }
    std::uint8_t prevseq = rd->buf[0];
    const bool fstart = file_start(rd, k);
    if (fstart && inrecord && k > rd->startblock) {
        // The writer ends every record in the file it began it in: a record
        // that goes on into the next file is one whose file was cut short.
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    const bool pred = rd->haveprev && !fstart;
    rd->haveprev = true;
    rd->seqblock = pred ? k : ULONG_MAX;
    rd->seqbefore = prevseq;
    if (k + 2 < N) {
        if ((rc = read_block(rd, k, rd->buf)) != 0) {
            return rc;
        }
        if (torn(rd->buf, rd->bsize) || out_of_sequence(pred, rd->buf, prevseq) ||
            (fstart && !starts_file(rd->buf))) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        return 0;
    }
    if (k == N - 2) {
        if ((rc = read_block(rd, k, rd->buf)) != 0) {
            return rc;
        }
        if (!torn(rd->buf, rd->bsize)) {
            if (out_of_sequence(pred, rd->buf, prevseq) || (fstart && !starts_file(rd->buf))) {
                return DBE_ERR_LOGFILE_CORRUPT;
            }
            return settle_pair(rd, fstart);
        }
        rd->settled = false;
        rd->tailknown = false;
        // Torn: the last block may hold its newer ping-pong version, which
        // carries the torn block's own sequence byte; never when the last
        // block begins the next file (the copies stay in one file).
        if (file_start(rd, N - 1)) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        if ((rc = read_block(rd, N - 1, rd->buf)) != 0) {
            return rc;
        }
        if (torn(rd->buf, rd->bsize) ||
            (pred && rd->buf[0] != static_cast<std::uint8_t>(prevseq + 1))) {
            // A file's first block has no older copy: without a whole newer
            // one it is damage, not the end.
            return fstart ? static_cast<int>(DBE_ERR_LOGFILE_CORRUPT) : static_cast<int>(DBE_RC_END);
        }
        if (fstart && !starts_file(rd->buf)) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        // The last block is left as the older copy of the block taken: the
        // reader clears it when it gets there between records, and a record
        // the copy leaves unfinished ends there.
        rd->buf[1]++;
        dbe_log_settrailer(rd->buf, rd->bsize);
        write_sync(rd, k, rd->buf);
        return 0;
    }
    // The last block.
    if ((rc = read_block(rd, k, rd->buf)) != 0) {
        return rc;
    }
    if (fstart && (torn(rd->buf, rd->bsize) || !starts_file(rd->buf))) {
        // The HEADER went with it: clearing it would leave a file that is
        // no log at all.
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    if (torn(rd->buf, rd->bsize)) {
        if (!inrecord) {
            std::uint8_t wseq = rd->buf[1];
            make_empty(rd, rd->buf, static_cast<std::uint8_t>(prevseq + 1), wseq);
            write_sync(rd, k, rd->buf);
        }
        return DBE_RC_END;
    }
    if (!out_of_sequence(pred, rd->buf, prevseq)) {
        return 0;  // a genuine next block
    }
    // Out of sequence: the stale ping-pong copy of the block before, or a
    // block the writer never wrote there (the zeros a file extended before
    // power loss can hold): no block of this log.  Left as it is, the writer
    // would go on behind it and the next reading would find it in the
    // middle.
    if (!inrecord) {
        std::uint8_t wseq = rd->buf[1];
        make_empty(rd, rd->buf, static_cast<std::uint8_t>(prevseq + 1), wseq);
        write_sync(rd, k, rd->buf);
    }
    return DBE_RC_END;
}

// The record position in block N - 2 holds a NOP: block N - 1 may hold a
// newer version of block N - 2.
int adopt_newer(dbe_logrd_t* rd)
{
    unsigned long N = rd->nblocks;
    if (file_start(rd, N - 1)) {
        return 0;  // the next file's first block, no copy of this one
    }
    std::uint8_t* last = dbe_log_allocblockbuf(rd->bsize);
    int rc = read_block(rd, N - 1, last);
    if (rc == 0) {
        bool whole = !torn(last, rd->bsize);
        bool sameseq = whole && last[0] == rd->buf[0];
        // A newer copy of a file's first block begins with the file's
        // HEADER like it; one without is no copy of it and is not taken.
        bool fits = !file_start(rd, N - 2) || starts_file(last);
        // A pair settle_pair chose between is taken as it chose.
        if (sameseq && fits && !rd->settled && static_cast<std::int8_t>(last[1] - rd->buf[1]) >= 0) {
            // Taken; the last block stays as its older copy (see
            // read_framed): the newer copy may end inside a record, whose
            // missing bytes a cleared block would supply as zeros.
            std::memcpy(rd->buf, last, rd->bsize);
            rd->buf[1]++;
            dbe_log_settrailer(rd->buf, rd->bsize);
            write_sync(rd, N - 2, rd->buf);
            rd->tailknown = false;  // the records from here on are the copy's
        } else if (sameseq || !whole) {
            // No record goes on past the NOP: the last block is cleared.
            make_empty(rd, last, static_cast<std::uint8_t>(rd->buf[0] + 1), rd->buf[1]);
            write_sync(rd, N - 1, last);
        }
    }
    dbe_log_freeblockbuf(last);
    return rc;
}

// A record the writer forces to the disk (a commit also when it lets the
// next flush carry it): what answered a caller ends in one of these, and
// the block holding it was synced before the block was written again.
bool forced_type(int t)
{
    switch (t) {
        case DBE_LOGREC_HEADER:
        case DBE_LOGREC_COMMITTRX:
        case DBE_LOGREC_PREPARETRX:
        case DBE_LOGREC_CHECKPOINT_OLD:
        case DBE_LOGREC_SNAPSHOT_OLD:
        case DBE_LOGREC_DELSNAPSHOT:
        case DBE_LOGREC_CHECKPOINT_NEW:
        case DBE_LOGREC_SNAPSHOT_NEW:
        case DBE_LOGREC_SWITCHTOMASTER:
        case DBE_LOGREC_SWITCHTOSLAVE:
            return true;
        default:
            return false;
    }
}

bool at_or_after(const dbe_logpos_t& a, const dbe_logpos_t& b)
{
    return a.lp_block > b.lp_block || (a.lp_block == b.lp_block && a.lp_offset >= b.lp_offset);
}

// The current record starts in one of the log's last two blocks, the ones
// a crash may have cut a write of: finds where a torn write begins to show
// in them, and so where the log must be cut.  A write torn at its sectors
// can show whole framing over an old middle sector (an older version of
// the block, the cleared place): zeros where the new version had bytes.
// Where those zeros fall inside a record, its fields read as values this
// engine never writes: a transaction id or a relation id of 0, an empty or
// malformed v-tuple.  (Zeros between records end the records there, and a
// record running past the log's end ends it at its start: the reader meets
// both as it goes.)  A write the crash cut was never synced, and every
// forced record before it is in a version that was (the writer syncs
// before it writes a block again): so the log is cut after the last forced
// record before the first such field, and no commit that answered is lost.
// Without one, or past anything else a torn write cannot leave (a type
// above the table, a record too long for one data area, whose data may go
// on in raw blocks), nothing is cut here.
void find_tail(dbe_logrd_t* rd)
{
    rd->tailknown = true;
    rd->tailfrom = {ULONG_MAX, 0};
    const unsigned long N = rd->nblocks;
    const unsigned long b = rd->blockno;
    const std::size_t cap = rd->cap;
    // The data from the record on: this block's, then the last block's
    // when it goes on from this one (the next framed block, or the next
    // file's first).
    std::vector<std::uint8_t> s(rd->buf + 2 + rd->pos, rd->buf + 2 + cap);
    const std::size_t end0 = s.size();
    if (b + 2 == N) {
        std::vector<std::uint8_t> last(rd->bsize);
        if (read_block(rd, N - 1, last.data()) == 0 && !torn(last.data(), rd->bsize) &&
            (file_start(rd, N - 1) ? starts_file(last.data())
                                   : last[0] != rd->buf[0] && !out_of_sequence(true, last.data(), rd->buf[0]))) {
            s.insert(s.end(), last.begin() + 2, last.begin() + 2 + static_cast<std::ptrdiff_t>(cap));
        }
    }
    const std::size_t len = s.size();
    auto u32 = [&](std::size_t at) { return ss_le_load4(s.data() + at); };
    auto zeros = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; j++) {
            if (s[j] != 0) {
                return false;
            }
        }
        return true;
    };
    std::size_t i = 0;
    std::size_t tail = 0;  // just past the last forced record
    for (;;) {
        if (i == len) {
            return;  // no sign of a tear
        }
        if (s[i] == DBE_LOGREC_NOP) {
            // Zeros to the end of the data area end the records of a
            // block; the next block's go on at its start.
            std::size_t areaend = i < end0 ? end0 : len;
            if (areaend == len || !zeros(i + 1, areaend)) {
                return;
            }
            i = areaend;
            continue;
        }
        const int t = s[i];
        if (t > DBE_LOGREC_MAXTYPE) {
            return;
        }
        const dbe_logrec_layout_t& lay = dbe_logrec_layout(t);
        std::size_t h = 1 + (lay.hastrx ? 4 : 0) + (lay.haslen ? 4 : 0);
        if (i + h > len) {
            return;
        }
        if (lay.hastrx && u32(i + 1) == 0) {
            break;
        }
        std::size_t total;
        if (lay.istuple) {
            if (i + h >= len) {
                return;
            }
            if (u32(i + h - 4) == 0) {
                break;  // no relation has id 0
            }
            std::uint8_t vh = s[i + h];
            if (vh >= VA_LONGVALEN) {
                if (i + h + 5 > len) {
                    return;
                }
                total = h + 5 + u32(i + h + 1);
            } else {
                total = h + 1 + vh;
            }
            if (total == h + 1) {
                break;  // a row or key has fields
            }
        } else if (lay.haslen) {
            total = h + u32(i + h - 4);
        } else {
            total = h + static_cast<std::size_t>(lay.fixedlen);
        }
        if (total > cap) {
            return;  // may go on raw: left as the reader finds it
        }
        if (total > len - i) {
            return;  // goes on past what the log holds
        }
        if (lay.istuple && !vtpl_consistent(reinterpret_cast<const vtpl_t*>(s.data() + i + h))) {
            break;
        }
        i += total;
        if (forced_type(t)) {
            tail = i;
        }
    }
    rd->tailfrom = tail < end0 ? dbe_logpos_t{b, rd->pos + tail} : dbe_logpos_t{b + 1, tail - end0};
}

// Makes the current framed block readable at pos: reads a pending block,
// moves on at the end of the data area.  inrecord: inside a record.
int framed_ready(dbe_logrd_t* rd, bool inrecord)
{
    int rc;
    if (!rd->needread && rd->pos >= rd->cap) {
        rd->blockno++;
        rd->pos = 0;
        rd->needread = true;
    }
    if (rd->needread) {
        if ((rc = read_framed(rd, rd->blockno, inrecord)) != 0) {
            return rc;
        }
        rd->needread = false;
    }
    return 0;
}

// One header byte of the current record.
int hdr_byte(dbe_logrd_t* rd, std::uint8_t* out)
{
    int rc = framed_ready(rd, true);
    if (rc != 0) {
        return rc;
    }
    *out = rd->buf[2 + rd->pos++];
    return 0;
}

int hdr_u32(dbe_logrd_t* rd, std::uint32_t* out)
{
    std::uint8_t b[4];
    for (auto& x : b) {
        int rc = hdr_byte(rd, &x);
        if (rc != 0) {
            return rc;
        }
    }
    *out = ss_le_load4(b);
    return 0;
}

// At the end of a data area inside a record's data: whole blocks of what
// remains are raw.
// False when they would go on into the next log file: the writer ends every
// record in the file it began it in, so that file was cut short.
bool enter_data_block(dbe_logrd_t* rd)
{
    if (!rd->raw && !rd->needread && rd->pos >= rd->cap && rd->remaining >= rd->bsize) {
        rd->raw = true;
        rd->rawleft = rd->remaining / rd->bsize;
        rd->rawloaded = false;
        rd->blockno++;
        rd->pos = 0;
        for (std::size_t i = 0; i < rd->nfiles; i++) {
            if (rd->filestart[i] >= rd->blockno && rd->filestart[i] < rd->blockno + rd->rawleft) {
                return false;
            }
        }
    }
    return true;
}

// Consumes n bytes of the current record's data into dst (nullptr: skip).
int consume(dbe_logrd_t* rd, std::uint8_t* dst, std::size_t n)
{
    int rc;
    ss_assert(n <= rd->remaining);
    if (!rd->raw && !rd->needread && n <= rd->cap - rd->pos) {
        // The usual case: all of it in the current data area.
        if (dst != nullptr) {
            std::memcpy(dst, rd->buf + 2 + rd->pos, n);
        }
        rd->pos += n;
        rd->remaining -= n;
        rd->consumed += n;
        return 0;
    }
    while (n > 0) {
        if (!enter_data_block(rd)) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        if (rd->raw) {
            if (rd->blockno >= rd->nblocks) {
                return DBE_RC_END;
            }
            std::size_t k;
            if (rd->pos == 0 && n >= rd->bsize && dst != nullptr) {
                // Whole raw blocks straight into the caller's buffer.
                unsigned long nb = n / rd->bsize;
                if (nb > rd->rawleft) {
                    nb = rd->rawleft;
                }
                if (rd->blockno + nb > rd->nblocks) {
                    return DBE_RC_END;
                }
                k = nb * rd->bsize;
                if ((rc = read_block(rd, rd->blockno, dst, k)) != 0) {
                    return rc;
                }
                rd->blockno += nb - 1;
                rd->pos = rd->bsize;
            } else if (dst == nullptr && rd->pos == 0 && n >= rd->bsize) {
                k = rd->bsize;  // a whole raw block skipped unread
                rd->pos = rd->bsize;
            } else {
                if (!rd->rawloaded) {
                    if ((rc = read_block(rd, rd->blockno, rd->rawbuf)) != 0) {
                        return rc;
                    }
                    rd->rawloaded = true;
                }
                k = rd->bsize - rd->pos;
                if (k > n) {
                    k = n;
                }
                if (dst != nullptr) {
                    std::memcpy(dst, rd->rawbuf + rd->pos, k);
                }
                rd->pos += k;
            }
            if (dst != nullptr) {
                dst += k;
            }
            n -= k;
            rd->remaining -= k;
            rd->consumed += k;
            if (rd->pos == rd->bsize) {
                rd->rawleft -= (k > rd->bsize ? k / rd->bsize : 1);
                rd->rawloaded = false;
                rd->blockno++;
                rd->pos = 0;
                if (rd->rawleft == 0) {
                    // The rest continues in the next framed block.
                    rd->raw = false;
                    rd->needread = true;
                }
            }
            continue;
        }
        if ((rc = framed_ready(rd, true)) != 0) {
            return rc;
        }
        std::size_t k = rd->cap - rd->pos;
        if (k > n) {
            k = n;
        }
        if (dst != nullptr) {
            std::memcpy(dst, rd->buf + 2 + rd->pos, k);
            dst += k;
        }
        rd->pos += k;
        n -= k;
        rd->remaining -= k;
        rd->consumed += k;
    }
    return 0;
}

// Bytes the log can still hold from the current place on.
unsigned long long bytes_left(dbe_logrd_t* rd)
{
    if (rd->blockno >= rd->nblocks) {
        return 0;
    }
    return (unsigned long long)(rd->nblocks - rd->blockno) * rd->bsize;
}

void add_file(dbe_logrd_t* rd, const char* name, unsigned long num, std::uint32_t cp)
{
    unsigned long first = rd->nblocks;
    int rc = su_svf_addfile2(rd->svf, name, LONG_MAX, false, 0);
    if (rc != 0) {
        file_error(rd, rc);
    }
    rd->nblocks = su_svf_getsize(rd->svf);
    rd->filestart = static_cast<unsigned long*>(
        SsMemRealloc(rd->filestart, (rd->nfiles + 1) * sizeof(unsigned long)));
    rd->filenum = static_cast<unsigned long*>(SsMemRealloc(rd->filenum, (rd->nfiles + 1) * sizeof(unsigned long)));
    rd->filecp = static_cast<std::uint32_t*>(SsMemRealloc(rd->filecp, (rd->nfiles + 1) * sizeof(std::uint32_t)));
    rd->filestart[rd->nfiles] = first;
    rd->filenum[rd->nfiles] = num;
    rd->filecp[rd->nfiles] = cp;
    rd->nfiles++;
}

// Reads the HEADER of a non-empty log file: 0 or a file error.  A file that
// does not start with one is not a log of this database.  With damaged
// (may be nullptr) a first block that is torn or zeroed (no record where
// the HEADER belongs) is not refused: *damaged is set and *cpnum left alone,
// the reader meets the block as damage when it reaches it.
[[nodiscard]] int read_file_header(const char* name, std::size_t bsize, std::uint32_t* cpnum,
                                   bool* damaged = nullptr, std::uint32_t* stamp = nullptr)
{
    ss_bfile_t* bf = SsBOpen(name, SS_BF_READONLY, 0);
    if (bf == nullptr) {
        return SU_ERR_FILE_OPEN_FAILURE;
    }
    // The whole block when it is to be checked, else the HEADER only.
    std::uint8_t small[2 + 1 + 16];
    std::uint8_t* hdr = small;
    std::size_t want = sizeof small;
    if (damaged != nullptr) {
        hdr = dbe_log_allocblockbuf(bsize);
        want = bsize;
    }
    long n = SsBRead(bf, 0, hdr, want);
    SsBClose(bf);
    int rc = 0;
    if (n != (long)want) {
        rc = n < 0 ? SU_ERR_FILE_READ_FAILURE : SU_ERR_FILE_READ_EOF;
    } else if (damaged != nullptr && hdr[2] == DBE_LOGREC_HEADER && ss_le_load4(hdr + 2 + 1 + 8) != bsize) {
        // Written at another block size: the framing at this size says
        // nothing, the size mismatch below is the answer.
    } else if (damaged != nullptr && (torn(hdr, bsize) || hdr[2] == DBE_LOGREC_NOP)) {
        *damaged = true;
    } else if (hdr[2] != DBE_LOGREC_HEADER) {
        if (hdr != small) {
            dbe_log_freeblockbuf(hdr);
        }
        dbe_db_refuselog(DBE_ERR_WRONG_LOGFILE, name, "it does not begin with a log file header");
    }
    std::uint32_t fbsize = rc != 0 || (damaged != nullptr && *damaged) ? bsize : ss_le_load4(hdr + 2 + 1 + 8);
    std::uint32_t fcp = rc == 0 ? ss_le_load4(hdr + 2 + 1 + 4) : 0;
    std::uint32_t fstamp = rc == 0 ? ss_le_load4(hdr + 2 + 1 + 12) : 0;
    if (hdr != small) {
        dbe_log_freeblockbuf(hdr);
    }
    if (rc != 0 || (damaged != nullptr && *damaged)) {
        return rc;
    }
    if (fbsize != bsize) {
        su_fatal_error("Configured logfile blocksize: %lu does not match with\nblocksize: %lu of existing logfile: %s",
                       (unsigned long)bsize, (unsigned long)fbsize, name);
    }
    *cpnum = fcp;
    if (stamp != nullptr) {
        *stamp = fstamp;
    }
    return 0;
}

char* make_name(const char* templ, unsigned long num, char digitchar)
{
    char* name = dbe_log_makefilename(templ, num, digitchar);
    if (name == nullptr) {
        su_fatal_error("Illegal log file name template: %s", templ);
    }
    return name;
}

void open_files(dbe_logrd_t* rd)
{
    unsigned long first = dbe_counter_getlogfnum(rd->ctr);
    std::uint32_t cpnum = (std::uint32_t)dbe_counter_getcpnum(rd->ctr);
    unsigned long n = first;
    for (;; n++) {
        char* name = make_name(rd->templ, n, rd->digitchar);
        bool exists = SsFExist(name);
        unsigned long fblocks = exists ? SsFSize(name) / rd->bsize : 0;
        if (fblocks == 0) {
            SsMemFree(name);
            if (n == first) {
                continue;  // a missing first file does not stop the walk
            }
            break;
        }
        std::uint32_t fcp = rd->nfiles > 0 ? rd->filecp[rd->nfiles - 1] : 0;
        bool damaged = false;
        int rc = read_file_header(name, rd->bsize, &fcp, &damaged, &rd->stamp);
        if (rc != 0) {
            file_error(rd, rc);
        }
        unsigned long firstblock = rd->nblocks;
        // A file whose first block is damaged does not move the start: read
        // from before it, the damage is met where it lies.
        if (n != first && !damaged && fcp < cpnum) {
            rd->startblock = firstblock;
        }
        add_file(rd, name, n, fcp);
        SsMemFree(name);
    }
    dbe_counter_setlogfnum(rd->ctr, n - 1 > 1 ? n - 1 : 1);
}

}  // namespace

dbe_logrd_t* dbe_logrd_init(dbe_cfg_t* cfg, dbe_counter_t* ctr, std::size_t maxkeylen)
{
    unsigned bsize = DEFAULT_BLOCKSIZE;
    char* templ = nullptr;
    char digitchar = '#';
    (void)dbe_cfg_getlogblocksize(cfg, &bsize);
    if (!dbe_cfg_getlognametemplate(cfg, &templ) || templ == nullptr) {
        SsMemFree(templ);
        templ = SsMemStrdup(DEFAULT_TEMPLATE);
    }
    (void)dbe_cfg_getlogdigitchar(cfg, &digitchar);
    auto* rd = static_cast<dbe_logrd_t*>(SsMemCalloc(1, sizeof(dbe_logrd_t)));
    rd->ctr = ctr;
    rd->bsize = bsize;
    rd->cap = bsize - 4;
    rd->templ = templ;
    rd->digitchar = digitchar;
    rd->svf = su_svf_init(bsize, 0);
    rd->buf = dbe_log_allocblockbuf(bsize);
    rd->rawbuf = dbe_log_allocblockbuf(bsize);
    rd->ra = static_cast<std::uint8_t*>(SsMemAlloc(READAHEAD * bsize));
    rd->maxkeylen = maxkeylen;
    rd->seqblock = ULONG_MAX;
    rd->cutblock = ULONG_MAX;
    rd->tailknown = false;
    rd->datasize = maxkeylen > 64 ? maxkeylen : 64;
    rd->data = static_cast<std::uint8_t*>(SsMemAlloc(rd->datasize));
    open_files(rd);
    if (rd->nblocks > 0) {
        dbe_logrd_rewind(rd);
    }
    return rd;
}

void dbe_logrd_done(dbe_logrd_t* rd)
{
    if (rd == nullptr) {
        return;
    }
    su_svf_done(rd->svf);
    dbe_log_freeblockbuf(rd->buf);
    dbe_log_freeblockbuf(rd->rawbuf);
    SsMemFree(rd->ra);
    SsMemFree(rd->data);
    SsMemFree(rd->filestart);
    SsMemFree(rd->filenum);
    SsMemFree(rd->filecp);
    SsMemFree(rd->templ);
    delete rd->dry;
    SsMemFree(rd);
}

void dbe_logrd_setdry(dbe_logrd_t* rd)
{
    if (rd->dry == nullptr) {
        rd->dry = new std::map<unsigned long, std::string>();
    }
}

void dbe_logrd_writedry(dbe_logrd_t* rd)
{
    if (rd->dry == nullptr) {
        return;
    }
    std::map<unsigned long, std::string>* dry = rd->dry;
    rd->dry = nullptr;
    // In the order of the blocks, each synced before the next: a copy
    // taken into block N - 2 is on the disk before block N - 1 is cleared.
    for (const auto& [k, bytes] : *dry) {
        write_sync(rd, k, reinterpret_cast<const std::uint8_t*>(bytes.data()));
    }
    delete dry;
}

unsigned long dbe_logrd_getblockno(dbe_logrd_t* rd) { return rd->blockno; }

char* dbe_logrd_filename(dbe_logrd_t* rd, unsigned long num) { return make_name(rd->templ, num, rd->digitchar); }

unsigned long dbe_logrd_fileblocks(dbe_logrd_t* rd, unsigned long num, unsigned long* p_rest)
{
    char* name = make_name(rd->templ, num, rd->digitchar);
    unsigned long size = SsFExist(name) ? SsFSize(name) : 0;
    SsMemFree(name);
    *p_rest = size % rd->bsize;
    return size / rd->bsize;
}

bool dbe_logrd_fileheader(dbe_logrd_t* rd, unsigned long num, std::uint32_t* p_cpnum, std::uint32_t* p_stamp)
{
    char* name = make_name(rd->templ, num, rd->digitchar);
    bool there = SsFExist(name) && SsFSize(name) / rd->bsize > 0;
    bool damaged = false;
    bool ok = there && read_file_header(name, rd->bsize, p_cpnum, &damaged, p_stamp) == 0 && !damaged;
    SsMemFree(name);
    return ok;
}

unsigned long dbe_logrd_blockfilenum(dbe_logrd_t* rd, unsigned long k)
{
    std::size_t i = 0;
    while (i + 1 < rd->nfiles && rd->filestart[i + 1] <= k) {
        i++;
    }
    return rd->nfiles == 0 ? dbe_counter_getlogfnum(rd->ctr) : rd->filenum[i];
}

char* dbe_logrd_blockfile(dbe_logrd_t* rd, unsigned long k, unsigned long* p_inblock)
{
    std::size_t i = 0;
    while (i + 1 < rd->nfiles && rd->filestart[i + 1] <= k) {
        i++;
    }
    if (rd->nfiles == 0) {
        *p_inblock = k;
        return make_name(rd->templ, dbe_counter_getlogfnum(rd->ctr), rd->digitchar);
    }
    *p_inblock = k - rd->filestart[i];
    return make_name(rd->templ, rd->filenum[i], rd->digitchar);
}

bool dbe_logrd_syncedafter(dbe_logrd_t* rd, unsigned long k)
{
    // A later log file with its HEADER whole: the writer began it only
    // after the file before was written whole and synced.
    for (std::size_t i = 0; i < rd->nfiles; i++) {
        unsigned long f = rd->filestart[i];
        if (f <= k) {
            continue;
        }
        std::uint8_t* b = dbe_log_allocblockbuf(rd->bsize);
        bool whole = read_block(rd, f, b) == 0 && !torn(b, rd->bsize) && starts_file(b);
        dbe_log_freeblockbuf(b);
        if (whole) {
            return true;
        }
    }
    // Two framed blocks in a row, whole and in sequence, the second written
    // more than once (its write sequence byte two or more past the first's:
    // each write of a block steps it, and the writer goes on from the block
    // before): a block is written again only after a sync that made every
    // block before it durable, so the damage at k was on the disk before a
    // sync a later write followed.  A torn tail is the writes after the
    // last sync, and none of them writes a block twice.
    std::uint8_t* prev = dbe_log_allocblockbuf(rd->bsize);
    std::uint8_t* cur = dbe_log_allocblockbuf(rd->bsize);
    bool found = false;
    bool haveprev = false;
    for (unsigned long j = k + 1; j < rd->nblocks && !found; j++) {
        if (read_block(rd, j, cur) != 0) {
            break;
        }
        bool whole = !torn(cur, rd->bsize);
        if (whole && haveprev && !file_start(rd, j) && static_cast<std::uint8_t>(cur[0] - prev[0]) == 1) {
            auto wstep = static_cast<std::int8_t>(cur[1] - prev[1]);
            found = wstep >= 2;
        }
        haveprev = whole;
        std::swap(prev, cur);
    }
    dbe_log_freeblockbuf(prev);
    dbe_log_freeblockbuf(cur);
    return found;
}

unsigned long dbe_logrd_getnblocks(dbe_logrd_t* rd) { return rd->nblocks; }
unsigned long dbe_logrd_getstartblock(dbe_logrd_t* rd) { return rd->startblock; }

void dbe_logrd_rewind(dbe_logrd_t* rd)
{
    ss_assert(rd->startblock < rd->nblocks);
    rd->blockno = rd->startblock;
    rd->pos = 0;
    rd->remaining = 0;
    rd->prevtype = 0;
    rd->raw = false;
    rd->needread = false;
    rd->recpos = {rd->blockno, 0};
    rd->seqblock = ULONG_MAX;
    // The first record read takes the start block through the checks of
    // every framed block: torn, not a file's first block, or, as one of the
    // last two, the tail repair.  It has no block before it to follow.
    rd->needread = true;
    rd->haveprev = false;
    rd->tailknown = false;
}

void dbe_logrd_getpos(dbe_logrd_t* rd, dbe_logpos_t* pos)
{
    *pos = rd->recpos;
}

int dbe_logrd_setpos(dbe_logrd_t* rd, const dbe_logpos_t* pos)
{
    rd->blockno = pos->lp_block;
    rd->pos = pos->lp_offset;
    rd->remaining = 0;
    rd->raw = false;
    rd->needread = false;
    rd->recpos = *pos;
    rd->seqblock = ULONG_MAX;
    rd->haveprev = true;
    rd->tailknown = false;
    if (rd->blockno >= rd->nblocks) {
        rd->needread = true;
        return 0;
    }
    return read_block(rd, rd->blockno, rd->buf);
}

namespace {

// The longest record header: type, transaction id, length, and the 5-byte
// header of a long v-tuple.
constexpr std::size_t MAXRECHDR = 1 + 4 + 4 + 5;

// The header of record type t has been read: its data length is checked
// against what the log holds and the record becomes the current one.
int record_ready(dbe_logrd_t* rd, std::uint8_t t, std::uint32_t trx, std::size_t dlen, int* type,
                 std::uint32_t* trxid, std::size_t* datalen)
{
    if (rd->remaining > bytes_left(rd)) {
        // A record that goes on past the end of the log is the one the
        // writer was writing when the crash came (its later blocks, a long
        // value's raw blocks, were never written): the end of the log, not
        // damage, as long as its length is one a record of this engine can
        // have (at most a block of the largest index block size).
        return rd->remaining <= DBE_CFG_MAX_INDEXBLOCKSIZE ? static_cast<int>(DBE_RC_END)
                                                            : static_cast<int>(DBE_ERR_LOGFILE_CORRUPT);
    }
    rd->curtype = t;
    rd->reclen = dlen;
    rd->consumed = 0;
    rd->dataread = false;
    rd->prevtype = t;
    *type = t;
    *trxid = trx;
    *datalen = dlen;
    return 0;
}

}  // namespace

int dbe_logrd_getnextrec(dbe_logrd_t* rd, int* type, std::uint32_t* trxid, std::size_t* datalen)
{
    int rc;
    bool skipping = rd->remaining > 0;
    if (skipping && (rc = consume(rd, nullptr, rd->remaining)) != 0) {
        return rc;  // the position stays at the incomplete record
    }
    rd->raw = false;
    if ((rc = framed_ready(rd, false)) != 0) {
        rd->recpos = {rd->blockno, 0};
        return rc;
    }
    rd->recpos = {rd->blockno, rd->pos};
    unsigned long N = rd->nblocks;
    if (N >= 2 && rd->blockno == N - 2 && rd->buf[2 + rd->pos] == 0 &&
        (rd->prevtype != 0 || rd->pos == 0)) {
        if ((rc = adopt_newer(rd)) != 0) {
            return rc;
        }
    }
    if (rd->blockno + 2 >= N) {
        if (!rd->tailknown) {
            find_tail(rd);
        }
        if (at_or_after(rd->recpos, rd->tailfrom)) {
            return DBE_RC_END;
        }
    }
    const std::uint8_t* p = rd->buf + 2 + rd->pos;
    std::uint8_t t = *p;
    if (t > DBE_LOGREC_MAXTYPE) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    if (t == DBE_LOGREC_NOP && (rd->prevtype != 0 || rd->pos == 0)) {
        // Records are only appended to a zeroed data area, so after the
        // first NOP of a block nothing but zeros follows.  Data behind it is
        // a write the crash tore whose framing sectors landed over an old
        // zero sector (the writer clears every place a later first write
        // lands on): no record goes on from there.  At the log's end that
        // is its end; before the last two blocks, damage.  Checked once a
        // block, at its first NOP.
        const std::uint8_t* end = rd->buf + 2 + rd->cap;
        for (const std::uint8_t* q = p + 1; q < end; q++) {
            if (*q != 0) {
                return rd->blockno + 2 >= N ? static_cast<int>(DBE_RC_END) : static_cast<int>(DBE_ERR_LOGFILE_CORRUPT);
            }
        }
    }
    const dbe_logrec_layout_t& lay = dbe_logrec_layout(t);
    std::uint32_t trx = 0;
    std::uint32_t len = 0;
    rd->vtplhdr = 0;
    std::size_t netlen = 0;  // a tuple's v-tuple data length
    if (rd->cap - rd->pos >= MAXRECHDR) {
        // The whole header lies in this data area: taken in place.
        std::size_t h = 1;
        if (lay.hastrx) {
            trx = ss_le_load4(p + h);
            h += 4;
        }
        if (lay.haslen) {
            len = ss_le_load4(p + h);
            h += 4;
        }
        if (lay.istuple) {
            netlen = p[h];
            rd->data[0] = p[h];
            rd->vtplhdr = 1;
            if (p[h] >= VA_LONGVALEN) {
                netlen = ss_le_load4(p + h + 1);
                std::memcpy(rd->data + 1, p + h + 1, 4);
                rd->vtplhdr = 5;
            }
            h += rd->vtplhdr;
        }
        rd->pos += h;
    } else {
        rd->pos++;
        if (lay.hastrx && (rc = hdr_u32(rd, &trx)) != 0) {
            return rc;
        }
        if (lay.haslen && (rc = hdr_u32(rd, &len)) != 0) {
            return rc;
        }
        if (lay.istuple) {
            std::uint8_t h;
            if ((rc = hdr_byte(rd, &h)) != 0) {
                return rc;
            }
            rd->data[0] = h;
            netlen = h;
            rd->vtplhdr = 1;
            if (h >= VA_LONGVALEN) {
                std::uint32_t l;
                if ((rc = hdr_u32(rd, &l)) != 0) {
                    return rc;
                }
                ss_le_store4(rd->data + 1, l);
                netlen = l;
                rd->vtplhdr = 5;
            }
        }
    }
    std::size_t dlen;
    if (lay.istuple) {
        rd->relid = len;
        if (netlen + rd->vtplhdr > rd->maxkeylen && rd->maxkeylen != 0) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        dlen = netlen + rd->vtplhdr;
        rd->remaining = netlen;
    } else if (lay.haslen) {
        dlen = len;
        rd->remaining = len;
    } else {
        dlen = (std::size_t)lay.fixedlen;
        rd->remaining = dlen;
    }
    return record_ready(rd, t, trx, dlen, type, trxid, datalen);
}

int dbe_logrd_readdata(dbe_logrd_t* rd, void* buf, std::size_t n, std::size_t* ncopied)
{
    std::size_t k = n < rd->remaining ? n : rd->remaining;
    std::size_t before = rd->remaining;
    int rc = consume(rd, static_cast<std::uint8_t*>(buf), k);
    *ncopied = before - rd->remaining;
    if (rc != 0) {
        return rc;
    }
    return rd->remaining > 0 ? DBE_RC_CONT : 0;
}

namespace {

// The whole data of the current record in the data buffer (after the
// v-tuple header for a tuple record).
int load_data(dbe_logrd_t* rd)
{
    if (rd->dataread) {
        return 0;
    }
    std::size_t need = rd->vtplhdr + rd->remaining + 1;
    if (need > rd->datasize) {
        auto* nd = static_cast<std::uint8_t*>(SsMemAlloc(need));
        std::memcpy(nd, rd->data, rd->vtplhdr);
        SsMemFree(rd->data);
        rd->data = nd;
        rd->datasize = need;
    }
    std::size_t n = rd->remaining;
    // The end of the log inside the data is a record the crash left
    // unfinished (DBE_RC_END): the log ends at its start.
    int rc = consume(rd, rd->data + rd->vtplhdr, n);
    if (rc != 0) {
        return rc;
    }
    rd->data[rd->vtplhdr + n] = 0;
    rd->dataread = true;
    return 0;
}

// A reader of a variable record: id words, then NUL-ended strings, every
// one inside the record.
struct fields_t {
    const std::uint8_t* p;
    std::size_t left;
    bool ok = true;

    std::uint32_t u32()
    {
        if (left < 4) {
            ok = false;
            return 0;
        }
        std::uint32_t v = ss_le_load4(p);
        p += 4;
        left -= 4;
        return v;
    }
    unsigned u16()
    {
        if (left < 2) {
            ok = false;
            return 0;
        }
        unsigned v = ss_le_load2(p);
        p += 2;
        left -= 2;
        return v;
    }
    const char* str()
    {
        const void* nul = left > 0 ? std::memchr(p, 0, left) : nullptr;
        if (nul == nullptr) {
            ok = false;
            return nullptr;
        }
        const char* s = reinterpret_cast<const char*>(p);
        std::size_t n = static_cast<const std::uint8_t*>(nul) - p + 1;
        p += n;
        left -= n;
        return s;
    }
};

int open_fields(dbe_logrd_t* rd, fields_t* f)
{
    int rc = load_data(rd);
    if (rc != 0) {
        return rc;
    }
    f->p = rd->data;
    f->left = rd->reclen;
    return 0;
}

int check_type(dbe_logrd_t* rd, std::initializer_list<int> types)
{
    for (int t : types) {
        if (rd->curtype == t) {
            return 0;
        }
    }
    ss_rc_error(rd->curtype);
    return DBE_ERR_FAILED;
}

}  // namespace

int dbe_logrd_getvtpl(dbe_logrd_t* rd, const void** vtpl, std::uint32_t* relid)
{
    (void)check_type(rd, {DBE_LOGREC_INSTUPLE, DBE_LOGREC_DELTUPLE, DBE_LOGREC_INSTUPLEWITHBLOBS,
                          DBE_LOGREC_INSTUPLENOBLOBS});
    *relid = rd->relid;
    // A v-tuple lying whole in the current data area is answered in place.
    // (A header that spanned two blocks leaves pos below its length.)
    if (!rd->dataread && !rd->raw && !rd->needread && rd->pos >= rd->vtplhdr &&
        rd->cap - rd->pos >= rd->remaining && rd->consumed == 0) {
        *vtpl = rd->buf + 2 + rd->pos - rd->vtplhdr;
        rd->pos += rd->remaining;
        rd->remaining = 0;
        rd->dataread = true;
        return 0;
    }
    int rc = load_data(rd);
    if (rc != 0) {
        return rc;
    }
    *vtpl = rd->data;
    return 0;
}

int dbe_logrd_getheader(dbe_logrd_t* rd, std::uint32_t* logfnum, std::uint32_t* cpnum, std::uint32_t* bsize,
                        std::uint32_t* stamp)
{
    (void)check_type(rd, {DBE_LOGREC_HEADER});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *logfnum = f.u32();
    *cpnum = f.u32();
    *bsize = f.u32();
    *stamp = f.u32();
    return 0;
}

int dbe_logrd_getcpnum(dbe_logrd_t* rd, std::uint32_t* cpnum)
{
    (void)check_type(rd, {DBE_LOGREC_CHECKPOINT_OLD, DBE_LOGREC_SNAPSHOT_OLD});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc == 0) {
        *cpnum = f.u32();
    }
    return rc;
}

int dbe_logrd_getcheckpoint(dbe_logrd_t* rd, std::uint32_t* cpnum, std::uint32_t* ts)
{
    (void)check_type(rd, {DBE_LOGREC_CHECKPOINT_NEW, DBE_LOGREC_SNAPSHOT_NEW});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc == 0) {
        *cpnum = f.u32();
        *ts = f.u32();
    }
    return rc;
}

int dbe_logrd_getcreaterel(dbe_logrd_t* rd, std::uint32_t* id, const char** schema, const char** name,
                           unsigned* nkeys, unsigned* nattrs)
{
    (void)check_type(rd, {DBE_LOGREC_CREATETABLE, DBE_LOGREC_CREATEVIEW, DBE_LOGREC_CREATETABLE_NEW,
                          DBE_LOGREC_CREATEVIEW_NEW});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *id = f.u32();
    *nkeys = f.u16();
    *nattrs = f.u16();
    *name = f.str();
    if (!f.ok) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    if (schema != nullptr) {
        *schema = f.left > 0 ? f.str() : nullptr;
        if (!f.ok) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
    }
    return 0;
}

int dbe_logrd_getrenametable(dbe_logrd_t* rd, std::uint32_t* relid, const char** schema, const char** name)
{
    (void)check_type(rd, {DBE_LOGREC_RENAMETABLE});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *relid = f.u32();
    *name = f.str();
    *schema = f.str();
    return f.ok ? 0 : DBE_ERR_LOGFILE_CORRUPT;
}

int dbe_logrd_getidname(dbe_logrd_t* rd, std::uint32_t* id, const char** name)
{
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *id = f.u32();
    *name = f.str();
    return f.ok ? 0 : DBE_ERR_LOGFILE_CORRUPT;
}

int dbe_logrd_getdroprel(dbe_logrd_t* rd, std::uint32_t* id, const char** name)
{
    (void)check_type(rd, {DBE_LOGREC_DROPTABLE, DBE_LOGREC_DROPVIEW});
    return dbe_logrd_getidname(rd, id, name);
}

int dbe_logrd_getaltertable(dbe_logrd_t* rd, std::uint32_t* relid, const char** name, unsigned* flag)
{
    (void)check_type(rd, {DBE_LOGREC_ALTERTABLE});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *relid = f.u32();
    *flag = f.u16();
    *name = f.str();
    return f.ok ? 0 : DBE_ERR_LOGFILE_CORRUPT;
}

int dbe_logrd_getindexrec(dbe_logrd_t* rd, std::uint32_t* relid, std::uint32_t* keyid, const char** name)
{
    (void)check_type(rd, {DBE_LOGREC_CREATEINDEX, DBE_LOGREC_DROPINDEX});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc != 0) {
        return rc;
    }
    *relid = f.u32();
    *keyid = f.u32();
    *name = f.str();
    return f.ok ? 0 : DBE_ERR_LOGFILE_CORRUPT;
}

namespace {

int one_word(dbe_logrd_t* rd, std::uint32_t* w)
{
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc == 0) {
        *w = f.u32();
    }
    return rc;
}

}  // namespace

int dbe_logrd_getstmtid(dbe_logrd_t* rd, std::uint32_t* stmtid)
{
    (void)check_type(rd, {DBE_LOGREC_COMMITSTMT});
    return one_word(rd, stmtid);
}

int dbe_logrd_getreplicatrxstart(dbe_logrd_t* rd, std::uint32_t* w)
{
    (void)check_type(rd, {DBE_LOGREC_REPLICATRXSTART});
    return one_word(rd, w);
}

int dbe_logrd_getreplicastmtstart(dbe_logrd_t* rd, std::uint32_t* w1, std::uint32_t* w2)
{
    (void)check_type(rd, {DBE_LOGREC_REPLICASTMTSTART});
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc == 0) {
        *w1 = f.u32();
        *w2 = f.u32();
    }
    return rc;
}

int dbe_logrd_getincsysctr(dbe_logrd_t* rd, int* kind)
{
    (void)check_type(rd, {DBE_LOGREC_INCSYSCTR});
    int rc = load_data(rd);
    if (rc == 0) {
        *kind = rd->data[0];
    }
    return rc;
}

int dbe_logrd_getcreatectr(dbe_logrd_t* rd, std::uint32_t* id, const char** name)
{
    (void)check_type(rd, {DBE_LOGREC_CREATECTR, DBE_LOGREC_CREATESEQ});
    return dbe_logrd_getidname(rd, id, name);
}

int dbe_logrd_getdropctr(dbe_logrd_t* rd, std::uint32_t* id, const char** name)
{
    (void)check_type(rd, {DBE_LOGREC_DROPCTR, DBE_LOGREC_DROPSEQ});
    return dbe_logrd_getidname(rd, id, name);
}

int dbe_logrd_getincctr(dbe_logrd_t* rd, std::uint32_t* id)
{
    (void)check_type(rd, {DBE_LOGREC_INCCTR});
    return one_word(rd, id);
}

int dbe_logrd_getidctr8(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value)
{
    fields_t f;
    int rc = open_fields(rd, &f);
    if (rc == 0) {
        *id = f.u32();
        std::uint64_t lo = f.u32();
        std::uint64_t hi = f.u32();
        *value = lo | (hi << 32);
    }
    return rc;
}

int dbe_logrd_getsetctr(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value)
{
    (void)check_type(rd, {DBE_LOGREC_SETCTR});
    return dbe_logrd_getidctr8(rd, id, value);
}

int dbe_logrd_getsetseq(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value)
{
    (void)check_type(rd, {DBE_LOGREC_SETSEQ});
    return dbe_logrd_getidctr8(rd, id, value);
}

namespace {

// Framed block k, whose sequence byte is seq, was cut before: it is two
// past the framed block before it, as the reader last saw that block, or
// this reader cut it itself.
bool cut_before(const dbe_logrd_t* rd, unsigned long k, std::uint8_t seq)
{
    if (rd->cutblock == k && rd->cutseq == seq) {
        return true;
    }
    return rd->seqblock == k && static_cast<std::uint8_t>(seq - rd->seqbefore) == 2;
}

}  // namespace

int dbe_logrd_erasetail(dbe_logrd_t* rd, const dbe_logpos_t* pos)
{
    rd->tailknown = false;
    unsigned long k = pos->lp_block;
    unsigned long N = rd->nblocks;
    std::uint8_t* b = dbe_log_allocblockbuf(rd->bsize);
    int rc = 0;
    unsigned long from = k;
    std::uint8_t seq = 0;
    std::uint8_t wseq = 0;
    if (k < N) {
        if ((rc = read_block(rd, k, b)) != 0) {
            dbe_log_freeblockbuf(b);
            return rc;
        }
        seq = b[0];
        wseq = b[1];
        std::size_t fi = file_index(rd, k);
        if (pos->lp_offset == 0 && fi > 0 && fi < rd->nfiles) {
            // A cut at the very start of a later file: the file keeps a
            // HEADER, as the writer begins a file, so that it stays a log
            // the next opening reads (and the writer goes on in it).
            make_empty(rd, b, 1, 1);
            std::uint8_t* d = b + 2;
            d[0] = DBE_LOGREC_HEADER;
            ss_le_store4(d + 1, static_cast<std::uint32_t>(rd->filenum[fi]));
            ss_le_store4(d + 5, rd->filecp[fi]);
            ss_le_store4(d + 9, static_cast<std::uint32_t>(rd->bsize));
            ss_le_store4(d + 13, rd->stamp);
            if ((rc = write_block(rd, k, b)) != 0) {
                file_error(rd, rc);
            }
            seq = b[0];
            wseq = b[1];
            from = k + 1;
        } else if (pos->lp_offset > 0 && pos->lp_offset < rd->cap) {
            std::memset(b + 2 + pos->lp_offset, 0, rd->cap - pos->lp_offset);
            // The cut steps the block's sequence byte once: a block an
            // earlier cut already stepped (two past the framed block before
            // it) keeps its byte, or it would no longer follow that block.
            if (!cut_before(rd, k, seq)) {
                seq = static_cast<std::uint8_t>(seq + 1);
            }
            b[0] = seq;
            dbe_log_settrailer(b, rd->bsize);
            if ((rc = write_block(rd, k, b)) != 0) {
                file_error(rd, rc);
            }
            rd->cutblock = k;
            rd->cutseq = seq;
            from = k + 1;
        } else if (rd->seqblock == k) {
            // The block at the position goes whole, and it is the block just
            // read, maybe because it was out of sequence: the cleared blocks
            // go on from the framed block before it as the reader saw it, so
            // that the log reads in sequence after the cut.
            seq = rd->seqbefore;
        } else {
            // The block at the position goes whole: the cleared blocks go
            // on from the sequence of the block before it.
            seq = static_cast<std::uint8_t>(seq - 1);
        }
    }
    for (unsigned long i = from; i < N; i++) {
        seq = static_cast<std::uint8_t>(seq + 1);
        make_empty(rd, b, seq, wseq);
        if ((rc = write_block(rd, i, b)) != 0) {
            file_error(rd, rc);
        }
    }
    if ((rc = su_svf_flush(rd->svf)) != 0) {
        file_error(rd, rc);
    }
    dbe_log_freeblockbuf(b);
    // Read on from the cut: the current block is read again.
    rd->remaining = 0;
    return dbe_logrd_setpos(rd, pos);
}

int dbe_log_findstartfile(const char* templ, char digitchar, std::size_t bsize, std::uint32_t cpnum,
                          unsigned long firstnum, unsigned long* num)
{
    *num = firstnum;
    for (unsigned long n = firstnum;; n++) {
        char* name = make_name(templ, n, digitchar);
        bool exists = SsFExist(name);
        unsigned long size = exists ? SsFSize(name) : 0;
        if (size < bsize) {
            SsMemFree(name);
            if (n == firstnum) {
                continue;
            }
            return 0;
        }
        std::uint32_t fcp = 0;
        bool damaged = false;
        int rc = read_file_header(name, bsize, &fcp, &damaged);
        SsMemFree(name);
        if (rc != 0) {
            return rc;
        }
        // A file whose first block is damaged has no checkpoint number to
        // go by: the answer stays before it and keeps it.
        if (n != firstnum && !damaged && fcp < cpnum) {
            *num = n;
        }
    }
}
