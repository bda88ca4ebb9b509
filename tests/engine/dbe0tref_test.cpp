// dbe0tref tests: reference values taken from a clustering key value (with
// the tuple version after them), the reference v-tuple and its copy, the
// delete-record form taken over, the ROWID value, and the lock name as a
// CRC-32 over the reference parts only.
#include "engine/dbe0tref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/su0crc32.h"
#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe0tref_test {

namespace {

using vatest::fields_t;
using vatest::tuple;

class dbe0tref : public ::testing::Test {
protected:
    void SetUp() override { cd = rs_sysi_init(); }
    void TearDown() override { rs_sysi_done(cd); }

    // A clustering key {key id constant, col 0, col 1 | tuple version, col 2}
    // with two reference parts when tv is set, else {id, col 0, col 1 | col 2}.
    rs_key_t* clustkey(bool tv, bool clustering = true) {
        rs_key_t* k = rs_key_init(cd, "K", 77, true, clustering, true, false, 3);
        ss_byte_t idbuf[VA_LONGBUFSIZE];
        rs_key_addpart(cd, k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(idbuf), 77));
        rs_key_addpart(cd, k, 1, RS_ATTRKIND_USER, true, 0, nullptr);
        rs_key_addpart(cd, k, 2, RS_ATTRKIND_USER, true, 1, nullptr);
        if (tv) {
            rs_key_addpart(cd, k, 3, RS_ATTRKIND_TUPLEVERSION, true, 3, nullptr);
        }
        rs_key_addpart(cd, k, tv ? 4 : 3, RS_ATTRKIND_USER, true, 2, nullptr);
        return k;
    }

    static fields_t fields(const vtpl_t* t) { return vatest::tuple_fields(t); }

    rs_sysi_t* cd = nullptr;
};

class dbe0trefDeathTest : public dbe0tref {};

std::string idfield(ss_int4_t v) {
    ss_byte_t b[VA_LONGBUFSIZE];
    const va_t* va = va_setlong(va_of(b), v);
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    return std::string(reinterpret_cast<const char*>(d), n);
}

TEST_F(dbe0tref, reference_values_and_vtpl) {
    struct {
        bool tv;
        fields_t e_key;
    } cases[] = {
        {false, {idfield(77), "a", "b"}},
        {true, {idfield(77), "a", "b", "V"}},
    };
    for (const auto& c : cases) {
        rs_key_t* k = clustkey(c.tv);
        tuple kv(c.tv ? fields_t{idfield(77), "a", "b", "V", "rest"} : fields_t{idfield(77), "a", "b", "rest"});
        dbe_tref_t* tref = dbe_tref_init();
        dbe_tref_setreadlevel(tref, 9);
        dbe_tref_initfromkey(cd, tref, k, kv.get(), 4242);
        EXPECT_EQ(fields(dbe_tref_getkey(tref)), c.e_key);
        EXPECT_EQ(dbe_tref_gettrxid(tref), 4242u);
        EXPECT_EQ(dbe_tref_getreadlevel(tref), 0u);

        vtpl_t* rv = dbe_tref_getvtpl(tref);
        ASSERT_EQ(vtpl_vacount(rv), 2);
        EXPECT_EQ(va_getlong(vtpl_getva_at(rv, 0)), 4242);
        // The key now lives inside the reference v-tuple.
        EXPECT_EQ(static_cast<const void*>(dbe_tref_getkey(tref)), static_cast<const void*>(vtpl_getva_at(rv, 1)));
        EXPECT_EQ(fields(dbe_tref_getkey(tref)), c.e_key);
        EXPECT_EQ(dbe_tref_getvtpl(tref), rv);  // built once

        dbe_tref_setreadlevel(tref, 31);
        dbe_tref_t* cp = dbe_tref_copy(tref);
        vtpl_t* cv = cp->tr_vtpl;
        ASSERT_NE(cv, nullptr);
        EXPECT_NE(cv, rv);
        const ss_byte_t* ck = vtpl_bytes(dbe_tref_getkey(cp));
        EXPECT_TRUE(ck > vtpl_bytes(cv) && ck < vtpl_bytes(cv) + vtpl_grosslen(cv));
        EXPECT_EQ(dbe_tref_getreadlevel(cp), 31u);
        dbe_tref_done(tref);  // the copy stands alone
        EXPECT_EQ(fields(dbe_tref_getkey(cp)), c.e_key);

        // The delete-record form is taken over and decoded.
        vtpl_t* taken = nullptr;
        dynvtpl_setvtpl(&taken, dbe_tref_getvtpl(cp));
        dbe_tref_t* back = dbe_tref_init();
        dbe_tref_initfromvtpl(back, taken);
        EXPECT_EQ(dbe_tref_gettrxid(back), 4242u);
        EXPECT_EQ(dbe_tref_getvtpl(back), taken);
        EXPECT_EQ(fields(dbe_tref_getkey(back)), c.e_key);
        dbe_tref_done(back);
        dbe_tref_done(cp);
        rs_key_done(cd, k);
    }
}

TEST_F(dbe0tref, copy_without_vtpl_and_freedata) {
    rs_key_t* k = clustkey(false);
    tuple kv(fields_t{idfield(77), "x", "y"});
    dbe_tref_t buf;
    dbe_tref_initbuf(&buf);
    dbe_tref_initfromkey(cd, &buf, k, kv.get(), 5);
    dbe_tref_t* cp = dbe_tref_copy(&buf);
    EXPECT_EQ(cp->tr_vtpl, nullptr);
    EXPECT_NE(dbe_tref_getkey(cp), dbe_tref_getkey(&buf));
    EXPECT_EQ(fields(dbe_tref_getkey(cp)), fields(dbe_tref_getkey(&buf)));
    dbe_tref_freedata(&buf);
    EXPECT_EQ(dbe_tref_getkey(&buf), nullptr);
    dbe_tref_done(cp);
    rs_key_done(cd, k);
}

TEST_F(dbe0tref, lock_name_over_reference_parts_only) {
    rs_key_t* k = clustkey(true);
    auto name = [&](const fields_t& f) {
        tuple kv(f);
        dbe_tref_t* t = dbe_tref_init();
        dbe_tref_initfromkey(cd, t, k, kv.get(), 1);
        ss_uint4_t n = dbe_tref_getlockname(cd, t, k);
        dbe_tref_done(t);
        return n;
    };
    // Independently: CRC-32 from the seed over id, "a", "b" as whole vas.
    tuple refs(fields_t{idfield(77), "a", "b"});
    ss_uint4_t expect = 0x7f33b697u;
    for (const va_t* va = vtpl_firstva(refs.get()); va != nullptr; va = vtpl_nextva(refs.get(), va)) {
        su_crc32_update(va, va_grosslen(va), &expect);
    }
    ss_uint4_t n1 = name({idfield(77), "a", "b", "V1", "r1"});
    EXPECT_EQ(n1, expect);
    // Differing only after the reference parts (tuple version, rest): same.
    EXPECT_EQ(name({idfield(77), "a", "b", "V2", "other"}), n1);
    // Differing inside one: another name; moving a byte across the field
    // boundary changes it too (the headers count).
    EXPECT_NE(name({idfield(77), "a", "c", "V1", "r1"}), n1);
    EXPECT_NE(name({idfield(77), "ab", "", "V1", "r1"}), name({idfield(77), "a", "b", "V1", "r1"}));
    rs_key_done(cd, k);
}

TEST_F(dbe0tref, rowid_value_without_tuple_version) {
    rs_key_t* k = clustkey(true);
    rs_atype_t* at = rs_atype_createvarbinary(cd);
    rs_aval_t* av = rs_aval_create(cd, at);
    auto rowid = [&](const fields_t& f) {
        tuple kv(f);
        dbe_tref_t* t = dbe_tref_init();
        dbe_tref_initfromkey(cd, t, k, kv.get(), 1);
        EXPECT_EQ(dbe_tref_getrowidaval(cd, t, at, av, k), 1);
        dbe_tref_done(t);
        return vatest::va_data(rs_aval_va(cd, at, av));
    };
    tuple refs(fields_t{idfield(77), "a", "b"});
    vatest::bytes_t e = vatest::va_image(vtpl_va(refs.get()));
    e.push_back(0);  // character data ends with its NUL
    EXPECT_EQ(rowid({idfield(77), "a", "b", "V1", "r1"}), e);
    // Stable across an update that leaves the clustering key alone.
    EXPECT_EQ(rowid({idfield(77), "a", "b", "V9", "changed"}), e);
    rs_aval_free(cd, at, av);
    rs_atype_free(cd, at);
    rs_key_done(cd, k);
}

TEST_F(dbe0tref, from_stored_row_and_from_recipe) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* vc = rs_atype_createvarchar(cd);
    for (int i = 0; i < 4; i++) {
        rs_ttype_setatype(cd, tt, i, vc);
    }
    rs_entname_t* en = rs_entname_create("S", "T");
    rs_relh_t* relh = rs_relh_init(cd, en, 20000, tt);
    rs_relh_addkey(cd, relh, clustkey(false));
    tuple row(fields_t{"c0", "c1", "c2", "c3"});
    dbe_tref_t* t = dbe_tref_init();
    dbe_tref_initfromtuple(cd, t, relh, row.get());
    EXPECT_EQ(fields(dbe_tref_getkey(t)), (fields_t{idfield(77), "c0", "c1"}));

    // A recipe: the key id as a constant, then attributes 2 and 0 of a row.
    su_list_t* recipe = su_list_init(nullptr);
    ss_byte_t idbuf[VA_LONGBUFSIZE];
    rs_platref_t* r0 = rs_pla_trefcreate(cd, -1, va_setlong(va_of(idbuf), 77));
    rs_platref_t* r1 = rs_pla_trefcreate(cd, 2, nullptr);
    rs_platref_t* r2 = rs_pla_trefcreate(cd, 0, nullptr);
    su_list_insertlast(recipe, r0);
    su_list_insertlast(recipe, r1);
    su_list_insertlast(recipe, r2);
    rs_tval_t* tv = rs_tval_create(cd, tt);
    for (int i = 0; i < 4; i++) {
        const char name[3] = {'v', static_cast<char>('0' + i), 0};
        vatest::tuple one(fields_t{name});
        rs_tval_setva(cd, tt, tv, i, vtpl_getva_at(one.get(), 0));
    }
    dbe_tref_initfromrow(cd, t, tt, tv, recipe, 12);
    EXPECT_EQ(fields(dbe_tref_getkey(t)), (fields_t{idfield(77), "v2", "v0"}));
    EXPECT_EQ(dbe_tref_gettrxid(t), 12u);
    rs_tval_free(cd, tt, tv);
    rs_pla_treffree(cd, r0);
    rs_pla_treffree(cd, r1);
    rs_pla_treffree(cd, r2);
    su_list_done(recipe);
    dbe_tref_done(t);
    rs_relh_done(cd, relh);
    rs_entname_free(en);
    rs_atype_free(cd, vc);
    rs_ttype_free(cd, tt);
}

TEST_F(dbe0trefDeathTest, non_clustering_key_is_an_assertion) {
    rs_key_t* k = clustkey(false, false);
    tuple kv(fields_t{idfield(77), "a", "b"});
    dbe_tref_t* t = dbe_tref_init();
    vatest::scratch_dir dir;
    vatest::expect_internal_error(dir, [&] { dbe_tref_initfromkey(cd, t, k, kv.get(), 1); }, "dbe0tref");
    dbe_tref_done(t);
    rs_key_done(cd, k);
}

}  // namespace

namespace {

// A field of n data bytes, in the 5-byte header form when long5 (also for a
// short one, as values appended to a long one keep it).
std::string rawfield(std::size_t n, bool long5, unsigned seed) {
    std::string f;
    if (long5 || n > VA_MAXSHORTLEN) {
        f.push_back(static_cast<char>(VA_LONGVALEN));
        for (int i = 0; i < 4; i++) {
            f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
        }
    } else {
        f.push_back(static_cast<char>(n));
    }
    for (std::size_t i = 0; i < n; i++) {
        f.push_back(static_cast<char>('a' + (seed + i) % 26));
    }
    return f;
}

// The reference values built field by field, as the plain path does.
std::string plainprefix(const vtpl_t* t, int n) {
    std::vector<ss_byte_t> buf(vtpl_grosslen(t) + static_cast<std::size_t>(n) + 8);
    vtpl_t* out = vtpl_setempty(vtpl_of(buf.data()));
    const va_t* va = vtpl_firstva(t);
    for (int i = 0; i < n; i++) {
        vtpl_appva(out, va != nullptr ? va : va_null);
        if (va != nullptr) {
            va = vtpl_nextva(t, va);
        }
    }
    return std::string(reinterpret_cast<const char*>(vtpl_bytes(out)), vtpl_grosslen(out));
}

}  // namespace

// The kept prefix is copied in one piece: the same bytes as appending the
// fields one by one, for tuples whose header or fields cross the 1-byte
// header limit, fields in the 5-byte form, and missing fields.
TEST_F(dbe0tref, kept_prefix_equals_the_field_by_field_one) {
    const std::size_t lens[] = {0, 1, 7, 120, 200, 252, 253, 254, 300};
    unsigned seed = 19;
    vtpl_t* kept = nullptr;
    std::size_t cap = 0;
    for (int round = 0; round < 400; round++) {
        seed = seed * 1103515245u + 12345u;
        int nfields = static_cast<int>(seed >> 8) % 6;
        std::string data;
        for (int i = 0; i < nfields; i++) {
            seed = seed * 1103515245u + 12345u;
            data += rawfield(lens[(seed >> 9) % 9], (seed >> 20) % 5 == 0, seed);
        }
        // The tuple's own header: the 1-byte form when it fits, else (and
        // sometimes anyway) the 5-byte one.
        std::string t = rawfield(data.size(), round % 7 == 0, 0).substr(0, data.size() > VA_MAXSHORTLEN || round % 7 == 0 ? 5 : 1);
        t += data;
        const vtpl_t* tv = vtpl_of(t.data());
        for (int n = 0; n <= nfields + 2; n++) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " of " << nfields << " fields");
            std::string want = plainprefix(tv, n);
            vtpl_t* got = dbe_tref_prefixvtplkept(tv, n, &kept, &cap);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(vtpl_bytes(got)), vtpl_grosslen(got)), want);
            vtpl_t* heap = dbe_tref_prefixvtpl(tv, n);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(vtpl_bytes(heap)), vtpl_grosslen(heap)), want);
            dynvtpl_free(&heap);
        }
    }
    SsMemFree(kept);
}

}  // namespace dbe0tref_test
