// Tests of key shapes: along random chains of expansions (fields in the
// short, the plain 5-byte and the blob form, shared prefixes, equal keys,
// empty remainders, many fields), a shape carried from step to step answers
// as vtpl_prefix_fits and vtpl_expandlen on the full predecessor, and
// equals the shape of the full key expansion builds, field for field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "types/uti0vcmp.h"
#include "va_testutil.h"

namespace uti0vcmp_shape_test {

using namespace vatest;

namespace {

// A field as written: its data and the header form (0 shortest, 1 the plain
// 5-byte form whatever the length, 2 the blob form).
struct rawfield {
    std::string d;
    int form;
};

typedef std::vector<rawfield> rawtuple;

// Bytes of a tuple, held where they stay put while shapes point at them.
struct store {
    std::vector<std::unique_ptr<ss_byte_t[]>> bufs;
    ss_byte_t* room(std::size_t n) {
        bufs.emplace_back(new ss_byte_t[n]);
        return bufs.back().get();
    }
    const vtpl_t* build(const rawtuple& fs) {
        std::string data;
        for (const rawfield& f : fs) {
            ss_byte_t h[VA_LENGTHMAXLEN];
            int hl = field_header(h, f.form, f.d.size());
            data.append(reinterpret_cast<char*>(h), hl);
            data += f.d;
        }
        ss_byte_t* b = room(data.size() + VA_LENGTHMAXLEN);
        int hl = va_setlen(va_of(b), static_cast<va_index_t>(data.size()));
        std::memcpy(b + hl, data.data(), data.size());
        return vtpl_of(b);
    }
    const vtpl_t* copy(const vtpl_t* t) {
        ss_byte_t* b = room(vtpl_grosslen(t));
        std::memcpy(b, t, vtpl_grosslen(t));
        return vtpl_of(b);
    }
};

std::string randdata(std::mt19937& rng, std::size_t maxlen) {
    std::string s(rng() % (maxlen + 1), 'a');
    for (char& c : s) c = "ab"[rng() % 2];
    return s;
}

rawtuple randtuple(std::mt19937& rng, int maxfields) {
    rawtuple t;
    int n = 1 + static_cast<int>(rng() % maxfields);
    for (int i = 0; i < n; i++) {
        std::size_t maxlen = rng() % 8 == 0 ? 300 : 6;
        t.push_back({randdata(rng, maxlen), static_cast<int>(rng() % 3)});
    }
    return t;
}

// A key near prev: its fields kept, cut, lengthened, re-marked or dropped,
// so that it shares prefixes with prev of every kind.
rawtuple neartuple(std::mt19937& rng, const rawtuple& prev) {
    rawtuple t;
    for (const rawfield& f : prev) {
        int r = static_cast<int>(rng() % 8);
        if (r < 4) {
            t.push_back(f);
            continue;
        }
        rawfield g = f;
        if (r == 4) g.d = g.d.substr(0, rng() % (g.d.size() + 1));
        if (r == 5) g.d += randdata(rng, 4);
        if (r == 6) g.form = static_cast<int>(rng() % 3);
        t.push_back(g);
        if (r == 7) break;
    }
    if (t.empty() || rng() % 3 == 0) {
        rawtuple more = randtuple(rng, 3);
        t.insert(t.end(), more.begin(), more.end());
    }
    return t;
}

ss_uint4_t totalunits(const vtpl_t* t) {
    ss_uint4_t u = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) u += va_netlen(f) + 1;
    return u;
}

// The shape equals the one of t, the data of every field that has it too.
void expect_shape_of(vtpl_shape_t* sh, const vtpl_t* t) {
    vtpl_shape_materialize(sh);
    vtpl_shape_t want;
    vtpl_shape_init(&want);
    vtpl_shape_set(&want, t);
    vtpl_shape_materialize(&want);
    ASSERT_EQ(sh->sh_n, want.sh_n);
    for (ss_uint4_t j = 0; j < sh->sh_n; j++) {
        const vtpl_shapefield_t& a = sh->sh_f[j];
        const vtpl_shapefield_t& b = want.sh_f[j];
        ASSERT_EQ(a.sf_units, b.sf_units) << j;
        ASSERT_EQ(a.sf_bytes, b.sf_bytes) << j;
        ASSERT_EQ(a.sf_len, b.sf_len) << j;
        ASSERT_EQ(a.sf_head, b.sf_head) << j;
        if (a.sf_data != nullptr) {
            ASSERT_EQ(std::memcmp(a.sf_data, b.sf_data, a.sf_len), 0) << j;
        }
    }
    vtpl_shape_done(&want);
}

TEST(uti0vcmp_shape, CarriedShapeAnswersAsTheFullKey) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 4000 : 400;
    std::mt19937 rng(19);
    int nullsteps = 0;
    for (int r = 0; r < rounds; r++) {
        store st;
        // Every tenth chain has keys of many fields (past the in-place room).
        int maxfields = r % 10 == 0 ? 60 : 5;
        rawtuple raw = randtuple(rng, maxfields);
        const vtpl_t* prev = st.build(raw);
        vtpl_shape_t sh;
        vtpl_shape_init(&sh);
        vtpl_shape_set(&sh, prev);
        expect_shape_of(&sh, prev);
        for (int step = 0; step < 30; step++) {
            const vtpl_t* rem;
            ss_uint4_t n;
            ss_uint4_t units = totalunits(prev);
            int kind = static_cast<int>(rng() % 4);
            if (kind < 2) {
                // A real remainder: the compressed form of a near or an equal key.
                rawtuple next = kind == 0 ? neartuple(rng, raw) : raw;
                const vtpl_t* key = st.build(next);
                ss_byte_t* b = st.room(vtpl_grosslen(key) + 5);
                n = vtpl_compress(vtpl_of(b), prev, key);
                rem = vtpl_of(b);
                raw = next;
            } else {
                // Any remainder at any prefix length, one past the end too.
                rem = st.build(randtuple(rng, 3));
                n = static_cast<ss_uint4_t>(rng() % (units + 2));
                if (kind == 3 && units > 0) n = units - static_cast<ss_uint4_t>(rng() % 2);
            }
            bool fits = vtpl_prefix_fits(prev, n);
            va_index_t stored = 0, full = 0;
            vtpl_shapestep_rc_t rc = vtpl_shape_step(&sh, rem, vtpl_grosslen(rem), n, false, &stored, &full);
            ASSERT_EQ(rc, fits ? VTPL_SHAPE_OK : VTPL_SHAPE_BADPREFIX) << r << " " << step;
            if (!fits) {
                // A refused step leaves the shape undefined: start again.
                vtpl_shape_set(&sh, prev);
                continue;
            }
            ASSERT_EQ(stored, vtpl_grosslen(rem));
            va_index_t len = vtpl_expandlen(prev, rem, n);
            ASSERT_EQ(full, len) << r << " " << step;
            ss_byte_t* b = st.room(len);
            vtpl_expandkey(vtpl_of(b), prev, rem, n);
            ASSERT_EQ(vtpl_grosslen(vtpl_of(b)), len);
            // The joined field is the last in the list until the tail is read.
            nullsteps += sh.sh_f[sh.sh_n - 1].sf_data == nullptr;
            if (rng() % 2) {
                // Compared (the tail read) at every other step only: the
                // next step then starts from a shape with its tail unread.
                ASSERT_NO_FATAL_FAILURE(expect_shape_of(&sh, vtpl_of(b))) << r << " " << step;
            }
            prev = vtpl_of(b);
            if (kind >= 2) raw.clear();
            if (raw.empty()) {
                // Later near keys grow from a fresh tuple: the chain goes on
                // from the expanded one.
                raw = randtuple(rng, maxfields);
                const vtpl_t* key = st.build(raw);
                ss_byte_t* kb = st.room(vtpl_grosslen(key) + 5);
                ss_uint4_t kn = vtpl_compress(vtpl_of(kb), prev, key);
                va_index_t ks = 0, kf = 0;
                ASSERT_EQ(vtpl_shape_step(&sh, kb, vtpl_grosslen(vtpl_of(kb)), kn, false, &ks, &kf), VTPL_SHAPE_OK);
                ss_byte_t* eb = st.room(kf);
                vtpl_expandkey(vtpl_of(eb), prev, vtpl_of(kb), kn);
                ASSERT_NO_FATAL_FAILURE(expect_shape_of(&sh, vtpl_of(eb)));
                prev = vtpl_of(eb);
            }
        }
        vtpl_shape_done(&sh);
    }
    // The chains took joined fields without one-piece data.
    EXPECT_GT(nullsteps, 0);
}

// The step takes exactly the tuples vtpl_fits takes (with data), with the
// same gross length, as a first key or after any predecessor, whatever the
// prefix; a first key's shape is the tuple's own.
TEST(uti0vcmp_shape, StepChecksTheTupleAsVtplFits) {
    int rounds = std::getenv("TAV_LONG_TESTS") ? 200000 : 20000;
    std::mt19937 rng(23);
    int fits = 0;
    for (int r = 0; r < rounds; r++) {
        store st;
        const vtpl_t* t = st.build(randtuple(rng, r % 10 == 0 ? 50 : 5));
        std::vector<ss_byte_t> b(vtpl_bytes(t), vtpl_bytes(t) + vtpl_grosslen(t));
        int ndamage = static_cast<int>(rng() % 3);
        for (int d = 0; d < ndamage; d++) {
            ss_byte_t v = static_cast<ss_byte_t>(rng() % 3 == 0 ? VA_LONGVALEN + rng() % 2 : rng());
            b[rng() % b.size()] = v;
        }
        if (rng() % 50 == 0) b.assign(1, 0);  // the empty tuple
        // Room cut short, exact, or with bytes after the tuple.
        std::size_t n = b.size();
        int cut = static_cast<int>(rng() % 4);
        if (cut == 0) n = rng() % (n + 1);
        if (cut == 1) n += rng() % 6;
        std::unique_ptr<ss_byte_t[]> exact(new ss_byte_t[n + 1]);
        std::memcpy(exact.get(), b.data(), std::min(n, b.size()));
        for (std::size_t i = b.size(); i < n; i++) exact[i] = static_cast<ss_byte_t>(rng());
        va_index_t g1 = 0;
        bool want = vtpl_fits(exact.get(), n, &g1) && vtpl_netlen(vtpl_of(exact.get())) > 0;
        bool asfirst = rng() % 2 == 0;
        vtpl_shape_t sh;
        vtpl_shape_init(&sh);
        vtpl_shape_set(&sh, st.build(randtuple(rng, 5)));
        va_index_t stored = 0, full = 0;
        ss_uint4_t prefix = static_cast<ss_uint4_t>(rng() % 40);
        vtpl_shapestep_rc_t rc = vtpl_shape_step(&sh, exact.get(), n, prefix, asfirst, &stored, &full);
        ASSERT_EQ(rc != VTPL_SHAPE_BADTUPLE, want) << r;
        if (want) {
            fits++;
            if (rc == VTPL_SHAPE_OK) {
                ASSERT_EQ(stored, g1);
            }
            if (asfirst) {
                ASSERT_EQ(rc, VTPL_SHAPE_OK);
                ASSERT_EQ(full, g1);
                ASSERT_NO_FATAL_FAILURE(expect_shape_of(&sh, vtpl_of(exact.get())));
            }
        }
        vtpl_shape_done(&sh);
    }
    EXPECT_GT(fits, rounds / 10);
    EXPECT_LT(fits, rounds * 9 / 10);
}

// Edges of the tuple check: fields that end one byte past the data or
// exactly at it, 5-byte and blob headers cut by the data's end, no data.
TEST(uti0vcmp_shape, StepTupleEdges) {
    struct row {
        std::string bytes;
        bool ok;
    } rows[] = {
        {std::string("\x03\x02" "ab", 4), true},
        {std::string("\x03\x03" "ab", 4), false},
        {std::string("\x04\x01" "a\x01" "b", 5), true},
        {std::string("\x04\x01" "a\x02" "b", 5), false},
        {std::string("\x00", 1), false},
        {std::string("\x01\x00", 2), true},
        {std::string("\x08\x01" "a\xfe\x01\x00\x00\x00" "z", 9), true},
        {std::string("\x08\x01" "a\xff\x01\x00\x00\x00" "z", 9), true},
        {std::string("\x06\x01" "a\xfe\x01\x00\x00", 7), false},
        {std::string("\x05\x01" "a\xff\x01\x00", 6), false},
        {std::string("\x03\x01" "a\x00", 4), true},
    };
    for (const row& r : rows) {
        for (bool asfirst : {true, false}) {
            std::unique_ptr<ss_byte_t[]> exact(new ss_byte_t[r.bytes.size()]);
            std::memcpy(exact.get(), r.bytes.data(), r.bytes.size());
            EXPECT_EQ(vtpl_fits(exact.get(), r.bytes.size()) && vtpl_netlen(vtpl_of(exact.get())) > 0, r.ok);
            store st;
            vtpl_shape_t sh;
            vtpl_shape_init(&sh);
            vtpl_shape_set(&sh, st.build({{"ab", 0}}));
            va_index_t stored = 0, full = 0;
            vtpl_shapestep_rc_t rc = vtpl_shape_step(&sh, exact.get(), r.bytes.size(), 0, asfirst, &stored, &full);
            EXPECT_EQ(rc == VTPL_SHAPE_OK, r.ok) << r.bytes.size();
            if (r.ok) {
                EXPECT_EQ(stored, r.bytes.size());
            }
            vtpl_shape_done(&sh);
        }
    }
}

}  // namespace

}  // namespace uti0vcmp_shape_test
