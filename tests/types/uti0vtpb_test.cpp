// Tests of v-tuples: building, field access past the end, trimming,
// truncation, the successor tuple, runs of leading fields, the field index
// and the validator.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "types/uti0dyn.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"
#include "va_testutil.h"

namespace uti0vtpb_test {

using namespace vatest;

TEST(uti0vtpb, BuildAndAccessFields) {
    tuple t({"ab", "", "cde"});
    EXPECT_EQ(vtpl_vacount(t.get()), 3);
    EXPECT_EQ(tuple_image(t.get()), (bytes_t{8, 2, 'a', 'b', 0, 3, 'c', 'd', 'e'}));
    EXPECT_EQ(va_data(vtpl_getva_at(t.get(), 2)), (bytes_t{'c', 'd', 'e'}));
    EXPECT_EQ(vtpl_getva_at(t.get(), 3), va_null);
    EXPECT_EQ(vtpl_getva_at(t.get(), 100), va_null);
    EXPECT_EQ(vtpl_end(t.get()), vtpl_bytes(t.t) + 9);
    EXPECT_TRUE(vtpl_consistent(t.get()));

    tuple e{fields_t{}};
    EXPECT_EQ(vtpl_vacount(e.get()), 0);
    EXPECT_EQ(vtpl_getva_at(e.get(), 0), va_null);
    tuple two({"x", "y"});
    EXPECT_EQ(vtpl_getva_at(two.get(), 3), va_null);
    EXPECT_EQ(vtpl_getva_at(two.get(), 2), va_null);

    EXPECT_TRUE(vtpl_equal(t.get(), tuple({"ab", "", "cde"}).get()));
    EXPECT_FALSE(vtpl_equal(t.get(), tuple({"ab", "", "cdf"}).get()));
}

TEST(uti0vtpb, TupleHeaderGrowsPastTheShortLimit) {
    // Fields adding up to more than 253 data bytes: 5-byte tuple header.
    std::string f100(100, 'x'), f300(300, 'y');
    tuple t({f100, f100});
    EXPECT_EQ(vtpl_bytes(t.t)[0], 202);
    dynva_t va = nullptr;
    dynva_setdata(&va, f100.data(), 100);
    dynvtpl_appva(&t.t, va);
    EXPECT_EQ(vtpl_bytes(t.t)[0], 0xFE);
    EXPECT_EQ(vtpl_netlen(t.get()), 303u);
    EXPECT_EQ(tuple_fields(t.get()), (fields_t{f100, f100, f100}));
    // A field of its own longer than 253 bytes.
    tuple u({"a", f300, "b"});
    EXPECT_EQ(va_lenlen(vtpl_getva_at(u.get(), 1)), 5);
    EXPECT_EQ(tuple_fields(u.get()), (fields_t{"a", f300, "b"}));
    // Appending a field of the tuple itself.
    dynvtpl_appva(&u.t, vtpl_getva_at(u.get(), 1));
    EXPECT_EQ(tuple_fields(u.get()), (fields_t{"a", f300, "b", f300}));
    dynvtpl_appvtpl(&u.t, tuple({"c"}).get());
    EXPECT_EQ(vtpl_vacount(u.get()), 5);
    dynva_free(&va);
}

TEST(uti0vtpb, CallerBufferBuilders) {
    ss_byte_t buf[64];
    vtpl_t* t = vtpl_setempty(vtpl_of(buf));
    ss_byte_t f[8];
    vtpl_appva(t, va_setdata(va_of(f), "ab", 2));
    vtpl_appva(t, va_null);
    vtpl_appvtpl(t, tuple({"q", "r"}).get());
    EXPECT_EQ(tuple_fields(t), (fields_t{"ab", "", "q", "r"}));
    ss_byte_t nested[80];
    va_setvtpl(va_of(nested), t);
    EXPECT_EQ(va_netlen(va_of(nested)), vtpl_grosslen(t));
    EXPECT_EQ(std::memcmp(va_getdataptr(va_of(nested)), buf, vtpl_grosslen(t)), 0);
    ss_byte_t copy[64];
    vtpl_setvtpl(vtpl_of(copy), t);
    EXPECT_TRUE(vtpl_equal(vtpl_of(copy), t));
    dynva_t dva = nullptr;
    dynva_setvtpl(&dva, t);
    EXPECT_EQ(va_netlen(dva), vtpl_grosslen(t));
    dynva_free(&dva);
}

TEST(uti0vtpb, TrimTail) {
    tuple t({"a", "", ""});
    EXPECT_EQ(vtpl_trimtail(t.t), 3u);
    EXPECT_EQ(tuple_image(t.get()), (bytes_t{2, 1, 'a'}));
    EXPECT_EQ(vtpl_trimtail(t.t), 0u);
    tuple e({"", ""});
    EXPECT_EQ(vtpl_trimtail(e.t), 1u);
    EXPECT_EQ(vtpl_vacount(e.get()), 0);
    tuple mid({"", "a", ""});
    dynvtpl_trim(&mid.t);
    EXPECT_EQ(tuple_fields(mid.get()), (fields_t{"", "a"}));

    // The header shrinks from 5 to 1 byte when the rest fits.
    std::string f200(200, 'z');
    tuple b2({f200, "", ""});
    dynva_t filler = nullptr;
    dynva_setdata(&filler, nullptr, 0);
    for (int i = 0; i < 60; i++) dynvtpl_appva(&b2.t, filler);
    EXPECT_EQ(va_lenlen(vtpl_va(b2.get())), 5);
    EXPECT_EQ(vtpl_trimtail(b2.t), 202u);
    EXPECT_EQ(va_lenlen(vtpl_va(b2.get())), 1);
    EXPECT_EQ(tuple_fields(b2.get()), (fields_t{f200}));
    dynva_free(&filler);
}

namespace {

// A tuple of the given fields forced to the 5-byte header form.
bytes_t long_form(const fields_t& fs) {
    tuple t(fs);
    bytes_t img = tuple_image(t.get());
    if (img[0] < 254) {
        bytes_t out = {0xFE, 0, 0, 0, 0};
        ss_le_store4(out.data() + 1, img[0]);
        out.insert(out.end(), img.begin() + 1, img.end());
        return out;
    }
    return img;
}

}  // namespace

TEST(uti0vtpb, Truncate) {
    std::string f300(300, 'y');
    struct {
        fields_t in;
        va_index_t gross;
        fields_t out;
        va_index_t outgross;
    } cases[] = {
        // whole fields that fit stay, the crossing one is shortened
        {{"abc", "defgh"}, 5 + 4 + 3, {"abc", "de"}, 12},
        {{"abc", "defgh"}, 5 + 4, {"abc"}, 9},           // boundary: nothing left
        {{"abc", "defgh"}, 5 + 4 + 1, {"abc", ""}, 10},  // header only
        {{"abc", "defgh"}, 100, {"abc", "defgh"}, 15},   // fits already
        // a 5-byte-header field: 1-byte header at 253 or less
        {{"a", f300}, 5 + 2 + 100, {"a", std::string(99, 'y')}, 107},
        // 255..258 bytes left for it: 253 data bytes with a 1-byte header
        {{"a", f300}, 5 + 2 + 255, {"a", std::string(253, 'y')}, 5 + 2 + 254},
        {{"a", f300}, 5 + 2 + 258, {"a", std::string(253, 'y')}, 5 + 2 + 254},
        // 259 or more: keeps the 5-byte header
        {{"a", f300}, 5 + 2 + 259, {"a", std::string(254, 'y')}, 5 + 2 + 259},
        {{"a", f300, "b"}, 5 + 2 + 305, {"a", f300}, 5 + 2 + 305},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.gross);
        bytes_t img = long_form(c.in);
        vtpl_t* t = vtpl_truncate(vtpl_of(img.data()), c.gross);
        EXPECT_EQ(va_lenlen(vtpl_va(t)), 5);
        EXPECT_EQ(vtpl_grosslen(t), c.outgross);
        EXPECT_LE(vtpl_grosslen(t), std::max<va_index_t>(c.gross, c.outgross));
        EXPECT_TRUE(vtpl_consistent(t));
        EXPECT_EQ(tuple_fields(t), c.out);
    }
    // A short tuple keeps its 1-byte header.
    tuple s({"abc", "defgh"});
    vtpl_truncate(s.t, 1 + 4 + 3);
    EXPECT_EQ(tuple_image(s.get()), (bytes_t{7, 3, 'a', 'b', 'c', 2, 'd', 'e'}));
}

namespace {

// A raw field image: header form h (0 for the shortest 1-byte header, 254 or
// 255 for a 5-byte header) over data d.
bytes_t raw_field(int h, const std::string& d) {
    bytes_t out;
    if (h == 0) {
        out.push_back(static_cast<ss_byte_t>(d.size()));
    } else {
        out = {static_cast<ss_byte_t>(h), 0, 0, 0, 0};
        ss_le_store4(out.data() + 1, static_cast<ss_uint4_t>(d.size()));
    }
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

// A tuple with a 5-byte header over the given raw field images.
bytes_t raw_long_tuple(const std::vector<bytes_t>& fields) {
    bytes_t data;
    for (const bytes_t& f : fields) data.insert(data.end(), f.begin(), f.end());
    bytes_t out = {0xFE, 0, 0, 0, 0};
    ss_le_store4(out.data() + 1, static_cast<ss_uint4_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(uti0vtpb, TruncateBoundsTheCutByTheFieldsOwnData) {
    // a with a 5-byte header followed by bcd: 5 bytes of data left for the
    // first field keep a alone, never the next field's bytes.
    bytes_t img = raw_long_tuple({raw_field(254, "a"), raw_field(0, "bcd")});
    std::vector<ss_byte_t> buf(img.begin(), img.end());
    vtpl_t* t = vtpl_truncate(vtpl_of(buf.data()), 5 + 4);
    EXPECT_EQ(tuple_image(t), (bytes_t{0xFE, 2, 0, 0, 0, 1, 'a'}));
}

TEST(uti0vtpb, TruncateOverEveryFieldHeaderForm) {
    // Every header form of the crossing field (1-byte; 5-byte with a short
    // and a long length; the blob form, short and long) before and after
    // another field, cut at every size.  Buffers have the tuple's exact size,
    // so the sanitizer build sees any read past it.
    const std::string s3 = "xyz", l300(300, 'L'), l260(260, 'M');
    const struct {
        int h;
        const std::string* d;
    } forms[] = {{0, &s3}, {254, &s3}, {254, &l300}, {255, &s3}, {255, &l260}, {254, &l260}};
    for (const auto& f : forms) {
        for (int order = 0; order < 2; order++) {
            std::vector<bytes_t> raw;
            fields_t want;
            if (order == 1) {
                raw.push_back(raw_field(0, "pq"));
                want.push_back("pq");
            }
            raw.push_back(raw_field(f.h, *f.d));
            want.push_back(*f.d);
            raw.push_back(raw_field(0, "next"));
            want.push_back("next");
            const bytes_t img = raw_long_tuple(raw);
            for (va_index_t gross = 5; gross <= img.size(); gross++) {
                SCOPED_TRACE(testing::Message() << "form " << f.h << "/" << f.d->size()
                                                << " order " << order << " cut " << gross);
                std::vector<ss_byte_t> buf(img.begin(), img.end());
                vtpl_t* t = vtpl_truncate(vtpl_of(buf.data()), gross);
                va_index_t g = 0;
                ASSERT_TRUE(vtpl_fits(buf.data(), buf.size(), &g));
                EXPECT_LE(g, gross);
                EXPECT_EQ(va_lenlen(vtpl_va(t)), 5);
                fields_t got = tuple_fields(t);
                ASSERT_LE(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); i++) {
                    if (i + 1 < got.size() || got[i].size() == want[i].size()) {
                        EXPECT_EQ(got[i], want[i]) << i;
                    } else {
                        // a cut field keeps a prefix of its own data only, as
                        // ordinary data
                        EXPECT_EQ(got[i], want[i].substr(0, got[i].size())) << i;
                        EXPECT_NE(va_bytes(vtpl_getva_at(t, static_cast<int>(i)))[0], 255) << i;
                    }
                }
                if (gross == img.size()) {
                    EXPECT_EQ(got, want);
                }
            }
        }
    }
}

TEST(uti0vtpb, SetNext) {
    tuple t({"ab", "c"});
    dynvtpl_t next = nullptr;
    dynvtpl_setnext(&next, t.get());
    EXPECT_EQ(tuple_fields(next), (fields_t{"ab", std::string("c\0", 2)}));
    dynvtpl_setnext(&next, next);  // from itself
    EXPECT_EQ(tuple_fields(next), (fields_t{"ab", std::string("c\0\0", 3)}));
    // A 253-byte last field grows to the 5-byte header form.
    std::string f253(253, 'k');
    tuple l({f253});
    dynvtpl_setnext(&next, l.get());
    EXPECT_EQ(tuple_fields(next), (fields_t{f253 + std::string(1, '\0')}));
    EXPECT_EQ(va_lenlen(vtpl_getva_at(next, 0)), 5);
    dynvtpl_free(&next);
}

TEST(uti0vtpb, SetNextInCallerBufferEqualsTheDynamicForm) {
    std::string f253(253, 'k');
    std::string f300(300, 'm');
    for (const fields_t& fs : {fields_t{"ab", "c"}, fields_t{""}, fields_t{f253}, fields_t{"x", f253},
                               fields_t{f300, "y"}, fields_t{"a", "", "b"}}) {
        tuple t(fs);
        dynvtpl_t want = nullptr;
        dynvtpl_setnext(&want, t.get());
        std::vector<ss_byte_t> buf(vtpl_nextroom(t.get()));
        vtpl_t* got = vtpl_setnext(vtpl_of(buf.data()), t.get());
        EXPECT_TRUE(vtpl_equal(got, want)) << fs.size() << " fields, first " << fs[0].size() << " bytes";
        EXPECT_LE(vtpl_grosslen(got), buf.size());
        dynvtpl_free(&want);
    }
}

namespace {

// raw_field built in a vector of its final size.
bytes_t field_of(int h, const std::string& d) {
    std::size_t hl = h == 0 ? 1 : VA_LENGTHMAXLEN;
    bytes_t out(hl + d.size());
    out[0] = static_cast<ss_byte_t>(h == 0 ? d.size() : static_cast<std::size_t>(h));
    if (h != 0) {
        ss_le_store4(out.data() + 1, static_cast<ss_uint4_t>(d.size()));
    }
    std::copy(d.begin(), d.end(), out.begin() + static_cast<std::ptrdiff_t>(hl));
    return out;
}

// A tuple image over raw field images, with the 1-byte header when its data
// allows it or long is false, else the 5-byte one.
bytes_t tuple_of(const std::vector<bytes_t>& fields, bool longhdr) {
    bytes_t data;
    for (const bytes_t& f : fields) data.insert(data.end(), f.begin(), f.end());
    if (!longhdr && data.size() <= VA_MAXSHORTLEN) {
        bytes_t out = {static_cast<ss_byte_t>(data.size())};
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    return raw_long_tuple(fields);
}

// The plain form of a run: the tuple of t's first n fields appended one by
// one (their header forms kept).
tuple leading(const vtpl_t* t, int n) {
    tuple p{fields_t{}};
    const va_t* f = vtpl_firstva(t);
    for (int i = 0; i < n; i++, f = vtpl_nextva(t, f)) {
        dynvtpl_appva(&p.t, f);
    }
    return p;
}

}  // namespace

// Runs of leading fields against their plain forms (the tuple of the fields
// built by appending them, vtpl_compare, vtpl_setnext): random tuples over
// every header form with lengths at the 1-byte header's edge, every run
// length, compared with other tuples, with themselves, with their next bound
// and with tuples that differ in one byte or one length.  Fixed seed.
TEST(uti0vtpb, RunsOfLeadingFieldsEqualTheirPlainForms) {
    std::mt19937 rng(4711);
    const std::size_t lens[] = {0, 1, 2, 3, 7, 100, 200, 251, 252, 253, 254, 300};
    auto rnd_field = [&](bool shortonly) {
        std::size_t len = lens[rng() % (shortonly ? 4 : std::size(lens))];
        std::string d(len, 'a');
        const char bytes[] = {0, 1, 'a', 'b', static_cast<char>(0xff)};
        for (char& c : d) c = bytes[rng() % 5];
        int h = len > VA_MAXSHORTLEN ? 254 + static_cast<int>(rng() % 2) : (rng() % 8 == 0 ? 254 : 0);
        return field_of(h, d);
    };
    auto rnd_tuple = [&](int nf, bool shortonly) {
        std::vector<bytes_t> fs;
        for (int i = 0; i < nf; i++) fs.push_back(rnd_field(shortonly));
        return tuple_of(fs, rng() % 4 == 0);
    };
    int nsetnext = 0;
    int ndeclined = 0;
    for (int round = 0; round < 3000; round++) {
        bool shortonly = round % 2 == 0;
        int nf = 1 + static_cast<int>(rng() % 5);
        bytes_t img = rnd_tuple(nf, shortonly);
        const vtpl_t* t = vtpl_of(img.data());
        for (int n = 1; n <= nf + 1; n++) {
            SCOPED_TRACE(testing::Message() << "round " << round << " run of " << n << " of " << nf);
            vtpl_run_t r;
            ASSERT_EQ(vtpl_run_init(&r, t, n), n <= nf);
            if (n > nf) {
                continue;
            }
            tuple p = leading(t, n);
            // The tuple itself.
            EXPECT_EQ(vtpl_run_grosslen(&r), vtpl_grosslen(p.get()));
            std::vector<ss_byte_t> buf(vtpl_run_grosslen(&r));
            EXPECT_EQ(tuple_image(vtpl_run_set(vtpl_of(buf.data()), &r)), tuple_image(p.get()));
            // Its next bound: the plain one whenever built, declined just
            // when a header would grow.
            std::vector<ss_byte_t> nb(r.r_net + 2, 0xEE);
            std::vector<ss_byte_t> want(vtpl_nextroom(p.get()));
            vtpl_t* next = vtpl_setnext(vtpl_of(want.data()), p.get());
            const va_t* last = vtpl_getva_at(p.get(), n - 1);
            bool fits = vtpl_netlen(p.get()) < VA_MAXSHORTLEN && va_bytes(last)[0] < VA_MAXSHORTLEN;
            vtpl_t* got = vtpl_run_setnext(vtpl_of(nb.data()), &r);
            EXPECT_EQ(got != nullptr, fits);
            if (got != nullptr) {
                EXPECT_EQ(tuple_image(got), tuple_image(next));
                nsetnext++;
            } else {
                EXPECT_EQ(nb, std::vector<ss_byte_t>(r.r_net + 2, 0xEE));
                ndeclined++;
            }
            // Compares: with the tuple itself, its next bound, the whole
            // tuple, random tuples, and copies changed in one byte or one
            // length.
            std::vector<bytes_t> others = {tuple_image(p.get()), tuple_image(next), img};
            for (int k = 0; k < 6; k++) others.push_back(rnd_tuple(1 + static_cast<int>(rng() % 5), shortonly));
            bytes_t pimg = tuple_image(p.get());
            for (int k = 0; k < 4 && pimg.size() > 1; k++) {
                bytes_t c = pimg;
                std::size_t at = 1 + rng() % (c.size() - 1);
                c[at] = static_cast<ss_byte_t>(c[at] + (k % 2 == 0 ? 1 : -1));
                if (vtpl_fits(c.data(), c.size())) others.push_back(c);
            }
            for (const bytes_t& o : others) {
                const vtpl_t* b = vtpl_of(o.data());
                EXPECT_EQ(sign(vtpl_run_compare(&r, b)), sign(vtpl_compare(p.get(), b)));
            }
        }
    }
    // Both outcomes of the next bound were met often.
    EXPECT_GT(nsetnext, 1000);
    EXPECT_GT(ndeclined, 100);
}

// The 1-byte header edges of the next bound: 252 bytes of fields (it
// becomes 253) and a 252-byte last field are built in one pass, 253 of
// either is declined; a last field with a 5-byte header is declined.
TEST(uti0vtpb, RunNextBoundAtTheHeaderEdges) {
    struct {
        std::vector<bytes_t> fields;
        bool built;
    } cases[] = {
        {{field_of(0, std::string(250, 'x'))}, true},                              // net 251
        {{field_of(0, std::string(251, 'x'))}, true},                              // net 252
        {{field_of(0, std::string(252, 'x'))}, false},                             // net 253
        {{field_of(0, "a"), field_of(0, std::string(249, 'x'))}, true},           // net 252
        {{field_of(0, "a"), field_of(0, std::string(250, 'x'))}, false},          // net 253
        {{field_of(254, "ab")}, false},                                            // 5-byte last
        {{field_of(254, "ab"), field_of(0, "c")}, true},                          // 5-byte before it
        {{field_of(0, "ab"), field_of(0, "")}, true},                             // empty last
    };
    for (const auto& c : cases) {
        for (bool longhdr : {false, true}) {
            bytes_t img = tuple_of(c.fields, longhdr);
            const vtpl_t* t = vtpl_of(img.data());
            int n = static_cast<int>(c.fields.size());
            vtpl_run_t r;
            ASSERT_TRUE(vtpl_run_init(&r, t, n));
            std::vector<ss_byte_t> nb(r.r_net + 2);
            vtpl_t* got = vtpl_run_setnext(vtpl_of(nb.data()), &r);
            EXPECT_EQ(got != nullptr, c.built) << r.r_net;
            if (got != nullptr) {
                tuple p = leading(t, n);
                std::vector<ss_byte_t> want(vtpl_nextroom(p.get()));
                EXPECT_EQ(tuple_image(got), tuple_image(vtpl_setnext(vtpl_of(want.data()), p.get())));
            }
        }
    }
}

TEST(uti0vtpb, FieldIndex) {
    fields_t fs;
    for (int i = 0; i < 100; i++) fs.push_back(std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26));
    tuple t(fs);
    vtpl_index_t* idx = vtpl_index_init(t.get());
    EXPECT_EQ(vtpl_index_count(idx), 100u);
    EXPECT_EQ(idx->vi_capacity, 100u);  // shrunk to the count
    for (ss_uint4_t i = 0; i < 100; i++) {
        EXPECT_EQ(vtpl_index_getva(idx, i), vtpl_getva_at(t.get(), static_cast<int>(i)));
    }
    EXPECT_EQ(vtpl_index_getva(idx, 100), va_null);

    // Another tuple with the same layout.
    fields_t gs = fs;
    for (auto& g : gs) for (auto& ch : g) ch = static_cast<char>(ch + 1);
    tuple u(gs);
    for (ss_uint4_t i = 0; i < 100; i++) {
        EXPECT_EQ(va_data(vtpl_index_getva_of(idx, u.get(), i)),
                  va_data(vtpl_getva_at(u.get(), static_cast<int>(i))));
    }
    EXPECT_EQ(vtpl_index_getva_of(idx, u.get(), 100), va_null);

    vtpl_index_droplast(idx);
    EXPECT_EQ(vtpl_index_count(idx), 99u);
    EXPECT_EQ(vtpl_index_getva(idx, 99), va_null);

    // Refill for a longer tuple: grows one slot at a time.
    fs.push_back("new");
    fs.push_back("last");
    tuple w(fs);
    idx = vtpl_index_reinit(idx, w.get());
    EXPECT_EQ(vtpl_index_count(idx), 102u);
    EXPECT_EQ(idx->vi_capacity, 102u);
    EXPECT_EQ(va_data(vtpl_index_getva(idx, 101)), (bytes_t{'l', 'a', 's', 't'}));
    vtpl_index_done(idx);

    vtpl_index_t* empty = vtpl_index_create(4);
    EXPECT_EQ(vtpl_index_count(empty), 0u);
    EXPECT_EQ(vtpl_index_getva(empty, 0), va_null);
    empty = vtpl_index_reinit(empty, tuple({"a"}).get());
    EXPECT_EQ(vtpl_index_count(empty), 1u);
    vtpl_index_done(empty);
}

TEST(uti0vtpb, ValidatorChecksEveryField) {
    struct {
        bytes_t b;
        bool ok;
        fields_t fields;  // as the readers then see them
    } cases[] = {
        {{0}, true, {}},
        {{4, 1, 'a', 1, 'b'}, true, {"a", "b"}},
        {{4, 1, 'a', 2, 'b'}, false, {}},       // last field runs past the data
        {{4, 1, 'a', 0, 0}, true, {"a", "", ""}},
        {{3, 1, 'a', 3}, false, {}},            // field header past the data
        {{5, 1, 'a', 0xFE, 0, 0}, false, {}},   // cut 5-byte field header
        {{6, 1, 'a', 0xFE, 0, 0, 0}, false, {}},
        {{8, 1, 'a', 0xFE, 1, 0, 0, 0, 'z'}, true, {"a", "z"}},
        {{9, 1, 'a', 0xFE, 1, 0, 0, 0, 'z'}, false, {}},  // tuple longer than the bytes
        {{0xFE, 3, 0, 0, 0, 0, 1, 'q'}, true, {"", "q"}},
        {{0xFE, 3, 0, 0, 0, 0, 5, 'q'}, false, {}},
        {{2, 0xFF, 0}, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.b));
        std::vector<ss_byte_t> buf(c.b.begin(), c.b.end());  // exact size
        EXPECT_EQ(vtpl_fits(buf.data(), buf.size()), c.ok);
        if (c.ok) {
            EXPECT_EQ(tuple_fields(vtpl_of(buf.data())), c.fields);
        }
    }
    bytes_t ok = {4, 1, 'a', 1, 'b'};
    EXPECT_FALSE(vtpl_fits(ok.data(), 4));  // n smaller than the tuple
}

TEST(uti0vtpb, ValidatorOnRandomBytesStaysInside) {
    // Random byte strings in buffers of their exact size (the sanitizer build
    // catches any read outside); whatever passes is then safe for the
    // unchecked readers.
    std::mt19937 rng(31);
    int passed = 0;
    for (int i = 0; i < 20000; i++) {
        std::size_t n = 1 + rng() % 24;
        std::vector<ss_byte_t> b(n);
        for (auto& x : b) {
            // mostly small bytes so that some inputs are well formed
            x = static_cast<ss_byte_t>(rng() % 4 == 0 ? rng() : rng() % 6);
        }
        if (i % 3 == 0) b[0] = static_cast<ss_byte_t>(n - 1);
        va_index_t g;
        if (!vtpl_fits(b.data(), n, &g)) {
            continue;
        }
        passed++;
        ASSERT_LE(g, n);
        const vtpl_t* t = vtpl_of(b.data());
        // The fields read back fill the data exactly.
        va_index_t sum = 0;
        int count = vtpl_vacount(t);
        for (int k = 0; k < count; k++) sum += va_grosslen(vtpl_getva_at(t, k));
        ASSERT_EQ(sum, vtpl_netlen(t));
        ASSERT_EQ(vtpl_getva_at(t, count), va_null);
        vtpl_index_t* idx = vtpl_index_init(t);
        ASSERT_EQ(vtpl_index_count(idx), static_cast<ss_uint4_t>(count));
        vtpl_index_done(idx);
    }
    EXPECT_GT(passed, 100);
}

}  // namespace uti0vtpb_test
