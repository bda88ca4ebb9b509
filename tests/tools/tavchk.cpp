// tavchk: the read-only database file checker (what it checks: tavchk.h).
// The formats are read here byte by byte with the little-endian helpers, on
// purpose independent of the engine's own readers.
#include "tools/tavchk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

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

struct checker {
    const options& opt;
    result& res;
    image img;
    header hdr[2];
    const header* use = nullptr;
    // Census: owner text of each block, empty when unowned.
    std::vector<std::string> owner;
    ss_uint4_t limit = 0;  // recorded file size (blocks handed out lie below)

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

    bool load();
    void parse_header(int copy);
    void check_headers();
    void walk_list(const char* name, ss_uint4_t first, int type, unsigned entsize);
    void walk_structures();
    void census();
};

bool checker::load()
{
    for (const std::string& f : opt.files) {
        std::FILE* fp = std::fopen(f.c_str(), "rb");
        if (fp == nullptr) {
            error("file %s: cannot be opened", f.c_str());
            return false;
        }
        ss_byte_t buf[65536];
        std::size_t n;
        std::vector<ss_byte_t> part;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
            part.insert(part.end(), buf, buf + n);
        }
        std::fclose(fp);
        img.bytes.insert(img.bytes.end(), part.begin(), part.end());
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
        error("file: size %zu is not a whole number of %u-byte blocks", img.bytes.size(), img.bs);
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
    ss_uint4_t ctime = ss_le_load4(b + 276);
    ss_uint4_t stamp = ss_le_load4(b + 280);
    if (stamp != 0 && stamp != su_crc32_word(ctime)) {
        error("block %d (header copy %d): stamp 0x%lx is not the CRC of the creation time", copy,
              copy, static_cast<unsigned long>(stamp));
    }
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
    parse_header(0);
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
    if (opt.clean) {
        if (!h0.valid || !h1.valid || h0.wcount != h1.wcount) {
            error("blocks 0 and 1: the copies differ in validity or write counter (%lu, %lu)",
                  static_cast<unsigned long>(h0.wcount), static_cast<unsigned long>(h1.wcount));
        } else if (std::memcmp(img.block(0), img.block(1), img.bs) != 0) {
            for (unsigned i = 0; i < img.bs; i++) {
                if (img.block(0)[i] != img.block(1)[i]) {
                    error("blocks 0 and 1: header copies differ at byte %u", i);
                    break;
                }
            }
        }
        if (use->state != 1) {
            error("block %d (header): state %d, not closed cleanly", use == &h0 ? 0 : 1, use->state);
        }
    }
    limit = use->rec[7];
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
        claim(a, what);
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
                std::snprintf(what2, sizeof what2, "old version (entry %u of change list block %lu)",
                              i, static_cast<unsigned long>(a));
                claim(ca, what2, a);
            } else if (type == 4) {
                ss_uint4_t ra = ss_le_load4(e + 4);
                std::snprintf(what2, sizeof what2, "checkpoint record %lu",
                              static_cast<unsigned long>(ss_le_load4(e)));
                claim(ra, what2, a);
                if (ra >= 4 && ra < limit && img.block(ra)[0] != 6 && img.block(ra)[0] != 7) {
                    error("block %lu (checkpoint record): type %d", static_cast<unsigned long>(ra),
                          img.block(ra)[0]);
                }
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

// Every structure the header names.  A structure without a walker yet is
// an error (its blocks would otherwise show up as leaks).
void checker::walk_structures()
{
    const ss_uint4_t* r = use->rec;
    walk_list("free list", r[3], 1, 4);
    walk_list("change list", r[4], 2, 8);
    walk_list("checkpoint list", r[5], 4, 8);
    walk_list("transaction list", r[6], 5, 8);
    walk_list("statement list", r[26], 13, 8);
    walk_list("sequence list", r[27], 14, 12);
    walk_list("replication list", r[29], 15, 8);
    const struct {
        int word;
        const char* name;
    } unwalked[] = {{1, "Tamsel tree"}, {2, "storage tree"}, {28, "main-memory index image"}};
    for (const auto& u : unwalked) {
        ss_uint4_t root = r[u.word];
        if (root != NIL && !(u.word == 28 && root == 0)) {
            error("block %lu (%s root): not checked by this checker", static_cast<unsigned long>(root),
                  u.name);
        }
    }
}

void checker::census()
{
    for (unsigned long n = 0; n < img.nblocks; n++) {
        int t = img.block(n)[0];
        res.counts[t <= 16 ? t : 17]++;
    }
    if (opt.clean) {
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
    c.census();
    return static_cast<int>(res->errors.size());
}

}  // namespace tavchk
