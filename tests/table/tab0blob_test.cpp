// tab0blob tests on the table-level fixture: rows whose LONG VARCHAR value
// the engine stored as a blob, read back from the clustering key, and
// tb_blob_fetchsmall at the two limits its callers use: a blob of exactly
// the limit is read into the row, one byte more stays a reference; a
// failed insert of a row with blob values leaves the caller's row holding
// its own values, none of the blobs the failure deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe0bstr.h"
#include "table/tab0blob.h"
#include "table/tab0relh.h"
#include "tab0db_fixture.h"
#include "types/rs0aval.h"

namespace tab0blob_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::strof;

constexpr long RELID = 20500;
enum { C_ID, C_TEXT };

class tab0blob : public tab0db_fx::fixture {
protected:
    // A row (id, text).
    static rs_tval_t* textrow(rs_sysi_t* cd, rs_ttype_t* tt, ss_int4_t id, const std::string& text) {
        rs_tval_t* row = rs_tval_create(cd, tt);
        setid(cd, tt, row, id);
        dynva_t va = nullptr;
        dynva_setdataandnull(&va, text.data(), static_cast<va_index_t>(text.size()));
        rs_tval_sql_setva(cd, tt, row, C_TEXT, va);
        dynva_free(&va);
        return row;
    }
    static void setid(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* row, ss_int4_t id) {
        ss_byte_t b[VA_LONGBUFSIZE];
        rs_tval_sql_setva(cd, tt, row, C_ID, va_setlong(va_of(b), id));
    }
    // The text of row's TEXT, its blob read in.
    static std::string textof(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* row) {
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, C_TEXT);
        rs_aval_t* av = rs_tval_sql_aval(cd, tt, row, C_TEXT);
        EXPECT_EQ(tb_blob_fetchsmall(cd, tt, row, 65535), 0);
        EXPECT_FALSE(rs_aval_isblob(cd, at, av));
        va_index_t n = 0;
        char* data = rs_aval_chardata(cd, at, av, &n);
        return std::string(data, n);
    }
    // The stored row of id (a copy of its clustering-key value's fields).
    rs_tval_t* storedrow(rs_sysi_t* cd, rs_ttype_t* tt, ss_int4_t id) {
        rs_tval_t* row = nullptr;
        std::vector<dynvtpl_t> keys = keyvalues(RELID + 1);
        for (dynvtpl_t t : keys) {
            if (va_getlong(vtpl_getva_at(t, 1 + C_ID)) == id) {
                row = rs_tval_create(cd, tt);
                rs_tval_sql_setva(cd, tt, row, C_ID, vtpl_getva_at(t, 1 + C_ID));
                rs_tval_sql_setva(cd, tt, row, C_TEXT, vtpl_getva_at(t, 1 + C_TEXT));
            }
        }
        freeall(keys);
        return row;
    }
};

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

// On a pessimistic table another transaction holds the lock of key 1, so
// the insert of key 1 fails after the engine has written the row's blob
// (a long text moved to a blob, or its own copy of another row's blob)
// and deletes it.  The caller's row still holds what it was given, and
// inserted under another key it stores that.
TEST_F(tab0blob, AFailedInsertLeavesTheCallersValuesItsOwn) {
    rs_relh_t* rel = addrel("U", "B", RELID, {{"ID", "INTEGER", nullptr, false}, {"TEXT", "LONG VARCHAR", nullptr, true}},
                            -1, RS_RELMODE_PESSIMISTIC);
    tab0db_fx::userconn* u = connect("U", 1, false);
    tab0db_fx::userconn* other = connect("U2", 2, false);
    rs_sysi_t* cd = u->cd();
    rs_ttype_t* tt = rs_relh_ttype(cd, rel);
    int flags[] = {1, 1, 0, 0};
    su_err_t* err = nullptr;
    std::string text(40000, 'a');
    for (std::size_t k = 0; k < text.size(); k++) {
        text[k] = static_cast<char>('a' + (k * 11) % 26);
    }
    // Row 9 holds a blob: the second case's value.
    {
        tb_relh_t* h = tb_relh_create(cd, "B", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        rs_tval_t* row = textrow(cd, tt, 9, text);
        ASSERT_EQ(tb_relh_insertsa(cd, u->trans(), h, tt, row, flags, false, &err), 1);
        rs_tval_free(cd, tt, row);
        tb_relh_free(cd, h);
        ASSERT_EQ(commit(cd, u->trans()), 1);
    }
    struct cas {
        const char* what;
        bool storedblob;    // the value is row 9's blob, else the long text
        ss_int4_t newid;
    };
    const cas cases[] = {{"a long text", false, 2}, {"another row's blob", true, 3}};
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        rs_tval_t* row = nullptr;
        if (c.storedblob) {
            row = storedrow(cd, tt, 9);
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(rs_aval_isblob(cd, rs_ttype_sql_atype(cd, tt, C_TEXT), rs_tval_sql_aval(cd, tt, row, C_TEXT)));
            setid(cd, tt, row, 1);
        } else {
            row = textrow(cd, tt, 1, text);
        }
        dynva_t given = nullptr;
        dynva_setva(&given, rs_tval_sql_va(cd, tt, row, C_TEXT));

        tb_relh_t* oh = tb_relh_create(other->cd(), "B", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        rs_tval_t* orow = textrow(other->cd(), tt, 1, "x");
        ASSERT_EQ(tb_relh_insertsa(other->cd(), other->trans(), oh, tt, orow, flags, false, &err), 1);

        tb_relh_t* h = tb_relh_create(cd, "B", "U", nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        EXPECT_EQ(tb_relh_insertsa(cd, u->trans(), h, tt, row, flags, false, &err), 0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(su_err_geterrcode(err), DBE_ERR_DEADLOCK);
        su_err_done(err);
        err = nullptr;
        const va_t* now = rs_tval_sql_va(cd, tt, row, C_TEXT);
        ASSERT_EQ(va_grosslen(now), va_grosslen(given));
        EXPECT_EQ(std::memcmp(now, given, va_grosslen(given)), 0) << "the caller's value was changed";
        int done = 0;
        EXPECT_EQ(tb_trans_rollback(cd, u->trans(), false, &done, nullptr), 1);
        EXPECT_EQ(tb_trans_rollback(other->cd(), other->trans(), false, &done, nullptr), 1);
        rs_tval_free(other->cd(), tt, orow);
        tb_relh_free(other->cd(), oh);

        setid(cd, tt, row, c.newid);
        EXPECT_EQ(tb_relh_insertsa(cd, u->trans(), h, tt, row, flags, false, &err), 1)
            << (err != nullptr ? err->text : "");
        tb_relh_free(cd, h);
        ASSERT_EQ(commit(cd, u->trans()), 1);
        rs_tval_t* stored = storedrow(cd, tt, c.newid);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(textof(cd, tt, stored), text);
        rs_tval_free(cd, tt, stored);
        rs_tval_free(cd, tt, row);
        dynva_free(&given);
    }
}

}  // namespace

}  // namespace tab0blob_test
