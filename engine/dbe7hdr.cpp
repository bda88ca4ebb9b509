// dbe7hdr: the database header and its header record (layout in dbe7hdr.h).
#include "engine/dbe7hdr.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "services/su0crc32.h"

namespace {

// Byte offsets of the header block.
enum {
    // These offsets are the file format, so moving one makes existing databases unreadable. The
    // fields follow each other without gaps: 14 + 256 = 270 for the version and 284 + 232 = 516
    // for the fill. Most are unaligned, hence the byte-wise load and store calls.
    OFF_TYPE = 0,
    OFF_CPNUM = 1,
    OFF_WRITECOUNT = 5,
    OFF_STATE = 9,
    OFF_BLOCKSIZE = 10,
    OFF_REC = 14,
    OFF_DBVERSION = 270,
    OFF_RELEASE = 272,
    OFF_FILEFORMAT = 274,
    OFF_CREATIME = 276,
    OFF_DBSTAMP = 280,
    OFF_RESERVED = 284,
    OFF_FILL = 516
};

// The release word of this program: major * 256 + minor of its version
// text ("02.20.0007" gives 0x0214).
ss_uint2_t release_word()
{
    const char* v = SsGetVersion();
    char* end = nullptr;
    // Base 10 is given explicitly because the parts can have leading zeros, which base 0 would
    // take as octal. Parsing stops at the dot, where the minor number begins; without a dot the
    // minor stays 0.
    long major = std::strtol(v, &end, 10);
    long minor = 0;
    if (end != nullptr && *end == '.') {
        minor = std::strtol(end + 1, nullptr, 10);
    }
    // Each part is cut to one byte so that a large minor cannot spill into the major: 2 * 256 + 20
    // = 532 = 0x0214.
    return (ss_uint2_t)((major & 0xff) * 256 + (minor & 0xff));
}

// Words of the record other than the 8-byte counters and the reserved ones,
// in word order (0-15, 18-23, 26-29).
struct word_ref {
    // Index in 32-bit words from the start of the record; the byte offset is four times this.
    int word;
    ss_uint4_t dbe_hdrrec_t::*field;
};
// Packing and unpacking both walk this table, so the two directions cannot disagree about a word.
// A new 32-bit field needs an entry here, or it is written as 0 and not read back. Words 16, 17,
// 24 and 25 are missing because the 8-byte counters are handled separately.
const word_ref k_words[] = {
    {0, &dbe_hdrrec_t::hr_cpnum},           {1, &dbe_hdrrec_t::hr_tamselroot},
    {2, &dbe_hdrrec_t::hr_storageroot},     {3, &dbe_hdrrec_t::hr_freelistaddr},
    {4, &dbe_hdrrec_t::hr_chlistaddr},      {5, &dbe_hdrrec_t::hr_cplistaddr},
    {6, &dbe_hdrrec_t::hr_trxlistaddr},     {7, &dbe_hdrrec_t::hr_nblocks},
    {8, &dbe_hdrrec_t::hr_maxtrxnum},       {9, &dbe_hdrrec_t::hr_zero9},
    {10, &dbe_hdrrec_t::hr_committrxnum},   {11, &dbe_hdrrec_t::hr_zero11},
    {12, &dbe_hdrrec_t::hr_mergetrxnum},    {13, &dbe_hdrrec_t::hr_zero13},
    {14, &dbe_hdrrec_t::hr_trxid},          {15, &dbe_hdrrec_t::hr_zero15},
    {18, &dbe_hdrrec_t::hr_attrid},         {19, &dbe_hdrrec_t::hr_keyid},
    {20, &dbe_hdrrec_t::hr_userid},         {21, &dbe_hdrrec_t::hr_logfnum},
    {22, &dbe_hdrrec_t::hr_blobid},         {23, &dbe_hdrrec_t::hr_mergectr},
    {26, &dbe_hdrrec_t::hr_stmttrxlistaddr}, {27, &dbe_hdrrec_t::hr_seqlistaddr},
    {28, &dbe_hdrrec_t::hr_mmiaddr},        {29, &dbe_hdrrec_t::hr_reptrxlistaddr},
};

}  // namespace

void dbe_hdrrec_pack(const dbe_hdrrec_t* mem, void* disk)
{
    ss_byte_t* d = static_cast<ss_byte_t*>(disk);
    // Clearing first leaves words 30-63 zero on disk, whatever hr_reserved holds in memory.
    std::memset(d, 0, DBE_HDRREC_SIZE);
    for (const word_ref& w : k_words) {
        ss_le_store4(d + 4 * w.word, mem->*w.field);
    }
    // On disk the low word comes first, the reverse of the big-endian memory form. Example: hi 1,
    // lo 2 is stored as word 16 = 2 and word 17 = 1.
    ss_le_store4(d + 4 * 16, dbe_ctr8_getlo(&mem->hr_tupleposition));
    ss_le_store4(d + 4 * 17, dbe_ctr8_gethi(&mem->hr_tupleposition));
    ss_le_store4(d + 4 * 24, dbe_ctr8_getlo(&mem->hr_tupleversion));
    ss_le_store4(d + 4 * 25, dbe_ctr8_gethi(&mem->hr_tupleversion));
}

void dbe_hdrrec_unpack(dbe_hdrrec_t* mem, const void* disk)
{
    const ss_byte_t* d = static_cast<const ss_byte_t*>(disk);
    for (const word_ref& w : k_words) {
        mem->*w.field = ss_le_load4(d + 4 * w.word);
    }
    // dbe_ctr8_set takes the high word first, so the odd-numbered word is passed before the even
    // one.
    dbe_ctr8_set(&mem->hr_tupleposition, ss_le_load4(d + 4 * 17), ss_le_load4(d + 4 * 16));
    dbe_ctr8_set(&mem->hr_tupleversion, ss_le_load4(d + 4 * 25), ss_le_load4(d + 4 * 24));
    // The reserved words are cleared rather than read, so anything a file holds there is lost when
    // the record is next packed.
    for (ss_uint4_t& r : mem->hr_reserved) {
        r = 0;
    }
}

dbe_header_t* dbe_header_init(unsigned blocksize)
{
    // The zeroed memory supplies the reserved bytes and the record's counters other than the
    // checkpoint number; dbe_counter_savehdr puts real counter values into the record.
    dbe_header_t* h = static_cast<dbe_header_t*>(SsMemCalloc(1, sizeof(dbe_header_t)));
    h->hdr_blocktype = DBE_BLOCK_DBHEADER;
    h->hdr_cpnum = 1;
    h->hdr_writecount = 1;
    h->hdr_writecount2 = 1;
    h->hdr_state = DBE_HEADER_STATE_OPEN;
    h->hdr_blocksize = blocksize;
    dbe_hdrrec_t* r = &h->hdr_rec;
    // This must equal hdr_cpnum above, just as the two write counters must match, or
    // dbe_header_unpack would call the written block invalid.
    r->hr_cpnum = 1;
    r->hr_tamselroot = r->hr_storageroot = r->hr_freelistaddr = r->hr_chlistaddr = DBE_DADDR_NULL;
    r->hr_cplistaddr = r->hr_trxlistaddr = DBE_DADDR_NULL;
    r->hr_nblocks = 4;
    r->hr_stmttrxlistaddr = r->hr_seqlistaddr = r->hr_mmiaddr = r->hr_reptrxlistaddr = DBE_DADDR_NULL;
    h->hdr_dbversion = DBE_DBVERSION;
    h->hdr_release = release_word();
    h->hdr_fileformat = DBE_FILEFORMAT;
    h->hdr_creatime = (ss_uint4_t)std::time(nullptr);
    // The creation time has to be set before this call, since it is one of the words the stamp is
    // computed from.
    h->hdr_dbstamp = dbe_header_newstamp(h->hdr_creatime);
    return h;
}

ss_uint4_t dbe_header_newstamp(ss_uint4_t creatime)
{
    // The creation time is shared by every database made in the same
    // second: the stamp mixes in words no other database draws (the clock's
    // nanoseconds, the process, the system's random bytes), so that two
    // databases never take each other's logs.
    ss_uint4_t words[5] = {creatime, 0, 0, 0, 0};
    SsUniqueWords(words + 1, 4);
    ss_uint4_t crc = 0;
    // The CRC runs over all 20 bytes, the creation time as well as the four unique words.
    su_crc32_update(words, sizeof words, &crc);
    // 0 is what an older file holds: it reads as the CRC of the creation time.
    return crc != 0 ? crc : 1;
}

dbe_header_t* dbe_header_copy(const dbe_header_t* hdr)
{
    // The structure holds no pointers, so the assignment gives a fully independent header, with
    // the same stamp. The caller releases it with dbe_header_done.
    dbe_header_t* h = static_cast<dbe_header_t*>(SsMemAlloc(sizeof(dbe_header_t)));
    *h = *hdr;
    return h;
}

void dbe_header_done(dbe_header_t* hdr)
{
    SsMemFree(hdr);
}

bool dbe_header_probeblocksize(const char* filename, unsigned* blocksize)
{
    // On this and every other false return *blocksize is left untouched, so the caller must test
    // the result before using it.
    if (!SsFExist(filename) || SsFSize(filename) == 0) {
        return false;
    }
    ss_bfile_t* f = SsBOpen(filename, SS_BF_READONLY | SS_BF_LOCK, 0);
    if (f == nullptr) {
        return false;
    }
    ss_byte_t b[4];
    // Only four bytes are read, at a fixed offset in block 0, because the size of a block is what
    // is being looked for. The second copy cannot be used here, as its position depends on that
    // size.
    long n = SsBRead(f, OFF_BLOCKSIZE, b, sizeof(b));
    SsBClose(f);
    // A file that ends before byte 14 gives a short read and no answer.
    if (n != (long)sizeof(b)) {
        return false;
    }
    ss_uint4_t v = ss_le_load4(b);
    if (v == 2048 || v == 4096 || v == 8192 || v == 16384) {
        *blocksize = v;
        return true;
    }
    return false;
}

void dbe_header_pack(const dbe_header_t* hdr, void* buf, unsigned blocksize)
{
    // The minimum of 520 is the 516 bytes up to the fill plus the 4-byte tail counter. Below it,
    // the unsigned fill length further down would wrap to a huge number.
    ss_assert(blocksize >= DBE_HEADER_MINSIZE);
    ss_byte_t* b = static_cast<ss_byte_t*>(buf);
    std::memset(b, 0, blocksize);
    b[OFF_TYPE] = hdr->hdr_blocktype;
    ss_le_store4(b + OFF_CPNUM, hdr->hdr_cpnum);
    ss_le_store4(b + OFF_WRITECOUNT, hdr->hdr_writecount);
    b[OFF_STATE] = hdr->hdr_state;
    ss_le_store4(b + OFF_BLOCKSIZE, hdr->hdr_blocksize);
    dbe_hdrrec_pack(&hdr->hdr_rec, b + OFF_REC);
    ss_le_store2(b + OFF_DBVERSION, hdr->hdr_dbversion);
    ss_le_store2(b + OFF_RELEASE, hdr->hdr_release);
    ss_le_store2(b + OFF_FILEFORMAT, hdr->hdr_fileformat);
    ss_le_store4(b + OFF_CREATIME, hdr->hdr_creatime);
    ss_le_store4(b + OFF_DBSTAMP, hdr->hdr_dbstamp);
    std::memcpy(b + OFF_RESERVED, hdr->hdr_reserved, DBE_HEADER_RESERVED);
    // The fill stops short of the tail counter: for 4096-byte blocks it covers 3576 bytes, offsets
    // 516 to 4091. At the minimum size its length is 0.
    std::memset(b + OFF_FILL, 0xff, blocksize - 4 - OFF_FILL);
    // The tail counter comes from its own field, not from hdr_writecount, so the two must be kept
    // equal through dbe_header_setwritecount.
    ss_le_store4(b + blocksize - 4, hdr->hdr_writecount2);
}

bool dbe_header_unpack(dbe_header_t* hdr, const void* buf, unsigned blocksize)
{
    ss_assert(blocksize >= DBE_HEADER_MINSIZE);
    const ss_byte_t* b = static_cast<const ss_byte_t*>(buf);
    // All fields are filled in before anything is checked, so hdr is overwritten even when the
    // answer is false.
    hdr->hdr_blocktype = b[OFF_TYPE];
    hdr->hdr_cpnum = ss_le_load4(b + OFF_CPNUM);
    hdr->hdr_writecount = ss_le_load4(b + OFF_WRITECOUNT);
    hdr->hdr_state = b[OFF_STATE];
    hdr->hdr_blocksize = ss_le_load4(b + OFF_BLOCKSIZE);
    dbe_hdrrec_unpack(&hdr->hdr_rec, b + OFF_REC);
    hdr->hdr_dbversion = ss_le_load2(b + OFF_DBVERSION);
    hdr->hdr_release = ss_le_load2(b + OFF_RELEASE);
    hdr->hdr_fileformat = ss_le_load2(b + OFF_FILEFORMAT);
    hdr->hdr_creatime = ss_le_load4(b + OFF_CREATIME);
    hdr->hdr_dbstamp = ss_le_load4(b + OFF_DBSTAMP);
    // From here on the header carries the derived stamp, and the next dbe_header_pack writes it to
    // the file in place of the 0.
    if (hdr->hdr_dbstamp == 0) {
        hdr->hdr_dbstamp = su_crc32_word(hdr->hdr_creatime);
    }
    std::memcpy(hdr->hdr_reserved, b + OFF_RESERVED, DBE_HEADER_RESERVED);
    // The tail is located by the caller's block size, not the one stored in the block, so a wrong
    // stored size cannot send the read outside buf.
    hdr->hdr_writecount2 = ss_le_load4(b + blocksize - 4);
    // State, database version, release and file format take no part in this answer; a caller that
    // cares about them must test them itself.
    return hdr->hdr_blocktype == DBE_BLOCK_DBHEADER && hdr->hdr_blocksize == blocksize &&
           hdr->hdr_rec.hr_cpnum == hdr->hdr_cpnum && hdr->hdr_writecount2 == hdr->hdr_writecount;
}

bool dbe_header_read(dbe_header_t* hdr, dbe_cache_t* cache, int n)
{
    // The copy number is used directly as the block address.
    ss_assert(n == 0 || n == 1);
    unsigned bs = (unsigned)dbe_cache_getblocksize(cache);
    char* buf;
    // The slot serves only as a block-sized buffer; hdr receives the unpacked values, so nothing
    // refers to buf after the slot is freed.
    dbe_cache_slot_t* slot = dbe_cache_reserveslot(cache, &buf);
    std::size_t nread = 0;
    int rc = su_svf_readlocked(dbe_cache_getfile(cache), (unsigned long)n, buf, bs, &nread);
    // A short read can come back with rc 0. It is made an error because the rest of buf would not
    // have come from this block.
    if (rc == 0 && nread != bs) {
        rc = SU_ERR_FILE_READ_EOF;
    }
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
    bool valid = dbe_header_unpack(hdr, buf, bs);
    dbe_cache_freeslot(cache, slot);
    return valid;
}

int dbe_header_write(dbe_header_t* hdr, dbe_cache_t* cache, int n)
{
    ss_assert(n == 0 || n == 1);
    unsigned bs = (unsigned)dbe_cache_getblocksize(cache);
    // The header goes out exactly as it stands. A caller that wants a new write counter calls
    // dbe_header_incwritecount before this.
    ss_assert(bs >= 512);
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reserveslot(cache, &buf);
    dbe_header_pack(hdr, buf, bs);
    su_svf_t* file = dbe_cache_getfile(cache);
    int rc = su_svf_writelocked(file, (unsigned long)n, buf, bs);
    if (rc == 0) {
        // The sync happens before returning, so a caller that writes copy 0 and then copy 1 has
        // the first on disk before the second is touched. It is skipped after a failed write, so
        // rc keeps the first error.
        rc = su_svf_flush(file);
    }
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
    dbe_cache_freeslot(cache, slot);
    // The result carries no error information, since failures go through the file-error report
    // above.
    return 1;
}

ss_uint4_t dbe_header_getcpnum(dbe_header_t* h) { return h->hdr_cpnum; }
void dbe_header_setcpnum(dbe_header_t* h, ss_uint4_t cpnum)
{
    // Both places must change together, because dbe_header_unpack accepts a copy only when they
    // are equal.
    h->hdr_cpnum = cpnum;
    h->hdr_rec.hr_cpnum = cpnum;
}
ss_uint4_t dbe_header_getwritecount(dbe_header_t* h) { return h->hdr_writecount; }
void dbe_header_setwritecount(dbe_header_t* h, ss_uint4_t n)
{
    // The head and tail counters are set as a pair; a block written with different values would
    // look like a torn write.
    h->hdr_writecount = n;
    h->hdr_writecount2 = n;
}
void dbe_header_incwritecount(dbe_header_t* h)
{
    dbe_header_setwritecount(h, h->hdr_writecount + 1);
}
int dbe_header_getstate(dbe_header_t* h) { return h->hdr_state; }
void dbe_header_setstate(dbe_header_t* h, int state) { h->hdr_state = (ss_byte_t)state; }
unsigned dbe_header_getblocksize(dbe_header_t* h) { return h->hdr_blocksize; }
// The value must be the block size the file is really used with, or dbe_header_unpack refuses the
// copy.
void dbe_header_setblocksize(dbe_header_t* h, unsigned blocksize) { h->hdr_blocksize = blocksize; }
// The pointer leads into the header itself: changes through it take effect at once, and it is
// valid only as long as h is.
dbe_hdrrec_t* dbe_header_getrec(dbe_header_t* h) { return &h->hdr_rec; }
// This also replaces record word 0 but not hdr_cpnum, so a record from another checkpoint needs a
// dbe_header_setcpnum call afterwards.
void dbe_header_setrec(dbe_header_t* h, const dbe_hdrrec_t* rec) { h->hdr_rec = *rec; }
// This and the other address accessors work directly on the record; in a new header each address
// is DBE_DADDR_NULL.
dbe_daddr_t dbe_header_gettamselroot(dbe_header_t* h) { return h->hdr_rec.hr_tamselroot; }
void dbe_header_settamselroot(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_tamselroot = a; }
dbe_daddr_t dbe_header_getstorageroot(dbe_header_t* h) { return h->hdr_rec.hr_storageroot; }
void dbe_header_setstorageroot(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_storageroot = a; }
dbe_daddr_t dbe_header_getfreelistaddr(dbe_header_t* h) { return h->hdr_rec.hr_freelistaddr; }
void dbe_header_setfreelistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_freelistaddr = a; }
dbe_daddr_t dbe_header_getchlistaddr(dbe_header_t* h) { return h->hdr_rec.hr_chlistaddr; }
void dbe_header_setchlistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_chlistaddr = a; }
dbe_daddr_t dbe_header_getcplistaddr(dbe_header_t* h) { return h->hdr_rec.hr_cplistaddr; }
void dbe_header_setcplistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_cplistaddr = a; }
dbe_daddr_t dbe_header_gettrxlistaddr(dbe_header_t* h) { return h->hdr_rec.hr_trxlistaddr; }
void dbe_header_settrxlistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_trxlistaddr = a; }
ss_uint4_t dbe_header_getnblocks(dbe_header_t* h) { return h->hdr_rec.hr_nblocks; }
void dbe_header_setnblocks(dbe_header_t* h, ss_uint4_t n) { h->hdr_rec.hr_nblocks = n; }
dbe_daddr_t dbe_header_getstmttrxlistaddr(dbe_header_t* h) { return h->hdr_rec.hr_stmttrxlistaddr; }
void dbe_header_setstmttrxlistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_stmttrxlistaddr = a; }
dbe_daddr_t dbe_header_getseqlistaddr(dbe_header_t* h) { return h->hdr_rec.hr_seqlistaddr; }
void dbe_header_setseqlistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_seqlistaddr = a; }
dbe_daddr_t dbe_header_getmmiaddr(dbe_header_t* h) { return h->hdr_rec.hr_mmiaddr; }
void dbe_header_setmmiaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_mmiaddr = a; }
dbe_daddr_t dbe_header_getreptrxlistaddr(dbe_header_t* h) { return h->hdr_rec.hr_reptrxlistaddr; }
void dbe_header_setreptrxlistaddr(dbe_header_t* h, dbe_daddr_t a) { h->hdr_rec.hr_reptrxlistaddr = a; }
ss_uint2_t dbe_header_getdbversion(dbe_header_t* h) { return h->hdr_dbversion; }
void dbe_header_setdbversion(dbe_header_t* h, ss_uint2_t v) { h->hdr_dbversion = v; }
// There is no setter for the release word: it comes from dbe_header_init or from the block that
// was read, and is written back unchanged.
ss_uint2_t dbe_header_getrelease(dbe_header_t* h) { return h->hdr_release; }
ss_uint2_t dbe_header_getfileformat(dbe_header_t* h) { return h->hdr_fileformat; }
void dbe_header_setfileformat(dbe_header_t* h, ss_uint2_t v) { h->hdr_fileformat = v; }
ss_uint4_t dbe_header_getcreatime(dbe_header_t* h) { return h->hdr_creatime; }
// The stamp is not recomputed when the creation time changes; it has its own setter.
void dbe_header_setcreatime(dbe_header_t* h, ss_uint4_t t) { h->hdr_creatime = t; }
ss_uint4_t dbe_header_getdbstamp(dbe_header_t* h) { return h->hdr_dbstamp; }
// A stamp of 0 does not survive a write and read: dbe_header_unpack replaces it with the CRC of
// the creation time.
void dbe_header_setdbstamp(dbe_header_t* h, ss_uint4_t stamp) { h->hdr_dbstamp = stamp; }
