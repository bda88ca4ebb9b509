// tab0blob tests on the table-level fixture: rows whose LONG VARCHAR value
// the engine stored as a blob, read back from the clustering key, and
// tb_blob_fetchsmall at the two limits its callers use: a blob of exactly
// the limit is read into the row, one byte more stays a reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbe0bstr.h"
#include "table/tab0blob.h"
#include "table/tab0relh.h"
#include "tab0db_fixture.h"
#include "types/rs0aval.h"

namespace {

using tab0db_fx::column;
using tab0db_fx::strof;

constexpr long RELID = 20500;
enum { C_ID, C_TEXT };

class tab0blob : public tab0db_fx::fixture {};

TEST_F(tab0blob, SmallBlobsAreReadIntoTheRow) {
    rs_relh_t* rel =
        addrel("U", "B", RELID, {{"ID", "INTEGER", nullptr, false}, {"TEXT", "LONG VARCHAR", nullptr, true}});
    tab0db_fx::userconn* u = connect("U", 1, false);
    rs_sysi_t* cd = u->cd();
    rs_ttype_t* tt = rs_relh_ttype(cd, rel);
    struct cas {
        ss_uint4_t limit;
        ss_uint4_t size;  // of the stored blob
        bool readin;
    };
    const cas cases[] = {
        {32752, 32752, true},
        {32752, 32753, false},
        {65535, 65535, true},
        {65535, 65536, false},
    };
    // The rows, one per case (ID the case's index): a value whose blob has
    // the case's size.
    std::vector<std::string> texts;
    su_err_t* err = nullptr;
    tb_relh_t* h = tb_relh_create(cd, "B", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
    ASSERT_NE(h, nullptr);
    for (std::size_t i = 0; i < std::size(cases); i++) {
        std::string text(cases[i].size, 'a');
        for (std::size_t k = 0; k < text.size(); k++) {
            text[k] = static_cast<char>('a' + (k * 7 + i) % 26);
        }
        texts.push_back(text);
        rs_tval_t* row = rs_tval_create(cd, tt);
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_tval_sql_setva(cd, tt, row, C_ID, va_setlong(va_of(b), static_cast<ss_int4_t>(i)));
        dynva_t va = nullptr;
        dynva_setdataandnull(&va, text.data(), static_cast<va_index_t>(text.size()));
        rs_tval_sql_setva(cd, tt, row, C_TEXT, va);
        dynva_free(&va);
        int flags[] = {1, 1, 0, 0};
        EXPECT_EQ(tb_relh_insertsa(cd, u->trans(), h, tt, row, flags, false, &err), 1);
        rs_tval_free(cd, tt, row);
    }
    tb_relh_free(cd, h);
    ASSERT_EQ(commit(cd, u->trans()), 1);

    std::vector<dynvtpl_t> keys = keyvalues(RELID + 1);
    ASSERT_EQ(keys.size(), std::size(cases));
    for (dynvtpl_t t : keys) {
        long i = va_getlong(vtpl_getva_at(t, 1 + C_ID));
        const cas& c = cases[i];
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", size " + std::to_string(c.size));
        rs_tval_t* row = rs_tval_create(cd, tt);
        rs_tval_sql_setva(cd, tt, row, C_ID, vtpl_getva_at(t, 1 + C_ID));
        rs_tval_sql_setva(cd, tt, row, C_TEXT, vtpl_getva_at(t, 1 + C_TEXT));
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, C_TEXT);
        rs_aval_t* av = rs_tval_sql_aval(cd, tt, row, C_TEXT);
        ASSERT_TRUE(rs_aval_isblob(cd, at, av));
        ASSERT_EQ(dbe_bstr_getsize(cd, at, av), c.size);
        EXPECT_EQ(tb_blob_fetchsmall(cd, tt, row, c.limit), 0);
        EXPECT_EQ(rs_aval_isblob(cd, at, av), !c.readin);
        if (c.readin) {
            va_index_t n = 0;
            char* data = rs_aval_chardata(cd, at, av, &n);
            EXPECT_EQ(std::string(data, n), texts[i]);
        }
        rs_tval_free(cd, tt, row);
    }
    freeall(keys);
}

}  // namespace
