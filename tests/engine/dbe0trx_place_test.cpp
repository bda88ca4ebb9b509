// dbe0trx key placing tests: dbe_trx_placeofkey, the one-pass place of a
// key value against the key values that begin with a value's fields, gives
// the answer of the two plain compares against the value and its next
// bound, over edge-case and fixed-seed random tuples (short, 5-byte and
// blob headers, empty fields, 0x00 and 0xff bytes, prefixes and
// extensions); and the widened check's end test made with it is the plain
// compare of the next bound with the entry's end.  And what lets the
// widened check test a value against the entry's low end only until one
// value of its walk passed: the leading fields of ascending key values
// ascend too.
#include "engine/dbe0trx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe0tref.h"
#include "services/ssmem.h"
#include "types/uti0vad.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace dbe0trx_place_test {

namespace {

// One field: its data bytes and whether it has the blob form.
struct field_s {
    std::string data;
    bool blob = false;
};

// A tuple of fields built in its own buffer.
class tuple_s {
public:
    explicit tuple_s(const std::vector<field_s>& fields) {
        std::size_t room = 16;
        for (const field_s& f : fields) {
            room += f.data.size() + 2 * VA_LENGTHMAXLEN + 8;
        }
        buf_.assign(room, 0);
        std::vector<ss_byte_t> va(room, 0);
        vtpl_t* t = vtpl_setempty(vtpl_of(buf_.data()));
        for (const field_s& f : fields) {
            if (f.blob) {
                va_setblobdata(va_of(va.data()), f.data.data(), static_cast<va_index_t>(f.data.size()), nullptr, 0);
            } else {
                va_setdata(va_of(va.data()), f.data.data(), static_cast<va_index_t>(f.data.size()));
            }
            t = vtpl_appva(t, va_of(va.data()));
        }
    }
    const vtpl_t* get() const { return vtpl_of(const_cast<ss_byte_t*>(buf_.data())); }

private:
    std::vector<ss_byte_t> buf_;
};

// The plain place: two compares against v and its next bound.
int plainplace(const vtpl_t* k, const vtpl_t* v, const vtpl_t* next) {
    if (vtpl_compare(k, v) < 0) {
        return -1;
    }
    return vtpl_compare(k, next) < 0 ? 0 : 1;
}

// Checks the place of k against v both ways, and the end test with k as
// the end; counts the answers seen.
void checkpair(const tuple_s& k, const tuple_s& v, int* seen) {
    std::vector<ss_byte_t> nb(vtpl_nextroom(v.get()), 0);
    const vtpl_t* next = vtpl_setnext(vtpl_of(nb.data()), v.get());
    int want = plainplace(k.get(), v.get(), next);
    ASSERT_EQ(dbe_trx_placeofkey(k.get(), v.get()), want);
    // The next bound of v lies above the end k exactly when k is at most
    // inside v's range.
    ASSERT_EQ(dbe_trx_placeofkey(k.get(), v.get()) <= 0, vtpl_compare(next, k.get()) > 0);
    seen[want + 1]++;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) {
        s.push_back(static_cast<char>(c));
    }
    return s;
}

TEST(dbe0trx_place, edge_cases_match_the_two_compares) {
    std::string longa(300, 'a');
    std::string longa0 = longa + bytes({0});
    std::string longb = longa.substr(0, 299) + "b";
    struct pair_s {
        std::vector<field_s> k;
        std::vector<field_s> v;
        int want;
    };
    const pair_s cases[] = {
        {{{"a"}}, {{"a"}}, 0},                                  // equal
        {{{"a"}, {"x"}}, {{"a"}}, 0},                           // longer with v's fields
        {{{"a"}, {""}}, {{"a"}}, 0},                            // an empty field behind
        {{{""}}, {{""}}, 0},                                    // empty fields
        {{{""}, {"a"}}, {{""}}, 0},                             //
        {{{bytes({'a', 0})}}, {{"a"}}, 1},                      // the next bound itself
        {{{bytes({'a', 0})}, {""}}, {{"a"}}, 1},                 // above the next bound
        {{{"ab"}}, {{"a"}}, 1},                                 // a longer last field
        {{{"a"}, {"x"}}, {{"a"}, {"y"}}, -1},                   // a smaller later field
        {{{"a"}}, {{"a"}, {"y"}}, -1},                          // v's leading fields only
        {{{"a"}, {"z"}}, {{"a"}, {"y"}}, 1},                    //
        {{{"b"}}, {{"a"}, {"y"}}, 1},                           // a larger first field
        {{{bytes({0xff})}}, {{bytes({0xfe, 0xff})}}, 1},        // unsigned bytes
        {{{bytes({0x7f})}}, {{bytes({0x80})}}, -1},             //
        {{{""}}, {{bytes({0})}}, -1},                           // the empty field is lowest
        {{{bytes({0})}}, {{""}}, 1},                            //
        {{{longa}, {"x"}}, {{longa}}, 0},                       // 5-byte headers
        {{{longa0}}, {{longa}}, 1},                             //
        {{{longb}}, {{longa}}, 1},                              //
        {{{"a"}}, {{longa}}, -1},                               //
        {{{"a", true}, {"x"}}, {{"a"}}, 0},                     // the blob form compares by data
        {{{"a"}}, {{"a", true}}, 0},                            //
        {{{longa, true}}, {{longa, true}, {""}}, -1},           //
        {{{longa0, true}}, {{longa, true}}, 1},                 //
    };
    for (const pair_s& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        tuple_s k(c.k);
        tuple_s v(c.v);
        EXPECT_EQ(dbe_trx_placeofkey(k.get(), v.get()), c.want);
        int seen[3] = {};
        checkpair(k, v, seen);
    }
}

// Random tuples over a small alphabet, so that prefixes, equal fields and
// the next bound's own bytes come often; each v is also checked against
// keys made from it (itself, extended, its last field grown or cut).
TEST(dbe0trx_place, random_tuples_match_the_two_compares) {
    std::mt19937 rng(20261215);
    const char alphabet[] = {0, 1, 'a', static_cast<char>(0xff)};
    auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto field = [&]() {
        field_s f;
        int len = rnd(8) == 0 ? 250 + rnd(10) : rnd(4);  // now and then a 5-byte header
        for (int i = 0; i < len; i++) {
            f.data.push_back(alphabet[rnd(4)]);
        }
        f.blob = rnd(10) == 0;
        return f;
    };
    auto fields = [&](int lo) {
        std::vector<field_s> t;
        int n = lo + rnd(4);
        for (int i = 0; i < n; i++) {
            t.push_back(field());
        }
        return t;
    };
    int seen[3] = {};
    int rounds = std::getenv("TAV_LONG_TESTS") != nullptr ? 200000 : 20000;
    for (int i = 0; i < rounds; i++) {
        std::vector<field_s> vf = fields(1);
        std::vector<field_s> kf;
        switch (rnd(6)) {
            case 0:
                kf = fields(0);
                break;
            case 1:  // v, then more fields
                kf = vf;
                for (const field_s& f : fields(0)) {
                    kf.push_back(f);
                }
                break;
            case 2:  // v with its last field grown
                kf = vf;
                kf.back().data.push_back(alphabet[rnd(4)]);
                break;
            case 3:  // v with a field cut short or dropped
                kf = vf;
                if (!kf.back().data.empty() && rnd(2) == 0) {
                    kf.back().data.pop_back();
                } else {
                    kf.pop_back();
                }
                break;
            case 4:  // v with one field's byte changed
                kf = vf;
                if (!kf.back().data.empty()) {
                    std::string& d = kf[static_cast<std::size_t>(rnd(static_cast<int>(kf.size())))].data;
                    if (!d.empty()) {
                        d[static_cast<std::size_t>(rnd(static_cast<int>(d.size())))] = alphabet[rnd(4)];
                    }
                }
                break;
            default:  // v's form changed only (blob or not)
                kf = vf;
                kf[0].blob = !kf[0].blob;
                break;
        }
        tuple_s k(kf);
        tuple_s v(vf);
        ASSERT_NO_FATAL_FAILURE(checkpair(k, v, seen)) << "round " << i;
    }
    // Every answer came often.
    EXPECT_GT(seen[0], rounds / 20);
    EXPECT_GT(seen[1], rounds / 20);
    EXPECT_GT(seen[2], rounds / 20);
}

// Key values sorted, each cut to its first n fields (missing ones read as
// empty, as the check's values are made), never go down.
TEST(dbe0trx_place, leading_fields_of_ascending_keys_ascend) {
    std::mt19937 rng(151220);
    const char alphabet[] = {0, 'a', static_cast<char>(0xff)};
    auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    vtpl_t* prev = nullptr;
    std::size_t prevcap = 0;
    vtpl_t* cur = nullptr;
    std::size_t curcap = 0;
    for (int round = 0; round < 200; round++) {
        std::vector<tuple_s> keys;
        for (int i = 0; i < 60; i++) {
            std::vector<field_s> f(static_cast<std::size_t>(rnd(5)));
            for (field_s& x : f) {
                int len = rnd(3);
                for (int j = 0; j < len; j++) {
                    x.data.push_back(alphabet[rnd(3)]);
                }
            }
            keys.emplace_back(f);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const tuple_s& a, const tuple_s& b) { return vtpl_compare(a.get(), b.get()) < 0; });
        int n = 1 + rnd(3);
        for (std::size_t i = 1; i < keys.size(); i++) {
            const vtpl_t* a = dbe_tref_prefixvtplkept(keys[i - 1].get(), n, &prev, &prevcap);
            const vtpl_t* b = dbe_tref_prefixvtplkept(keys[i].get(), n, &cur, &curcap);
            ASSERT_LE(vtpl_compare(a, b), 0) << "round " << round << " key " << i;
        }
    }
    SsMemFree(prev);
    SsMemFree(cur);
}

}  // namespace

}  // namespace dbe0trx_place_test
