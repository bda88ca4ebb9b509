// Tests of va and v-tuple compares, the node-search compare state, and key
// prefix compression with expansion and separator keys, on the examples and
// on random sorted key sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace uti0vcmp_test {

using namespace vatest;

namespace {

int vacmp(const std::string& a, const std::string& b) {
    ss_byte_t x[300], y[300];
    va_setdata(va_of(x), a.data(), static_cast<va_index_t>(a.size()));
    va_setdata(va_of(y), b.data(), static_cast<va_index_t>(b.size()));
    return va_compare(va_of(x), va_of(y));
}

struct compressed {
    ss_uint4_t n;
    tuple rem;
};

compressed compress(const tuple& prev, const tuple& key) {
    compressed c;
    c.n = dynvtpl_compress(&c.rem.t, prev.get(), key.get());
    return c;
}

tuple expand(const tuple& prev, const tuple& rem, ss_uint4_t n) {
    tuple k;
    dynvtpl_expandkey(&k.t, prev.get(), rem.get(), n);
    return k;
}

tuple separator(const tuple& prev, const tuple& rem, ss_uint4_t n) {
    tuple k;
    dynvtpl_separatorkey(&k.t, prev.get(), rem.get(), n);
    return k;
}

}  // namespace

TEST(uti0vcmp, VaCompare) {
    EXPECT_LT(vacmp("ab", "abc"), 0);
    EXPECT_GT(vacmp("b", "abc"), 0);
    EXPECT_EQ(vacmp("", ""), 0);
    EXPECT_LT(vacmp("", "a"), 0);
    EXPECT_GT(vacmp("\xff", "\x01\x02"), 0);  // unsigned bytes
    EXPECT_LT(vacmp(std::string(253, 'a'), std::string(254, 'a')), 0);  // across header forms
    EXPECT_EQ(vacmp(std::string(260, 'a'), std::string(260, 'a')), 0);
}

TEST(uti0vcmp, TupleCompare) {
    struct {
        fields_t a, b;
        int s;
    } cases[] = {
        {{"a"}, {"a", ""}, -1},  // more fields is greater even when empty
        {{"a", ""}, {"a"}, 1},
        {{"ab", "c"}, {"ab", "c"}, 0},
        {{"ab"}, {"abc"}, -1},
        {{"ab", "z"}, {"abc"}, -1},
        {{"b"}, {"a", "z"}, 1},
        {{}, {""}, -1},
        {{}, {}, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sign(vtpl_compare(tuple(c.a).get(), tuple(c.b).get())), c.s)
            << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
    }
}

TEST(uti0vcmp, CompareWithDirections) {
    struct {
        fields_t a, b;
        std::vector<vtpl_dir_t> dir;
        int s;
    } cases[] = {
        {{""}, {"x"}, {1, 0}, -1},
        {{""}, {"x"}, {1, 1}, -1},  // descending, empty still first
        {{""}, {"x"}, {1, 2}, 1},   // descending, empty last
        {{"a"}, {"b"}, {1, 1}, 1},
        {{"a"}, {"b"}, {1, 2}, 1},
        {{"k", "a"}, {"k", "b"}, {2, 0, 2}, 1},
        {{"k", "a"}, {"k", "b"}, {1, 0}, 0},  // fields after the n-th are not looked at
        {{"k"}, {"k", "b"}, {2, 0, 0}, -1},   // a missing field reads as empty
        {{"k"}, {"k", "b"}, {2, 0, 2}, 1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sign(vtpl_compare_dir(tuple(c.a).get(), tuple(c.b).get(), c.dir.data())), c.s)
            << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
    }
}

TEST(uti0vcmp, CompressExamples) {
    struct {
        fields_t prev, key;
        ss_uint4_t n;
        fields_t rem;
    } cases[] = {
        {{"ab", "cd"}, {"ab", "ce"}, 4, {"e"}},
        {{"ab"}, {"ab", "x"}, 3, {"x"}},
        {{"ab", "cd"}, {"ab", "cd"}, 5, {""}},
        {{"abc"}, {"abd", "zz"}, 2, {"d", "zz"}},
        {{"ab"}, {"abc"}, 2, {"c"}},
        {{"ab", ""}, {"ab", "", "x"}, 4, {"x"}},
        {{}, {"k", "v"}, 0, {"k", "v"}},
        {{"x"}, {"y"}, 0, {"y"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        tuple p(c.prev), k(c.key);
        compressed r = compress(p, k);
        EXPECT_EQ(r.n, c.n);
        EXPECT_EQ(tuple_fields(r.rem.get()), c.rem);
        EXPECT_TRUE(vtpl_equal(expand(p, r.rem, r.n).get(), k.get()));
        // the caller-buffer form writes the same
        bytes_t buf(vtpl_grosslen(k.get()) + 5);
        EXPECT_EQ(vtpl_compress(vtpl_of(buf.data()), p.get(), k.get()), c.n);
        EXPECT_TRUE(vtpl_equal(vtpl_of(buf.data()), r.rem.get()));
    }
}

TEST(uti0vcmp, SeparatorExamples) {
    struct {
        fields_t prev, next, sep;
    } cases[] = {
        {{"ab", "cd"}, {"ab", "ce"}, {"ab", "ce"}},
        {{"abc"}, {"abd", "zz"}, {"abd"}},
        {{"ab"}, {"ab", "x"}, {"ab", ""}},
        {{"ab"}, {"abc"}, {"abc"}},
        {{"ab", "x"}, {"abc"}, {"abc"}},
        {{"ab", "cd"}, {"ab", "x"}, {"ab", "x"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.next));
        tuple p(c.prev), nx(c.next);
        compressed r = compress(p, nx);
        tuple s = separator(p, r.rem, r.n);
        EXPECT_EQ(tuple_fields(s.get()), c.sep);
        EXPECT_GT(vtpl_compare(s.get(), p.get()), 0);
        EXPECT_LE(vtpl_compare(s.get(), nx.get()), 0);
    }
}

// ---- blob marks ------------------------------------------------------------------

namespace {

// A tuple whose fields named in blob have the blob form (header 255).
tuple marked(const fields_t& fs, const std::vector<int>& blob) {
    tuple t{fields_t{}};
    for (std::size_t i = 0; i < fs.size(); i++) {
        dynva_t va = nullptr;
        const std::string& f = fs[i];
        if (std::find(blob.begin(), blob.end(), static_cast<int>(i)) != blob.end()) {
            dynva_setblobdata(&va, f.data(), static_cast<va_index_t>(f.size()), nullptr, 0);
        } else {
            dynva_setdata(&va, f.data(), static_cast<va_index_t>(f.size()));
        }
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
    }
    return t;
}

// The indexes of a tuple's blob-form fields.
std::vector<int> blobmarks(const vtpl_t* t) {
    std::vector<int> out;
    int i = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f), i++) {
        if (va_isblob(f)) out.push_back(i);
    }
    return out;
}

// A blob value's data: an inline prefix and a 13-byte reference.
std::string blobval(const std::string& inl, char id) { return inl + std::string(12, '\x07') + id; }

}  // namespace

TEST(uti0vcmp, BlobMarkSurvivesCompressionAndExpansion) {
    const std::string a = blobval(std::string(40, 'a'), '1');
    const std::string a2 = blobval(std::string(40, 'a'), '2');
    const std::string lng = blobval(std::string(300, 'q'), '1');
    const std::string lng2 = blobval(std::string(300, 'q'), '2');
    struct {
        const char* what;
        fields_t prev;
        std::vector<int> pblob;
        fields_t key;
        std::vector<int> kblob;
        bool remblob;  // the remainder's first field has the blob form
    } cases[] = {
        {"prefix into the blob field", {"k", a}, {1}, {"k", a2}, {1}, true},
        {"prefix at the blob field's first byte", {"k", "A"}, {}, {"k", a}, {1}, true},
        {"long blob field, short rest", {"k", lng}, {1}, {"k", lng2}, {1}, true},
        {"blob field behind the predecessor's last one", {"k", "a"}, {}, {"k", "a", a}, {2}, true},
        {"blob field as the first one", {}, {}, {a}, {0}, true},
        {"equal keys ending in a blob field", {"k", a}, {1}, {"k", a}, {1}, false},
        {"equal blob field, later fields differ", {"k", a, "1"}, {1}, {"k", a, "2"}, {1}, false},
        {"plain key after a blob value", {"k", a}, {1}, {"k", "aaab"}, {}, false},
        {"blob value after a plain key", {"k", "aaa"}, {}, {"k", a}, {1}, true},
        {"blob fields before the stop", {"k", a, "x"}, {1}, {"k", a, "y", a2}, {1, 3}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        tuple p = marked(c.prev, c.pblob), k = marked(c.key, c.kblob);
        compressed r = compress(p, k);
        ASSERT_GT(vtpl_netlen(r.rem.get()), 0u);
        EXPECT_EQ(va_isblob(vtpl_getva_at(r.rem.get(), 0)), c.remblob);
        tuple e = expand(p, r.rem, r.n);
        EXPECT_TRUE(vtpl_equal(e.get(), k.get()));
        EXPECT_EQ(blobmarks(e.get()), c.kblob);
        EXPECT_EQ(vtpl_expandlen(p.get(), r.rem.get(), r.n), vtpl_grosslen(k.get()));
        bytes_t buf(vtpl_grosslen(k.get()) + 5);
        EXPECT_EQ(vtpl_compress(vtpl_of(buf.data()), p.get(), k.get()), r.n);
        EXPECT_TRUE(vtpl_equal(vtpl_of(buf.data()), r.rem.get()));
        // A node search positioned behind p compresses the key the same.
        if (vtpl_netlen(p.get()) > 0) {
            vtpl_cmpstate_t cs;
            vtpl_cmpstate_init(&cs, k.get(), nullptr);
            vtpl_cmpstate_setcallback(&cs, [](void*, void*) { return 1; });
            ASSERT_GT(vtpl_cmpstate_comparekey(&cs, 0, p.get(), nullptr), 0);
            tuple sr;
            EXPECT_EQ(dynvtpl_compress_cmpstate(&sr.t, &cs), r.n);
            EXPECT_TRUE(vtpl_equal(sr.get(), r.rem.get()));
            EXPECT_EQ(vtpl_cmpstate_remlen(&cs), vtpl_grosslen(sr.get()));
        }
        // A separator's last field is cut from the key: never a blob value
        // (whole fields before it are the predecessor's, as they stand).
        if (vtpl_compare(p.get(), k.get()) < 0) {
            tuple sep = separator(p, r.rem, r.n);
            EXPECT_FALSE(va_isblob(vtpl_getva_at(sep.get(), vtpl_vacount(sep.get()) - 1)));
        }
    }
}

TEST(uti0vcmp, PlainRemaindersReadAsBefore) {
    // Keys without blob values compress to the bytes they always had, also
    // next to a blob value; a plain remainder's field stays plain.
    const std::string a = blobval(std::string(40, 'a'), '1');
    tuple p = marked({"k", a}, {1});
    tuple k({"k", "aaab"});
    compressed r = compress(p, k);
    EXPECT_EQ(r.n, 5u);
    EXPECT_EQ(tuple_image(r.rem.get()), (bytes_t{2, 1, 'b'}));
    tuple e = expand(p, r.rem, r.n);
    EXPECT_TRUE(blobmarks(e.get()).empty());
    // A remainder of 254 bytes and more keeps the 254 form.
    tuple p2({"k", std::string(300, 'z')});
    tuple k2({"k", std::string(10, 'z') + std::string(290, 'y')});
    compressed r2 = compress(p2, k2);
    EXPECT_EQ(vtpl_bytes(r2.rem.get())[5], VA_LONGVALEN);
    EXPECT_TRUE(vtpl_equal(expand(p2, r2.rem, r2.n).get(), k2.get()));
}

TEST(uti0vcmp, PrefixCheck) {
    tuple p({"ab", "cd"});
    EXPECT_TRUE(vtpl_prefix_fits(p.get(), 0));
    EXPECT_TRUE(vtpl_prefix_fits(p.get(), 5));
    EXPECT_TRUE(vtpl_prefix_fits(p.get(), 6));  // all fields and the boundary behind them
    EXPECT_FALSE(vtpl_prefix_fits(p.get(), 7));
    EXPECT_FALSE(vtpl_prefix_fits(tuple(fields_t{}).get(), 1));
}

// A fresh compare state against whole keys whose first difference lies
// behind or inside fields of the long header form, at each byte offset of
// the eight-byte steps: the order and the position the state stops at are
// those of the key's compression against the other one.
TEST(uti0vcmp, FreshStateAcrossLongFields) {
    const std::string l300(300, 'q');
    const std::string l254(254, 'q');
    std::vector<std::pair<fields_t, fields_t>> cases = {
        {{l300, "abc"}, {l300, "abb"}},
        {{"k", l300, "z"}, {"k", l300, "y"}},
        {{l254, "b"}, {l254, "a"}},
        {{"k", l254 + "b"}, {"k", l254 + "a"}},
        {{"k", l300 + "b", "x"}, {"k", l300 + "a", "x"}},
    };
    for (std::size_t at = 0; at < 20; at++) {
        std::string f(20, 'm');
        std::string g = f;
        g[at] = 'a';
        cases.push_back({{"kk", f}, {"kk", g}});
        cases.push_back({{f, "x"}, {g, "x"}});
    }
    for (const auto& [fa, fb] : cases) {
        tuple a(fa);
        tuple b(fb);
        ASSERT_GT(vtpl_compare(a.get(), b.get()), 0);
        vtpl_cmpstate_t cs;
        vtpl_cmpstate_init(&cs, a.get(), nullptr);
        ASSERT_GT(vtpl_cmpstate_compare(&cs, b.get(), nullptr), 0) << testing::PrintToString(fa);
        EXPECT_EQ(vtpl_cmpstate_pos(&cs), compress(b, a).n) << testing::PrintToString(fa);
        vtpl_cmpstate_t cs2;
        vtpl_cmpstate_init(&cs2, b.get(), nullptr);
        ASSERT_LT(vtpl_cmpstate_compare(&cs2, a.get(), nullptr), 0) << testing::PrintToString(fb);
        EXPECT_EQ(vtpl_cmpstate_pos(&cs2), 0u);
    }
}

// ---- random key sets -----------------------------------------------------------

namespace {

// Keys from a tiny alphabet so that prefixes are shared a lot; now and then
// a field longer than 253 bytes.  With blobs, fields after the first whose
// data begin with 'b' or 0xff have the blob form (the mark follows from the
// bytes, as a blob value's reference makes it unique).
tuple random_key(std::mt19937& rng, bool blobs = false) {
    static const char alpha[] = {'\0', '\x01', 'a', 'b', '\xff'};
    int nf = 1 + static_cast<int>(rng() % 4);
    fields_t fs;
    std::vector<int> marks;
    for (int i = 0; i < nf; i++) {
        std::size_t len = rng() % 5;
        if (rng() % 40 == 0) len = 250 + rng() % 10;
        std::string f;
        for (std::size_t k = 0; k < len; k++) f.push_back(alpha[rng() % (len > 5 ? 2 : 5)]);
        if (blobs && i > 0 && !f.empty() && (f[0] == 'b' || f[0] == '\xff' || f.size() > 5)) {
            marks.push_back(i);
        }
        fs.push_back(f);
    }
    return blobs ? marked(fs, marks) : tuple(fs);
}

std::vector<tuple> random_sorted_set(std::mt19937& rng, int count, bool blobs = false) {
    std::vector<tuple> keys;
    for (int i = 0; i < count; i++) keys.push_back(random_key(rng, blobs));
    std::sort(keys.begin(), keys.end(), [](const tuple& a, const tuple& b) {
        return vtpl_compare(a.get(), b.get()) < 0;
    });
    std::vector<tuple> uniq;
    for (auto& k : keys) {
        if (uniq.empty() || vtpl_compare(uniq.back().get(), k.get()) != 0) uniq.push_back(k);
    }
    return uniq;
}

// A node: every key as (prefix length, remainder) against its predecessor.
struct node {
    std::vector<ss_uint4_t> n;
    std::vector<tuple> rem;
};

node make_node(const std::vector<tuple>& keys) {
    node nd;
    tuple empty{fields_t{}};
    for (std::size_t i = 0; i < keys.size(); i++) {
        compressed c = compress(i == 0 ? empty : keys[i - 1], keys[i]);
        nd.n.push_back(c.n);
        nd.rem.push_back(c.rem);
    }
    return nd;
}

}  // namespace

TEST(uti0vcmp_random, CompressThenExpandGivesBackEveryKey) {
    std::mt19937 rng(21);
    for (int round = 0; round < 300; round++) {
        std::vector<tuple> keys = random_sorted_set(rng, 2 + static_cast<int>(rng() % 40), round % 2 == 1);
        node nd = make_node(keys);
        tuple prev{fields_t{}};
        for (std::size_t i = 0; i < keys.size(); i++) {
            ASSERT_TRUE(vtpl_prefix_fits(prev.get(), nd.n[i]));
            tuple k = expand(prev, nd.rem[i], nd.n[i]);
            ASSERT_TRUE(vtpl_equal(k.get(), keys[i].get())) << round << " " << i;
            ASSERT_EQ(vtpl_expandlen(prev.get(), nd.rem[i].get(), nd.n[i]), vtpl_grosslen(k.get()));
            prev = k;
        }
    }
}

TEST(uti0vcmp_random, SeparatorLiesBetweenNeighbours) {
    std::mt19937 rng(22);
    for (int round = 0; round < 300; round++) {
        std::vector<tuple> keys = random_sorted_set(rng, 2 + static_cast<int>(rng() % 30));
        node nd = make_node(keys);
        for (std::size_t i = 1; i < keys.size(); i++) {
            tuple s = separator(keys[i - 1], nd.rem[i], nd.n[i]);
            ASSERT_GT(vtpl_compare(s.get(), keys[i - 1].get()), 0) << round << " " << i;
            ASSERT_LE(vtpl_compare(s.get(), keys[i].get()), 0) << round << " " << i;
            ASSERT_LE(vtpl_grosslen(s.get()), vtpl_grosslen(keys[i].get()) + 4);
        }
    }
}

TEST(uti0vcmp_random, ExpandBetweenRemaindersAfterDelete) {
    // Deleting key b between a and c: c's remainder against b, re-expanded
    // against b's remainder by the difference of the prefix lengths, is c's
    // remainder against a.
    std::mt19937 rng(23);
    for (int round = 0; round < 300; round++) {
        std::vector<tuple> keys = random_sorted_set(rng, 3 + static_cast<int>(rng() % 20), round % 2 == 1);
        node nd = make_node(keys);
        for (std::size_t i = 1; i + 1 < keys.size(); i++) {
            ss_uint4_t nb = nd.n[i], nc = nd.n[i + 1];
            compressed direct = compress(keys[i - 1], keys[i + 1]);
            if (nc > nb) {
                tuple r = expand(nd.rem[i], nd.rem[i + 1], nc - nb);
                ASSERT_EQ(direct.n, nb);
                ASSERT_TRUE(vtpl_equal(r.get(), direct.rem.get())) << round << " " << i;
            } else {
                ASSERT_EQ(direct.n, nc);
                ASSERT_TRUE(vtpl_equal(nd.rem[i + 1].get(), direct.rem.get()));
            }
        }
    }
}

namespace {

// Positions a search key in a node the way a node search does: the compare
// state for keys whose prefix equals its position, the prefix difference for
// the others.  Returns the index of the first key not below the search key
// and the sign there.
std::size_t state_search(vtpl_cmpstate_t* cs, const node& nd, int* p_sign,
                         bool keyform = false) {
    for (std::size_t i = 0; i < nd.n.size(); i++) {
        int r;
        if (keyform) {
            // The inline step against the out-of-line rule: the same answer
            // and the same state.
            vtpl_cmpstate_t full = *cs;
            r = vtpl_cmpstate_comparekey(cs, nd.n[i], nd.rem[i].get(), nullptr);
            int f = vtpl_cmpstate_comparekey_full(&full, nd.n[i], nd.rem[i].get(), nullptr);
            EXPECT_EQ(sign(r), sign(f)) << i;
            EXPECT_EQ(cs->cs_pos, full.cs_pos) << i;
            EXPECT_EQ(cs->cs_left, full.cs_left) << i;
            EXPECT_EQ(cs->cs_p, full.cs_p) << i;
        } else {
            r = nd.n[i] == vtpl_cmpstate_pos(cs)
                    ? vtpl_cmpstate_compare(cs, nd.rem[i].get(), nullptr)
                    : static_cast<int>(nd.n[i]) - static_cast<int>(vtpl_cmpstate_pos(cs));
        }
        if (r <= 0) {
            *p_sign = sign(r);
            return i;
        }
    }
    *p_sign = 1;
    return nd.n.size();
}

std::size_t plain_search(const tuple& key, const std::vector<tuple>& keys, int* p_sign) {
    for (std::size_t i = 0; i < keys.size(); i++) {
        int r = vtpl_compare(key.get(), keys[i].get());
        if (r <= 0) {
            *p_sign = sign(r);
            return i;
        }
    }
    *p_sign = 1;
    return keys.size();
}

int after_equal(void*, void*) { return 1; }

}  // namespace

TEST(uti0vcmp_random, CompareStateMatchesPlainCompares) {
    std::mt19937 rng(24);
    for (int round = 0; round < 1000; round++) {
        bool blobs = round % 2 == 1;
        std::vector<tuple> keys = random_sorted_set(rng, 1 + static_cast<int>(rng() % 40), blobs);
        node nd = make_node(keys);
        for (int q = 0; q < 10; q++) {
            // Search keys: random ones and copies of stored ones.
            tuple s = q % 3 == 0 ? keys[rng() % keys.size()] : random_key(rng, blobs);
            vtpl_cmpstate_t cs;
            vtpl_cmpstate_init(&cs, s.get(), nullptr);
            int ss, ps;
            std::size_t si = state_search(&cs, nd, &ss);
            std::size_t pi = plain_search(s, keys, &ps);
            ASSERT_EQ(si, pi) << round << " " << q;
            ASSERT_EQ(ss, ps) << round << " " << q;
            // Without a callback the whole-rule form answers the same.
            vtpl_cmpstate_t cs2;
            vtpl_cmpstate_init(&cs2, s.get(), nullptr);
            int ks;
            ASSERT_EQ(state_search(&cs2, nd, &ks, true), si);
            ASSERT_EQ(ks, ss);
            // The state's remainder is the search key compressed against the
            // last key passed.
            tuple rem;
            ss_uint4_t n = dynvtpl_compress_cmpstate(&rem.t, &cs);
            tuple empty{fields_t{}};
            compressed c = compress(si == 0 ? empty : keys[si - 1], s);
            ASSERT_EQ(n, c.n) << round << " " << q;
            ASSERT_TRUE(vtpl_equal(rem.get(), c.rem.get())) << round << " " << q;
            ASSERT_EQ(vtpl_cmpstate_remlen(&cs), vtpl_grosslen(rem.get()));
            bytes_t buf(vtpl_cmpstate_remlen(&cs));
            ASSERT_EQ(vtpl_compress_cmpstate(vtpl_of(buf.data()), &cs), n);
            ASSERT_TRUE(vtpl_equal(vtpl_of(buf.data()), rem.get()));
        }
    }
}

TEST(uti0vcmp, CallbackStateStaysBelowLongerKeys) {
    // Versions of (k, x) followed by (k, x, y): a search key (k, x) that the
    // tail compare puts after the stored (k, x) still sorts below (k, x, y),
    // whose prefix length is one more than the state's position.
    std::vector<tuple> keys = {tuple({"k", "x"}), tuple({"k", "x", "y"})};
    node nd = make_node(keys);
    ASSERT_EQ(nd.n[1], 4u);
    vtpl_cmpstate_t cs;
    vtpl_cmpstate_init(&cs, keys[0].get(), nullptr);
    vtpl_cmpstate_setcallback(&cs, after_equal);
    EXPECT_GT(vtpl_cmpstate_comparekey(&cs, nd.n[0], nd.rem[0].get(), nullptr), 0);
    EXPECT_EQ(vtpl_cmpstate_pos(&cs), 3u);
    EXPECT_LT(vtpl_cmpstate_comparekey(&cs, nd.n[1], nd.rem[1].get(), nullptr), 0);
}

TEST(uti0vcmp_random, CallbackPassesEqualKeys) {
    // With a tail compare that puts the search key after equal keys, a search
    // for a stored key stops at its successor, and the state's remainder is the
    // key compressed against itself.
    std::mt19937 rng(25);
    for (int round = 0; round < 300; round++) {
        std::vector<tuple> keys = random_sorted_set(rng, 1 + static_cast<int>(rng() % 30));
        node nd = make_node(keys);
        std::size_t k = rng() % keys.size();
        vtpl_cmpstate_t cs;
        vtpl_cmpstate_init(&cs, keys[k].get(), nullptr);
        vtpl_cmpstate_setcallback(&cs, after_equal);
        int sg;
        std::size_t at = state_search(&cs, nd, &sg, true);
        ASSERT_EQ(at, k + 1) << round;
        tuple rem;
        ss_uint4_t n = dynvtpl_compress_cmpstate(&rem.t, &cs);
        compressed self = compress(keys[k], keys[k]);
        ASSERT_EQ(n, self.n);
        ASSERT_TRUE(vtpl_equal(rem.get(), self.rem.get()));
    }
}

TEST(uti0vcmp, EqualNeighboursStayBelowALongerSearchKey) {
    // Two versions of (a) stored side by side (the second compresses to one
    // empty field with prefix 1) and then (a, b): a search for (a, a) passes
    // the first version beyond its last field (position 2), and must pass
    // the second version too, though its prefix length is below the position.
    std::vector<tuple> keys = {tuple({"a"}), tuple({"a"}), tuple({"a", "b"})};
    node nd = make_node(keys);
    ASSERT_EQ(nd.n[1], 1u);
    tuple s({"a", "a"});
    for (bool cb : {false, true}) {
        vtpl_cmpstate_t cs;
        vtpl_cmpstate_init(&cs, s.get(), nullptr);
        if (cb) vtpl_cmpstate_setcallback(&cs, after_equal);
        EXPECT_GT(vtpl_cmpstate_comparekey(&cs, nd.n[0], nd.rem[0].get(), nullptr), 0);
        EXPECT_EQ(vtpl_cmpstate_pos(&cs), 2u);
        EXPECT_GT(vtpl_cmpstate_comparekey(&cs, nd.n[1], nd.rem[1].get(), nullptr), 0);
        EXPECT_LT(vtpl_cmpstate_comparekey(&cs, nd.n[2], nd.rem[2].get(), nullptr), 0);
    }
}

namespace {

// The field by field order of two tuples, the reference of the compare
// that starts at the first differing byte.
int reference_compare(const vtpl_t* a, const vtpl_t* b) {
    fields_t fa = tuple_fields(a);
    fields_t fb = tuple_fields(b);
    for (std::size_t i = 0; i < fa.size() && i < fb.size(); i++) {
        // As unsigned bytes, then the shorter first.
        std::size_t m = std::min(fa[i].size(), fb[i].size());
        int d = m > 0 ? std::memcmp(fa[i].data(), fb[i].data(), m) : 0;
        int c = d != 0 ? d : fa[i].size() < fb[i].size() ? -1 : fa[i].size() > fb[i].size() ? 1 : 0;
        if (c != 0) return c;
    }
    return fa.size() < fb.size() ? -1 : fa.size() > fb.size() ? 1 : 0;
}

// A variant of base: a field cut, lengthened, dropped, added or changed at one
// byte, and some fields in the blob form; lengths near 253/254 switch the
// field header between its two forms.
tuple variant(std::mt19937& rng, fields_t fs) {
    switch (rng() % 6) {
        case 0:
            if (!fs.empty()) fs.pop_back();
            break;
        case 1:
            fs.push_back(std::string(rng() % 12, 'v'));
            break;
        case 2: {
            std::string& f = fs[rng() % fs.size()];
            if (!f.empty()) f[rng() % f.size()] = static_cast<char>(rng() % 256);
            break;
        }
        case 3: {
            std::string& f = fs[rng() % fs.size()];
            f.resize(rng() % (f.size() + 3), static_cast<char>(rng() % 3));
            break;
        }
        default:
            break;
    }
    std::vector<int> marks;
    for (std::size_t i = 1; i < fs.size(); i++) {
        if (!fs[i].empty() && rng() % 5 == 0) marks.push_back(static_cast<int>(i));
    }
    return marks.empty() ? tuple(fs) : marked(fs, marks);
}

}  // namespace

TEST(uti0vcmp_random, CompareFromFirstDifferenceMatchesFieldByField) {
    static const char bytes[] = {'\0', '\x01', 'a', 'b', '\xff'};
    std::mt19937 rng(20261215);
    const int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 200000 : 20000;
    for (int r = 0; r < rounds; r++) {
        fields_t base;
        int nf = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < nf; i++) {
            std::size_t len = rng() % 4 == 0 ? 250 + rng() % 8 : rng() % 20;
            std::string f(len, 'a');
            for (auto& ch : f) ch = bytes[rng() % sizeof bytes];
            base.push_back(f);
        }
        tuple a = variant(rng, base);
        tuple b = variant(rng, base);
        int want = sign(reference_compare(a.get(), b.get()));
        ASSERT_EQ(sign(vtpl_compare(a.get(), b.get())), want)
            << r << " " << testing::PrintToString(tuple_fields(a.get())) << " "
            << testing::PrintToString(tuple_fields(b.get()));
        ASSERT_EQ(sign(vtpl_compare(b.get(), a.get())), -want) << r;
        ASSERT_EQ(vtpl_compare(a.get(), a.get()), 0) << r;
        // The compare state of a fresh key against a whole key of as many
        // fields (the state reads a missing field as an empty one) gives
        // the same order: the walk over each field's bytes stops at the
        // first difference wherever it lies.  When it passes the key it
        // stands where the key's compression against it begins.
        if (vtpl_netlen(a.get()) > 0 && tuple_fields(a.get()).size() == tuple_fields(b.get()).size()) {
            vtpl_cmpstate_t cs;
            vtpl_cmpstate_init(&cs, a.get(), nullptr);
            ASSERT_EQ(sign(vtpl_cmpstate_compare(&cs, b.get(), nullptr)), want) << r;
            if (want > 0) {
                compressed c = compress(b, a);
                ASSERT_EQ(vtpl_cmpstate_pos(&cs), c.n) << r;
            }
        }
    }
}

}  // namespace uti0vcmp_test

namespace uti0vcmp_test {

namespace {

// A field of up to 24 bytes from bytes either side of the sign bit, so that
// a compare that read them as signed or stopped short of the eight-byte
// steps would show.
std::string random_field(std::mt19937& rng) {
    static const unsigned char alpha[] = {0x00, 0x01, 'a', 0x7f, 0x80, 0xff};
    std::size_t len = rng() % 25;
    std::string f;
    for (std::size_t k = 0; k < len; k++) f.push_back(static_cast<char>(alpha[rng() % 6]));
    return f;
}

// b mostly equal to a up to a point, so that long common prefixes occur.
std::string near_field(std::mt19937& rng, const std::string& a) {
    std::string b = a;
    switch (rng() % 4) {
        case 0: return random_field(rng);
        case 1: if (!b.empty()) b[rng() % b.size()] = static_cast<char>(rng() % 256); return b;
        case 2: b.resize(rng() % (b.size() + 1)); return b;
        default: b.push_back(static_cast<char>(rng() % 256)); return b;
    }
}

// The plain order of two fields: unsigned bytes, then the length.
int plain_fieldcmp(const std::string& a, const std::string& b) { return sign(a.compare(b)); }

}  // namespace

// The compares against the plain field order, field by field and under
// every direction code.
TEST(uti0vcmp_random, ComparesMatchThePlainFieldOrder) {
    std::mt19937 rng(71);
    for (int round = 0; round < 20000; round++) {
        int nf = 1 + static_cast<int>(rng() % 3);
        fields_t fa, fb;
        for (int i = 0; i < nf; i++) {
            fa.push_back(random_field(rng));
            fb.push_back(rng() % 3 == 0 ? fa.back() : near_field(rng, fa.back()));
        }
        ASSERT_EQ(sign(vacmp(fa[0], fb[0])), plain_fieldcmp(fa[0], fb[0]))
            << testing::PrintToString(fa[0]) << " " << testing::PrintToString(fb[0]);
        std::vector<vtpl_dir_t> dir = {nf};
        for (int i = 0; i < nf; i++) dir.push_back(static_cast<vtpl_dir_t>(rng() % 3));
        int want = 0;
        for (int i = 0; i < nf && want == 0; i++) {
            int c = plain_fieldcmp(fa[i], fb[i]);
            if (c != 0) {
                bool empty = fa[i].empty() || fb[i].empty();
                want = dir[i + 1] == 0 || (dir[i + 1] == 1 && empty) ? c : -c;
            }
        }
        tuple ta(fa), tb(fb);
        ASSERT_EQ(sign(vtpl_compare_dir(ta.get(), tb.get(), dir.data())), want)
            << testing::PrintToString(fa) << " " << testing::PrintToString(fb);
        int whole = 0;
        for (int i = 0; i < nf && whole == 0; i++) whole = plain_fieldcmp(fa[i], fb[i]);
        ASSERT_EQ(sign(vtpl_compare(ta.get(), tb.get())), whole)
            << testing::PrintToString(fa) << " " << testing::PrintToString(fb);
    }
}

}  // namespace uti0vcmp_test
