// Tests of the database file checker on crafted files: a clean file passes;
// a flipped byte in any header or list block, a duplicated free address and
// a leaked block are each reported with the block they are about; trees
// are walked from the header's roots and damaged nodes (a table of crafted
// ones) are named; a live checkpoint's record, image and change-list
// entries are checked.
#include "tools/tavchk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "services/ssc.h"
#include "services/su0crc32.h"
#include "tav_testutil.h"

namespace tavchk_test {

namespace {

constexpr unsigned BS = 2048;
constexpr ss_uint4_t NIL = 0xffffffffu;

// A database file image built block by block.
struct dbfile {
    std::vector<ss_byte_t> bytes;
    explicit dbfile(unsigned nblocks) : bytes(static_cast<std::size_t>(nblocks) * BS, 0) {}
    ss_byte_t* block(unsigned n) { return bytes.data() + static_cast<std::size_t>(n) * BS; }

    // Both header copies: checkpoint number, counter, state, the list words.
    void headers(ss_uint4_t cpnum, ss_uint4_t nblocks, ss_uint4_t freelist, ss_uint4_t chlist,
                 int state = 1) {
        for (unsigned c = 0; c < 2; c++) {
            ss_byte_t* b = block(c);
            std::fill(b, b + BS, 0);
            b[0] = 8;
            ss_le_store4(b + 1, cpnum);
            ss_le_store4(b + 5, 7);
            b[9] = static_cast<ss_byte_t>(state);
            ss_le_store4(b + 10, BS);
            ss_uint4_t rec[64] = {};
            rec[0] = cpnum;
            for (int w : {1, 2, 3, 4, 5, 6, 26, 27, 28, 29}) {
                rec[w] = NIL;
            }
            rec[3] = freelist;
            rec[4] = chlist;
            rec[7] = nblocks;
            for (int w = 0; w < 64; w++) {
                ss_le_store4(b + 14 + 4 * w, rec[w]);
            }
            ss_le_store2(b + 270, 0x103);
            ss_le_store2(b + 274, 0x102);
            ss_le_store4(b + 276, 1234567);
            ss_le_store4(b + 280, su_crc32_word(1234567));
            std::fill(b + 516, b + BS - 4, 0xff);
            ss_le_store4(b + BS - 4, 7);
        }
    }
    void list(unsigned n, int type, ss_uint4_t cpnum, ss_uint4_t next,
              const std::vector<ss_uint4_t>& words, unsigned entwords) {
        ss_byte_t* b = block(n);
        std::fill(b, b + BS, 0);
        b[0] = static_cast<ss_byte_t>(type);
        ss_le_store4(b + 1, cpnum);
        ss_le_store2(b + 6, static_cast<ss_uint2_t>(words.size() / entwords));
        ss_le_store4(b + 8, next);
        for (std::size_t i = 0; i < words.size(); i++) {
            ss_le_store4(b + 12 + 4 * i, words[i]);
        }
    }
};

class tavchk_test : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tavchk_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        ASSERT_EQ(tav_test::remove_tree(dir_), 0);
    }
    tavchk::result run(const dbfile& f, bool clean = true) {
        std::string name = dir_ + "/t.db";
        std::FILE* fp = std::fopen(name.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        EXPECT_EQ(std::fwrite(f.bytes.data(), 1, f.bytes.size(), fp), f.bytes.size());
        std::fclose(fp);
        tavchk::options opt;
        opt.files.push_back(name);
        opt.clean = clean;
        tavchk::result res;
        tavchk::check(opt, &res);
        return res;
    }
    // A clean file of 12 blocks: free list block 11 (of this period, so
    // itself free) holding 10 down to 6, change list block 4 holding the old
    // version {period 3, block 5}.
    dbfile sample() {
        dbfile f(12);
        f.headers(5, 12, 11, 4);
        f.list(11, 1, 5, NIL, {10, 9, 8, 7, 6}, 1);
        f.list(4, 2, 5, NIL, {3, 5}, 2);
        return f;
    }
    std::string dir_;
};

std::string joined(const tavchk::result& r)
{
    std::string s;
    for (const std::string& e : r.errors) {
        s += e + "\n";
    }
    return s;
}

TEST_F(tavchk_test, clean_file_passes)
{
    tavchk::result r = run(sample());
    EXPECT_TRUE(r.errors.empty()) << joined(r);
    EXPECT_EQ(r.nblocks, 12u);
    EXPECT_EQ(r.counts[1], 1u);
    EXPECT_EQ(r.counts[2], 1u);
    EXPECT_EQ(r.counts[8], 2u);
    // A new file: four blocks, no lists.
    dbfile f(4);
    f.headers(1, 4, NIL, NIL);
    r = run(f);
    EXPECT_TRUE(r.errors.empty()) << joined(r);
}

TEST_F(tavchk_test, leaked_block_is_named)
{
    dbfile f = sample();
    f.list(11, 1, 5, NIL, {10, 9, 7, 6}, 1);
    tavchk::result r = run(f);
    ASSERT_EQ(r.errors.size(), 1u) << joined(r);
    EXPECT_NE(r.errors[0].find("block 8: leaked"), std::string::npos) << r.errors[0];
    // Not required of a file that was not closed cleanly.
    EXPECT_TRUE(run(f, false).errors.empty());
}

TEST_F(tavchk_test, duplicated_free_address_is_named)
{
    // A second, older free list block that lists 7 again.
    dbfile g = sample();
    g.bytes.resize(13 * BS, 0);
    g.headers(5, 13, 11, 4);
    g.list(11, 1, 5, 12, {10, 9, 8, 7, 6}, 1);
    g.list(12, 1, 4, NIL, {7}, 1);
    tavchk::result r = run(g);
    EXPECT_NE(joined(r).find("block 7: claimed twice"), std::string::npos) << joined(r);
    // Within one block the order check names the list block too.
    dbfile h = sample();
    h.list(11, 1, 5, NIL, {10, 9, 9, 7, 6}, 1);
    r = run(h);
    EXPECT_NE(joined(r).find("block 9: claimed twice"), std::string::npos) << joined(r);
    EXPECT_NE(joined(r).find("block 11 (free list): entry 2 (9) not below"), std::string::npos)
        << joined(r);
}

TEST_F(tavchk_test, flipped_byte_names_its_block)
{
    struct flip {
        unsigned block;
        unsigned offset;
    };
    // (Block 0's block size is the one the checker reads the file by, when
    // it is not given one.)
    const flip flips[] = {
        {0, 9},      {0, 12},         {0, 14 + 4 * 3}, {0, 14 + 4 * 40}, {0, 300}, {0, 1000}, {1, 270},
        {1, 700},    {11, 0},         {11, 2},          {11, 5},  {11, 7},   {11, 9},
        {11, 12},    {11, 15},        {11, 500},        {11, BS - 1}, {4, 0}, {4, 7},
        {4, 16},     {4, 19},         {4, 1000},
    };
    for (const flip& fl : flips) {
        dbfile f = sample();
        f.block(fl.block)[fl.offset] ^= 0x40;
        tavchk::result r = run(f);
        std::string all = joined(r);
        SCOPED_TRACE(std::to_string(fl.block) + ":" + std::to_string(fl.offset) + "\n" + all);
        ASSERT_FALSE(r.errors.empty());
        std::string want = "block " + std::to_string(fl.block);
        bool named = all.find(want + " ") != std::string::npos ||
                     all.find(want + ":") != std::string::npos ||
                     (fl.block < 2 && all.find("blocks 0 and 1") != std::string::npos);
        EXPECT_TRUE(named);
    }
    // A flipped byte that makes one header copy fail the open's test (type,
    // checkpoint number, block size, the two write counters) is what an
    // interrupted write leaves: the open takes the other copy and
    // recovers, which writes both again.
    const flip mended[] = {{0, 0}, {0, 1}, {0, 5}, {0, BS - 1}, {1, 0}, {1, 5}, {1, BS - 4}};
    for (const flip& fl : mended) {
        dbfile f = sample();
        f.block(fl.block)[fl.offset] ^= 0x40;
        tavchk::result r = run(f);
        SCOPED_TRACE(std::to_string(fl.block) + ":" + std::to_string(fl.offset));
        EXPECT_TRUE(r.errors.empty()) << joined(r);
        EXPECT_TRUE(r.needs_recovery);
    }
    // Both copies so: no header the open could take.
    dbfile f = sample();
    f.block(0)[0] ^= 0x40;
    f.block(1)[BS - 1] ^= 0x40;
    EXPECT_NE(joined(run(f)).find("blocks 0 and 1: no valid header copy"), std::string::npos);
}

TEST_F(tavchk_test, damaged_files)
{
    dbfile f = sample();
    f.headers(5, 40, 11, 4);  // recorded size beyond the file
    EXPECT_NE(joined(run(f)).find("file size 40 blocks, file holds 12"), std::string::npos);
    dbfile g = sample();
    g.list(11, 1, 5, 11, {10, 9, 8, 7, 6}, 1);  // a chain that loops on itself
    EXPECT_NE(joined(run(g)).find("next is the block itself"), std::string::npos);
    dbfile h = sample();
    h.list(11, 1, 9, NIL, {10, 9, 8, 7, 6}, 1);  // a later period
    EXPECT_NE(joined(run(h)).find("block 11 (free list): written in period 9"), std::string::npos);
    dbfile s = sample();
    s.headers(5, 12, 11, 4, 2);  // open, not closed cleanly: it needs recovery, no damage
    for (bool clean : {true, false}) {
        tavchk::result r = run(s, clean);
        EXPECT_TRUE(r.errors.empty()) << clean << "\n" << joined(r);
        EXPECT_TRUE(r.needs_recovery) << clean;
    }
    EXPECT_FALSE(run(sample()).needs_recovery);
    // A piece of a block past the last whole one (a torn write that
    // extended the file) is read by no one; a file cut inside a block it
    // records is short.
    dbfile u = sample();
    u.bytes.resize(u.bytes.size() + BS / 2, 0x5a);
    EXPECT_TRUE(run(u).errors.empty()) << joined(run(u));
    dbfile v = sample();
    v.bytes.erase(v.bytes.end() - BS / 2, v.bytes.end());
    EXPECT_NE(joined(run(v)).find("file size 12 blocks, file holds 11"), std::string::npos) << joined(run(v));
    dbfile t = sample();
    ss_le_store4(t.block(0) + 14 + 4 * 1, 7);  // a tree root that is a free block
    ss_le_store4(t.block(1) + 14 + 4 * 1, 7);
    EXPECT_NE(joined(run(t)).find("block 7: claimed twice"), std::string::npos) << joined(run(t));
}

// ---- B-trees ------------------------------------------------------------------------

// A key value stored with the given prefix length: info byte, words, and
// the v-tuple (or remainder) of the fields.
std::vector<ss_byte_t> treekey(ss_byte_t info, std::vector<ss_uint4_t> words,
                               std::vector<std::string> fields, unsigned prefix = 0)
{
    std::vector<ss_byte_t> data;
    for (const std::string& f : fields) {
        data.push_back(static_cast<ss_byte_t>(f.size()));
        data.insert(data.end(), f.begin(), f.end());
    }
    std::vector<ss_byte_t> k{info, static_cast<ss_byte_t>(prefix & 0xff), static_cast<ss_byte_t>(prefix >> 8)};
    for (ss_uint4_t w : words) {
        ss_byte_t b[4];
        ss_le_store4(b, w);
        k.insert(k.end(), b, b + 4);
    }
    k.push_back(static_cast<ss_byte_t>(data.size()));
    k.insert(k.end(), data.begin(), data.end());
    return k;
}

void treenode(dbfile* f, unsigned n, int level, const std::vector<std::vector<ss_byte_t>>& keys)
{
    ss_byte_t* b = f->block(n);
    std::fill(b, b + BS, 0);
    b[0] = 11;
    ss_le_store4(b + 1, 5);
    unsigned off = 12;
    for (const std::vector<ss_byte_t>& k : keys) {
        std::copy(k.begin(), k.end(), b + off);
        off += static_cast<unsigned>(k.size());
    }
    ss_le_store2(b + 5, static_cast<ss_uint2_t>(off - 12));
    ss_le_store2(b + 7, static_cast<ss_uint2_t>(keys.size()));
    b[10] = static_cast<ss_byte_t>(level);
}

const std::string SENT(1, '\0');

// The sample file with a storage tree of root 12 over leaves 13 and 14
// (separator "m"; leaf 14 holds compressed key values) and a Tamsel tree
// that is one sentinel leaf, 15.
struct treefile {
    dbfile f{16};
    treefile() {
        f.headers(5, 16, 11, 4);
        f.list(11, 1, 5, NIL, {10, 9, 8, 7, 6}, 1);
        f.list(4, 2, 5, NIL, {3, 5}, 2);
        for (unsigned c = 0; c < 2; c++) {
            ss_le_store4(f.block(c) + 14 + 4 * 1, 15);
            ss_le_store4(f.block(c) + 14 + 4 * 2, 12);
        }
        root({treekey(0x01, {13}, {SENT}), treekey(0x01, {14}, {"m"})});
        left({treekey(0x16, {0, 0}, {SENT}), treekey(0x04, {}, {"a"}), treekey(0x05, {7}, {"b"})});
        right({treekey(0x04, {}, {"mango"}), treekey(0x04, {}, {"s"}, 3),
               treekey(0x06, {0, 9}, {"x"}, 5)});
        treenode(&f, 15, 0, {treekey(0x16, {0, 0}, {SENT})});
    }
    void root(const std::vector<std::vector<ss_byte_t>>& k) { treenode(&f, 12, 1, k); }
    void left(const std::vector<std::vector<ss_byte_t>>& k) { treenode(&f, 13, 0, k); }
    void right(const std::vector<std::vector<ss_byte_t>>& k, int level = 0) { treenode(&f, 14, level, k); }
};

TEST_F(tavchk_test, trees_are_walked_from_the_roots)
{
    treefile t;
    tavchk::result r = run(t.f);
    EXPECT_TRUE(r.errors.empty()) << joined(r);
    EXPECT_EQ(r.counts[11], 4u);
    std::string notes;
    for (const std::string& n : r.notes) notes += n + "\n";
    EXPECT_NE(notes.find("storage tree: 3 nodes"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Tamsel tree: 1 nodes"), std::string::npos) << notes;
}

TEST_F(tavchk_test, damaged_trees_name_the_node)
{
    auto sent = [] { return treekey(0x16, {0, 0}, {SENT}); };
    struct row {
        const char* what;
        std::function<void(treefile&)> damage;
        const char* expect;
    } rows[] = {
        {"keys out of order", [&](treefile& t) { t.left({sent(), treekey(0x04, {}, {"b"}), treekey(0x04, {}, {"a"})}); },
         "block 13 (storage tree node): key 2 not above the one before"},
        {"equal keys", [&](treefile& t) { t.left({sent(), treekey(0x04, {}, {"a"}), treekey(0x04, {}, {""}, 1)}); },
         "block 13 (storage tree node): key 2 not above"},
        {"a key below its separator", [](treefile& t) { t.right({treekey(0x04, {}, {"l"})}); },
         "block 14 (storage tree node): key 0 below its separator"},
        {"a key at the next separator", [&](treefile& t) { t.left({sent(), treekey(0x04, {}, {"m"})}); },
         "block 13 (storage tree node): key 1 not below the next separator"},
        {"a leaf one level too high", [](treefile& t) { t.right({treekey(0x01, {13}, {"mango"})}, 1); },
         "block 14 (storage tree node): level 1, its parent wants 0"},
        {"a leaf key in an internal node", [](treefile& t) { t.root({treekey(0x01, {13}, {SENT}), treekey(0x04, {}, {"m"})}); },
         "block 12 (storage tree node): key 1: info byte 0x04 at level 1"},
        {"no sentinel", [](treefile& t) { t.left({treekey(0x04, {}, {"a"})}); },
         "block 13 (storage tree node): the leftmost leaf does not begin with the sentinel"},
        {"a child that is free", [](treefile& t) { t.root({treekey(0x01, {13}, {SENT}), treekey(0x01, {6}, {"m"})}); },
         "block 6: claimed twice"},
        {"a child that is the root", [](treefile& t) { t.root({treekey(0x01, {13}, {SENT}), treekey(0x01, {12}, {"m"})}); },
         "block 12: claimed twice"},
        {"a child outside the file", [](treefile& t) { t.root({treekey(0x01, {13}, {SENT}), treekey(0x01, {99}, {"m"})}); },
         "block 12 (storage tree node): key 1: child address 99 outside"},
        {"a prefix longer than the key before", [](treefile& t) { t.right({treekey(0x04, {}, {"mango"}), treekey(0x04, {}, {"s"}, 9)}); },
         "block 14 (storage tree node): key 1: prefix length longer"},
        {"a prefix shorter than the one shared", [](treefile& t) { t.right({treekey(0x04, {}, {"mango"}), treekey(0x04, {}, {"apple"}, 1)}); },
         "block 14 (storage tree node): key 1: prefix length not the one it shares"},
        {"a prefix in the first key", [](treefile& t) { t.right({treekey(0x04, {}, {"mango"}, 1)}); },
         "block 14 (storage tree node): key 0: first key value with a prefix length"},
        {"length past the block", [](treefile& t) { ss_le_store2(t.f.block(14) + 5, BS); },
         "block 14 (storage tree node): key data length 2048 past the block"},
        {"count too large", [](treefile& t) { ss_le_store2(t.f.block(14) + 7, 9); },
         "block 14 (storage tree node): key 3: key header past the key data"},
        {"count too small", [](treefile& t) { ss_le_store2(t.f.block(14) + 7, 2); },
         "block 14 (storage tree node): 2 key values fill"},
        {"a field past its v-tuple", [](treefile& t) { t.f.block(14)[12 + 4] = 9; },
         "block 14 (storage tree node): key 0: field past its v-tuple"},
        {"a foreign block type", [](treefile& t) { t.f.block(15)[0] = 10; },
         "block 15 (Tamsel tree node): type 10, not 11"},
        {"an empty node", [](treefile& t) { treenode(&t.f, 15, 0, {}); },
         "block 15 (Tamsel tree node): no key values"},
    };
    for (const row& r : rows) {
        treefile t;
        r.damage(t);
        std::string all = joined(run(t.f));
        EXPECT_NE(all.find(r.expect), std::string::npos) << r.what << "\n" << all;
    }
}

// A leaf key value stored raw: info byte, prefix length, and the v-tuple (or
// remainder) of already encoded fields.
std::vector<ss_byte_t> rawkey(ss_byte_t info, unsigned prefix, const std::vector<ss_byte_t>& fields)
{
    std::vector<ss_byte_t> k(4 + fields.size());
    k[0] = info;
    k[1] = static_cast<ss_byte_t>(prefix & 0xff);
    k[2] = static_cast<ss_byte_t>(prefix >> 8);
    k[3] = static_cast<ss_byte_t>(fields.size());
    std::copy(fields.begin(), fields.end(), k.begin() + 4);
    return k;
}

// An encoded field: the blob form (header 255) or the shortest header.
std::vector<ss_byte_t> rawfield(const std::string& data, bool blob)
{
    std::size_t hl = blob ? 5 : 1;
    std::vector<ss_byte_t> f(hl + data.size());
    if (blob) {
        f[0] = 255;
        ss_le_store4(f.data() + 1, static_cast<ss_uint4_t>(data.size()));
    } else {
        f[0] = static_cast<ss_byte_t>(data.size());
    }
    for (std::size_t i = 0; i < data.size(); i++) f[hl + i] = static_cast<ss_byte_t>(data[i]);
    return f;
}

TEST_F(tavchk_test, blob_values_of_a_key_keep_the_blob_form_through_compression)
{
    // Two key values of a key on a long character column, {"n", a blob
    // value, "1", the blob-attribute list {3 fields, field 1}}, the second
    // stored against the first with a prefix that reaches into the blob
    // value: its remainder's first field must keep the blob form.
    const std::string ref(13, '\x02');
    auto cat = [](const std::vector<std::vector<ss_byte_t>>& parts) {
        std::vector<ss_byte_t> out;
        for (const auto& p : parts) {
            for (ss_byte_t c : p) out.push_back(c);
        }
        return out;
    };
    std::vector<ss_byte_t> tail = cat({rawfield("1", false), rawfield(std::string("\x03\x00\x01\x00", 4), false)});
    std::vector<ss_byte_t> first =
        rawkey(0x44, 0, cat({rawfield("n", false), rawfield("qqqqqqqqqq" + ref, true), tail}));
    for (bool kept : {true, false}) {
        std::vector<ss_byte_t> second = rawkey(0x44, 2 + 9, cat({rawfield("z" + ref, kept), tail}));
        treefile t;
        t.right({treekey(0x04, {}, {"mango"}), first, second});
        std::string all = joined(run(t.f));
        if (kept) {
            EXPECT_EQ(all, "");
        } else {
            EXPECT_NE(all.find("block 14 (storage tree leaf): blob-attribute list names field 1, not in the blob form"),
                      std::string::npos)
                << all;
        }
    }
    // The same value again (a version of one v-tuple: the remainder one
    // empty field) takes the blob form of the whole field before it.
    std::vector<ss_byte_t> again = rawkey(0x46, 2 + 23 + 1 + 1 + 1 + 4, {0});
    // Two words: commit number 0, transaction 1.
    again = cat({{again[0], again[1], again[2]}, {0, 0, 0, 0, 1, 0, 0, 0}, {again[3], again[4]}});
    treefile t;
    t.right({treekey(0x04, {}, {"mango"}), first, again});
    EXPECT_EQ(joined(run(t.f)), "");
}

// ---- checkpoint records and their images ------------------------------------------

// A clean file at period 6 whose live checkpoint 5 has ended: its record
// (block 12) is on the header's change list as well as in the checkpoint
// list.  The image of 5 is the tree leaf 8, its free list 9, change list 7
// and checkpoint list 6; the header's change list keeps those of them the
// header no longer uses.
dbfile cpfile()
{
    dbfile f(16);
    f.headers(6, 16, 11, 4);
    for (unsigned c = 0; c < 2; c++) {
        ss_le_store4(f.block(c) + 14 + 4 * 1, 8);  // Tamsel root
        ss_le_store4(f.block(c) + 14 + 4 * 5, 5);  // checkpoint list
    }
    f.list(4, 2, 6, NIL, {5, 12, 5, 6, 5, 7, 5, 9}, 2);
    f.list(5, 4, 6, NIL, {5, 12}, 2);
    f.list(11, 1, 6, NIL, {15, 14, 13, 10}, 1);
    f.list(6, 4, 5, NIL, {5, 12}, 2);
    f.list(7, 2, 5, NIL, {}, 2);
    f.list(9, 1, 5, NIL, {15, 14, 13, 11, 10, 5, 4}, 1);
    treenode(&f, 8, 0, {treekey(0x16, {0, 0}, {SENT})});
    ss_byte_t* r = f.block(12);
    r[0] = 6;
    ss_le_store4(r + 1, 5);
    ss_le_store4(r + 5, 1234);
    ss_le_store4(r + 9, NIL);
    ss_uint4_t rec[30] = {5, 8, NIL, 9, 7, 6, NIL, 16};
    for (int w : {26, 27, 28, 29}) {
        rec[w] = NIL;
    }
    for (int w = 0; w < 30; w++) {
        ss_le_store4(r + 13 + 4 * w, rec[w]);
    }
    return f;
}

TEST_F(tavchk_test, checkpoint_image_is_walked)
{
    tavchk::result r = run(cpfile());
    ASSERT_TRUE(r.errors.empty()) << joined(r);
    EXPECT_EQ(r.image_blocks[5], (std::vector<unsigned long>{6, 7, 8, 9, 12}));

    struct damage {
        const char* what;
        void (*apply)(dbfile& f);
        const char* want;
    };
    const damage cases[] = {
        {"record type", [](dbfile& f) { f.block(12)[0] = 11; }, "block 12 (checkpoint record 5): type 11"},
        {"record number", [](dbfile& f) { ss_le_store4(f.block(12) + 1, 4); },
         "block 12 (checkpoint record 5): holds checkpoint 4"},
        {"record tail", [](dbfile& f) { f.block(12)[400] = 1; },
         "block 12 (checkpoint record 5): byte 400 is 0x01"},
        {"image leak", [](dbfile& f) { f.list(9, 1, 5, NIL, {15, 14, 11, 10, 5, 4}, 1); },
         "image of checkpoint 5: block 13: leaked"},
        {"image overwritten", [](dbfile& f) { f.block(7)[0] = 11; },
         "image of checkpoint 5: block 7 (change list): type 11, not 2"},
        {"tree node overwritten", [](dbfile& f) { f.block(8)[0] = 0; },
         "image of checkpoint 5: block 8 (Tamsel tree node): type 0, not 11"},
        {"record not in its own list", [](dbfile& f) { f.list(6, 4, 5, NIL, {4, 12}, 2); },
         "image of checkpoint 5: block 12 (checkpoint record 5): its own checkpoint list does not hold it"},
        {"version needed by nobody", [](dbfile& f) { f.list(4, 2, 6, NIL, {5, 12, 5, 6, 5, 7, 6, 9}, 2); },
         "block 4 (header's change list): entry 3 {6, 9} is needed by no live checkpoint"},
        {"record on the change list under another number",
         [](dbfile& f) { f.list(4, 2, 6, NIL, {4, 12, 5, 6, 5, 7, 5, 9}, 2); },
         "block 12: claimed twice, by old version (entry 0 of change list block 4) and by checkpoint record 5"},
    };
    for (const damage& d : cases) {
        dbfile f = cpfile();
        d.apply(f);
        std::string all = joined(run(f));
        EXPECT_NE(all.find(d.want), std::string::npos) << d.what << "\n" << all;
    }
}

}  // namespace

namespace {

// The bytes of a tree node behind its used length (header and key data)
// are whatever an earlier version of the block left there: junk in them,
// in the internal root and in every leaf, is no damage.
TEST_F(tavchk_test, bytes_behind_a_nodes_used_length_are_no_damage)
{
    treefile t;
    for (unsigned b : {12u, 13u, 14u, 15u}) {
        ss_byte_t* p = t.f.block(b);
        std::size_t used = 12u + ss_le_load2(p + 5);
        ASSERT_LT(used, static_cast<std::size_t>(BS)) << b;
        for (std::size_t i = used; i < BS; i++) p[i] = static_cast<ss_byte_t>(0xa5 ^ i);
    }
    EXPECT_EQ(t.f.block(12)[10], 1);
    tavchk::result r = run(t.f);
    EXPECT_TRUE(r.errors.empty()) << joined(r);
}

}  // namespace

}  // namespace tavchk_test
