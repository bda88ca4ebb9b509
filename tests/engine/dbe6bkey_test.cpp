// Tests of key values: forms and transaction numbers, the full order, fixed
// v-tuples, key ids, index headers and separators, the node search state
// against a sorted reference, compression after inserts and deletes, and
// bounded printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bkey.h"
#include "services/ssmem.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6bkey_test {

using namespace vatest;

namespace {

// Integer division gives 8180 / 3 = 2726, so three keys of this length and 12 further bytes fit in
// 8192. FixedVtuplesAndKeyId pins the result, and PrintingIsBounded builds its key close to this
// limit.
constexpr ss_uint4_t MAXKEY = (8192 - 12) / 3;

struct keyinfo {
    dbe_bkeyinfo_t ki;
    keyinfo() { dbe_bkey_initbkeyinfo(&ki, MAXKEY); }
};

// A key value owned by the test (maximum-size buffer).
struct key {
    dbe_bkey_t* k;
    explicit key(const dbe_bkeyinfo_t* ki) : k(dbe_bkey_init(ki)) {}
    // Copying is deleted because the destructor releases k: two owners of one buffer would release
    // it twice.
    key(const key&) = delete;
    key& operator=(const key&) = delete;
    ~key() { dbe_bkey_done(k); }
};

// Builds a full leaf key whose first word is 0 and whose second word is the transaction number.
// The tuple is gone when the function returns, so the key has to hold its own copy of the fields.
// The caller releases the key with dbe_bkey_done.
dbe_bkey_t* leaf(const dbe_bkeyinfo_t* ki, const fields_t& f, ss_int4_t trx = 0, bool del = false) {
    tuple t(f);
    dbe_bkey_t* k = dbe_bkey_initleaf(ki, 0, trx, t.get());
    if (del) dbe_bkey_setdeletemark(k);
    return k;
}

fields_t key_fields(const dbe_bkey_t* k) { return tuple_fields(dbe_bkey_getvtpl(k)); }

// A null k is allowed and prints as NULL. The vector supplies the full print size, and the text is
// returned up to its terminating zero.
std::string str(const dbe_bkey_t* k) {
    std::vector<char> buf(DBE_BKEY_PRINTBUFSIZE);
    dbe_bkey_tostr(buf.data(), buf.size(), k);
    return buf.data();
}

TEST(dbe6bkey, TrxnumByForm) {
    keyinfo ki;
    tuple t({"a"});
    // The low two bits of the info byte count the four-byte words, and 0x04 marks a leaf. A leaf's
    // number is its last word: 22 with two words, 11 with one, 0 with none. An index key's first
    // word is an address, so only a second word counts as a number: 0x01 gives 0 and 0x02 gives
    // 22.
    struct row { ss_byte_t info; ss_int4_t expect; } rows[] = {
        {0x06, 22}, {0x05, 11}, {0x04, 0}, {0x01, 0}, {0x02, 22},
    };
    for (const row& r : rows) {
        key k(&ki.ki);
        ss_byte_t* p = dbe_bkey_bytes(k.k);
        // The header is written by hand: info byte, two-byte prefix length, then words at offsets
        // 3 and 7. The info byte must be set before dbe_bkey_getvtpl is called, since the word
        // count decides where the v-tuple starts. The tuple goes in last because with fewer than
        // two words it overlies the unused word bytes.
        p[0] = r.info;
        ss_le_store2(p + 1, 0);
        ss_le_store4(p + 3, 11);
        ss_le_store4(p + 7, 22);
        vtpl_setvtpl(dbe_bkey_getvtpl(k.k), t.get());
        EXPECT_EQ(dbe_bkey_gettrxnum(k.k), r.expect) << int(r.info);
        // Three fixed bytes plus four for each word: info 0x05 gives 3 + 4 = 7 bytes ahead of the
        // v-tuple, 0x06 gives 11.
        EXPECT_EQ(dbe_bkey_getlength(k.k), 3u + 4 * (r.info & 3) + vtpl_grosslen(t.get()));
    }
}

TEST(dbe6bkeyDeathTest, ImpossibleWordCountsAndModes) {
    // Internal errors: the report names this module; taverror.out goes to a
    // scratch folder.
    keyinfo ki;
    scratch_dir dir;
    // 0x07 and 0x03 claim three words, and 0x00 is an index key without even its address word. A
    // leaf with no words, 0x04, is legal and so is not in this list.
    for (ss_byte_t info : {ss_byte_t(0x07), ss_byte_t(0x00), ss_byte_t(0x03)}) {
        key k(&ki.ki);
        dbe_bkey_bytes(k.k)[0] = info;
        // The statement runs in a child process, so entering the scratch folder leaves the test's
        // own working directory alone. A death test matches its pattern against standard error
        // only, hence the dup2 that sends standard output there too.
        EXPECT_EXIT(
            {
                dir.enter();
                dup2(2, 1);
                (void)dbe_bkey_gettrxnum(k.k);
            },
            ::testing::ExitedWithCode(3), "file dbe6bkey\\.cpp")
            << int(info);
    }
    key k(&ki.ki);
    dbe_bkey_search_t s;
    // Mode 0 selects nothing to compare, and dbe_bkey_initcmp must stop with the same exit code
    // instead of setting up a search.
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);
            dbe_bkey_initcmp(&s, k.k, 0);
        },
        ::testing::ExitedWithCode(3), "file dbe6bkey\\.cpp");
}

TEST(dbe6bkey, OrderRules) {
    keyinfo ki;
    const dbe_bkeyinfo_t* p = &ki.ki;
    // Each row holds two keys and the expected sign of comparing a with b. The -5 row guards
    // against an unsigned comparison, in which -5 would become a huge number and sort after 3.
    struct row { fields_t a; ss_int4_t ta; bool da; fields_t b; ss_int4_t tb; bool db; int sign; } rows[] = {
        {{"abc"}, 9, false, {"abd"}, 1, true, -1},   // v-tuples decide first
        {{"ab"}, 1, false, {"ab", ""}, 1, false, -1},  // shorter tuple first
        {{"x"}, 9, true, {"x"}, 1, false, -1},       // delete mark first whatever the numbers
        {{"x"}, 1, false, {"x"}, 9, true, 1},
        {{"x"}, 3, true, {"x"}, 5, true, -1},        // equal marks: numbers ascending
        {{"x"}, -5, false, {"x"}, 3, false, -1},     // signed order
        {{"x"}, 4, false, {"x"}, 4, false, 0},
    };
    for (const row& r : rows) {
        dbe_bkey_t* a = leaf(p, r.a, r.ta, r.da);
        dbe_bkey_t* b = leaf(p, r.b, r.tb, r.db);
        int c = dbe_bkey_compare(a, b);
        // Only the sign of the result is tested, so it is reduced to -1, 0 or 1. The reversed call
        // below must give the opposite sign, which catches a rule applied to one argument only.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << str(a) << " vs " << str(b);
        int d = dbe_bkey_compare(b, a);
        EXPECT_EQ((d > 0) - (d < 0), -r.sign);
        dbe_bkey_done(a);
        dbe_bkey_done(b);
    }
}

TEST(dbe6bkey, FixedVtuplesAndKeyId) {
    keyinfo ki;
    key s(&ki.ki), b(&ki.ki), e(&ki.ki);
    dbe_bkey_setsentinel(s.k);
    dbe_bkey_setrangebegin(b.k);
    dbe_bkey_setrangeend(e.k);
    // The images show the length byte of the whole tuple, then the length and bytes of its single
    // field. The sentinel's field is one zero byte and the range begin's is two, so the sentinel
    // is a proper prefix and sorts below the range begin.
    EXPECT_EQ(va_image(vtpl_va(dbe_bkey_getvtpl(s.k))), (bytes_t{2, 1, 0}));
    EXPECT_EQ(va_image(vtpl_va(dbe_bkey_getvtpl(b.k))), (bytes_t{3, 2, 0, 0}));
    EXPECT_EQ(va_image(vtpl_va(dbe_bkey_getvtpl(e.k))),
              (bytes_t{10, 9, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_LT(dbe_bkey_compare(s.k, b.k), 0);
    // -1 is the answer for "no id", yet it is also a valid id in the loop below, so the return
    // value alone does not tell the two cases apart.
    EXPECT_EQ(dbe_bkey_getkeyid(s.k), -1);

    // Every key beginning with a key id (at most five data bytes) sorts
    // between the range begin and the range end.
    for (ss_int4_t id : {-2000000000, -1, 0, 8000, 10000, 2000000000}) {
        ss_byte_t idva[VA_LONGBUFSIZE];
        va_setlong(va_of(idva), id);
        // Skips the length byte, since leaf() takes bare field contents and adds the length
        // itself. An encoded id is short enough for a one-byte length, which makes the + 1 right.
        std::string f(reinterpret_cast<char*>(idva + 1), va_netlen(va_of(idva)));
        dbe_bkey_t* k = leaf(&ki.ki, {f, "row data", ""});
        EXPECT_EQ(dbe_bkey_getkeyid(k), id);
        EXPECT_LT(dbe_bkey_compare(b.k, k), 0);
        EXPECT_GT(dbe_bkey_compare(e.k, k), 0);
        dbe_bkey_done(k);
    }
    // Too short a tuple, an empty or an over-long first field: no id.
    for (const fields_t& f : {fields_t{"\xF9\x1E\xC8"}, fields_t{"", "long enough"},
                              fields_t{"123456789", "x"}}) {
        dbe_bkey_t* k = leaf(&ki.ki, f);
        EXPECT_EQ(dbe_bkey_getkeyid(k), -1);
        dbe_bkey_done(k);
    }
    // 2710 is 16 below the maximum key length. Eleven of those bytes are the largest header: info
    // byte, two-byte prefix length and two four-byte words.
    EXPECT_EQ(dbe_bkey_getmaxvtpllen(MAXKEY), 2710u);
    EXPECT_EQ(MAXKEY, 2726u);
    EXPECT_EQ(dbe_bkey_getmaxinlineattr(), 273u);
}

TEST(dbe6bkey, IndexHeaders) {
    keyinfo ki;
    tuple t({"k"});
    // An index key always has its address word, and gains a second word only if the source carries
    // a transaction number. A leaf with one word, 0x05, thus becomes 0x02 with 11 moved to word 2,
    // while 0x04 becomes 0x01. In the last row the source is 0x3E: the leaf bit 0x04 and the bits
    // 0x30 are dropped, bit 0x08 is kept, giving 0x0A.
    struct row { ss_byte_t info; ss_byte_t expect; ss_int4_t w2; } rows[] = {
        {0x04, 0x01, 0}, {0x05, 0x02, 11}, {0x06, 0x02, 22},
        {0x01, 0x01, 0}, {0x02, 0x02, 22}, {0x0E | 0x30, 0x0A, 22},
    };
    for (const row& r : rows) {
        key src(&ki.ki);
        ss_byte_t* p = dbe_bkey_bytes(src.k);
        p[0] = r.info;
        ss_le_store2(p + 1, 0);
        ss_le_store4(p + 3, 11);
        ss_le_store4(p + 7, 22);
        vtpl_setvtpl(dbe_bkey_getvtpl(src.k), t.get());
        dbe_bkey_t* ix = dbe_bkey_initindexkey(&ki.ki, src.k);
        EXPECT_EQ(dbe_bkey_getinfo(ix), r.expect) << int(r.info);
        EXPECT_EQ(dbe_bkey_getprefixlen(ix), 0u);
        // Word 2 may be read only where the header has one. For the other rows dbe_bkey_gettrxnum
        // must still answer 0, which is what w2 holds there.
        if (dbe_bkey_hasword2(ix)) { EXPECT_EQ(dbe_bkey_getword2(ix), r.w2); }
        EXPECT_EQ(dbe_bkey_gettrxnum(ix), r.w2);
        EXPECT_EQ(key_fields(ix), fields_t{"k"});
        dbe_bkey_setaddr(ix, 77);
        EXPECT_EQ(dbe_bkey_getaddr(ix), 77);
        dbe_bkey_done(ix);
    }
}

// Separator of a previous key and a next key stored against it.
fields_t separator(const fields_t& prev, const fields_t& next) {
    keyinfo ki;
    dbe_bkey_t* p = leaf(&ki.ki, prev);
    dbe_bkey_t* n = leaf(&ki.ki, next);
    key q(&ki.ki);
    dbe_bkey_search_t s;
    dbe_bkey_initcmp(&s, n, DBE_BKEY_CMP_ALL);
    EXPECT_GT(dbe_bkey_searchstep(&s, p), 0);
    dbe_bkey_compresscmp(&s, q.k);
    dbe_bkey_t* sep = dbe_bkey_initindexkeyexpand(&ki.ki, p, q.k);
    fields_t out = key_fields(sep);
    EXPECT_GT(dbe_bkey_comparevtpl(sep, p), 0);
    EXPECT_LE(dbe_bkey_comparevtpl(sep, n), 0);
    dbe_bkey_done(sep);
    dbe_bkey_done(p);
    dbe_bkey_done(n);
    return out;
}

TEST(dbe6bkey, Separators) {
    // The separator is the shared part plus the first byte that differs: "ab" and "abzzz" share
    // "ab", so one more byte gives "abz". In the last pair the first field already decides, and
    // the second field is dropped.
    EXPECT_EQ(separator({"abc"}, {"abd"}), fields_t{"abd"});
    EXPECT_EQ(separator({"ab"}, {"abzzz"}), fields_t{"abz"});
    EXPECT_EQ(separator({"a", "x"}, {"b", "y"}), fields_t{"b"});
}

// A node-like run of stored key values kept by the test: each stored against
// the one before it, the first whole.
struct run {
    const dbe_bkeyinfo_t* ki;
    // Owned by the run. An entry after the first can be read only together with the key before it,
    // so a change at one position means rewriting the entry that follows.
    std::vector<dbe_bkey_t*> stored;
    explicit run(const dbe_bkeyinfo_t* k) : ki(k) {}
    ~run() { for (dbe_bkey_t* k : stored) dbe_bkey_done(k); }

    // Single-pass search: the index of the first stored key not below k;
    // the state is left for compresscmp.
    size_t search(dbe_bkey_search_t* s, const dbe_bkey_t* k, int* p_last) {
        // The result is preset to 1, so an empty run reports k as lying above everything. The walk
        // must start at the first entry, because each later one holds only its difference from its
        // predecessor.
        dbe_bkey_initcmp(s, k, DBE_BKEY_CMP_ALL);
        size_t i = 0;
        *p_last = 1;
        for (; i < stored.size(); i++) {
            *p_last = dbe_bkey_searchstep(s, stored[i]);
            if (*p_last <= 0) break;
        }
        return i;
    }

    // Inserts a full key; false when an equal key is present.
    bool insert(const dbe_bkey_t* k) {
        dbe_bkey_search_t s;
        int last;
        size_t i = search(&s, k, &last);
        if (i < stored.size() && last == 0) return false;
        dbe_bkey_t* n = dbe_bkey_init(ki);
        // The state left by the search describes k against the entry before position i, which is
        // just the neighbour the new key is stored against. With i == 0 there is no neighbour and
        // the key must come out whole.
        dbe_bkey_compresscmp(&s, n);
        if (i == 0) { EXPECT_EQ(dbe_bkey_getprefixlen(n), 0u); }
        if (i < stored.size()) {
            dbe_bkey_t* ns = dbe_bkey_init(ki);
            // The old entry at i was stored against the predecessor that n now follows, so it is
            // rewritten against n. Since n sorts between the two, the entry shares at least as
            // many bytes with n as before, and its length cannot grow. A separate buffer is used
            // because the old entry is still being read.
            dbe_bkey_recompress(ns, n, stored[i]);
            EXPECT_LE(dbe_bkey_getlength(ns), dbe_bkey_getlength(stored[i]));
            dbe_bkey_done(stored[i]);
            stored[i] = ns;
        }
        stored.insert(stored.begin() + static_cast<long>(i), n);
        return true;
    }

    // Removes entry i and rewrites the entry after it, which was stored against the removed key.
    // The last entry has no follower, so it is simply released.
    void erase(size_t i) {
        if (i + 1 < stored.size()) {
            dbe_bkey_t* ns = dbe_bkey_init(ki);
            // When the two stored forms do not hold enough bytes, the whole run is expanded and
            // the follower is stored afresh against the full key before i. Reading full[i - 1]
            // relies on the answer being no for the first entry, which is stored whole and needs
            // no predecessor.
            if (dbe_bkey_deleteneedsprev(stored[i], stored[i + 1])) {
                std::vector<dbe_bkey_t*> full = expand();
                dbe_bkey_compressagainst(ns, full[i - 1], full[i + 1]);
                for (dbe_bkey_t*& k : full) dbe_bkey_clear(&k);
            } else {
                // Both inputs are read here, so they are released only after the new form is
                // complete.
                dbe_bkey_compressafterdelete(ns, stored[i], stored[i + 1]);
            }
            dbe_bkey_done(stored[i + 1]);
            stored[i + 1] = ns;
        }
        dbe_bkey_done(stored[i]);
        stored.erase(stored.begin() + static_cast<long>(i));
    }

    // Full keys by expansion in order (owned by the caller).
    std::vector<dbe_bkey_t*> expand() const {
        std::vector<dbe_bkey_t*> out;
        for (size_t i = 0; i < stored.size(); i++) {
            dbe_bkey_t* k = nullptr;
            if (i == 0) {
                EXPECT_EQ(dbe_bkey_getprefixlen(stored[0]), 0u);
                // The first key is copied and not shared, so the caller can release every element
                // of the result in the same way.
                dbe_bkey_copyalloc(&k, stored[0]);
            } else {
                // Expansion needs the full form of the preceding key, which is the element just
                // added; the order of the loop therefore matters.
                dbe_bkey_expandalloc(&k, out.back(), stored[i]);
            }
            out.push_back(k);
        }
        return out;
    }
};

// Needed because the reference vector holds pointers: the default comparison would order them by
// address, not by key value.
struct full_less {
    bool operator()(const dbe_bkey_t* a, const dbe_bkey_t* b) const {
        return dbe_bkey_compare(a, b) < 0;
    }
};

// The stored run against a sorted reference: same keys in the same order,
// and a search for every key finds it where lower_bound does.
void check_run(const run& r, std::vector<dbe_bkey_t*>& ref) {
    std::vector<dbe_bkey_t*> full = r.expand();
    ASSERT_EQ(full.size(), ref.size());
    for (size_t i = 0; i < full.size(); i++) {
        EXPECT_EQ(dbe_bkey_compare(full[i], ref[i]), 0) << i << ": " << str(full[i]);
        // The comparison covers the fields, the delete mark and the number. The info byte is
        // checked by itself so that other flags lost in compression show up too.
        EXPECT_EQ(dbe_bkey_getinfo(full[i]), dbe_bkey_getinfo(ref[i]));
        dbe_bkey_clear(&full[i]);
    }
}

TEST(dbe6bkey, SearchAndCompressionAgainstSortedReference) {
    keyinfo ki;
    std::mt19937 rng(4711);
    // Indexing with rng() % 3 picks 'a' twice as often as 'b'. Together with short fields and only
    // three transaction numbers (-1 to 1), this yields many shared prefixes and repeated keys,
    // which are the cases that exercise compression.
    const char alpha[] = "aab";
    // Setting TAV_LONG_TESTS in the environment raises the work from 20 to 2000 rounds of 300
    // steps.
    int rounds = std::getenv("TAV_LONG_TESTS") ? 2000 : 20;
    for (int round = 0; round < rounds; round++) {
        run r(&ki.ki);
        std::vector<dbe_bkey_t*> ref;
        for (int step = 0; step < 300; step++) {
            fields_t f;
            int nf = 1 + static_cast<int>(rng() % 3);
            for (int j = 0; j < nf; j++) {
                std::string s(rng() % 4, 'a');
                for (char& c : s) c = alpha[rng() % 3];
                f.push_back(s);
            }
            if (f[0].empty()) f[0].push_back('a');
            dbe_bkey_t* k = leaf(&ki.ki, f, static_cast<ss_int4_t>(rng() % 3) - 1, rng() % 4 == 0);
            auto it = std::lower_bound(ref.begin(), ref.end(), k, full_less());
            bool present = it != ref.end() && dbe_bkey_compare(*it, k) == 0;
            dbe_bkey_search_t s;
            int last;
            size_t pos = r.search(&s, k, &last);
            EXPECT_EQ(pos, static_cast<size_t>(it - ref.begin())) << str(k);
            // An absent key is inserted in about four of five cases, and always when the reference
            // is empty. On insertion the reference takes over k; the other two branches release
            // it.
            if (!present && (rng() % 5 != 0 || ref.empty())) {
                EXPECT_TRUE(r.insert(k));
                ref.insert(it, k);
            } else if (present) {
                EXPECT_EQ(last, 0);
                // A key already present must be refused without changing the run. It is then
                // removed from both sides, with the index taken before the reference is altered
                // and the iterator becomes invalid.
                EXPECT_FALSE(r.insert(k));
                size_t i = static_cast<size_t>(it - ref.begin());
                r.erase(i);
                dbe_bkey_done(*it);
                ref.erase(it);
                dbe_bkey_done(k);
            } else {
                // Delete a random present key.
                size_t i = rng() % ref.size();
                r.erase(i);
                dbe_bkey_done(ref[i]);
                ref.erase(ref.begin() + static_cast<long>(i));
                dbe_bkey_done(k);
            }
        }
        check_run(r, ref);
        for (dbe_bkey_t* k : ref) dbe_bkey_done(k);
    }
}

TEST(dbe6bkey, DeleteMiddleRestoresSharedBytes) {
    keyinfo ki;
    run r(&ki.ki);
    std::vector<dbe_bkey_t*> ref;
    for (const char* s : {"ab", "acdx", "acdy"}) {
        dbe_bkey_t* k = leaf(&ki.ki, {s});
        ASSERT_TRUE(r.insert(k));
        ref.push_back(k);
    }
    // Read before the erase, which replaces this entry. "acdx" shares only "a" with "ab", while
    // "acdy" shares "acd" with "acdx". Once "acdx" is gone, "acdy" can share just "a" again, so
    // the bytes "cd" must be brought back from the deleted key.
    ss_uint4_t p1 = dbe_bkey_getprefixlen(r.stored[1]);
    ASSERT_GT(dbe_bkey_getprefixlen(r.stored[2]), p1);
    r.erase(1);
    EXPECT_EQ(dbe_bkey_getprefixlen(r.stored[1]), p1);
    dbe_bkey_done(ref[1]);
    ref.erase(ref.begin() + 1);
    check_run(r, ref);
    for (dbe_bkey_t* k : ref) dbe_bkey_done(k);
}

// A row key value {key id, id, blob value, blob-attribute list naming
// field 2}: the blob value's 255 bytes of inline data, then a reference
// ending in ref.
dbe_bkey_t* blobrow(const dbe_bkeyinfo_t* ki, char ref) {
    dynvtpl_t t = nullptr;
    // One value holder serves all four fields. That works because each value is appended to the
    // tuple before the holder is set again.
    dynva_t va = nullptr;
    dynvtpl_appva(&t, dynva_setdata(&va, "k", 1));
    dynvtpl_appva(&t, dynva_setdata(&va, "1", 1));
    std::string inl(255, 'i');
    // Only the last of the 13 bytes comes from the caller, so rows built with 'a' and 'b' agree up
    // to the end of the blob reference.
    std::string rb(13, 'r');
    rb.back() = ref;
    dynvtpl_appva(&t, dynva_setblobdata(&va, inl.data(), 255, rb.data(), 13));
    const ss_byte_t list[] = {4, 0, 2, 0};
    dynvtpl_appva(&t, dynva_setdata(&va, list, sizeof list));
    dynva_free(&va);
    dbe_bkey_t* k = dbe_bkey_initleaf(ki, 0, 5, t);
    dbe_bkey_setblob(k);
    dynvtpl_free(&t);
    return k;
}

// Fields count from 0, so 2 is the blob value that follows the key id and the id.
bool blobfield(const dbe_bkey_t* k) { return va_isblob(vtpl_getva_at(dbe_bkey_getvtpl(k), 2)); }

TEST(dbe6bkey, BlobValuesKeepTheirFormThroughCompression) {
    // Two versions of one row whose blob values share their inline data:
    // the compression shares those bytes, and the field the second key is
    // stored from loses its header.
    keyinfo ki;
    dbe_bkey_t* a = blobrow(&ki.ki, 'a');
    dbe_bkey_t* b = blobrow(&ki.ki, 'b');
    ASSERT_TRUE(blobfield(a) && blobfield(b));
    key stored(&ki.ki);
    dbe_bkey_compressagainst(stored.k, a, b);
    // A prefix of more than 255 bytes shows that the shared part runs into the blob field, so its
    // header is not among the bytes stored for the second key.
    ASSERT_GT(dbe_bkey_getprefixlen(stored.k), 255u);
    key full(&ki.ki);
    dbe_bkey_expand(full.k, a, stored.k);
    EXPECT_EQ(key_fields(full.k), key_fields(b));
    // Equal field contents are not taken as proof of the blob form, so that is checked separately.
    EXPECT_TRUE(blobfield(full.k));
    // The first key value deleted: the second is stored whole, in its form.
    key after(&ki.ki);
    dbe_bkey_compressafterdelete(after.k, a, stored.k);
    ASSERT_EQ(dbe_bkey_getprefixlen(after.k), 0u);
    EXPECT_EQ(key_fields(after.k), key_fields(b));
    EXPECT_TRUE(blobfield(after.k));
    dbe_bkey_done(a);
    dbe_bkey_done(b);
}

TEST(dbe6bkey, CopyLeafAndRemoveTrxInfo) {
    keyinfo ki;
    dbe_bkey_t* src = leaf(&ki.ki, {"row", "x"}, 42, true);
    dbe_bkey_setclust(src);
    tuple old({"old"});
    dbe_bkey_t* dest = dbe_bkey_initleaf(&ki.ki, 7, 8, old.get());
    dbe_bkey_setcommitted(dest);
    // The destination keeps its own first word, 7, and its committed mark. The fields, the second
    // word, 42, and the delete and clust marks come from the source.
    dbe_bkey_copyleaf(dest, src);
    EXPECT_EQ(key_fields(dest), (fields_t{"row", "x"}));
    EXPECT_EQ(dbe_bkey_getword1(dest), 7);
    EXPECT_EQ(dbe_bkey_getword2(dest), 42);
    EXPECT_TRUE(dbe_bkey_isdeletemark(dest));
    EXPECT_TRUE(dbe_bkey_iscommitted(dest));
    EXPECT_TRUE(dbe_bkey_isclust(dest));
    EXPECT_FALSE(dbe_bkey_isblob(dest));

    // A leaf loses both words and then reports number 0. The fields must survive even though the
    // header before them shrinks by eight bytes.
    dbe_bkey_removetrxinfo(dest);
    EXPECT_EQ(dbe_bkey_nwords(dest), 0);
    EXPECT_EQ(key_fields(dest), (fields_t{"row", "x"}));
    EXPECT_EQ(dbe_bkey_gettrxnum(dest), 0);

    dbe_bkey_t* ix = dbe_bkey_initindex(&ki.ki, 5, 99, old.get());
    // An index key keeps one word, because its first word is the address and not transaction data;
    // only the 5 goes.
    dbe_bkey_removetrxinfo(ix);
    EXPECT_EQ(dbe_bkey_nwords(ix), 1);
    EXPECT_EQ(dbe_bkey_getaddr(ix), 99);
    EXPECT_EQ(key_fields(ix), fields_t{"old"});
    dbe_bkey_done(ix);
    dbe_bkey_done(dest);
    dbe_bkey_done(src);
}

TEST(dbe6bkey, HoldersAndExpandTo) {
    keyinfo ki;
    tuple t({"abc", "d"});
    dbe_bkey_t* h = nullptr;
    // Starts from a null holder, so the call has to allocate the key itself. Its length is the
    // 11-byte header with two words plus the tuple.
    dbe_bkey_reinitleaf(&h, 3, 4, t.get());
    EXPECT_EQ(dbe_bkey_getlength(h), 11 + vtpl_grosslen(t.get()));
    dbe_bkey_copyalloc(&h, h);  // built from the old value
    EXPECT_EQ(key_fields(h), (fields_t{"abc", "d"}));
    dbe_bkey_t* next = leaf(&ki.ki, {"abd"});
    key q(&ki.ki);
    dbe_bkey_search_t s;
    dbe_bkey_initcmp(&s, next, DBE_BKEY_CMP_ALL);
    ASSERT_GT(dbe_bkey_searchstep(&s, h), 0);
    dbe_bkey_compresscmp(&s, q.k);
    EXPECT_GT(dbe_bkey_getprefixlen(q.k), 0u);
    dbe_bkey_expandto(&ki.ki, q.k, h, q.k);  // dest is an input
    // Equality also covers the transaction number: h carries 4 and next carries 0, so the expanded
    // key must take its number from the stored form and only the shared bytes from h.
    EXPECT_EQ(dbe_bkey_compare(q.k, next), 0);
    dbe_bkey_clear(&h);
    EXPECT_EQ(h, nullptr);
    // Clearing a holder that is already null must be accepted.
    dbe_bkey_clear(&h);
    dbe_bkey_done(next);
}

TEST(dbe6bkey, Printing) {
    keyinfo ki;
    key s(&ki.ki);
    dbe_bkey_setleaf(s.k, 0, 0, tuple({""}).get());
    dbe_bkey_setsentinel(s.k);
    dbe_bkey_setcommitted(s.k);
    // The text gives leaf or index, delete mark, committed state, clust mark, word count and
    // prefix length, then the words in brackets. For a leaf the key id comes next, -1 here, then
    // the tuple's data length and each field as length(bytes), with non-printable bytes in hex.
    EXPECT_EQ(str(s.k), "Lics2:0[0,0]-1:2(1(\\00))");
    EXPECT_EQ(str(nullptr), "NULL");

    dbe_bkey_t* ix = dbe_bkey_initindex(&ki.ki, 5, 99, tuple({"a b_9", "\x01"}).get());
    // An index key prints no key id. The 8 is the tuple's data length: 1 + 5 for the first field
    // and 1 + 1 for the second.
    EXPECT_EQ(str(ix), "Iius2:0[99,5]8(5(a b_9)1(\\01))");
    dbe_bkey_bytes(ix)[0] = 0x00;  // an index key without words
    // The same header ends the process in dbe_bkey_gettrxnum, but printing must report it within
    // the text.
    EXPECT_NE(str(ix).find("[*** ERROR ***]"), std::string::npos);
    dbe_bkey_done(ix);

    dbe_bkey_t* nw = dbe_bkey_initnotrxleaf(&ki.ki, tuple({"\xF9\x1E\xC8", "xy"}).get());
    dbe_bkey_setdeletemark(nw);
    dbe_bkey_setclust(nw);
    EXPECT_EQ(str(nw), "Lduc0:0[]8000:7(3(\\F9\\1E\\C8)2(xy))");
    dbe_bkey_done(nw);
}

TEST(dbe6bkey, PrintingIsBounded) {
    // A key of maximum length made of non-printable bytes in short fields
    // prints to far more than the buffer holds: the text is cut.
    keyinfo ki;
    std::vector<std::string> f;
    ss_uint4_t total = 1;
    // Each field takes 11 bytes, ten of data and a length byte. The limit is 2710 - 5 = 2705, so
    // the loop stops at 245 fields with total at 2696. Every data byte prints as three characters,
    // so the fields alone need 245 * 34 = 8330.
    while (total + 11 <= dbe_bkey_getmaxvtpllen(MAXKEY) - 5) {
        f.push_back(std::string(10, '\x01'));
        total += 11;
    }
    dbe_bkey_t* k = leaf(&ki.ki, f);
    ASSERT_LE(dbe_bkey_getlength(k), MAXKEY);
    // The 16 extra bytes are guards: the print call is given the smaller size, and a changed 'Z'
    // would reveal a write past it.
    std::vector<char> buf(DBE_BKEY_PRINTBUFSIZE + 16, 'Z');
    dbe_bkey_tostr(buf.data(), DBE_BKEY_PRINTBUFSIZE, k);
    EXPECT_EQ(std::strlen(buf.data()), DBE_BKEY_PRINTBUFSIZE - 1);
    for (size_t i = DBE_BKEY_PRINTBUFSIZE; i < buf.size(); i++) ASSERT_EQ(buf[i], 'Z');
    char small[8];
    dbe_bkey_tostr(small, sizeof small, k);
    // Eight bytes hold seven characters and the terminating zero, so the text is cut right after
    // the prefix length.
    EXPECT_EQ(std::string(small), "Lius2:0");
    dbe_bkey_vtpltostr(small, sizeof small, dbe_bkey_getvtpl(k));
    EXPECT_EQ(std::strlen(small), 7u);
    dbe_bkey_done(k);
}

}  // namespace

}  // namespace dbe6bkey_test
