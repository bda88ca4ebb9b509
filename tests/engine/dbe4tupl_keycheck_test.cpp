// The type check of stored key values prepared once per key
// (dbe_tuple_keycheck_t) against the check that looks every part up
// (dbe_tuple_keyvaluefits): on keys with a part of every data type class, a
// counter part, a descending part and a constant part, both give the same
// answer for every value, whether it is the encoders' form, a damaged copy
// of it, random bytes, a blob form or a trailing blob-attribute list; the
// check that notes each field's place in the same walk gives that answer too
// and the index of the plain walk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe4tupl.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0dyn.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace dbe4tupl_keycheck_test {

namespace {

// The columns, one of each data type class and two integer widths.
enum { C_INT, C_SMALL, C_CHAR, C_REAL, C_DOUBLE, C_DATE, C_DEC, NCOLS };
constexpr long RELID = 4400;

using bytes = std::vector<ss_byte_t>;

class dbe4tupl_keycheck : public ::testing::Test {
protected:
    void SetUp() override {
        cd = rs_sysi_init();
        rs_ttype_t* tt = rs_ttype_create(cd);
        rs_atype_t* types[NCOLS] = {rs_atype_createinteger(cd), rs_atype_createsmallint(cd),
                                    rs_atype_createvarchar(cd),  rs_atype_createreal(cd),
                                    rs_atype_createdouble(cd),   rs_atype_createdate(cd),
                                    rs_atype_createdecimal(cd)};
        for (int i = 0; i < NCOLS; i++) {
            rs_ttype_setatype(cd, tt, i, types[i]);
            const char name[3] = {'C', static_cast<char>('0' + i), 0};
            rs_ttype_setaname(cd, tt, i, name);
            rs_atype_free(cd, types[i]);
        }
        // The tuple id column of the row is the last attribute.
        rs_atype_t* tid = rs_atype_createinteger(cd);
        rs_ttype_setatype(cd, tt, NCOLS, tid);
        rs_ttype_setaname(cd, tt, NCOLS, "TUPLE_ID");
        rs_atype_free(cd, tid);
        rs_entname_t* en = rs_entname_create("S", "T");
        relh = rs_relh_init(cd, en, RELID, tt);
        rs_entname_free(en);
        rs_ttype_free(cd, tt);
        ss_byte_t b[VA_LONGBUFSIZE];
        // Clustering key: key id, every column ascending, the tuple id.
        ckey = rs_key_init(cd, "C", RELID + 1, true, true, true, false, 2);
        rs_key_addpart(cd, ckey, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), RELID + 1));
        for (int i = 0; i < NCOLS; i++) {
            rs_key_addpart(cd, ckey, i + 1, RS_ATTRKIND_USER, true, i, nullptr);
        }
        rs_key_addpart(cd, ckey, NCOLS + 1, RS_ATTRKIND_TUPLEID, true, NCOLS, nullptr);
        rs_relh_addkey(cd, relh, ckey);
        // Secondary key: key id, a descending column, two ascending ones.
        skey = rs_key_init(cd, "S", RELID + 2, false, false, false, false, 2);
        rs_key_addpart(cd, skey, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), RELID + 2));
        rs_key_addpart(cd, skey, 1, RS_ATTRKIND_USER, false, C_INT, nullptr);
        rs_key_addpart(cd, skey, 2, RS_ATTRKIND_USER, true, C_DEC, nullptr);
        rs_key_addpart(cd, skey, 3, RS_ATTRKIND_USER, true, C_DATE, nullptr);
        rs_relh_addkey(cd, relh, skey);
    }
    void TearDown() override {
        rs_relh_done(cd, relh);
        rs_sysi_done(cd);
    }

    // Both checks of one key value; the answer.
    bool same(rs_key_t* key, const dbe_tuple_keycheck_t& kc, const std::vector<bytes>& fields, bool hasblobs,
              bool* p_fits) {
        dynvtpl_t t = nullptr;
        for (const bytes& f : fields) {
            dynvtpl_appva(&t, va_of(f.data()));
        }
        bool plain = dbe_tuple_keyvaluefits(cd, relh, key, t, hasblobs);
        bool kept = dbe_tuple_keycheck_fits(&kc, t, hasblobs);
        // The walk that also notes the fields: the same answer, and on a
        // value that fits the same index as the plain walk over it.
        vtpl_index_t* noted = vtpl_index_prepare(nullptr, t, dbe_tuple_keycheck_slots(&kc));
        bool withindex = dbe_tuple_keycheck_fitsindex(&kc, t, hasblobs, noted);
        bool sameindex = vtpl_index_count(noted) == 0;
        if (withindex) {
            vtpl_index_t* plainidx = vtpl_index_init(t);
            sameindex = vtpl_index_count(noted) == vtpl_index_count(plainidx);
            for (ss_uint4_t n = 0; sameindex && n < vtpl_index_count(plainidx); n++) {
                sameindex = vtpl_index_getva(noted, n) == vtpl_index_getva(plainidx, n);
            }
            vtpl_index_done(plainidx);
        }
        vtpl_index_done(noted);
        dynvtpl_free(&t);
        *p_fits = plain;
        return plain == kept && plain == withindex && sameindex;
    }

    rs_sysi_t* cd = nullptr;
    rs_relh_t* relh = nullptr;
    rs_key_t* ckey = nullptr;
    rs_key_t* skey = nullptr;
};

bytes vabytes(const va_t* va) {
    const ss_byte_t* p = reinterpret_cast<const ss_byte_t*>(va);
    return bytes(p, p + va_grosslen(va));
}

// A va of n data bytes with a 1-byte header.
bytes rawva(const bytes& data) {
    bytes b{static_cast<ss_byte_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The encoders' form of a value of column c, drawn from g.
bytes goodfield(int c, std::mt19937& g) {
    ss_byte_t buf[64];
    std::uniform_int_distribution<int> any(-2000000000, 2000000000);
    std::uniform_int_distribution<int> small(-300, 300);
    int v = g() % 2 ? small(g) : any(g);
    switch (c) {
        case C_INT:
        case C_SMALL:
            return vabytes(va_setlong(va_of(buf), v));
        case C_CHAR: {
            std::string s(g() % 12, 'a' + static_cast<char>(g() % 26));
            return vabytes(va_setdataandnull(va_of(buf), s.data(), static_cast<va_index_t>(s.size())));
        }
        case C_REAL:
            return vabytes(va_setfloat(va_of(buf), static_cast<float>(v) / 8));
        case C_DOUBLE:
            return vabytes(va_setdouble(va_of(buf), static_cast<double>(v) / 1024));
        case C_DATE: {
            dt_date_t d{};
            EXPECT_TRUE(dt_date_setdata(&d, 1900 + static_cast<int>(g() % 200), 1 + static_cast<int>(g() % 12),
                                        1 + static_cast<int>(g() % 28), static_cast<int>(g() % 24), 0, 0, 0));
            return vabytes(dt_date_getva(&d, va_of(buf)));
        }
        default: {
            dt_dfl_t d{};
            EXPECT_TRUE(dt_dfl_setintexp(&d, v, -static_cast<int>(g() % 4)));
            return vabytes(dt_dfl_getva(d, va_of(buf)));
        }
    }
}

// A copy of f damaged as k says: a data byte changed, a byte cut or added,
// the blob header, or random data of the same length.
bytes damaged(bytes f, int k, std::mt19937& g) {
    std::size_t n = f.size() - 1;
    switch (k) {
        case 0:
            if (n > 0) {
                f[1 + g() % n] = static_cast<ss_byte_t>(g());
            }
            return f;
        case 1:
            if (n > 0) {
                f.pop_back();
                f[0] = static_cast<ss_byte_t>(n - 1);
            }
            return f;
        case 2:
            f.push_back(static_cast<ss_byte_t>(g()));
            f[0] = static_cast<ss_byte_t>(n + 1);
            return f;
        case 3: {
            // The blob form: header 255 and a 4-byte length.
            bytes b{VA_BLOBVALEN, static_cast<ss_byte_t>(n), 0, 0, 0};
            b.insert(b.end(), f.begin() + 1, f.end());
            return b;
        }
        default: {
            bytes d(g() % 12);
            for (ss_byte_t& x : d) {
                x = static_cast<ss_byte_t>(g());
            }
            return rawva(d);
        }
    }
}

TEST_F(dbe4tupl_keycheck, the_kept_check_answers_as_the_plain_one) {
    dbe_tuple_keycheck_t ck, sk;
    dbe_tuple_keycheck_init(&ck, cd, relh, ckey);
    dbe_tuple_keycheck_init(&sk, cd, relh, skey);
    ss_byte_t b[VA_LONGBUFSIZE];
    bytes ckeyid = vabytes(va_setlong(va_of(b), RELID + 1));
    bytes skeyid = vabytes(va_setlong(va_of(b), RELID + 2));
    std::mt19937 g(71);
    long fits[2] = {0, 0};
    for (int round = 0; round < 20000; round++) {
        SCOPED_TRACE(round);
        bool secondary = round % 3 == 0;
        // Most values damage at most one field, so that the later fields
        // are reached too.
        int bad = g() % 4 == 0 ? -1 : static_cast<int>(g() % 10);
        std::vector<bytes> fields{secondary ? skeyid : ckeyid};
        const int cols[] = {C_INT, C_SMALL, C_CHAR, C_REAL, C_DOUBLE, C_DATE, C_DEC};
        const int scols[] = {C_INT, C_DEC, C_DATE};
        int n = secondary ? 3 : NCOLS;
        for (int i = 0; i < n; i++) {
            int c = secondary ? scols[i] : cols[i];
            bytes f = g() % 8 == 0 ? bytes{0} : goodfield(c, g);
            if (secondary && i == 0) {
                // The descending image of the integer.
                for (std::size_t j = 1; j < f.size(); j++) {
                    f[j] = static_cast<ss_byte_t>(~f[j]);
                }
            }
            if (bad == i + 1) {
                f = damaged(f, static_cast<int>(g() % 5), g);
            }
            fields.push_back(f);
        }
        if (!secondary) {
            // The tuple id in its counter form (a length byte, then that
            // many bytes), or damaged.
            int len = static_cast<int>(g() % 9);
            bytes tid{static_cast<ss_byte_t>(len)};
            for (int j = 0; j < len; j++) {
                tid.push_back(static_cast<ss_byte_t>(g()));
            }
            fields.push_back(bad == 0 ? damaged(rawva(tid), static_cast<int>(g() % 5), g) : rawva(tid));
        }
        bool hasblobs = g() % 4 == 0;
        switch (g() % 6) {
            case 0:  // a blob-attribute list
                fields.push_back(rawva({1, 2}));
                break;
            case 1:  // one too short
                fields.push_back(rawva({1}));
                break;
            case 2:  // two trailing fields
                fields.push_back(rawva({1, 2}));
                fields.push_back(rawva({3, 4}));
                break;
            case 3:  // a field missing
                fields.pop_back();
                break;
            default:
                break;
        }
        bool fit = false;
        ASSERT_TRUE(same(secondary ? skey : ckey, secondary ? sk : ck, fields, hasblobs, &fit));
        fits[fit ? 1 : 0]++;
    }
    // Both answers came up often.
    EXPECT_GT(fits[0], 2000);
    EXPECT_GT(fits[1], 2000);
}

// The integer forms, which the kept check tells without decoding: every
// field of one and two data bytes for both integer widths, and the longer
// ones at the edges of their lengths and of 32 bits.
TEST_F(dbe4tupl_keycheck, every_integer_form_edge_answers_as_the_plain_check) {
    dbe_tuple_keycheck_t ck;
    dbe_tuple_keycheck_init(&ck, cd, relh, ckey);
    ss_byte_t b[VA_LONGBUFSIZE];
    bytes keyid = vabytes(va_setlong(va_of(b), RELID + 1));
    // The key value ends after the integer field: both checks stop there.
    auto both = [&](const bytes& f, int col, bool* p_fit) {
        std::vector<bytes> fields{keyid, col == C_INT ? f : bytes{0}};
        if (col == C_SMALL) {
            fields.push_back(f);
        }
        return same(ckey, ck, fields, false, p_fit);
    };
    long fits = 0;
    for (int x = 0; x < 256; x++) {
        for (int col = C_INT; col <= C_SMALL; col++) {
            bool fit = false;
            ASSERT_TRUE(both(rawva({static_cast<ss_byte_t>(x)}), col, &fit)) << "one byte " << x;
            fits += fit;
        }
    }
    for (int x = 0; x < 65536; x++) {
        bool fit = false;
        ASSERT_TRUE(both(rawva({static_cast<ss_byte_t>(x >> 8), static_cast<ss_byte_t>(x)}), C_INT, &fit))
            << "two bytes " << x;
        fits += fit;
    }
    // 240 one-byte values per column and 512 two-byte ones (-376 .. -121
    // and 120 .. 375).
    EXPECT_EQ(fits, 2 * 240 + 512);
    // Three to five data bytes: the length markers of their length and
    // the neighbours, then bytes at the bounds of the shorter forms and of
    // 32 bits.
    const ss_byte_t edges[] = {0x00, 0x01, 0x77, 0x78, 0x7F, 0x80, 0x87, 0x88, 0xFE, 0xFF};
    constexpr long NEDGES = sizeof edges;
    long longfits = 0;
    for (int n = 3; n <= 5; n++) {
        const int nb = n - 1;
        const int firsts[] = {0x08 - nb - 1, 0x08 - nb, 0x08 - nb + 1, 0xF7 + nb - 1, 0xF7 + nb, 0xF7 + nb + 1};
        long combos = 1;
        for (int i = 1; i < n; i++) {
            combos *= NEDGES;
        }
        for (int first : firsts) {
            for (long c = 0; c < combos; c++) {
                bytes d{static_cast<ss_byte_t>(first)};
                for (long k = c, i = 1; i < n; i++, k /= NEDGES) {
                    d.push_back(edges[k % NEDGES]);
                }
                bool fit = false;
                ASSERT_TRUE(both(rawva(d), C_INT, &fit)) << "bytes " << n << " combination " << c << " first "
                                                         << first;
                longfits += fit;
            }
        }
    }
    EXPECT_GT(longfits, 0);
}

}  // namespace

}  // namespace dbe4tupl_keycheck_test
