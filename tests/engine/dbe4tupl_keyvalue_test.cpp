// Tests of the one-pass key value builds of the insert road against their
// field-by-field forms: a row's key value (its header written once for the
// whole length) and the next bound of a value whose last field has a 1-byte
// header (the widened check entries' high end), with the case where that
// shortcut must not be taken.
#include <gtest/gtest.h>
#include <memory>

#include <string>
#include <vector>

#include "engine/dbe4tupl.h"
#include "services/ssmem.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

namespace dbe4tupl_keyvalue_test {

namespace {

constexpr int NCOLS = 4;
constexpr long KEYID = 321;

std::string bytesof(const vtpl_t* t) {
    return std::string(reinterpret_cast<const char*>(vtpl_bytes(t)), vtpl_grosslen(t));
}

class dbe4tupl_keyvalue : public ::testing::Test {
protected:
    void SetUp() override {
        cd = rs_sysi_init();
        tt = rs_ttype_create(cd);
        for (int i = 0; i < NCOLS; i++) {
            rs_atype_t* at = i == 0 ? rs_atype_createinteger(cd) : rs_atype_createvarchar(cd);
            rs_ttype_setatype(cd, tt, i, at);
            const char name[3] = {'C', static_cast<char>('0' + i), 0};
            rs_ttype_setaname(cd, tt, i, name);
            rs_atype_free(cd, at);
        }
        // {key id, C2, C0, C1, C3}: a constant part, then the columns out of
        // their order.
        key = rs_key_init(cd, "K", KEYID, true, true, true, false, 2);
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), KEYID));
        const int anos[NCOLS] = {2, 0, 1, 3};
        for (int i = 0; i < NCOLS; i++) {
            rs_key_addpart(cd, key, i + 1, RS_ATTRKIND_USER, true, anos[i], nullptr);
        }
        row = rs_tval_create(cd, tt);
    }
    void TearDown() override {
        rs_tval_free(cd, tt, row);
        rs_key_done(cd, key);
        rs_ttype_free(cd, tt);
        rs_sysi_done(cd);
    }
    // The key value appended field by field.
    std::string plainkey() {
        std::vector<ss_byte_t> buf(8);
        std::size_t need = 16;
        for (int i = 0; i < rs_key_nparts(cd, key); i++) {
            need += rs_key_partisconst(cd, key, i) ? va_grosslen(rs_key_partconstva(cd, key, i))
                                                   : va_grosslen(rs_tval_va(cd, tt, row, rs_key_partano(cd, key, i)));
        }
        buf.resize(need);
        vtpl_t* t = vtpl_setempty(vtpl_of(buf.data()));
        for (int i = 0; i < rs_key_nparts(cd, key); i++) {
            vtpl_appva(t, rs_key_partisconst(cd, key, i) ? rs_key_partconstva(cd, key, i)
                                                         : rs_tval_va(cd, tt, row, rs_key_partano(cd, key, i)));
        }
        return bytesof(t);
    }
    rs_sysi_t* cd = nullptr;
    rs_ttype_t* tt = nullptr;
    rs_key_t* key = nullptr;
    rs_tval_t* row = nullptr;
};

// Random rows whose values (NULL, short, at and past the 1-byte header
// limit) make key values on both sides of the tuple header's limit.
TEST_F(dbe4tupl_keyvalue, a_row_key_equals_the_field_by_field_value) {
    // A database's kept buffers, as the row operations use them.
    std::unique_ptr<dbe_tuple_bufs_t, void (*)(dbe_tuple_bufs_t*)> kept(dbe_tuple_initbufs(), dbe_tuple_donebufs);
    dbe_tuple_bufs_t* bufs = kept.get();
    const std::size_t lens[] = {0, 1, 5, 60, 120, 250, 252, 253, 254, 400};
    unsigned seed = 7;
    for (int round = 0; round < 600; round++) {
        ss_byte_t b[VA_LONGBUFSIZE];
        seed = seed * 1103515245u + 12345u;
        rs_tval_setva(cd, tt, row, 0, (seed >> 10) % 9 == 0 ? va_null : va_setlong(va_of(b), static_cast<ss_int4_t>(seed)));
        for (int c = 1; c < NCOLS; c++) {
            seed = seed * 1103515245u + 12345u;
            std::size_t n = lens[(seed >> 12) % 10];
            if (n == 0) {
                rs_tval_setva(cd, tt, row, c, va_null);
                continue;
            }
            std::string s(n - 1, static_cast<char>('a' + (seed >> 3) % 26));
            std::vector<ss_byte_t> vb(n + 8);
            rs_tval_setva(cd, tt, row, c, va_setdata(va_of(vb.data()), s.c_str(), static_cast<va_index_t>(n)));
        }
        dynvtpl_t kv = nullptr;
        ASSERT_EQ(dbe_tuple_rowkey(bufs, cd, key, tt, row, &kv), 0);
        EXPECT_EQ(bytesof(kv), plainkey()) << "round " << round;
        dynvtpl_free(&kv);
    }
}

// The next bound field by field: the last field copied with its header and
// one 0x00 byte appended to it.
std::string plainnext(const vtpl_t* v) {
    std::vector<ss_byte_t> buf(vtpl_nextroom(v));
    std::vector<ss_byte_t> last(vtpl_nextroom(v));
    vtpl_t* out = vtpl_setempty(vtpl_of(buf.data()));
    const va_t* f = vtpl_firstva(v);
    for (const va_t* n = vtpl_nextva(v, f); n != nullptr; f = n, n = vtpl_nextva(v, f)) {
        vtpl_appva(out, f);
    }
    static const ss_byte_t zero = 0;
    vtpl_appva(out, va_appdata(va_setva(va_of(last.data()), f), &zero, 1));
    return bytesof(out);
}

std::string onepassnext(const vtpl_t* v) {
    std::vector<ss_byte_t> buf(vtpl_nextroom(v));
    return bytesof(vtpl_setnext(vtpl_of(buf.data()), v));
}

// A tuple of the given fields (each a header byte form and a length).
std::string tupleof(const std::vector<std::pair<bool, std::size_t>>& fields) {
    std::string data;
    for (const auto& [long5, n] : fields) {
        if (long5 || n > VA_MAXSHORTLEN) {
            data.push_back(static_cast<char>(VA_LONGVALEN));
            for (int i = 0; i < 4; i++) {
                data.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
            }
        } else {
            data.push_back(static_cast<char>(n));
        }
        data.append(n, 'x');
    }
    std::vector<ss_byte_t> h(8);
    va_index_t hl = static_cast<va_index_t>(va_setlen(va_of(h.data()), static_cast<va_index_t>(data.size())));
    std::string out(reinterpret_cast<const char*>(h.data()), hl);
    out.append(data);
    return out;
}

// Whenever the last field has a 1-byte header, the one-pass next bound is
// the field-by-field one, also where that field or the tuple crosses the
// 1-byte limit with the added byte; a last field in the 5-byte form keeps
// it field by field, which the one-pass form does not: there the shortcut
// must not be taken.
TEST_F(dbe4tupl_keyvalue, the_next_bound_in_one_pass_only_for_a_short_last_header) {
    const std::size_t lens[] = {0, 1, 9, 120, 200, 251, 252, 253, 300};
    unsigned seed = 11;
    for (int round = 0; round < 500; round++) {
        std::vector<std::pair<bool, std::size_t>> fields;
        seed = seed * 1103515245u + 12345u;
        int nfields = 1 + static_cast<int>((seed >> 8) % 4);
        for (int i = 0; i < nfields; i++) {
            seed = seed * 1103515245u + 12345u;
            fields.emplace_back((seed >> 20) % 4 == 0, lens[(seed >> 11) % 9]);
        }
        std::string t = tupleof(fields);
        const vtpl_t* v = vtpl_of(t.data());
        const auto& [long5, n] = fields.back();
        bool shortlast = !long5 && n <= VA_MAXSHORTLEN;
        if (shortlast) {
            EXPECT_EQ(onepassnext(v), plainnext(v)) << "round " << round;
        }
    }
    // At the edges: a tuple of 252 and 253 data bytes, a last field of 252
    // and 253 bytes, after a 5-byte field.
    for (const auto& fields : std::vector<std::vector<std::pair<bool, std::size_t>>>{
             {{false, 251}}, {{false, 252}}, {{false, 250}}, {{false, 0}, {false, 250}}, {{false, 1}, {false, 250}},
             {{true, 2}, {false, 245}}, {{true, 2}, {false, 246}}, {{false, 300}, {false, 252}}}) {
        std::string t = tupleof(fields);
        EXPECT_EQ(onepassnext(vtpl_of(t.data())), plainnext(vtpl_of(t.data()))) << fields.back().second;
    }
    // A short value in the 5-byte form: the two forms differ.
    std::string t = tupleof({{false, 3}, {true, 4}});
    EXPECT_NE(onepassnext(vtpl_of(t.data())), plainnext(vtpl_of(t.data())));
}

}  // namespace

}  // namespace dbe4tupl_keyvalue_test
