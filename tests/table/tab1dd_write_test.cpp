// tab1dd writing tests: the rows of a new table, view, index and foreign
// key read back through internal cursors (ids, the size columns, key-part
// constants), creation rolled back, the engine's own tables' rows, the
// drops and their refusals (with every row of a dropped table's foreign
// keys gone and the referenced table's handle loaded again), ALTER TABLE
// and table modes as case tables, the emptiness test, and the row-count
// write-back.
#include "tab1dd_write_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe4srli.h"
#include "table/tab1dd.h"

namespace {

using tab1ddw_fx::col;
using tab1ddw_fx::CONSTVA;
using tab1ddw_fx::DATE;
using tab1ddw_fx::INT;
using tab1ddw_fx::STR;
using tab1ddw_fx::tabledef;
using tab0db_fx::userconn;

// U1.T: A INTEGER NOT NULL (primary key), B VARCHAR(20), C DATE NOT NULL
// (unique).
tabledef tdef() { return {"U1", "T", {{"A", "INTEGER", nullptr, false}, {"B", "VARCHAR", "20", true}, {"C", "DATE", nullptr, false}}, {0}, {{2}}, "A > 0"}; }

const std::vector<col> colcols = {{"COLUMN_NAME", STR}, {"COLUMN_NUMBER", INT}, {"ATTR_TYPE", INT},
                                  {"DATA_TYPE", STR},   {"NULLABLE", STR},      {"NULLABLE_ODBC", INT}};
const std::vector<col> keycols = {{"KEY_NAME", STR},      {"KEY_UNIQUE", STR},    {"KEY_NONUNIQUE_ODBC", INT},
                                  {"KEY_CLUSTERING", STR}, {"KEY_PRIMARY", STR},   {"KEY_PREJOINED", STR},
                                  {"KEY_SCHEMA", STR},     {"KEY_NREF", INT}};
const std::vector<col> partcols = {{"KEYP_NO", INT}, {"ATTR_TYPE", INT},    {"ASCENDING", STR},
                                   {"ATTR_NO", INT}, {"CONST_VALUE", CONSTVA}};

class tab1ddw : public tab1ddw_fx::fixture {
protected:
    // The SYS_COLUMNS ids of a relation, in column order.
    std::vector<long> columnids(long relid) {
        std::vector<long> ids;
        for (const std::string& r : rows(TB_DD_SYS_COLUMNS, "REL_ID", relid, {{"ID", INT}})) {
            ids.push_back(std::stol(r));
        }
        return ids;
    }
    // "id" of every SYS_KEYS row of the relation.
    std::vector<long> keyids(long relid) {
        std::vector<long> ids;
        for (const std::string& r : rows(TB_DD_SYS_KEYS, "REL_ID", relid, {{"ID", INT}})) {
            ids.push_back(std::stol(r));
        }
        return ids;
    }
    // Every row of the dictionary that names the relation id.
    std::size_t rowsof(long relid, tb_trans_t* trans = nullptr) {
        return count(TB_DD_SYS_TABLES, "ID", relid, trans) + count(TB_DD_SYS_COLUMNS, "REL_ID", relid, trans) +
               count(TB_DD_SYS_KEYS, "REL_ID", relid, trans) + count(TB_DD_SYS_KEYPARTS, "REL_ID", relid, trans) +
               count(TB_DD_SYS_TABLEMODES, "ID", relid, trans);
    }
    static std::string errtext(su_err_t* err) { return err != nullptr ? err->text : std::string(); }
    // The error's text ends with the message; the error is freed.
    static void expecterr(su_err_t*& err, const std::string& message) {
        const std::string text = errtext(err);
        EXPECT_TRUE(text.size() >= message.size() && text.compare(text.size() - message.size(), message.size(), message) == 0)
            << text << " / " << message;
        su_err_done(err);
        err = nullptr;
    }
};

// ==== writing ==================================================================================

TEST_F(tab1ddw, ANewTableWritesItsRowsWithNewIds) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = tab1ddw_fx::buildrel(cd, tdef());
    ASSERT_EQ(create(u1_, relh), 0);
    const long relid = rs_relh_relid(cd, relh);
    EXPECT_GE(relid, 10000);
    EXPECT_EQ(rows(TB_DD_SYS_TABLES, "ID", relid,
                   {{"TABLE_NAME", STR}, {"TABLE_TYPE", STR}, {"TABLE_SCHEMA", STR}, {"CHECKSTRING", STR},
                    {"TABLE_CATALOG", STR}, {"REMARKS", STR}, {"CREATIME", DATE}}),
              std::vector<std::string>{"T|BASE TABLE|U1|A > 0|-|-|date"});

    // Every stored column has a row with a new id, the pseudo columns none.
    EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "REL_ID", relid, colcols),
              (std::vector<std::string>{"A|0|0|INTEGER|NO|0", "B|1|0|VARCHAR|YES|1", "C|2|0|DATE|NO|0",
                                        "RS_ANAME_TUPLE_VERSION|3|2|VARBINARY|YES|1"}));
    std::vector<long> ids = columnids(relid);
    ASSERT_EQ(ids.size(), 4U);
    for (std::size_t i = 0; i < ids.size(); i++) {
        EXPECT_GE(ids[i], 10000);
        EXPECT_EQ(ids[i], rs_ttype_attrid(cd, rs_relh_ttype(cd, relh), static_cast<int>(i)));
    }

    // Keys in the handle's order with new ids; the key-id part holds its id.
    EXPECT_EQ(rows(TB_DD_SYS_KEYS, "REL_ID", relid, keycols),
              (std::vector<std::string>{"$U1$T_PRIMARYKEY|YES|0|YES|YES|NO|U1|2", "$U1$T_UNQKEY_0|YES|0|NO|NO|NO|U1|2"}));
    rs_key_t* pk = rs_relh_clusterkey(cd, relh);
    const long pkid = rs_key_id(cd, pk);
    EXPECT_EQ(keyids(relid), (std::vector<long>{pkid, pkid + 1}));
    const std::string c = std::to_string(pkid);
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", pkid, partcols),
              (std::vector<std::string>{"0|7|YES|-1|" + c, "1|0|YES|0|-", "2|2|YES|3|-", "3|0|YES|1|-",
                                        "4|0|YES|2|-"}));
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", pkid, {{"ATTR_ID", INT}, {"REL_ID", INT}}),
              (std::vector<std::string>{"-1|" + std::to_string(relid), std::to_string(ids[0]) + "|" + std::to_string(relid),
                                        std::to_string(ids[3]) + "|" + std::to_string(relid),
                                        std::to_string(ids[1]) + "|" + std::to_string(relid),
                                        std::to_string(ids[2]) + "|" + std::to_string(relid)}));
    const std::string u = std::to_string(pkid + 1);
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", pkid + 1, partcols),
              (std::vector<std::string>{"0|7|YES|-1|" + u, "1|0|YES|2|-", "2|2|YES|3|-", "3|0|YES|0|-"}));
    rs_relh_done(cd, relh);

    // Loaded by name, the table is what was written.
    rs_relh_t* loaded = find(u1_, "U1", "T");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(rs_relh_relid(cd, loaded), relid);
    EXPECT_STREQ(rs_relh_checkstring(cd, loaded), "A > 0");
    EXPECT_EQ(rs_key_id(cd, rs_relh_clusterkey(cd, loaded)), pkid);
    rs_relh_done(cd, loaded);
}

// CONST_VALUE is binary data holding the constant's va: what the loader
// gives the key is the constant itself, the key's own id.
TEST_F(tab1ddw, KeyPartConstantsLoadAsWritten) {
    rs_sysi_t* cd = u1_->cd();
    createtable(u1_, tdef());
    rs_relh_t* loaded = find(u1_, "U1", "T");
    ASSERT_NE(loaded, nullptr);
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, loaded), i, key) {
        SCOPED_TRACE(rs_key_name(cd, key));
        ASSERT_EQ(rs_key_partkind(cd, key, 0), RS_ATTRKIND_KEYID);
        va_t* constva = rs_key_partconstva(cd, key, 0);
        ASSERT_NE(constva, nullptr);
        EXPECT_EQ(va_getlong(constva), rs_key_id(cd, key));
    }
    rs_relh_done(cd, loaded);
}

TEST_F(tab1ddw, TheSizeColumnsFollowTheType) {
    struct tcase {
        const char* type;
        const char* pars;
        const char* sizes;  // CHAR_MAX_LENGTH|NUMERIC_PRECISION|NUMERIC_SCALE|NUMERIC_PREC_RADIX
    };
    const tcase cases[] = {
        {"CHAR", nullptr, "1|1|-|-"},
        {"CHAR", "12", "12|12|-|-"},
        {"BINARY", nullptr, "1|1|-|-"},
        {"VARCHAR", nullptr, "254|254|-|-"},
        {"VARCHAR", "0", "2147483647|2147483647|-|-"},
        {"CHAR", "0", "1|1|-|-"},
        {"VARCHAR", "30", "30|30|-|-"},
        {"LONG VARCHAR", nullptr, "2147483647|2147483647|-|-"},
        {"VARBINARY", "7", "7|7|-|-"},
        {"LONG VARBINARY", nullptr, "2147483647|2147483647|-|-"},
        {"DECIMAL", "20,2", "18|16|2|10"},
        {"NUMERIC", "10,3", "12|10|3|10"},
        {"INTEGER", nullptr, "4|10|0|10"},
        {"SMALLINT", nullptr, "2|5|0|10"},
        {"TINYINT", nullptr, "1|3|0|10"},
        {"REAL", nullptr, "4|23|0|2"},
        {"FLOAT", nullptr, "8|52|0|2"},
        {"DOUBLE PRECISION", nullptr, "8|52|0|2"},
        {"DATE", nullptr, "6|10|0|-"},
        {"TIME", nullptr, "6|8|0|-"},
        {"TIMESTAMP", nullptr, "16|26|0|-"},
    };
    tabledef d{"U1", "SIZES", {}};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        names.push_back("C" + std::to_string(i));
    }
    for (std::size_t i = 0; i < std::size(cases); i++) {
        d.cols.push_back({names[i].c_str(), cases[i].type, cases[i].pars, true});
    }
    // A length of 0 (no length given) the type's creation by name turns
    // into the default: set it in the row type.
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = tab1ddw_fx::buildrel(cd, d);
    for (std::size_t i = 0; i < std::size(cases); i++) {
        if (cases[i].pars != nullptr && std::strcmp(cases[i].pars, "0") == 0) {
            rs_atype_t* at0 = rs_ttype_atype(cd, rs_relh_ttype(cd, relh), static_cast<int>(i));
            rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_USER, RS_DT_CHAR, rs_atype_sqltype(cd, at0), 0, 0, true);
            rs_ttype_setatype(cd, rs_relh_ttype(cd, relh), static_cast<int>(i), at);
            rs_atype_free(cd, at);
        }
    }
    ASSERT_EQ(create(u1_, relh), 0);
    const long relid = rs_relh_relid(cd, relh);
    rs_relh_done(cd, relh);
    std::vector<std::string> got =
        rows(TB_DD_SYS_COLUMNS, "REL_ID", relid,
             {{"CHAR_MAX_LENGTH", INT}, {"NUMERIC_PRECISION", INT}, {"NUMERIC_SCALE", INT}, {"NUMERIC_PREC_RADIX", INT}});
    ASSERT_EQ(got.size(), std::size(cases) + 2);  // the tuple id and version follow
    for (std::size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i], cases[i].sizes) << cases[i].type << "(" << (cases[i].pars ? cases[i].pars : "") << ")";
    }
    EXPECT_EQ(got[std::size(cases)], "10|10|-|-");

    // Types no column is declared with by name.
    struct sized {
        int sqltype;
        long charmaxlen;
        long precision;
    };
    for (const sized& t : {sized{RSSQLDT_BIT, 1, 1}, sized{RSSQLDT_BIGINT, 20, 20}}) {
        long charmaxlen = 0;
        long precision = 0;
        tb_dd_typesizes(t.sqltype, 0, &charmaxlen, &precision);
        EXPECT_EQ(charmaxlen, t.charmaxlen) << t.sqltype;
        EXPECT_EQ(precision, t.precision) << t.sqltype;
    }
}

TEST_F(tab1ddw, AnSqlTypeOutsideTheSizeTableIsAnInternalError) {
    long len = 0;
    long prec = 0;
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            tb_dd_typesizes(0, 0, &len, &prec);
        },
        "Assertion failure: file tab1ddw.cpp, line [0-9]+\nCode: 0");
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            tb_dd_typesizes(13, 0, &len, &prec);
        },
        "Assertion failure: file tab1ddw.cpp, line [0-9]+\nCode: 13");
}

TEST_F(tab1ddw, TheEnginesOwnTablesGetTheirRowsWithTheirOwnIds) {
    rs_sysi_t* cd = sys_->cd();
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    std::vector<long> relids;
    for (long relid = 100; relid <= 1300; relid += 100) {
        rs_entname_t* name = nullptr;
        if (rs_rbuf_relnamebyid(cd, rbuf, relid, &name) == 0) {
            continue;
        }
        rs_relh_t* relh = nullptr;
        long id = 0;
        ASSERT_EQ(rs_rbuf_findrel(cd, rbuf, name, &relh, &id), RSRBUF_BUFFERED) << relid;
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_dd_addrelrows(cd, sys_->trans(), relh, rs_sysi_auth(cd), &err), 0) << errtext(err);
        su_err_done(err);
        rs_relh_done(cd, relh);
        rs_entname_free(name);
        relids.push_back(relid);
    }
    ASSERT_EQ(relids.size(), 12U);
    ASSERT_EQ(commit(cd, sys_->trans()), 1);

    std::vector<std::string> keys;
    for (long relid : relids) {
        SCOPED_TRACE(relid);
        std::vector<long> ids = columnids(relid);
        ASSERT_FALSE(ids.empty());
        for (std::size_t i = 0; i < ids.size(); i++) {
            EXPECT_EQ(ids[i], relid + static_cast<long>(i) + 1);
        }
        EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "ID", ids.back(), {{"COLUMN_NAME", STR}, {"ATTR_TYPE", INT}}),
                  std::vector<std::string>{"RS_ANAME_TUPLE_VERSION|2"});
        for (const std::string& k : rows(TB_DD_SYS_KEYS, "REL_ID", relid, {{"ID", INT}, {"KEY_NREF", INT}})) {
            keys.push_back(k);
            // Part 0 holds the key's own id.
            long keyid = std::stol(k);
            EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", keyid, partcols).front(), "0|7|YES|-1|" + std::to_string(keyid));
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"191|2", "192|3", "291|3", "391|2", "392|2", "491|3", "492|3", "591|7",
                                              "691|6", "791|2", "891|3", "892|4", "991|3", "992|2", "1091|2", "1191|2",
                                              "1391|2", "1392|3"}));
    // SMALLINT is written with the precision of its type, not the engine's.
    EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "ID", 206, {{"COLUMN_NAME", STR}, {"NUMERIC_PRECISION", INT}}),
              std::vector<std::string>{"SQL_DATA_TYPE_NUM|5"});
}

TEST_F(tab1ddw, ARolledBackCreationLeavesNoRow) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = tab1ddw_fx::buildrel(cd, tdef());
    ASSERT_EQ(create(u1_, relh, false), 0);
    const long relid = rs_relh_relid(cd, relh);
    // The transaction sees its rows and its table.
    EXPECT_EQ(rowsof(relid, u1_->trans()), 1U + 4U + 2U + 9U);
    rs_relh_t* own = find(u1_, "U1", "T");
    EXPECT_EQ(own, relh);
    rs_relh_done(cd, own);
    rollback(u1_);
    EXPECT_EQ(rowsof(relid), 0U);
    int code = 0;
    EXPECT_EQ(find(u1_, "U1", "T", &code), nullptr);
    EXPECT_EQ(code, 13011);
    rs_relh_done(cd, relh);
}

TEST_F(tab1ddw, ATakenNameIsRefusedWith13013) {
    createtable(u1_, tdef());
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* again = tab1ddw_fx::buildrel(cd, tdef());
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_dd_createrel(cd, u1_->trans(), again, rs_sysi_auth(cd), &err), 13013);
    expecterr(err, "Table name T conflicts with an existing entity");
    EXPECT_EQ(rs_relh_relid(cd, again), 0);  // nothing written
    rs_relh_done(cd, again);
}

TEST_F(tab1ddw, AViewWritesItsRowsAndDropsThem) {
    rs_sysi_t* cd = u1_->cd();
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* at = rs_atype_createinteger(cd);
    rs_ttype_setatype(cd, tt, 0, at);
    rs_ttype_setaname(cd, tt, 0, "X");
    rs_atype_free(cd, at);
    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "V");
    rs_viewh_t* viewh = rs_viewh_init(cd, &en, 0, tt);
    rs_ttype_free(cd, tt);
    rs_viewh_setdeftext(cd, viewh, "SELECT A X FROM T");
    (void)rs_rbuf_reservename(cd, rs_sysi_rbuf(cd), &en, RSRBUF_ENTITY_VIEW, -1);
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_dd_createview(cd, u1_->trans(), viewh, rs_sysi_auth(cd), &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    const long viewid = rs_viewh_viewid(cd, viewh);
    EXPECT_GE(viewid, 10000);
    EXPECT_EQ(rows(TB_DD_SYS_TABLES, "ID", viewid, {{"TABLE_NAME", STR}, {"TABLE_TYPE", STR}, {"TABLE_SCHEMA", STR}}),
              std::vector<std::string>{"V|VIEW|U1"});
    EXPECT_EQ(rows(TB_DD_SYS_VIEWS, "V_ID", viewid, {{"TEXT", STR}, {"CHECKSTRING", STR}}),
              std::vector<std::string>{"SELECT A X FROM T|-"});
    EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "REL_ID", viewid, {{"COLUMN_NAME", STR}, {"COLUMN_NUMBER", INT}}),
              std::vector<std::string>{"X|0"});

    // The name is taken now.
    EXPECT_EQ(tb_dd_createview(cd, u1_->trans(), viewh, rs_sysi_auth(cd), &err), 13029);
    expecterr(err, "View name V conflicts with an existing entity");
    rs_viewh_done(cd, viewh);

    long dropped = 0;
    rs_entname_t* copy = nullptr;
    ASSERT_EQ(tb_dd_dropview(cd, u1_->trans(), &en, &dropped, &copy, &err), 1) << errtext(err);
    EXPECT_EQ(dropped, viewid);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(rs_entname_schema(copy), "U1");
    EXPECT_STREQ(rs_entname_name(copy), "V");
    rs_entname_free(copy);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(count(TB_DD_SYS_TABLES, "ID", viewid) + count(TB_DD_SYS_VIEWS, "V_ID", viewid) +
                  count(TB_DD_SYS_COLUMNS, "REL_ID", viewid),
              0U);
}

// ==== indexes ==================================================================================

TEST_F(tab1ddw, AnIndexIsWrittenRefusedAndDropped) {
    rs_sysi_t* cd = u1_->cd();
    const long relid = createtable(u1_, tdef());
    rs_relh_t* relh = find(u1_, "U1", "T");
    ASSERT_NE(relh, nullptr);
    su_err_t* err = nullptr;
    rs_key_t* ix = tab1ddw_fx::buildindex(cd, relh, "IX", {1}, false);
    rs_key_link(cd, ix);
    ASSERT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, ix, rs_sysi_auth(cd), &err), 0) << errtext(err);
    const long ixid = rs_key_id(cd, ix);
    rs_key_done(cd, ix);
    // A second index of the name in the same transaction: the engine's
    // refusal, reported by the index's name.
    rs_key_t* twice = tab1ddw_fx::buildindex(cd, relh, "IX", {2}, false);
    EXPECT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, twice, rs_sysi_auth(cd), &err), 13057);
    expecterr(err, "Index IX already exists");
    rollback(u1_);
    EXPECT_EQ(keyids(relid).size(), 2U);

    ix = tab1ddw_fx::buildindex(cd, relh, "IX", {1}, false);
    rs_key_link(cd, ix);
    ASSERT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, ix, rs_sysi_auth(cd), &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(rows(TB_DD_SYS_KEYS, "ID", rs_key_id(cd, ix), keycols),
              std::vector<std::string>{"IX|NO|1|NO|NO|NO|U1|2"});
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", rs_key_id(cd, ix), partcols),
              (std::vector<std::string>{"0|7|YES|-1|" + std::to_string(rs_key_id(cd, ix)), "1|0|YES|1|-",
                                        "2|2|YES|3|-", "3|0|YES|0|-"}));
    EXPECT_NE(rs_key_id(cd, ix), ixid);
    rs_relh_done(cd, relh);

    struct tcase {
        const char* name;
        int code;
        const char* text;
    };
    const tcase refused[] = {
        {"$U1$T_PRIMARYKEY", 10002, "Operation failed"},
        {"NOSUCH", 13014, "Index NOSUCH does not exist"},
    };
    for (const tcase& t : refused) {
        SCOPED_TRACE(t.name);
        rs_entname_t kn;
        rs_entname_initbuf(&kn, "U1", t.name);
        EXPECT_EQ(tb_dd_dropindex(cd, u1_->trans(), &kn, &err), t.code);
        expecterr(err, t.text);
    }
    rs_entname_t kn;
    rs_entname_initbuf(&kn, "U1", "IX");
    ASSERT_EQ(tb_dd_dropindex(cd, u1_->trans(), &kn, &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(count(TB_DD_SYS_KEYS, "ID", rs_key_id(cd, ix)) + count(TB_DD_SYS_KEYPARTS, "ID", rs_key_id(cd, ix)), 0U);
    EXPECT_EQ(keyids(relid).size(), 2U);
    rs_key_done(cd, ix);
}

TEST_F(tab1ddw, AnIndexCreatedAndDroppedInOneTransactionLeavesNoRow) {
    rs_sysi_t* cd = u1_->cd();
    const long relid = createtable(u1_, tdef());
    rs_relh_t* relh = find(u1_, "U1", "T");
    ASSERT_NE(relh, nullptr);
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, tab1ddw_fx::buildindex(cd, relh, "IX", {1}, false),
                                rs_sysi_auth(cd), &err),
              0);
    rs_entname_t kn;
    rs_entname_initbuf(&kn, "U1", "IX");
    ASSERT_EQ(tb_dd_dropindex(cd, u1_->trans(), &kn, &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(keyids(relid).size(), 2U);
    rs_relh_done(cd, relh);
    rs_relh_t* loaded = find(u1_, "U1", "T");
    ASSERT_NE(loaded, nullptr);
    rs_entname_t ixname;
    rs_entname_initbuf(&ixname, nullptr, "IX");
    EXPECT_EQ(rs_relh_keybyname(cd, loaded, &ixname), nullptr);
    rs_relh_done(cd, loaded);
}

}  // namespace
