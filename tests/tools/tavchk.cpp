// tavchk: the read-only database file checker (what it checks: tavchk.h).
// The formats are read here byte by byte with the little-endian helpers, on
// purpose independent of the engine's own readers.
#include "tools/tavchk.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "services/ssc.h"
#include "services/su0crc32.h"

namespace tavchk {

namespace {

constexpr ss_uint4_t NIL = 0xffffffffu;

const char* const k_typenames[18] = {
    "free block (for debug purposes)", "free list block", "change list from checkpoint",
    "bad block list", "live checkpoint list", "transaction list", "checkpoint record",
    "snapshot record", "database header record", "blob allocation list block", "blob data block",
    "B+-tree node", "blob 1st block", "transaction statement list", "sequence counter list",
    "replication transaction list", "free cache page (for debug purposes)", "BAD BLOCK"};

// The whole logical file in memory: the checked files are test-sized.
struct image {
    std::vector<ss_byte_t> bytes;
    unsigned bs = 0;
    unsigned long nblocks = 0;
    const ss_byte_t* block(unsigned long n) const { return bytes.data() + n * bs; }
};

// A parsed header copy.
struct header {
    bool valid = false;
    ss_uint4_t cpnum = 0, wcount = 0, tail = 0, bs = 0;
    int state = 0;
    ss_uint4_t rec[64] = {};
};

struct tree_key;  // a key value in full (tree section)

struct checker {
    const options& opt;
    result& res;
    image img;
    header hdr[2];
    const header* use = nullptr;
    // Census: owner text of each block, empty when unowned.
    std::vector<std::string> owner;
    ss_uint4_t limit = 0;  // recorded file size (blocks handed out lie below)
    // The header in use says the database is open: a crash left it, and
    // its next open recovers from the last checkpoint.  The header's own
    // lists are current only after a close, so the census and the
    // change-list accounting are left to the checkpoints' images, which
    // are checked in full.
    bool recovering = false;
    bool strict() const { return opt.clean && !recovering; }

    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        res.errors.push_back(buf);
    }
    void note(const std::string& s) { res.notes.push_back(s); }

    // Claims block n for what (src: the list block that refers to it, or
    // NIL); a second claim is an error naming both.
    void claim(ss_uint4_t n, const std::string& what, ss_uint4_t src = NIL) {
        if (n < 4 || n >= limit) {
            if (src != NIL) {
                error("block %lu (list block): refers to block %lu (%s) outside [4, %lu)",
                      static_cast<unsigned long>(src), static_cast<unsigned long>(n), what.c_str(),
                      static_cast<unsigned long>(limit));
            } else {
                error("block %lu (%s): outside [4, %lu)", static_cast<unsigned long>(n), what.c_str(),
                      static_cast<unsigned long>(limit));
            }
            return;
        }
        if (!owner[n].empty()) {
            error("block %lu: claimed twice, by %s and by %s", static_cast<unsigned long>(n),
                  owner[n].c_str(), what.c_str());
            return;
        }
        owner[n] = what;
    }

    // ---- checkpoint records, their images and change-list accounting
    // (walk_cprecords and the functions after it).
    std::map<ss_uint4_t, ss_uint4_t> chl_period{};  // block -> period of its change-list entry
    struct chl_entry {
        ss_uint4_t block, blockcp, e, addr;
        unsigned index;
    };
    std::vector<chl_entry> chl_entries{};         // every change-list entry walked
    std::vector<std::pair<ss_uint4_t, ss_uint4_t>> cp_live{};  // {number, record} of the list walked
    bool cp_claimrecords = true;                   // false: a chain whose entries are not owned
    ss_uint4_t cp_image = 0;                       // checkpoint whose image is walked, 0: the header
    void claim_chlist_entry(ss_uint4_t blk, ss_uint4_t blkcp, unsigned i, ss_uint4_t e, ss_uint4_t a);
    void claim_cprecord(ss_uint4_t num, ss_uint4_t ra, ss_uint4_t src);
    void check_chlist_accounting(const char* scope);
    void check_cprecord(ss_uint4_t num, ss_uint4_t ra);
    void walk_image(ss_uint4_t num, ss_uint4_t ra);
    void walk_cprecords();

    bool load();
    // Blob chains (the blob section below).
    void walk_rowblobs(const tree_key& k, unsigned long leaf, const char* tree);
    void walk_mmiimage(ss_uint4_t first);
    void walk_blob(ss_uint4_t first, const char* what, std::string* bytes, unsigned long* nblocks);
    bool blob_listblock(ss_uint4_t a, const char* what, bool isfirst, ss_uint4_t id,
                        ss_uint4_t* p_size, std::string* bytes, std::vector<ss_uint4_t>* pieces);
    void parse_header(int copy);
    void check_headers();
    void walk_list(const char* name, ss_uint4_t first, int type, unsigned entsize);
    void walk_structures();
    void census();
    // B-trees (tree section below).
    void walk_tree(const char* name, ss_uint4_t root);
    bool tree_node(const char* name, ss_uint4_t addr, int level, const tree_key* lo,
                   const tree_key* hi, bool leftmost, unsigned long* p_nodes);
};

bool checker::load()
{
    for (const std::string& f : opt.files) {
        std::FILE* fp = std::fopen(f.c_str(), "rb");
        if (fp == nullptr) {
            error("file %s: cannot be opened", f.c_str());
            return false;
        }
        // Room for the whole file at once: a file of many megabytes grown a
        // read at a time was copied over and over.
        struct stat st;
        if (fstat(fileno(fp), &st) == 0 && st.st_size > 0) {
            img.bytes.reserve(img.bytes.size() + static_cast<std::size_t>(st.st_size));
        }
        ss_byte_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
            img.bytes.insert(img.bytes.end(), buf, buf + n);
        }
        std::fclose(fp);
    }
    img.bs = opt.blocksize;
    if (img.bs == 0) {
        if (img.bytes.size() < 14) {
            error("block 0: file too short for a header (%zu bytes)", img.bytes.size());
            return false;
        }
        img.bs = ss_le_load4(img.bytes.data() + 10);
    }
    if (img.bs < 1024 || img.bs > 32768 || img.bs % 512 != 0) {
        error("block 0: block size %u is not usable", img.bs);
        return false;
    }
    if (img.bytes.size() % img.bs != 0) {
        // The engine's address map counts whole blocks only: a torn write
        // that extended the file before a crash leaves a piece of a block
        // no one reads (files are never shortened).  A file cut short of
        // the blocks its header records is reported with the header.
        note("file: size " + std::to_string(img.bytes.size()) + " is not a whole number of " +
             std::to_string(img.bs) + "-byte blocks; the piece after the last whole block is not read");
    }
    img.nblocks = img.bytes.size() / img.bs;
    res.nblocks = img.nblocks;
    if (img.nblocks < 4) {
        error("file: %lu blocks, fewer than the 4 of a new file", img.nblocks);
        return false;
    }
    return true;
}

void checker::parse_header(int copy)
{
    const ss_byte_t* b = img.block(static_cast<unsigned long>(copy));
    header& h = hdr[copy];
    unsigned bs = img.bs;
    h.cpnum = ss_le_load4(b + 1);
    h.wcount = ss_le_load4(b + 5);
    h.state = b[9];
    h.bs = ss_le_load4(b + 10);
    for (int i = 0; i < 64; i++) {
        h.rec[i] = ss_le_load4(b + 14 + 4 * i);
    }
    h.tail = ss_le_load4(b + bs - 4);
    std::size_t before = res.errors.size();
    if (b[0] != 8) {
        error("block %d (header copy %d): type %d, not 8", copy, copy, b[0]);
    }
    if (h.bs != bs) {
        error("block %d (header copy %d): block size %lu, file has %u", copy, copy,
              static_cast<unsigned long>(h.bs), bs);
    }
    if (h.rec[0] != h.cpnum) {
        error("block %d (header copy %d): record word 0 is %lu, checkpoint number %lu", copy, copy,
              static_cast<unsigned long>(h.rec[0]), static_cast<unsigned long>(h.cpnum));
    }
    if (h.tail != h.wcount) {
        error("block %d (header copy %d): tail write counter %lu, counter %lu (torn write)", copy,
              copy, static_cast<unsigned long>(h.tail), static_cast<unsigned long>(h.wcount));
    }
    h.valid = res.errors.size() == before;
    if (h.state != 1 && h.state != 2) {
        error("block %d (header copy %d): state %d", copy, copy, h.state);
    }
    for (int i = 30; i < 64; i++) {
        if (h.rec[i] != 0) {
            error("block %d (header copy %d): record word %d is %lu, not 0", copy, copy, i,
                  static_cast<unsigned long>(h.rec[i]));
        }
    }
    for (int i : {9, 11, 13, 15}) {
        if (h.rec[i] != 0) {
            error("block %d (header copy %d): record word %d is %lu, not 0", copy, copy, i,
                  static_cast<unsigned long>(h.rec[i]));
        }
    }
    ss_uint2_t dbver = ss_le_load2(b + 270);
    ss_uint2_t fmt = ss_le_load2(b + 274);
    if (dbver != 0x103 && dbver != 0x101) {
        error("block %d (header copy %d): database version 0x%x", copy, copy, dbver);
    }
    if (fmt > 0x102) {
        error("block %d (header copy %d): file format 0x%x", copy, copy, fmt);
    }
    // The stamp ties the log files to the database: any value but 0 (which
    // an older file holds and reads as the CRC of its creation time); a
    // new database draws its own at creation.
    for (unsigned i = 284; i < 516; i++) {
        if (b[i] != 0) {
            error("block %d (header copy %d): reserved byte %u is 0x%02x", copy, copy, i, b[i]);
            break;
        }
    }
    for (unsigned i = 516; i < bs - 4; i++) {
        if (b[i] != 0xff) {
            error("block %d (header copy %d): fill byte %u is 0x%02x", copy, copy, i, b[i]);
            break;
        }
    }
}

void checker::check_headers()
{
    std::size_t at0 = res.errors.size();
    parse_header(0);
    std::size_t at1 = res.errors.size();
    parse_header(1);
    const header& h0 = hdr[0];
    const header& h1 = hdr[1];
    if (h0.valid && h1.valid) {
        use = (h0.wcount == h1.wcount || static_cast<ss_int4_t>(h0.wcount - h1.wcount) < 0) ? &h0 : &h1;
    } else if (h0.valid) {
        use = &h0;
    } else if (h1.valid) {
        use = &h1;
    }
    if (use == nullptr) {
        error("blocks 0 and 1: no valid header copy");
        return;
    }
    int inuse = use == &h0 ? 0 : 1;
    // The engine writes copy 0 and then copy 1 with the same counter, so a
    // write cut short leaves one copy torn (its tail counter not its own)
    // or older than the other.  The open then takes the whole or newer copy
    // and recovers, which writes both copies again: the other copy is no
    // damage, whatever it holds.
    bool interrupted = !h0.valid || !h1.valid || h0.wcount != h1.wcount;
    if (interrupted) {
        int other = 1 - inuse;
        std::size_t from = other == 0 ? at0 : at1;
        std::size_t to = other == 0 ? at1 : res.errors.size();
        for (std::size_t i = from; i < to; i++) {
            note(res.errors[i] + " (not used: the open takes copy " + std::to_string(inuse) + ")");
        }
        res.errors.erase(res.errors.begin() + static_cast<std::ptrdiff_t>(from),
                         res.errors.begin() + static_cast<std::ptrdiff_t>(to));
        note("blocks 0 and 1: a header write was interrupted (" +
             std::string(hdr[other].valid ? "copy " + std::to_string(other) + " is older"
                                          : "copy " + std::to_string(other) + " is not whole") +
             "): it needs recovery");
    }
    recovering = interrupted || use->state == 2;
    if (recovering) {
        res.needs_recovery = true;
        if (use->state == 2) {
            note("block " + std::to_string(inuse) +
                 " (header): state 2, the database was not closed: it needs recovery");
        }
    }
    if (strict()) {
        if (std::memcmp(img.block(0), img.block(1), img.bs) != 0) {
            for (unsigned i = 0; i < img.bs; i++) {
                if (img.block(0)[i] != img.block(1)[i]) {
                    error("blocks 0 and 1: header copies differ at byte %u", i);
                    break;
                }
            }
        }
        if (use->state != 1) {
            error("block %d (header): state %d, not closed cleanly", inuse, use->state);
        }
    }
    limit = use->rec[7];
    if (recovering) {
        // The recovery takes the last checkpoint's record, file size and
        // all, in place of the header's.
        limit = static_cast<ss_uint4_t>(img.nblocks);
    } else if (!strict() && limit >= 4 && limit <= img.nblocks) {
        // An open database's header may name blocks past its recorded size:
        // the end of a checkpoint saves the checkpoint list after the record
        // that the size comes from.
        limit = static_cast<ss_uint4_t>(img.nblocks);
    }
    if (limit < 4 || limit > img.nblocks) {
        error("block %d (header): file size %lu blocks, file holds %lu", use == &h0 ? 0 : 1,
              static_cast<unsigned long>(limit), img.nblocks);
        if (limit > img.nblocks) {
            limit = static_cast<ss_uint4_t>(img.nblocks);
        }
    }
}

void checker::walk_list(const char* name, ss_uint4_t first, int type, unsigned entsize)
{
    if (first == NIL || (first == 0 && type != 1 && type != 2 && type != 4)) {
        return;
    }
    unsigned cap = (img.bs - 12) / entsize;
    unsigned long steps = 0;
    ss_uint4_t a = first;
    ss_uint4_t cpnum = use->cpnum;
    while (a != NIL) {
        if (a < 4 || a >= limit) {
            error("block %lu (%s): address outside [4, %lu)", static_cast<unsigned long>(a), name,
                  static_cast<unsigned long>(limit));
            return;
        }
        if (++steps > limit) {
            error("block %lu (%s): chain longer than the file", static_cast<unsigned long>(a), name);
            return;
        }
        const ss_byte_t* b = img.block(a);
        ss_uint4_t bcp = ss_le_load4(b + 1);
        unsigned count = ss_le_load2(b + 6);
        ss_uint4_t next = ss_le_load4(b + 8);
        std::string what = std::string(name) + " block";
        if (type == 1 && bcp == cpnum) {
            what = "free list block of this period (free)";
        }
        // The end of a checkpoint releases the transaction, statement,
        // sequence and replication lists it wrote into the change list as
        // old versions of its own period, while the header still names
        // them until the next checkpoint: the change list owns them then.
        auto released = chl_period.find(a);
        bool owned = (type == 5 || type == 13 || type == 14 || type == 15) && released != chl_period.end() &&
                     released->second == bcp;
        if (!owned) {
            claim(a, what);
        }
        if (b[0] != type) {
            error("block %lu (%s): type %d, not %d", static_cast<unsigned long>(a), name, b[0], type);
            return;
        }
        if (static_cast<ss_int4_t>(bcp - cpnum) > 0) {
            error("block %lu (%s): written in period %lu, after the header's %lu",
                  static_cast<unsigned long>(a), name, static_cast<unsigned long>(bcp),
                  static_cast<unsigned long>(cpnum));
        }
        if (b[5] != 0) {
            error("block %lu (%s): byte 5 is 0x%02x, not 0", static_cast<unsigned long>(a), name, b[5]);
        }
        if (count > cap) {
            error("block %lu (%s): %u entries, capacity %u", static_cast<unsigned long>(a), name,
                  count, cap);
            return;
        }
        for (std::size_t i = 12 + static_cast<std::size_t>(count) * entsize; i < img.bs; i++) {
            if (b[i] != 0) {
                error("block %lu (%s): unused byte %zu is 0x%02x", static_cast<unsigned long>(a), name,
                      i, b[i]);
                break;
            }
        }
        ss_uint4_t prev = 0;
        for (unsigned i = 0; i < count; i++) {
            const ss_byte_t* e = b + 12 + i * entsize;
            char what2[96];
            if (type == 1) {
                ss_uint4_t fa = ss_le_load4(e);
                if (i > 0 && fa >= prev) {
                    error("block %lu (%s): entry %u (%lu) not below the one before",
                          static_cast<unsigned long>(a), name, i, static_cast<unsigned long>(fa));
                }
                prev = fa;
                std::snprintf(what2, sizeof what2, "free (entry %u of free list block %lu)", i,
                              static_cast<unsigned long>(a));
                claim(fa, what2, a);
            } else if (type == 2) {
                ss_uint4_t ccp = ss_le_load4(e);
                ss_uint4_t ca = ss_le_load4(e + 4);
                if (static_cast<ss_int4_t>(ccp - cpnum) > 0) {
                    error("block %lu (%s): entry %u of period %lu, after the header's",
                          static_cast<unsigned long>(a), name, i, static_cast<unsigned long>(ccp));
                }
                claim_chlist_entry(a, bcp, i, ccp, ca);
            } else if (type == 4) {
                claim_cprecord(ss_le_load4(e), ss_le_load4(e + 4), a);
            }
        }
        next = ss_le_load4(b + 8);
        if (next == a) {
            error("block %lu (%s): next is the block itself", static_cast<unsigned long>(a), name);
            return;
        }
        if (next != NIL && (next < 4 || next >= limit)) {
            error("block %lu (%s): next block %lu outside [4, %lu)", static_cast<unsigned long>(a),
                  name, static_cast<unsigned long>(next), static_cast<unsigned long>(limit));
            return;
        }
        a = next;
    }
}


// ---- B-trees -------------------------------------------------------------------------
//
// Node block: 0 type 11 | 1 checkpoint number (4) | 5 len (2) | 7 count (2)
// | 9 sequential insert count | 10 level (0: leaf) | 11 flags, 0 | 12 the key
// values.  Key value: info byte (bits 0-1 word count, 0x04 leaf, 0x08
// delete mark, 0x10 committed, 0x20 clustering, 0x40 blobs, 0x80 unused),
// prefix length (2), the words (4 each), the v-tuple (a va whose data are
// the field va's) or its remainder against the key value before it: the
// first prefix-length units of that one (a unit per equal data byte plus
// one per field boundary), then the remainder's first field appended to the
// field at the stopping point, then its further fields.  Whole fields of the
// prefix keep the headers they have in the key value before; the joined
// field has the blob form (header 255) when the remainder's first field has
// it, or when that field is empty and joins a whole blob-form field.  A tree is checked
// for node soundness, levels one below their parents, strictly ascending
// key values in the full order (v-tuple, delete mark first, transaction
// number), every key value of a child at or above its entry (but under the
// first entry, which covers everything below the second) and below the
// next entry, and the sentinel v-tuple (one field, the byte 0) first in the
// leftmost leaf.

struct tree_key {
    ss_byte_t info = 0;
    ss_uint4_t words[2] = {0, 0};
    std::vector<std::string> fields;
    std::vector<bool> blob;  // per field: the blob form
};

namespace {

// One va at p of at most room bytes: its data; false when it does not fit.
bool tree_va(const ss_byte_t* p, std::size_t room, const ss_byte_t** p_data, std::size_t* p_len,
             std::size_t* p_gross, bool blobform = false)
{
    // The 255 form (a value ending with a blob reference) is a field only.
    if (room < 1 || (p[0] == 255 && !blobform)) {
        return false;
    }
    std::size_t hl = p[0] < 254 ? 1 : 5;
    if (room < hl) {
        return false;
    }
    std::size_t n = p[0] < 254 ? p[0] : ss_le_load4(p + 1);
    if (n > room - hl) {
        return false;
    }
    *p_data = p + hl;
    *p_len = n;
    *p_gross = hl + n;
    return true;
}

int tree_cmpvtpl(const tree_key& a, const tree_key& b)
{
    std::size_t n = std::min(a.fields.size(), b.fields.size());
    for (std::size_t i = 0; i < n; i++) {
        const std::string& x = a.fields[i];
        const std::string& y = b.fields[i];
        std::size_t m = std::min(x.size(), y.size());
        int c = std::memcmp(x.data(), y.data(), m);
        if (c != 0) {
            return c < 0 ? -1 : 1;
        }
        if (x.size() != y.size()) {
            return x.size() < y.size() ? -1 : 1;
        }
    }
    if (a.fields.size() != b.fields.size()) {
        return a.fields.size() < b.fields.size() ? -1 : 1;
    }
    return 0;
}

ss_int4_t tree_trxnum(const tree_key& k)
{
    int w = k.info & 3;
    if ((k.info & 0x04) != 0) {
        return w == 0 ? 0 : static_cast<ss_int4_t>(k.words[w - 1]);
    }
    return w == 2 ? static_cast<ss_int4_t>(k.words[1]) : 0;
}

// The full order of the engine's key values.
int tree_cmp(const tree_key& a, const tree_key& b)
{
    int c = tree_cmpvtpl(a, b);
    if (c != 0) {
        return c;
    }
    bool da = (a.info & 0x08) != 0;
    bool db = (b.info & 0x08) != 0;
    if (da != db) {
        return da ? -1 : 1;
    }
    ss_int4_t ta = tree_trxnum(a);
    ss_int4_t tb = tree_trxnum(b);
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// The prefix length the engine stores for k after p: the units they share
// (a unit per equal data byte, one per field boundary passed while k goes
// on after the field).  A node search relies on it being the longest.
ss_uint4_t tree_sharedunits(const tree_key& p, const tree_key& k)
{
    ss_uint4_t n = 0;
    for (std::size_t i = 0; i < p.fields.size() && i < k.fields.size(); i++) {
        const std::string& a = p.fields[i];
        const std::string& b = k.fields[i];
        std::size_t m = std::min(a.size(), b.size());
        std::size_t j = 0;
        while (j < m && a[j] == b[j]) {
            j++;
        }
        n += static_cast<ss_uint4_t>(j);
        if (j < m || a.size() != b.size() || i + 1 >= k.fields.size()) {
            return n;
        }
        n += 1;
    }
    return n;
}

// Parses the key value at p (room bytes left) stored against prev (null for
// the first); its length in *p_len, its stored fields read into scratch on
// the way.  Null on success, else what is wrong.
const char* tree_parsekey(const ss_byte_t* p, std::size_t room, const tree_key* prev, tree_key* out,
                          std::size_t* p_len, tree_key* scratch)
{
    if (room < 3) {
        return "key header past the key data";
    }
    ss_byte_t info = p[0];
    int w = info & 3;
    if (w == 3 || (info & 0x80) != 0) {
        return "key info byte";
    }
    std::size_t hdr = 3 + 4 * static_cast<std::size_t>(w);
    if (room < hdr) {
        return "key words past the key data";
    }
    ss_uint4_t prefix = ss_le_load2(p + 1);
    const ss_byte_t* data;
    std::size_t n;
    std::size_t gross;
    if (!tree_va(p + hdr, room - hdr, &data, &n, &gross)) {
        return "key v-tuple past the key data";
    }
    // The fields stored in this key value, in the caller's scratch buffers,
    // kept from one key value to the next: a tree of many key values
    // otherwise cost an allocation per field read.
    std::vector<std::string>& remfields = scratch->fields;
    std::vector<bool>& remblob = scratch->blob;
    std::size_t nrem = 0;
    remblob.clear();
    for (std::size_t off = 0; off < n;) {
        const ss_byte_t* fd;
        std::size_t fl;
        std::size_t fg;
        if (!tree_va(data + off, n - off, &fd, &fl, &fg, true)) {
            return "field past its v-tuple";
        }
        if (nrem == remfields.size()) {
            remfields.emplace_back();
        }
        remfields[nrem++].assign(reinterpret_cast<const char*>(fd), fl);
        remblob.push_back(data[off] == 255);
        off += fg;
    }
    if (nrem == 0) {
        return "empty key v-tuple";
    }
    const std::vector<std::string>& rem = remfields;
    out->info = info;
    for (int i = 0; i < w; i++) {
        out->words[i] = ss_le_load4(p + 3 + 4 * i);
    }
    out->fields.clear();
    out->blob.clear();
    if (prev == nullptr) {
        if (prefix != 0) {
            return "first key value with a prefix length";
        }
        out->fields.assign(rem.begin(), rem.begin() + static_cast<long>(nrem));
        out->blob = remblob;
    } else {
        out->fields.reserve(prev->fields.size() + nrem);
        out->blob.reserve(prev->fields.size() + nrem);
        ss_uint4_t left = prefix;
        std::size_t i = 0;
        std::string partial;
        bool joinblob = remblob[0];
        for (; i < prev->fields.size(); i++) {
            const std::string& f = prev->fields[i];
            if (left >= f.size() + 1) {
                out->fields.push_back(f);
                out->blob.push_back(prev->blob[i]);
                left -= static_cast<ss_uint4_t>(f.size() + 1);
            } else {
                partial = f.substr(0, left);
                if (rem[0].empty() && left == f.size() && left > 0) {
                    joinblob = prev->blob[i];
                }
                left = 0;
                break;
            }
        }
        if (left != 0) {
            return "prefix length longer than the key value before";
        }
        out->fields.push_back(partial + rem[0]);
        out->blob.push_back(joinblob);
        out->fields.insert(out->fields.end(), rem.begin() + 1, rem.begin() + static_cast<long>(nrem));
        out->blob.insert(out->blob.end(), remblob.begin() + 1, remblob.end());
        if (tree_sharedunits(*prev, *out) != prefix) {
            return "prefix length not the one it shares with the key value before";
        }
    }
    *p_len = hdr + gross;
    return nullptr;
}

}  // namespace

bool checker::tree_node(const char* name, ss_uint4_t addr, int level, const tree_key* lo,
                        const tree_key* hi, bool leftmost, unsigned long* p_nodes)
{
    unsigned long a = addr;
    std::string what = std::string(name) + " node";
    if (addr < 4 || addr >= limit || !owner[addr].empty()) {
        claim(addr, what);
        return false;
    }
    claim(addr, what);
    (*p_nodes)++;
    const ss_byte_t* b = img.block(addr);
    if (b[0] != 11) {
        error("block %lu (%s): type %d, not 11", a, what.c_str(), b[0]);
        return false;
    }
    ss_uint4_t bcp = ss_le_load4(b + 1);
    if (static_cast<ss_int4_t>(bcp - use->cpnum) > 0) {
        error("block %lu (%s): written in period %lu, after the header's %lu", a, what.c_str(),
              static_cast<unsigned long>(bcp), static_cast<unsigned long>(use->cpnum));
    }
    unsigned len = ss_le_load2(b + 5);
    unsigned count = ss_le_load2(b + 7);
    int nlevel = b[10];
    if (level >= 0 && nlevel != level) {
        error("block %lu (%s): level %d, its parent wants %d", a, what.c_str(), nlevel, level);
        return false;
    }
    if (b[11] != 0) {
        error("block %lu (%s): flags byte 0x%02x, not 0", a, what.c_str(), b[11]);
    }
    if (len > img.bs - 12) {
        error("block %lu (%s): key data length %u past the block", a, what.c_str(), len);
        return false;
    }
    if (count == 0) {
        error("block %lu (%s): no key values", a, what.c_str());
        return false;
    }
    std::vector<tree_key> keys(count);
    tree_key scratch;
    std::size_t off = 0;
    const ss_byte_t* kd = b + 12;
    for (unsigned i = 0; i < count; i++) {
        std::size_t kl = 0;
        const char* why =
            tree_parsekey(kd + off, len - off, i == 0 ? nullptr : &keys[i - 1], &keys[i], &kl, &scratch);
        if (why != nullptr) {
            error("block %lu (%s): key %u: %s", a, what.c_str(), i, why);
            return false;
        }
        bool kleaf = (keys[i].info & 0x04) != 0;
        int w = keys[i].info & 3;
        if (kleaf != (nlevel == 0) || (!kleaf && w == 0)) {
            error("block %lu (%s): key %u: info byte 0x%02x at level %d", a, what.c_str(), i,
                  keys[i].info, nlevel);
            return false;
        }
        off += kl;
    }
    if (off != len) {
        error("block %lu (%s): %u key values fill %zu of %u bytes", a, what.c_str(), count, off, len);
        return false;
    }
    bool ok = true;
    for (unsigned i = 0; i < count; i++) {
        bool boundlo = lo != nullptr && (nlevel == 0 || i > 0);
        if (i > 0 && tree_cmp(keys[i - 1], keys[i]) >= 0) {
            error("block %lu (%s): key %u not above the one before", a, what.c_str(), i);
            ok = false;
        } else if (boundlo && tree_cmp(keys[i], *lo) < 0) {
            error("block %lu (%s): key %u below its separator in the parent", a, what.c_str(), i);
            ok = false;
        } else if (hi != nullptr && tree_cmp(keys[i], *hi) >= 0) {
            error("block %lu (%s): key %u not below the next separator in the parent", a, what.c_str(), i);
            ok = false;
        }
    }
    if (nlevel == 0 && leftmost &&
        !(keys[0].fields.size() == 1 && keys[0].fields[0] == std::string(1, '\0'))) {
        error("block %lu (%s): the leftmost leaf does not begin with the sentinel", a, what.c_str());
        ok = false;
    }
    if (nlevel == 0) {
        for (const tree_key& k : keys) {
            walk_rowblobs(k, a, name);
        }
        if (cp_image == 0) {
            result::leafstat& ls = res.leaf_fill[name];
            ls.leaves++;
            ls.used += len;
            ls.room += img.bs - 12;
        }
    }
    if (!ok || nlevel == 0) {
        return ok;
    }
    for (unsigned i = 0; i < count; i++) {
        const tree_key* clo = i == 0 ? lo : &keys[i];
        const tree_key* chi = i + 1 < count ? &keys[i + 1] : hi;
        ss_uint4_t child = keys[i].words[0];
        if (child < 4 || child >= limit) {
            error("block %lu (%s): key %u: child address %lu outside [4, %lu)", a, what.c_str(), i,
                  static_cast<unsigned long>(child), static_cast<unsigned long>(limit));
            ok = false;
            continue;
        }
        if (!tree_node(name, child, nlevel - 1, clo, chi, leftmost && i == 0, p_nodes)) {
            ok = false;
        }
    }
    return ok;
}

void checker::walk_tree(const char* name, ss_uint4_t root)
{
    if (root == NIL) {
        return;
    }
    unsigned long nodes = 0;
    bool ok = tree_node(name, root, -1, nullptr, nullptr, true, &nodes);
    char line[160];
    std::snprintf(line, sizeof line, "%s: %lu nodes%s", name, nodes, ok ? "" : " (damaged)");
    note(line);
}

// Every structure the header names.  A structure without a walker yet is
// an error (its blocks would otherwise show up as leaks).
void checker::walk_structures()
{
    const ss_uint4_t* r = use->rec;
    if (recovering && cp_image == 0) {
        // The recovery starts from the last checkpoint: it reads the
        // header's checkpoint list and the records it names, and takes the
        // record's trees and lists in place of the header's, which may
        // name blocks the crashed run had reused since.
        walk_list("checkpoint list", r[5], 4, 8);
        note("header: trees and lists other than the checkpoint list left out (recovery does not read them)");
        return;
    }
    walk_list("free list", r[3], 1, 4);
    walk_list("change list", r[4], 2, 8);
    walk_list("checkpoint list", r[5], 4, 8);
    walk_list("transaction list", r[6], 5, 8);
    walk_list("statement list", r[26], 13, 8);
    walk_list("sequence list", r[27], 14, 12);
    walk_list("replication list", r[29], 15, 8);
    walk_tree("Tamsel tree", r[1]);
    walk_tree("storage tree", r[2]);
    walk_mmiimage(r[28]);
}

// ---- blob chains ----------------------------------------------------------------

// The main-memory index image (0 or -1: none) is a blob chain whose bytes
// check_mmiimage checks.
void checker::walk_mmiimage(ss_uint4_t first)
{
    if (first == NIL || first == 0) {
        return;
    }
    std::string bytes;
    std::size_t before = res.errors.size();
    walk_blob(first, "main-memory index image", &bytes, nullptr);
    if (res.errors.size() == before) {
        std::vector<unsigned char> image(bytes.begin(), bytes.end());
        (void)check_mmiimage(image, &res.errors, (img.bs - 12) / 3);
    }
}

// Checks the list block at a and appends its inline bytes; *pieces gets its
// used entries.  False when the walk cannot go on.
bool checker::blob_listblock(ss_uint4_t a, const char* what, bool isfirst, ss_uint4_t id,
                             ss_uint4_t* p_size, std::string* bytes, std::vector<ss_uint4_t>* pieces)
{
    const ss_byte_t* b = img.block(a);
    unsigned long ua = a;
    unsigned slots = ss_le_load2(b + 10);
    unsigned used = ss_le_load2(b + 12);
    ss_uint4_t size = ss_le_load4(b + 14);
    std::size_t table = 24 + 4 * static_cast<std::size_t>(slots);
    if (table > img.bs) {
        error("block %lu (%s): %u slots do not fit the block", ua, what, slots);
        return false;
    }
    if (used > slots) {
        error("block %lu (%s): %u used of %u slots", ua, what, used, slots);
        return false;
    }
    if (b[5] != 0 || b[22] != 0 || b[23] != 0) {
        error("block %lu (%s): unused header bytes are not 0", ua, what);
    }
    if (!isfirst && ss_le_load4(b + 18) != id) {
        error("block %lu (%s): blob id %lu, the first block has %lu", ua, what,
              static_cast<unsigned long>(ss_le_load4(b + 18)), static_cast<unsigned long>(id));
    }
    for (unsigned i = 0; i < slots; i++) {
        ss_uint4_t e = ss_le_load4(b + 24 + 4 * i);
        if (i < used) {
            if (e < 4 || e >= limit) {
                error("block %lu (%s): entry %u (%lu) outside [4, %lu)", ua, what, i,
                      static_cast<unsigned long>(e), static_cast<unsigned long>(limit));
                return false;
            }
            pieces->push_back(e);
        } else if (e != NIL) {
            error("block %lu (%s): unused entry %u is %lu, not -1", ua, what, i,
                  static_cast<unsigned long>(e));
        }
    }
    std::size_t area = img.bs - table;
    std::size_t n = area;
    if (used == 0) {
        if (!isfirst && size > area) {
            error("block %lu (%s): %lu inline bytes, room for %zu", ua, what,
                  static_cast<unsigned long>(size), area);
        }
        n = size < area ? size : area;
    }
    if (isfirst) {
        *p_size = size;
    }
    bytes->append(reinterpret_cast<const char*>(b + table), n);
    return true;
}

void checker::walk_blob(ss_uint4_t first, const char* what, std::string* bytes, unsigned long* nblocks)
{
    std::string local;
    std::string& out = bytes != nullptr ? *bytes : local;
    out.clear();
    unsigned long count = 0;
    ss_uint4_t size = 0, id = 0;
    bool havesize = false;
    ss_uint4_t shortblock = NIL;  // a short piece: nothing may follow it
    std::string owner = std::string("blob block (") + what + ")";
    auto more = [&]() {
        if (shortblock != NIL) {
            error("block %lu (%s): short blob piece before the end of the blob",
                  static_cast<unsigned long>(shortblock), what);
            shortblock = NIL;
        }
    };
    // A data block of the chain: its bytes appended; false when unusable.
    auto datablock = [&](ss_uint4_t d) {
        const ss_byte_t* db = img.block(d);
        unsigned len = ss_le_load2(db + 6);
        claim(d, owner);
        count++;
        if (db[0] != 10 || len > img.bs - 8) {
            error("block %lu (%s): not a blob data block (type %d, length %u)",
                  static_cast<unsigned long>(d), what, db[0], len);
            return false;
        }
        if (db[5] != 0) {
            error("block %lu (%s): unused byte 5 is not 0", static_cast<unsigned long>(d), what);
        }
        more();
        out.append(reinterpret_cast<const char*>(db + 8), len);
        if (len < img.bs - 8) {
            shortblock = d;
        }
        return true;
    };
    ss_uint4_t a = first;
    bool isfirst = true;
    while (a != NIL) {
        if (a < 4 || a >= limit) {
            error("block %lu (%s): blob block outside [4, %lu)", static_cast<unsigned long>(a), what,
                  static_cast<unsigned long>(limit));
            break;
        }
        if (count > limit) {
            error("block %lu (%s): blob chain longer than the file", static_cast<unsigned long>(a), what);
            break;
        }
        const ss_byte_t* b = img.block(a);
        if (b[0] == 10) {
            if (datablock(a) && isfirst) {
                size = ss_le_load2(b + 6);
                havesize = true;
            }
            break;  // the final piece
        }
        claim(a, owner);
        count++;
        if (b[0] != 9) {
            error("block %lu (%s): type %d in a blob chain", static_cast<unsigned long>(a), what, b[0]);
            break;
        }
        more();
        if (isfirst) {
            id = ss_le_load4(b + 18);
        }
        std::vector<ss_uint4_t> pieces;
        std::size_t before = out.size();
        ss_uint4_t sz = 0;
        if (!blob_listblock(a, what, isfirst, id, &sz, &out, &pieces)) {
            break;
        }
        if (isfirst) {
            size = sz;
            havesize = true;
        }
        if (out.size() - before < img.bs - 24 - 4 * static_cast<std::size_t>(ss_le_load2(b + 10))) {
            shortblock = a;
        }
        bool ok = true;
        for (ss_uint4_t p : pieces) {
            ok = ok && datablock(p);
        }
        if (!ok) {
            break;
        }
        isfirst = false;
        a = ss_le_load4(b + 6);
    }
    if (havesize && out.size() != size) {
        error("block %lu (%s): blob of %lu bytes holds %zu", static_cast<unsigned long>(first), what,
              static_cast<unsigned long>(size), out.size());
    }
    if (nblocks != nullptr) {
        *nblocks = count;
    }
}

// The blobs of a row: a leaf key value with the blob bit (not a delete
// mark, which refers to the blobs of the row it deletes) ends with the
// blob-attribute list {field count, the index of each field holding a blob
// value}; each such field has the blob form and ends with the 13-byte
// reference {id, size, file index, first block}.  In a clustering key value
// (the row itself) the chain is walked and the inline prefix begins the
// blob's bytes.
void checker::walk_rowblobs(const tree_key& k, unsigned long leaf, const char* tree)
{
    if ((k.info & 0x44) != 0x44 || (k.info & 0x08) != 0) {
        return;
    }
    bool clust = (k.info & 0x20) != 0;
    if (k.fields.empty() || k.fields.back().size() < 2 || k.fields.back().size() % 2 != 0) {
        error("block %lu (%s leaf): row with blobs without a sound blob-attribute list", leaf, tree);
        return;
    }
    const std::string& list = k.fields.back();
    for (std::size_t i = 2; i < list.size(); i += 2) {
        unsigned idx = ss_le_load2(list.data() + i);
        if (idx + 1 >= k.fields.size() || k.fields[idx].size() < 13) {
            error("block %lu (%s leaf): blob-attribute list names field %u, not a blob value", leaf,
                  tree, idx);
            continue;
        }
        if (!k.blob[idx]) {
            error("block %lu (%s leaf): blob-attribute list names field %u, not in the blob form", leaf,
                  tree, idx);
            continue;
        }
        if (!clust) {
            continue;
        }
        const std::string& f = k.fields[idx];
        const char* ref = f.data() + f.size() - 13;
        ss_uint4_t size = ss_le_load4(ref + 4);
        ss_uint4_t first = ss_le_load4(ref + 9);
        if (static_cast<ss_byte_t>(ref[8]) != 0) {
            error("block %lu (%s leaf): blob in file %d, only the index file exists", leaf, tree,
                  static_cast<ss_byte_t>(ref[8]));
            continue;
        }
        char what[96];
        std::snprintf(what, sizeof what, "row blob in %s leaf %lu", tree, leaf);
        std::string bytes;
        walk_blob(first, what, &bytes, nullptr);
        std::size_t prefix = f.size() - 13;
        if (bytes.size() != size) {
            error("block %lu (%s): reference size %lu, the blob holds %zu",
                  static_cast<unsigned long>(first), what, static_cast<unsigned long>(size), bytes.size());
        } else if (bytes.compare(0, std::min(prefix, bytes.size()), f, 0,
                                 std::min(prefix, bytes.size())) != 0) {
            error("block %lu (%s): inline prefix differs from the blob's first bytes",
                  static_cast<unsigned long>(first), what);
        }
    }
}

void checker::census()
{
    for (unsigned long n = 0; n < img.nblocks; n++) {
        int t = img.block(n)[0];
        res.counts[t <= 16 ? t : 17]++;
    }
    if (strict()) {
        for (ss_uint4_t n = 4; n < limit; n++) {
            if (owner[n].empty()) {
                error("block %lu: leaked (in no structure, free list or change list; type %d)",
                      static_cast<unsigned long>(n), img.block(n)[0]);
            }
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "%lu blocks of %u bytes, recorded size %lu", img.nblocks, img.bs,
                  static_cast<unsigned long>(limit));
    note(line);
    for (int t = 0; t < 18; t++) {
        if (res.counts[t] != 0) {
            std::snprintf(line, sizeof line, "%6lu %s", res.counts[t], k_typenames[t]);
            note(line);
        }
    }
}

// ---- checkpoint records, their images and change-list accounting --------
//
// A live checkpoint's record block is named by the checkpoint list and, once
// the checkpoint has ended, by the change list too, as {its number, the
// block}: the change list is walked first and owns it then.  Every
// change-list entry {e, a} in a block of period b must still be needed: some
// live checkpoint L with e <= L < b (the version was written in period e and
// replaced in b).  The image of each live checkpoint, the structures its
// record names, must be intact: a file of the record's size in which every
// block is owned exactly once, with the chain the header named when the
// checkpoint began.

static int cpcmp(ss_uint4_t a, ss_uint4_t b)
{
    return static_cast<ss_int4_t>(a - b);
}

void checker::claim_chlist_entry(ss_uint4_t blk, ss_uint4_t blkcp, unsigned i, ss_uint4_t e,
                                 ss_uint4_t a)
{
    char what[96];
    std::snprintf(what, sizeof what, "old version (entry %u of change list block %lu)", i,
                  static_cast<unsigned long>(blk));
    claim(a, what, blk);
    chl_period[a] = e;
    chl_entries.push_back(chl_entry{blk, blkcp, e, a, i});
}

void checker::claim_cprecord(ss_uint4_t num, ss_uint4_t ra, ss_uint4_t src)
{
    if (!cp_claimrecords) {
        return;
    }
    cp_live.emplace_back(num, ra);
    auto it = chl_period.find(ra);
    if (it != chl_period.end() && it->second == num) {
        return;  // an ended checkpoint's record, owned by the change list
    }
    char what[64];
    std::snprintf(what, sizeof what, "checkpoint record %lu", static_cast<unsigned long>(num));
    claim(ra, what, src);
}

void checker::check_chlist_accounting(const char* scope)
{
    for (const chl_entry& ce : chl_entries) {
        bool needed = false;
        for (const auto& l : cp_live) {
            if (cpcmp(ce.e, l.first) <= 0 && cpcmp(l.first, ce.blockcp) < 0) {
                needed = true;
            }
        }
        if (!needed) {
            error("block %lu (%s change list): entry %u {%lu, %lu} is needed by no live checkpoint",
                  static_cast<unsigned long>(ce.block), scope, ce.index, static_cast<unsigned long>(ce.e),
                  static_cast<unsigned long>(ce.addr));
        }
    }
}

void checker::check_cprecord(ss_uint4_t num, ss_uint4_t ra)
{
    unsigned long ua = static_cast<unsigned long>(ra);
    const ss_byte_t* b = img.block(ra);
    if (b[0] != 6 && b[0] != 7) {
        error("block %lu (checkpoint record %lu): type %d", ua, static_cast<unsigned long>(num), b[0]);
        return;
    }
    if (ss_le_load4(b + 1) != num || ss_le_load4(b + 13) != num) {
        error("block %lu (checkpoint record %lu): holds checkpoint %lu, record word 0 %lu", ua,
              static_cast<unsigned long>(num), static_cast<unsigned long>(ss_le_load4(b + 1)),
              static_cast<unsigned long>(ss_le_load4(b + 13)));
    }
    for (int w : {9, 11, 13, 15}) {
        if (ss_le_load4(b + 13 + 4 * w) != 0) {
            error("block %lu (checkpoint record %lu): record word %d is not 0", ua,
                  static_cast<unsigned long>(num), w);
        }
    }
    for (unsigned i = 13 + 4 * 30; i < img.bs; i++) {
        if (b[i] != 0) {
            error("block %lu (checkpoint record %lu): byte %u is 0x%02x, not 0", ua,
                  static_cast<unsigned long>(num), i, b[i]);
            break;
        }
    }
}

void checker::walk_image(ss_uint4_t num, ss_uint4_t ra)
{
    const ss_byte_t* b = img.block(ra);
    header ih;
    ih.valid = true;
    ih.cpnum = num + 1;  // the number an open restoring this checkpoint runs at
    ih.state = 2;
    ih.bs = img.bs;
    for (int w = 0; w < 64; w++) {
        ih.rec[w] = ss_le_load4(b + 13 + 4 * w);
    }
    ss_uint4_t ilimit = ih.rec[7];
    if (ilimit < 4 || ilimit > img.nblocks) {
        error("block %lu (checkpoint record %lu): file size %lu blocks, file holds %lu",
              static_cast<unsigned long>(ra), static_cast<unsigned long>(num),
              static_cast<unsigned long>(ilimit), img.nblocks);
        return;
    }
    std::vector<std::string> s_owner(ilimit);
    s_owner.swap(owner);
    std::map<ss_uint4_t, ss_uint4_t> s_period;
    s_period.swap(chl_period);
    std::vector<chl_entry> s_entries;
    s_entries.swap(chl_entries);
    std::vector<std::pair<ss_uint4_t, ss_uint4_t>> s_live;
    s_live.swap(cp_live);
    ss_uint4_t s_limit = limit;
    const header* s_use = use;
    limit = ilimit;
    use = &ih;
    cp_image = num;
    std::size_t before = res.errors.size();

    walk_structures();  // of the record's header record, now in use
    cp_claimrecords = false;
    walk_list("checkpoint list the header named", ss_le_load4(b + 9), 4, 8);
    cp_claimrecords = true;
    bool own = false;
    for (const auto& l : cp_live) {
        own = own || (l.first == num && l.second == ra);
    }
    if (!own) {
        error("block %lu (checkpoint record %lu): its own checkpoint list does not hold it",
              static_cast<unsigned long>(ra), static_cast<unsigned long>(num));
    }
    for (ss_uint4_t n = 4; n < ilimit; n++) {
        if (owner[n].empty()) {
            error("block %lu: leaked (in no structure, free list or change list; type %d)",
                  static_cast<unsigned long>(n), img.block(n)[0]);
        }
    }
    check_chlist_accounting("checkpoint");
    std::vector<unsigned long>& held = res.image_blocks[num];
    for (ss_uint4_t n = 4; n < ilimit; n++) {
        if (!owner[n].empty() && owner[n].compare(0, 6, "free (") != 0 &&
            owner[n] != "free list block of this period (free)" &&
            owner[n].compare(0, 11, "old version") != 0) {
            held.push_back(n);
        }
    }
    for (std::size_t i = before; i < res.errors.size(); i++) {
        res.errors[i] = "image of checkpoint " + std::to_string(num) + ": " + res.errors[i];
    }

    owner.swap(s_owner);
    chl_period.swap(s_period);
    chl_entries.swap(s_entries);
    cp_live.swap(s_live);
    limit = s_limit;
    use = s_use;
    cp_image = 0;
}

// The header's live checkpoints: each record sound, each image intact; in a
// cleanly closed file every change-list entry still needed.
void checker::walk_cprecords()
{
    // (A file that never had a checkpoint has no change-list entries.)
    if (strict() && !cp_live.empty()) {
        check_chlist_accounting("header's");
    }
    std::vector<std::pair<ss_uint4_t, ss_uint4_t>> live = cp_live;
    for (const auto& l : live) {
        if (l.second < 4 || l.second >= limit) {
            continue;  // reported by the list walk
        }
        std::size_t before = res.errors.size();
        check_cprecord(l.first, l.second);
        if (res.errors.size() == before) {
            walk_image(l.first, l.second);
        }
    }
    if (!live.empty()) {
        note(std::to_string(live.size()) + " live checkpoints, images checked");
    }
}

}  // namespace

int check(const options& opt, result* res)
{
    *res = result();
    checker c{opt, *res, {}, {}, nullptr, {}, 0};
    if (!c.load()) {
        return static_cast<int>(res->errors.size());
    }
    c.check_headers();
    if (c.use == nullptr) {
        return static_cast<int>(res->errors.size());
    }
    c.owner.assign(c.limit, std::string());
    c.walk_structures();
    for (unsigned first : opt.blobs) {
        c.walk_blob(first, "blob named by the caller", nullptr, nullptr);
    }
    c.census();
    c.walk_cprecords();
    return static_cast<int>(res->errors.size());
}

// ---- main-memory index image ----------------------------------------------------

namespace {

// Gross length of the va at p (n bytes available), 0 when it does not fit:
// a length byte 0 to 253, or 254 or 255 and a 4-byte length.
std::size_t mmi_vafits(const ss_byte_t* p, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    std::size_t hdr = p[0] < 254 ? 1 : 5;
    if (n < hdr) {
        return 0;
    }
    std::size_t len = p[0] < 254 ? p[0] : ss_le_load4(p + 1);
    return len <= n - hdr ? hdr + len : 0;
}

// Why the key value k of n bytes is not a whole leaf key value of a key
// v-tuple, or null.
const char* mmi_keyproblem(const ss_byte_t* k, std::size_t n) {
    if (n < 4) {
        return "record too short for a key value";
    }
    if ((k[0] & 0x03) != 0 || (k[0] & 0x04) == 0 || (k[0] & 0x80) != 0) {
        return "key value info byte is not a leaf without words";
    }
    if (ss_le_load2(k + 1) != 0) {
        return "key value is stored compressed";
    }
    const ss_byte_t* t = k + 3;
    std::size_t tn = n - 3;
    std::size_t gross = mmi_vafits(t, tn);
    if (gross != tn) {
        return "v-tuple does not fill the record";
    }
    std::size_t hdr = t[0] < 254 ? 1 : 5;
    std::size_t nfields = 0;
    for (std::size_t pos = hdr; pos < gross; nfields++) {
        std::size_t f = mmi_vafits(t + pos, gross - pos);
        if (f == 0) {
            return "v-tuple field runs past the v-tuple";
        }
        if (nfields == 0 && (f == 1 || f > 9)) {
            return "first field is not a key id";
        }
        pos += f;
    }
    return nfields == 0 ? "v-tuple without a key id" : nullptr;
}

}  // namespace

int check_mmiimage(const std::vector<unsigned char>& image, std::vector<std::string>* errors,
                   unsigned maxkeylen) {
    int nerr = 0;
    auto err = [&](std::size_t at, const char* what) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "main-memory image: byte %zu: %s", at, what);
        errors->push_back(buf);
        nerr++;
    };
    const ss_byte_t* b = image.data();
    std::size_t n = image.size();
    if (n < 4 || ss_le_load4(b) != 2) {
        err(0, n < 4 ? "shorter than the format word" : "format word is not 2");
        return nerr;
    }
    std::set<std::string> keys;  // key v-tuples seen
    for (std::size_t p = 4;;) {
        if (n - p < 12) {
            err(p, "no end mark");
            return nerr;
        }
        ss_uint4_t trxid = ss_le_load4(b + p);
        ss_uint4_t rowid = ss_le_load4(b + p + 4);
        ss_uint2_t reclen = ss_le_load2(b + p + 8);
        ss_uint2_t del = ss_le_load2(b + p + 10);
        if (trxid == 0xffffffffu) {
            if (rowid != 0xffffffffu || reclen != 0xffff || del != 0xffff) {
                err(p, "damaged end mark");
            } else if (p + 12 != n) {
                err(p + 12, "bytes after the end mark");
            }
            return nerr;
        }
        if (reclen < 12 || reclen > n - p) {
            err(p, "record length outside the image");
            return nerr;
        }
        if (del > 1) {
            err(p + 10, "delete flag is not 0 or 1");
        }
        if (rowid == 0 || (rowid & 0x80000000u) != 0) {
            err(p + 4, "row id is not a nonzero 31-bit number");
        }
        if (maxkeylen != 0 && reclen - 12u > maxkeylen) {
            err(p + 8, "key value longer than the database's key values");
        } else if (const char* why = mmi_keyproblem(b + p + 12, reclen - 12u)) {
            err(p + 12, why);
        } else if (!keys.insert(std::string(reinterpret_cast<const char*>(b + p + 15), reclen - 15u)).second) {
            err(p + 12, "key v-tuple stored twice");
        }
        p += reclen;
    }
}

std::string errors_text(const result& res)
{
    std::string s;
    for (const std::string& e : res.errors) {
        s += e + "\n";
    }
    return s;
}

int check_blobchain(const options& opt, unsigned first, result* res, std::string* bytes,
                    unsigned long* nblocks)
{
    *res = result();
    checker c{opt, *res, {}, {}, nullptr, {}, 0};
    if (opt.blocksize == 0) {
        c.error("blob chain: a block size is needed");
        return 1;
    }
    if (!c.load()) {
        return static_cast<int>(res->errors.size());
    }
    c.limit = static_cast<ss_uint4_t>(c.img.nblocks);
    c.owner.assign(c.limit, std::string());
    c.walk_blob(first, "blob", bytes, nblocks);
    return static_cast<int>(res->errors.size());
}

}  // namespace tavchk
