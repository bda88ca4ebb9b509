// Tests of the expansion along a node (vtpl_expstate_*): on chains of keys
// of many shapes (integers, strings with long shared prefixes, blob-form
// values, equal keys, empty fields, fields and keys at the 1-byte/5-byte
// header edges, the 5-byte form on short data, many fields), the carried
// state writes the same bytes as vtpl_expandkey from the full predecessor,
// for real remainders and for any remainder at any prefix that fits, and
// both write what the rules of the expansion, applied in the test on
// decoded fields, give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace uti0vcmp_expand_test {

using namespace vatest;

namespace {

// One field: its bytes and its header form (0 shortest, 1 the 5-byte form
// whatever the length, 2 the blob form).
struct fld {
    std::string d;
    int form = 0;
};

typedef std::vector<fld> keyspec;

// The v-tuple bytes of a key spec.
bytes_t image_of(const keyspec& k) {
    bytes_t data;
    for (const fld& f : k) {
        ss_byte_t h[VA_LENGTHMAXLEN];
        int hl = field_header(h, f.form, f.d.size());
        data.insert(data.end(), h, h + hl);
        data.insert(data.end(), f.d.begin(), f.d.end());
    }
    bytes_t out(VA_LENGTHMAXLEN);
    int hl = va_setlen(va_of(out.data()), static_cast<va_index_t>(data.size()));
    out.resize(static_cast<std::size_t>(hl));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

const vtpl_t* as_vtpl(const bytes_t& b) { return vtpl_of(b.data()); }

// Field lengths at the header edges of a field and, with a few fields, of
// the whole tuple (253 and 254 data bytes).
const std::size_t edge_lens[] = {0, 1, 2, 200, 247, 248, 249, 250, 251, 252, 253, 254, 255, 300};

std::string bytes_from(std::mt19937& rng, std::size_t len, const std::string& alpha) {
    std::string s(len, alpha[0]);
    for (char& c : s) c = alpha[rng() % alpha.size()];
    return s;
}

// The sequence kinds.
enum { K_INT, K_PREFIX, K_BLOB, K_EDGES, K_MANY, K_KINDS };

fld random_field(std::mt19937& rng, int kind) {
    fld f;
    switch (kind) {
        case K_INT: {
            f.d = bytes_from(rng, rng() % 6, "ab\x01");
            break;
        }
        case K_PREFIX:
            f.d = std::string(rng() % 280, 'p') + bytes_from(rng, rng() % 4, "pq");
            break;
        case K_BLOB:
            f.d = bytes_from(rng, rng() % 3 == 0 ? 260 + rng() % 20 : rng() % 30, "bc");
            f.form = rng() % 2 == 0 ? 2 : 0;
            break;
        case K_EDGES:
            f.d = bytes_from(rng, edge_lens[rng() % (sizeof edge_lens / sizeof edge_lens[0])], "ef");
            f.form = rng() % 5 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
            break;
        default:
            f.d = bytes_from(rng, rng() % 3, std::string("m\0", 2));
            f.form = static_cast<int>(rng() % 3);
            break;
    }
    return f;
}

keyspec random_spec(std::mt19937& rng, int kind, ss_uint4_t counter) {
    keyspec k;
    int nf = kind == K_MANY ? 10 + static_cast<int>(rng() % 50) : 1 + static_cast<int>(rng() % 5);
    if (kind == K_INT) {
        // A big-endian integer first, then the row's columns.
        fld f;
        for (int s = 24; s >= 0; s -= 8) f.d.push_back(static_cast<char>((counter >> s) & 0xff));
        k.push_back(f);
        nf = 4;
    }
    for (int i = 0; i < nf; i++) k.push_back(random_field(rng, kind));
    return k;
}

// The next key of a chain: equal, a field changed, cut, lengthened or
// re-marked (so that it shares every kind of prefix with prev), fields
// dropped or added, or a fresh key.
keyspec next_spec(std::mt19937& rng, int kind, const keyspec& prev, ss_uint4_t* counter) {
    int r = static_cast<int>(rng() % 10);
    if (r == 0) return prev;
    if (kind == K_INT && r < 6) {
        *counter += 1 + static_cast<ss_uint4_t>(rng() % (r == 5 ? 100000 : 3));
        keyspec k = random_spec(rng, kind, *counter);
        if (rng() % 3 == 0) {
            // Later columns equal to prev's too.
            for (std::size_t i = 1; i < k.size() && i < prev.size(); i++) k[i] = prev[i];
        }
        return k;
    }
    if (r == 9 || prev.empty()) return random_spec(rng, kind, ++*counter);
    keyspec k = prev;
    std::size_t at = rng() % k.size();
    fld& f = k[at];
    switch (rng() % 6) {
        case 0: f.d = f.d.substr(0, rng() % (f.d.size() + 1)); break;
        case 1: f.d += bytes_from(rng, 1 + rng() % 3, "pqz"); break;
        case 2: f.form = static_cast<int>(rng() % 3); break;
        case 3: if (!f.d.empty()) f.d[rng() % f.d.size()] ^= 1; break;
        case 4: k.resize(at + 1); break;
        default: f = random_field(rng, kind); break;
    }
    if (rng() % 4 == 0) k.push_back(random_field(rng, kind));
    if (rng() % 8 == 0) k.push_back(fld{});  // an empty field at the end
    return k;
}

ss_uint4_t total_units(const vtpl_t* t) {
    ss_uint4_t u = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) u += va_netlen(f) + 1;
    return u;
}

// The expansion by its rules, on decoded fields, written apart from the
// library's: the prefix stops in the first field of prev whose data
// reaches it (or after the last); whole fields before it are copied with
// their headers; the joined field is that field's first bytes and the
// remainder's first field, in the blob form when the remainder's first
// field has it, or, when that field is empty after all of prev's field's
// bytes, when prev's field has it; the remainder's further fields follow.
bytes_t reference_expand(const bytes_t& prev, const bytes_t& rem, ss_uint4_t n) {
    struct raw {
        std::size_t at, hl, len;
    };
    auto fields = [](const bytes_t& t) {
        std::vector<raw> out;
        std::size_t thl = t[0] < VA_LONGVALEN ? 1 : 5;
        std::size_t end = thl + va_netlen_b(t.data());
        for (std::size_t q = thl; q < end;) {
            raw f{q, static_cast<std::size_t>(va_lenlen_h(t[q])), va_netlen_b(t.data() + q)};
            out.push_back(f);
            q += f.hl + f.len;
        }
        return out;
    };
    std::vector<raw> pf = fields(prev), rf = fields(rem);
    bytes_t data;
    std::size_t j = 0;
    for (; j < pf.size() && pf[j].len < n; j++) {
        n -= static_cast<ss_uint4_t>(pf[j].len + 1);
        data.insert(data.end(), prev.begin() + pf[j].at, prev.begin() + pf[j].at + pf[j].hl + pf[j].len);
    }
    EXPECT_TRUE(j < pf.size() || n == 0);
    bytes_t joined;
    if (n > 0) {
        auto d = prev.begin() + pf[j].at + pf[j].hl;
        joined.insert(joined.end(), d, d + n);
    }
    // A remainder without fields reads as one empty field.
    bool blob = false;
    std::size_t restat = rem.size();
    std::size_t rlen = 0;
    if (!rf.empty()) {
        auto d = rem.begin() + rf[0].at + rf[0].hl;
        rlen = rf[0].len;
        joined.insert(joined.end(), d, d + rlen);
        blob = rem[rf[0].at] == VA_BLOBVALEN;
        restat = rf[0].at + rf[0].hl + rlen;
    }
    if (rlen == 0 && n > 0 && n == pf[j].len) blob = prev[pf[j].at] == VA_BLOBVALEN;
    ss_byte_t h[VA_LENGTHMAXLEN];
    std::size_t hl;
    if (blob) {
        h[0] = VA_BLOBVALEN;
        ss_le_store4(h + 1, static_cast<ss_uint4_t>(joined.size()));
        hl = VA_LENGTHMAXLEN;
    } else {
        hl = static_cast<std::size_t>(va_setlen(va_of(h), static_cast<va_index_t>(joined.size())));
    }
    data.insert(data.end(), h, h + hl);
    data.insert(data.end(), joined.begin(), joined.end());
    data.insert(data.end(), rem.begin() + static_cast<std::ptrdiff_t>(restat),
                rem.begin() + static_cast<std::ptrdiff_t>(va_grosslen_b(rem.data())));
    bytes_t out(VA_LENGTHMAXLEN);
    out.resize(static_cast<std::size_t>(va_setlen(va_of(out.data()), static_cast<va_index_t>(data.size()))));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Counts of the cases the chains went through, so that a change of the
// generator that stops reaching them shows.
struct reached {
    long emptyrem = 0;     // remainder's first field empty
    long bigtuple = 0;     // 5-byte v-tuple header
    long heap = 0;         // more fields read than the in-place room
    long pastend = 0;      // prefix of the whole predecessor
};

// Runs one chain: each key expanded by the carried state (into a buffer of
// exactly its size, so that a write past it shows under the sanitizer)
// and by vtpl_expandkey from the full predecessor; the bytes must agree.
void run_chain(std::mt19937& rng, int kind, int steps, reached* seen) {
    ss_uint4_t counter = static_cast<ss_uint4_t>(rng() % 100000);
    keyspec spec = random_spec(rng, kind, counter);
    bytes_t prev = image_of(spec);
    vtpl_expstate_t es;
    vtpl_expstate_init(&es);
    vtpl_expstate_reset(&es, as_vtpl(prev));
    for (int step = 0; step < steps; step++) {
        bytes_t rem;
        ss_uint4_t n;
        if (rng() % 5 != 0) {
            // A real remainder: the compressed form of the next key.
            keyspec next = next_spec(rng, kind, spec, &counter);
            bytes_t key = image_of(next);
            rem.resize(key.size() + VA_LENGTHMAXLEN);
            n = vtpl_compress(vtpl_of(rem.data()), as_vtpl(prev), as_vtpl(key));
            spec = next;
        } else {
            // Any remainder at any prefix that fits (the whole key's too).
            keyspec r = random_spec(rng, kind == K_INT ? K_EDGES : kind, counter);
            if (rng() % 4 == 0) r.insert(r.begin(), fld{});
            if (rng() % 8 == 0) r.clear();
            rem = image_of(r);
            ss_uint4_t units = total_units(as_vtpl(prev));
            n = rng() % 3 == 0 ? units - static_cast<ss_uint4_t>(rng() % 2 ? 0 : units > 0)
                               : static_cast<ss_uint4_t>(rng() % (units + 1));
            spec.clear();
        }
        ASSERT_TRUE(vtpl_prefix_fits(as_vtpl(prev), n));
        const vtpl_t* rv = as_vtpl(rem);
        va_index_t len = vtpl_expandlen(as_vtpl(prev), rv, n);
        bytes_t want(len);
        vtpl_expandkey(vtpl_of(want.data()), as_vtpl(prev), rv, n);
        bytes_t got(len);
        vtpl_expstate_expand(&es, vtpl_of(got.data()), len, as_vtpl(prev), rv, n);
        ASSERT_EQ(got, want) << "kind " << kind << " step " << step << " prefix " << n;
        rem.resize(va_grosslen_b(rem.data()));
        ASSERT_EQ(want, reference_expand(prev, rem, n)) << "kind " << kind << " step " << step;
        // What the step went through.
        const ss_byte_t* rd = vtpl_bytes(rv) + va_lenlen_h(vtpl_bytes(rv)[0]);
        bool remempty = vtpl_netlen(rv) == 0 || rd[0] == 0;
        seen->emptyrem += remempty;
        seen->bigtuple += want[0] == VA_LONGVALEN;
        seen->heap += es.es_heap != nullptr;
        seen->pastend += n == total_units(as_vtpl(prev));
        prev = got;
        if (spec.empty()) {
            // Later near keys grow from the expanded key's fields.
            spec.clear();
            for (const va_t* f = vtpl_firstva(as_vtpl(prev)); f != nullptr; f = vtpl_nextva(as_vtpl(prev), f)) {
                bytes_t d = va_data(f);
                spec.push_back(fld{std::string(d.begin(), d.end()), va_isblob(f) ? 2 : va_lenlen(f) == 5 ? 1 : 0});
            }
        }
        if (rng() % 16 == 0) {
            // A key set by other means: the state starts again from it.
            vtpl_expstate_reset(&es, as_vtpl(prev));
        }
    }
    vtpl_expstate_done(&es);
}

}  // namespace

TEST(uti0vcmp_expand, CarriedStateWritesTheBytesOfTheFullExpansion) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 20000 : 1500;
    std::mt19937 rng(61);
    reached seen;
    for (int r = 0; r < rounds; r++) {
        ASSERT_NO_FATAL_FAILURE(run_chain(rng, r % K_KINDS, 40, &seen)) << "round " << r;
    }
    EXPECT_GT(seen.emptyrem, 0);
    EXPECT_GT(seen.bigtuple, 0);
    EXPECT_GT(seen.heap, 0);
    EXPECT_GT(seen.pastend, 0);
}

TEST(uti0vcmp_expand, EdgeCases) {
    const std::string blobv = std::string(30, 'b') + std::string(13, '\x07');
    struct {
        const char* what;
        keyspec prev;
        keyspec key;
    } cases[] = {
        {"equal keys", {{"a"}, {"bc"}}, {{"a"}, {"bc"}}},
        {"equal keys ending in a blob value", {{"a"}, {blobv, 2}}, {{"a"}, {blobv, 2}}},
        {"blob field equal, later field differs", {{"a"}, {blobv, 2}, {"1"}}, {{"a"}, {blobv, 2}, {"2"}}},
        {"blob value after a plain one", {{"a"}, {std::string(30, 'b')}}, {{"a"}, {blobv, 2}}},
        {"plain value after a blob one", {{"a"}, {blobv, 2}}, {{"a"}, {blobv + "x"}}},
        {"key one empty field longer", {{"a"}}, {{"a"}, {""}}},
        {"empty first field", {{""}, {"x"}}, {{""}, {"y"}}},
        {"5-byte form on short data, copied whole", {{"k", 1}, {"a"}}, {{"k", 1}, {"b"}}},
        {"5-byte form on short data, cut", {{"kkk", 1}}, {{"kkz"}}},
        {"joined field grows to 254 bytes", {{std::string(253, 'x')}}, {{std::string(254, 'x')}}},
        {"joined field shrinks to 253 bytes", {{std::string(254, 'x')}}, {{std::string(252, 'x') + "y"}}},
        {"tuple grows past 253 bytes", {{"a"}, {std::string(250, 'x')}}, {{"a"}, {std::string(251, 'x')}}},
        {"tuple shrinks to 253 bytes", {{"a"}, {std::string(252, 'x')}}, {{"a"}, {std::string(249, 'x') + "y"}}},
        {"prefix of the whole key", {{"a"}, {"b"}}, {{"a"}, {"b"}, {"c"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes_t p = image_of(c.prev), k = image_of(c.key);
        bytes_t rem(k.size() + VA_LENGTHMAXLEN);
        ss_uint4_t n = vtpl_compress(vtpl_of(rem.data()), as_vtpl(p), as_vtpl(k));
        // From a fresh state and from one that read all of prev's fields.
        for (int warm = 0; warm < 2; warm++) {
            vtpl_expstate_t es;
            vtpl_expstate_init(&es);
            bytes_t pp = p;
            vtpl_expstate_reset(&es, as_vtpl(pp));
            if (warm) {
                // prev again as a key equal to itself (one empty field at
                // all its units but the last boundary) reads every field;
                // the last field gets the shortest header then.
                bytes_t same = {1, 0};
                ss_uint4_t all = total_units(as_vtpl(p)) - 1;
                bytes_t again(vtpl_expandlen(as_vtpl(p), as_vtpl(same), all));
                bytes_t want(again.size());
                vtpl_expandkey(vtpl_of(want.data()), as_vtpl(pp), as_vtpl(same), all);
                vtpl_expstate_expand(&es, vtpl_of(again.data()), static_cast<va_index_t>(again.size()),
                                     as_vtpl(pp), as_vtpl(same), all);
                ASSERT_EQ(again, want);
                pp = again;
            }
            va_index_t len = vtpl_expandlen(as_vtpl(pp), as_vtpl(rem), n);
            bytes_t want(len), got(len, 0xee);
            vtpl_expandkey(vtpl_of(want.data()), as_vtpl(pp), as_vtpl(rem), n);
            vtpl_expstate_expand(&es, vtpl_of(got.data()), len, as_vtpl(pp), as_vtpl(rem), n);
            EXPECT_EQ(got, want) << warm;
            // The compression round trip gives the key back.
            if (warm == 0) {
                EXPECT_EQ(want, k);
            }
            vtpl_expstate_done(&es);
        }
    }
}

TEST(uti0vcmp_expand_death, RoomTooSmallIsAnAssertion) {
    scratch_dir dir;
    bytes_t p = image_of({{"abc"}}), k = image_of({{"abd"}, {"more"}});
    bytes_t rem(k.size() + VA_LENGTHMAXLEN);
    ss_uint4_t n = vtpl_compress(vtpl_of(rem.data()), as_vtpl(p), as_vtpl(k));
    expect_internal_error(
        dir,
        [&] {
            vtpl_expstate_t es;
            vtpl_expstate_init(&es);
            vtpl_expstate_reset(&es, as_vtpl(p));
            bytes_t out(k.size());
            vtpl_expstate_expand(&es, vtpl_of(out.data()), static_cast<va_index_t>(k.size() - 1),
                                 as_vtpl(p), as_vtpl(rem), n);
        },
        "uti0vcmp");
}

}  // namespace uti0vcmp_expand_test
