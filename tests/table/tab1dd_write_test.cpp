// tab1dd writing tests: the rows of a new table, view, index and foreign
// key read back through internal cursors (ids, the size columns, key-part
// constants), creation rolled back, the engine's own tables' rows, the
// drops and their refusals (with every row of a dropped table's foreign
// keys gone and the referenced table's handle loaded again), ALTER TABLE
// and table modes as case tables, the emptiness test, and the row-count
// write-back.
#include "tab1dd_write_fixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbe4srli.h"
#include "services/su0prof.h"
#include "table/tab1dd.h"

namespace tab1dd_write_test {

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
tabledef tdef() {
    // Column lists hold column numbers from 0: {0} makes A the primary key and {{2}} puts one
    // unique key on C. With the primary key there is no tuple-id column, so the dictionary gets 1
    // table row, 4 column rows (A, B, C, tuple version), 2 key rows and 9 part rows: 5 for the
    // clustering key (key id, A, version, B, C) and 4 for the unique key (key id, C, version, A).
    // The row counts in the tests rest on these numbers.
    return {"U1",
            "T",
            {{"A", "INTEGER", nullptr, false}, {"B", "VARCHAR", "20", true}, {"C", "DATE", nullptr, false}},
            {0},
            {{2}},
            "A > 0"};
}

// The order here is the order of the fields in the expected texts, so "B|1|0|VARCHAR|YES|1" reads
// as name, number, attribute kind 0 (user), type, and then nullability twice, as a word and as a
// number. Changing the order changes each text compared with it.
const std::vector<col> colcols = {{"COLUMN_NAME", STR}, {"COLUMN_NUMBER", INT}, {"ATTR_TYPE", INT},
                                  {"DATA_TYPE", STR},   {"NULLABLE", STR},      {"NULLABLE_ODBC", INT}};
// KEY_NONUNIQUE_ODBC is the opposite of KEY_UNIQUE as a number: a unique key shows YES|0, a plain
// index NO|1. KEY_NREF counts the key-id part too, so a key on one column shows 2.
const std::vector<col> keycols = {{"KEY_NAME", STR},      {"KEY_UNIQUE", STR},    {"KEY_NONUNIQUE_ODBC", INT},
                                  {"KEY_CLUSTERING", STR}, {"KEY_PRIMARY", STR},   {"KEY_PREJOINED", STR},
                                  {"KEY_SCHEMA", STR},     {"KEY_NREF", INT}};
// CONST_VALUE is bound as binary and decoded from its va to an integer, so it can be compared with
// a key id as text. Parts without a constant are NULL and show as "-".
const std::vector<col> partcols = {{"KEYP_NO", INT}, {"ATTR_TYPE", INT},    {"ASCENDING", STR},
                                   {"ATTR_NO", INT}, {"CONST_VALUE", CONSTVA}};

// Helpers shared by the test groups below. They read through rows(), so without a transaction
// argument they see committed rows only; a test that looks at its own uncommitted work has to pass
// its transaction.
class tab1ddw : public tab1ddw_fx::fixture {
protected:
    // The SYS_COLUMNS ids of a relation, in column order.
    std::vector<long> columnids(long relid) {
        // One INT column is asked for, so each text is a bare number that std::stol can take; a
        // NULL id would come as "-" and make it throw. The rows are not sorted here: the callers
        // index the result by column number and so rely on the order the cursor gives.
        std::vector<long> ids;
        for (const std::string& r : rows(TB_DD_SYS_COLUMNS, "REL_ID", relid, {{"ID", INT}})) {
            ids.push_back(std::stol(r));
        }
        return ids;
    }
    // "id" of every SYS_KEYS row of the relation.
    std::vector<long> keyids(long relid) {
        // In the order the cursor returns the rows. The tests use both the ids themselves and the
        // size of the list as the number of keys a table has.
        std::vector<long> ids;
        for (const std::string& r : rows(TB_DD_SYS_KEYS, "REL_ID", relid, {{"ID", INT}})) {
            ids.push_back(std::stol(r));
        }
        return ids;
    }
    // Every row of the dictionary that names the relation id.
    std::size_t rowsof(long relid, tb_trans_t* trans = nullptr) {
        // Foreign-key, view and row-count tables are not included and are counted separately by
        // the tests that need them. SYS_TABLEMODES is made by makecatalog(), so this helper is for
        // fixtures with the catalog; the test without it adds up its own counts.
        return count(TB_DD_SYS_TABLES, "ID", relid, trans) + count(TB_DD_SYS_COLUMNS, "REL_ID", relid, trans) +
               count(TB_DD_SYS_KEYS, "REL_ID", relid, trans) + count(TB_DD_SYS_KEYPARTS, "REL_ID", relid, trans) +
               count(TB_DD_SYS_TABLEMODES, "ID", relid, trans);
    }
    // Accepts a null error, so it can be streamed into an assertion message whether or not the
    // call reported anything.
    static std::string errtext(su_err_t* err) { return err != nullptr ? err->text : std::string(); }
    // tb_dd_droprel of U1's table name in U1's transaction.
    int drop(const char* name, su_err_t** p_errh, long* p_relid = nullptr) {
        // Nothing is committed here: the caller ends the transaction, which lets tests look at the
        // state between drop and commit or roll the drop back. The answer is 1 for a dropped table
        // and 0 for a refusal, the reverse of tb_dd_createrel, where 0 is success.
        rs_entname_t en;
        rs_entname_initbuf(&en, "U1", name);
        long relid = 0;
        // The local relid takes the id when the caller does not ask for it. The null argument
        // after it means that no copy of the table's name is wanted, which a test that does want
        // the copy gets by calling tb_dd_droprel itself.
        int ok = tb_dd_droprel(u1_->cd(), u1_->trans(), &en, p_relid != nullptr ? p_relid : &relid, nullptr, p_errh);
        return ok;
    }
    // The error's text ends with the message; the error is freed.
    static void expecterr(su_err_t*& err, const std::string& message) {
        const std::string text = errtext(err);
        // The size test has to come first: with a text shorter than the message the unsigned
        // subtraction would wrap and compare() would throw for a position past the end. A missing
        // error gives an empty text, so it fails the expectation instead of crashing.
        const bool ends = text.size() >= message.size() &&
                          text.compare(text.size() - message.size(), message.size(), message) == 0;
        EXPECT_TRUE(ends) << text << " / " << message;
        su_err_done(err);
        // The tests pass the same pointer to several calls in turn; clearing it keeps a freed
        // error from being looked at or freed again after the next call.
        err = nullptr;
    }
};

// ==== writing ==================================================================================

TEST_F(tab1ddw, ANewTableWritesItsRowsWithNewIds) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = tab1ddw_fx::buildrel(cd, tdef());
    ASSERT_EQ(create(u1_, relh), 0);
    const long relid = rs_relh_relid(cd, relh);
    // User tables get ids from 10000 up, which keeps them apart from the engine's own tables,
    // whose relation ids a later test walks from 100 to 1300.
    EXPECT_GE(relid, 10000);
    // A NULL shows as "-", so the catalog and the remarks are expected to be unset, while "date"
    // says no more than that CREATIME has a value.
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
    // The writer also puts the new ids into the handle it was given, so handle and rows must
    // agree. The loop index serves as the column number in the row type because the pseudo columns
    // are appended after the stored ones.
    for (std::size_t i = 0; i < ids.size(); i++) {
        EXPECT_GE(ids[i], 10000);
        EXPECT_EQ(ids[i], rs_ttype_attrid(cd, rs_relh_ttype(cd, relh), static_cast<int>(i)));
    }

    // Keys in the handle's order with new ids; the key-id part holds its id.
    EXPECT_EQ(rows(TB_DD_SYS_KEYS, "REL_ID", relid, keycols),
              (std::vector<std::string>{"$U1$T_PRIMARYKEY|YES|0|YES|YES|NO|U1|2",
                                        "$U1$T_UNQKEY_0|YES|0|NO|NO|NO|U1|2"}));
    rs_key_t* pk = rs_relh_clusterkey(cd, relh);
    const long pkid = rs_key_id(cd, pk);
    // The relation has exactly two keys and their ids follow each other, the clustering key first.
    // The later lookups of the unique key by pkid + 1 depend on this.
    EXPECT_EQ(keyids(relid), (std::vector<long>{pkid, pkid + 1}));
    const std::string c = std::to_string(pkid);
    // Part by part: 0 is the key id (kind 7, no column, so -1, and the only constant), 1 is A, 2
    // is the tuple version (kind 2, column 3), then come the columns outside the primary key, B
    // and C. This is the order in which buildrel adds them.
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", pkid, partcols),
              (std::vector<std::string>{"0|7|YES|-1|" + c, "1|0|YES|0|-", "2|2|YES|3|-", "3|0|YES|1|-",
                                        "4|0|YES|2|-"}));
    const std::string r = "|" + std::to_string(relid);
    // ATTR_ID is the dictionary id of the part's column, not its number: part 2 points to column
    // 3, the version, hence ids[3] before ids[1] and ids[2]. The key-id part has no column and
    // carries -1 here as well.
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", pkid, {{"ATTR_ID", INT}, {"REL_ID", INT}}),
              (std::vector<std::string>{"-1" + r, std::to_string(ids[0]) + r, std::to_string(ids[3]) + r,
                                        std::to_string(ids[1]) + r, std::to_string(ids[2]) + r}));
    const std::string u = std::to_string(pkid + 1);
    // The unique key on C ends with A, the one reference column of the clustering key that it does
    // not hold itself. It stands after the tuple version because buildindex puts the version first
    // for keys that are not foreign-key indexes.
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
    // Goes over the clustering key and the unique key. Part 0 must be the key-id part before its
    // constant is read, which is why the kind and the pointer are asserted and not just expected.
    su_pa_do_get(rs_relh_keys(cd, loaded), i, key) {
        SCOPED_TRACE(rs_key_name(cd, key));
        ASSERT_EQ(rs_key_partkind(cd, key, 0), RS_ATTRKIND_KEYID);
        va_t* constva = rs_key_partconstva(cd, key, 0);
        ASSERT_NE(constva, nullptr);
        EXPECT_EQ(va_getlong(constva), rs_key_id(cd, key));
    }
    rs_relh_done(cd, loaded);
}

// One column per case goes into a single table, so the rows read back in column order line up with
// the cases by index. Sizes that depend on the declared length and those fixed by the type are
// checked in the same pass.
TEST_F(tab1ddw, TheSizeColumnsFollowTheType) {
    struct tcase {
        const char* type;
        const char* pars;
        const char* sizes;  // CHAR_MAX_LENGTH|NUMERIC_PRECISION|NUMERIC_SCALE|NUMERIC_PREC_RADIX
    };
    // In the character cases length and precision are equal. DECIMAL(20,2) is stored with
    // precision 16 and length 18, NUMERIC(10,3) with 10 and 12: the length is the precision plus
    // 2. The radix is 10 for exact numbers, 2 for REAL, FLOAT and DOUBLE PRECISION, whose
    // precision counts bits, and NULL for the other types.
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
    // No primary key is given, so buildrel adds a tuple-id column. The table therefore has two
    // stored columns more than there are cases.
    tabledef d{"U1", "SIZES", {}};
    std::vector<std::string> names;
    // All names are built before the next loop takes their c_str pointers. Growing the vector
    // moves the strings, which would leave pointers taken earlier dangling.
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
        // The replacement keeps the SQL type found in the row type and sets just the length to 0,
        // so the two "0" cases differ by type: VARCHAR comes out as 2147483647 and CHAR as 1. It
        // has to happen before create(), which writes the size columns from this row type.
        if (cases[i].pars != nullptr && std::strcmp(cases[i].pars, "0") == 0) {
            rs_atype_t* at0 = rs_ttype_atype(cd, rs_relh_ttype(cd, relh), static_cast<int>(i));
            rs_atype_t* at = rs_atype_new(cd, RS_ATTRKIND_USER, RS_DT_CHAR, rs_atype_sqltype(cd, at0), 0, 0, true);
            rs_ttype_setatype(cd, rs_relh_ttype(cd, relh), static_cast<int>(i), at);
            rs_atype_free(cd, at);
        }
    }
    // The relation id is 0 until the writer assigns one, so it is read after this call and before
    // the handle is released.
    ASSERT_EQ(create(u1_, relh), 0);
    const long relid = rs_relh_relid(cd, relh);
    rs_relh_done(cd, relh);
    std::vector<std::string> got =
        rows(TB_DD_SYS_COLUMNS, "REL_ID", relid,
             {{"CHAR_MAX_LENGTH", INT}, {"NUMERIC_PRECISION", INT}, {"NUMERIC_SCALE", INT},
              {"NUMERIC_PREC_RADIX", INT}});
    ASSERT_EQ(got.size(), std::size(cases) + 2);  // the tuple id and version follow
    for (std::size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i], cases[i].sizes) << cases[i].type << "(" << (cases[i].pars ? cases[i].pars : "") << ")";
    }
    // The first row after the 21 cases is the tuple id, which buildrel declares as VARBINARY of
    // length 10. Like the other binary types it has no scale and no radix.
    EXPECT_EQ(got[std::size(cases)], "10|10|-|-");

    // Types no column is declared with by name.
    struct sized {
        int sqltype;
        long charmaxlen;
        long precision;
    };
    // These sizes come straight from tb_dd_typesizes with a length of 0, without a table being
    // written.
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
    // The statement runs in a child process, so the failed assertion ends that process and the
    // test goes on. The pattern accepts any line number but wants the offending SQL type as the
    // code, 0 here and 13 below.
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

// Writes the dictionary rows of the tables that the engine creates itself. Unlike a new user table
// they keep the ids their handles already have, so columns, keys and part constants can be
// compared with fixed numbers.
TEST_F(tab1ddw, TheEnginesOwnTablesGetTheirRowsWithTheirOwnIds) {
    rs_sysi_t* cd = sys_->cd();
    rs_rbuf_t* rbuf = rs_sysi_rbuf(cd);
    std::vector<long> relids;
    for (long relid = 100; relid <= 1300; relid += 100) {
        rs_entname_t* name = nullptr;
        // An answer of 0 means that no relation has this id, and name is then not used. When it is
        // found, name belongs to the caller and is freed at the end of the round.
        if (rs_rbuf_relnamebyid(cd, rbuf, relid, &name) == 0) {
            continue;
        }
        rs_relh_t* relh = nullptr;
        long id = 0;
        // The handle has to be in the buffer already: the dictionary rows it could be loaded from
        // are the ones this loop is about to write.
        ASSERT_EQ(rs_rbuf_findrel(cd, rbuf, name, &relh, &id), RSRBUF_BUFFERED) << relid;
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_dd_addrelrows(cd, sys_->trans(), relh, rs_sysi_auth(cd), &err), 0) << errtext(err);
        su_err_done(err);
        rs_relh_done(cd, relh);
        rs_entname_free(name);
        relids.push_back(relid);
    }
    // The loop tries 13 ids and one of them has no relation; the list of keys below has none
    // between 1200 and 1299.
    ASSERT_EQ(relids.size(), 12U);
    // All tables are written in one transaction, and the commit has to come before the checks,
    // since rows() without a transaction sees committed rows only.
    ASSERT_EQ(commit(cd, sys_->trans()), 1);

    std::vector<std::string> keys;
    for (long relid : relids) {
        SCOPED_TRACE(relid);
        std::vector<long> ids = columnids(relid);
        ASSERT_FALSE(ids.empty());
        for (std::size_t i = 0; i < ids.size(); i++) {
            // Column ids count up from the relation id: column 0 of table 100 has id 101, and
            // column 5 of table 200 has id 206, the one looked up at the end of the test.
            EXPECT_EQ(ids[i], relid + static_cast<long>(i) + 1);
        }
        // The highest column id belongs to the tuple version, so it is the last stored column of
        // these tables too.
        EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "ID", ids.back(), {{"COLUMN_NAME", STR}, {"ATTR_TYPE", INT}}),
                  std::vector<std::string>{"RS_ANAME_TUPLE_VERSION|2"});
        for (const std::string& k : rows(TB_DD_SYS_KEYS, "REL_ID", relid, {{"ID", INT}, {"KEY_NREF", INT}})) {
            // The text is "id|nref", for example "191|2". It is collected whole for the comparison
            // after the loop, while std::stol stops at the bar and gives just the id.
            keys.push_back(k);
            // Key part 0 holds the key's own id.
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
    // The creating transaction gets the very handle it wrote, not a second one loaded from the
    // rows. find() hands out a reference of its own, which is released separately from the one
    // held in relh.
    rs_relh_t* own = find(u1_, "U1", "T");
    EXPECT_EQ(own, relh);
    rs_relh_done(cd, own);
    rollback(u1_);
    EXPECT_EQ(rowsof(relid), 0U);
    int code = 0;
    // The rollback has to take back the name as well as the rows: a lookup now reports 13011, the
    // same code as for a dropped table. The test still holds its reference to the handle and
    // releases it last.
    EXPECT_EQ(find(u1_, "U1", "T", &code), nullptr);
    EXPECT_EQ(code, 13011);
    rs_relh_done(cd, relh);
}

TEST_F(tab1ddw, ATakenNameIsRefusedWith13013) {
    createtable(u1_, tdef());
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* again = tab1ddw_fx::buildrel(cd, tdef());
    su_err_t* err = nullptr;
    // Calls the writer directly, without the name reservation and the commit that create() adds.
    // The refusal comes before an id is assigned, as the zero relation id below shows.
    EXPECT_EQ(tb_dd_createrel(cd, u1_->trans(), again, rs_sysi_auth(cd), &err), 13013);
    expecterr(err, "Table name T conflicts with an existing entity");
    EXPECT_EQ(rs_relh_relid(cd, again), 0);  // nothing written
    rs_relh_done(cd, again);
}

TEST_F(tab1ddw, ANameDroppedInTheTransactionIsFreeForANewTable) {
    rs_sysi_t* cd = u1_->cd();
    const long oldid = createtable(u1_, tdef());
    su_err_t* err = nullptr;
    // The drop stays uncommitted. The new table is created in the same transaction, and the commit
    // inside create() ends both together.
    ASSERT_EQ(drop("T", &err), 1) << errtext(err);
    rs_relh_t* relh = tab1ddw_fx::buildrel(cd, tdef());
    ASSERT_EQ(create(u1_, relh, true, &err), 0) << errtext(err);
    const long newid = rs_relh_relid(cd, relh);
    rs_relh_done(cd, relh);
    EXPECT_NE(newid, oldid);
    EXPECT_EQ(rowsof(oldid), 0U);
    // 1 table row, 4 columns, 2 keys and 9 key parts of the new table. The old id has no row left,
    // so the two tables do not mix although they share a name.
    EXPECT_EQ(rowsof(newid), 1U + 4U + 2U + 9U);
    relh = find(u1_, "U1", "T");
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_relid(cd, relh), newid);
    rs_relh_done(cd, relh);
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
    // The view starts with id 0 and its row type holds nothing but X. No tuple id, version or
    // pseudo columns are added to it, which is why SYS_COLUMNS gets a single row below.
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
    // Views share SYS_COLUMNS with tables: REL_ID holds the view's id, so dropping the view has to
    // clear this table as well as SYS_TABLES and SYS_VIEWS.
    EXPECT_EQ(rows(TB_DD_SYS_COLUMNS, "REL_ID", viewid, {{"COLUMN_NAME", STR}, {"COLUMN_NUMBER", INT}}),
              std::vector<std::string>{"X|0"});

    // The name is taken now.
    EXPECT_EQ(tb_dd_createview(cd, u1_->trans(), viewh, rs_sysi_auth(cd), &err), 13029);
    expecterr(err, "View name V conflicts with an existing entity");
    rs_viewh_done(cd, viewh);

    long dropped = 0;
    rs_entname_t* copy = nullptr;
    // Answers 1 for a dropped view, as tb_dd_droprel does for a table. The name comes back as a
    // copy that the caller has to free; a null pointer in its place, as in the second drop below,
    // asks for none.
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
    // A view that is already gone gives 0 together with an error, so the answer alone tells a drop
    // from a refusal.
    EXPECT_EQ(tb_dd_dropview(cd, u1_->trans(), &en, &dropped, nullptr, &err), 0);
    expecterr(err, "View V does not exist");
}

// ==== indexes ==================================================================================

TEST_F(tab1ddw, AnIndexIsWrittenRefusedAndDropped) {
    rs_sysi_t* cd = u1_->cd();
    const long relid = createtable(u1_, tdef());
    rs_relh_t* relh = find(u1_, "U1", "T");
    ASSERT_NE(relh, nullptr);
    su_err_t* err = nullptr;
    rs_key_t* ix = tab1ddw_fx::buildindex(cd, relh, "IX", {1}, false);
    // The extra reference keeps ix usable after tb_dd_createindex, here to read the id the writer
    // gave it; rs_key_done gives it back. Calls in these tests that pass a key without linking it
    // do not touch or release that key afterwards.
    rs_key_link(cd, ix);
    ASSERT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, ix, rs_sysi_auth(cd), &err), 0) << errtext(err);
    const long ixid = rs_key_id(cd, ix);
    rs_key_done(cd, ix);
    // A second index of the name in the same transaction: the engine's
    // refusal, reported by the index's name.
    rs_key_t* twice = tab1ddw_fx::buildindex(cd, relh, "IX", {2}, false);
    EXPECT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, twice, rs_sysi_auth(cd), &err), 13057);
    expecterr(err, "Index IX already exists");
    // Takes back the first IX, whose creation had succeeded. Only the clustering key and the
    // unique key of the table are left, hence 2.
    rollback(u1_);
    EXPECT_EQ(keyids(relid).size(), 2U);

    // A fresh key is built after the rollback, so the index gets its id anew. The comparison with
    // ixid further down checks that the id of the rolled-back index is not given out again.
    ix = tab1ddw_fx::buildindex(cd, relh, "IX", {1}, false);
    rs_key_link(cd, ix);
    ASSERT_EQ(tb_dd_createindex(cd, u1_->trans(), relh, ix, rs_sysi_auth(cd), &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(rows(TB_DD_SYS_KEYS, "ID", rs_key_id(cd, ix), keycols),
              std::vector<std::string>{"IX|NO|1|NO|NO|NO|U1|2"});
    // The index on B holds the key id, B (column 1), the tuple version (column 3) and then A
    // (column 0), the clustering column it lacks. KEY_NREF is 2 all the same, as it covers the key
    // id and the indexed column alone.
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", rs_key_id(cd, ix), partcols),
              (std::vector<std::string>{"0|7|YES|-1|" + std::to_string(rs_key_id(cd, ix)), "1|0|YES|1|-",
                                        "2|2|YES|3|-", "3|0|YES|0|-"}));
    EXPECT_NE(rs_key_id(cd, ix), ixid);
    rs_relh_done(cd, relh);

    struct tcase {
        const char* schema;
        const char* name;
        int code;
        const char* text;
    };
    // The refusals cover a primary key, which can not be dropped as an index, a name that does not
    // exist, and an existing name under the wrong schema. tb_dd_dropindex answers with the error
    // code itself, and 0 means success.
    const tcase refused[] = {
        {"U1", "$U1$T_PRIMARYKEY", 10002, "Operation failed"},
        {"U1", "NOSUCH", 13014, "Index NOSUCH does not exist"},
        {"U2", "IX", 13014, "Index IX does not exist"},
    };
    for (const tcase& t : refused) {
        SCOPED_TRACE(t.name);
        rs_entname_t kn;
        rs_entname_initbuf(&kn, t.schema, t.name);
        EXPECT_EQ(tb_dd_dropindex(cd, u1_->trans(), &kn, &err), t.code);
        expecterr(err, t.text);
    }
    rs_entname_t kn;
    rs_entname_initbuf(&kn, "U1", "IX");
    ASSERT_EQ(tb_dd_dropindex(cd, u1_->trans(), &kn, &err), 0) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    // ix is still held by the reference taken above, so its id can be asked for after the index is
    // dropped and committed. It is released at the end.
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
    // The key is handed over without an extra reference because the test does not need it again.
    // The drop that follows has to find the index by its uncommitted rows, in the same
    // transaction.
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
    // Besides the missing rows, the table's handle must not offer the index either. The name is
    // looked up without a schema.
    EXPECT_EQ(rs_relh_keybyname(cd, loaded, &ixname), nullptr);
    rs_relh_done(cd, loaded);
}

// ==== dropping tables ==========================================================================

// U1.P (A primary key) and U1.C (A primary key, R) with R referencing P.A.
class tab1ddwfk : public tab1ddw {
protected:
    // The parent is created first because the foreign key needs its primary key and its relation
    // id. In the second table {1} is R, the referencing column, and the last {0} is A of the
    // parent.
    void SetUp() override {
        tab1ddw::SetUp();
        parentid_ = createtable(u1_, {"U1", "P", {{"A", "INTEGER", nullptr, false}}, {0}});
        rs_relh_t* parent = find(u1_, "U1", "P");
        ASSERT_NE(parent, nullptr);
        createwithforkey(u1_, {"U1", "C", {{"A", "INTEGER", nullptr, false}, {"R", "INTEGER", nullptr, false}}, {0}},
                         {1}, parent, {0});
        rs_relh_done(u1_->cd(), parent);
        // createwithforkey returns nothing, so the child is looked up by name to learn its id.
        rs_relh_t* child = find(u1_, "U1", "C");
        ASSERT_NE(child, nullptr);
        childid_ = rs_relh_relid(u1_->cd(), child);
        rs_relh_done(u1_->cd(), child);
    }
    // "REF_REL_ID|CREATE_REL_ID|REF_TYPE" of every foreign-key row, and the
    // number of part rows of those keys.
    std::vector<std::string> forkeys() {
        // Without a condition every row of SYS_FORKEYS is returned. The catalog tables themselves
        // have no foreign keys, so the tests can compare absolute numbers: 2 rows and 4 parts per
        // foreign key.
        return rows(TB_DD_SYS_FORKEYS, nullptr, 0, {{"REF_REL_ID", INT}, {"CREATE_REL_ID", INT}, {"REF_TYPE", INT}});
    }
    std::size_t forkeyparts() { return count(TB_DD_SYS_FORKEYPARTS, nullptr, 0); }
    long parentid_ = 0;
    long childid_ = 0;
};

TEST_F(tab1ddwfk, AForeignKeyIsTwoReferenceKeysWithTheirParts) {
    const std::string p = std::to_string(parentid_);
    const std::string c = std::to_string(childid_);
    // The row of type 2 belongs to the referenced table and the row of type 1 to the referencing
    // one. CREATE_REL_ID is the child in both, so it ties the two halves of one foreign key
    // together.
    EXPECT_EQ(forkeys(), (std::vector<std::string>{p + "|" + c + "|2", c + "|" + c + "|1"}));
    // Each of the two reference keys has two parts, the key-id constant and one column.
    EXPECT_EQ(forkeyparts(), 4U);
    EXPECT_EQ(rows(TB_DD_SYS_FORKEYS, "REF_REL_ID", childid_, {{"KEY_SCHEMA", STR}, {"KEY_NREF", INT}}),
              std::vector<std::string>{"U1|2"});
    // The child's key: the parent key's id constant, then the column R.
    std::vector<std::string> ids = rows(TB_DD_SYS_FORKEYS, "REF_REL_ID", childid_, {{"ID", INT}, {"REF_KEY_ID", INT}});
    ASSERT_EQ(ids.size(), 1U);
    // The text is "ID|REF_KEY_ID": std::stol reads up to the bar, and the substring after it is
    // the parent key's id, expected as the constant of part 0.
    const long keyid = std::stol(ids[0]);
    const std::string refkey = ids[0].substr(ids[0].find('|') + 1);
    EXPECT_EQ(rows(TB_DD_SYS_FORKEYPARTS, "ID", keyid,
                   {{"KEYP_NO", INT}, {"ATTR_TYPE", INT}, {"ATTR_NO", INT}, {"CONST_VALUE", tab1ddw_fx::CONSTVA}}),
              (std::vector<std::string>{"0|7|-1|" + refkey, "1|0|1|-"}));
    EXPECT_EQ(rows(TB_DD_SYS_FORKEYPARTS, "ID", keyid, {{"ATTR_ID", INT}}).front(), "-1");
    EXPECT_EQ(rows(TB_DD_SYS_FORKEYPARTS, "ID", keyid, {{"ATTR_ID", INT}}).back(),
              std::to_string(columnids(childid_)[1]));
}

TEST_F(tab1ddwfk, AReferencedTableIsNotDropped) {
    su_err_t* err = nullptr;
    long relid = 0;
    // Even a refused drop reports the id of the table it found. The transaction stays usable: it
    // is committed next, and that must not remove anything.
    EXPECT_EQ(drop("P", &err, &relid), 0);
    EXPECT_EQ(relid, parentid_);
    expecterr(err, "Foreign key reference exists to table 'P'");
    EXPECT_EQ(commit(u1_->cd(), u1_->trans()), 1);
    // 1 table row, 2 columns (A and the tuple version), 1 key and 3 key parts (key id, A,
    // version).
    EXPECT_EQ(rowsof(parentid_), 1U + 2U + 1U + 3U);
    EXPECT_EQ(forkeys().size(), 2U);
}

// Dropping the referencing table takes both reference keys with all
// their parts, and the referenced table's buffered handle, which still
// carries the dead key, is loaded again without it.
TEST_F(tab1ddwfk, DroppingTheReferencingTableLeavesNoForeignKeyRow) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* parent = find(u1_, "U1", "P");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(cd, parent)), 1U);
    su_err_t* err = nullptr;
    ASSERT_EQ(drop("C", &err), 1) << errtext(err);
    // The drop of C marks the handle of P as changed by this transaction, although P itself is not
    // dropped. The reference in parent is held across the drop so that this can be seen.
    EXPECT_TRUE(rs_relh_isddop(cd, parent));
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_TRUE(forkeys().empty());
    EXPECT_EQ(forkeyparts(), 0U);
    EXPECT_EQ(rowsof(childid_), 0U);
    rs_relh_done(cd, parent);

    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "P");
    long id = 0;
    // RSRBUF_EXISTS means that the name is known but no handle is buffered, so the following
    // find() has to load P from its rows. With no reference key left there, P can then be dropped
    // too.
    EXPECT_EQ(rs_rbuf_findrel(cd, rs_sysi_rbuf(cd), &en, nullptr, &id), RSRBUF_EXISTS);
    parent = find(u1_, "U1", "P");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(cd, parent)), 0U);
    rs_relh_done(cd, parent);
    ASSERT_EQ(drop("P", &err), 1) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(rowsof(parentid_), 0U);
}

TEST_F(tab1ddwfk, ASelfReferencingTableIsDropped) {
    rs_sysi_t* cd = u1_->cd();
    // A null parent makes the table its own parent: UP refers to A of the same table, and both
    // reference keys land on one handle. That gives 2 keys on the handle and 4 rows in
    // SYS_FORKEYS, 2 of them from the fixture's P and C.
    createwithforkey(u1_, {"U1", "S", {{"A", "INTEGER", nullptr, false}, {"UP", "INTEGER", nullptr, true}}, {0}}, {1},
                     nullptr, {0});
    rs_relh_t* self = find(u1_, "U1", "S");
    ASSERT_NE(self, nullptr);
    const long selfid = rs_relh_relid(cd, self);
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(cd, self)), 2U);
    rs_relh_done(cd, self);
    EXPECT_EQ(forkeys().size(), 4U);
    su_err_t* err = nullptr;
    long relid = 0;
    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "S");
    rs_entname_t* copy = nullptr;
    // Called directly and not through drop(), because the copy of the name is checked here and
    // drop() does not ask for one.
    ASSERT_EQ(tb_dd_droprel(cd, u1_->trans(), &en, &relid, &copy, &err), 1) << errtext(err);
    EXPECT_EQ(relid, selfid);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(rs_entname_cmp(copy, &en), 0);
    rs_entname_free(copy);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(rowsof(selfid), 0U);
    EXPECT_EQ(forkeys().size(), 2U);
    EXPECT_EQ(forkeyparts(), 4U);
    // A dropped table is missing, for the drop too.
    int code = 0;
    EXPECT_EQ(find(u1_, "U1", "S", &code), nullptr);
    EXPECT_EQ(code, 13011);
    EXPECT_EQ(tb_dd_droprel(cd, u1_->trans(), &en, &relid, nullptr, &err), 0);
    expecterr(err, "Table S does not exist");
}

TEST_F(tab1ddwfk, ADropRolledBackKeepsEveryRow) {
    rs_sysi_t* cd = u1_->cd();
    // For C this is 14: 1 table row, 3 columns (A, R, version), 2 keys and 8 key parts, 4 each for
    // the clustering key and the foreign-key index.
    const std::size_t before = rowsof(childid_);
    su_err_t* err = nullptr;
    ASSERT_EQ(drop("C", &err), 1) << errtext(err);
    // Read in the dropping transaction the rows are gone already, though the drop is not
    // committed. After the rollback the committed view must show all of them again.
    EXPECT_EQ(rowsof(childid_, u1_->trans()), 0U);
    rollback(u1_);
    EXPECT_EQ(rowsof(childid_), before);
    EXPECT_EQ(forkeys().size(), 2U);
    EXPECT_EQ(forkeyparts(), 4U);
    rs_relh_t* child = find(u1_, "U1", "C");
    EXPECT_NE(child, nullptr);
    rs_relh_done(cd, child);
}

// ==== ALTER TABLE ===============================================================================

// U1.AT: A INTEGER NOT NULL (primary key), B INTEGER, C VARCHAR(10).
class tab1ddwalter : public tab1ddw {
protected:
    void SetUp() override {
        tab1ddw::SetUp();
        // Column numbers are 0 for A, 1 for B, 2 for C and 3 for the tuple version. A column added
        // later gets 4.
        relid_ = createtable(u1_, {"U1",
                                   "AT",
                                   {{"A", "INTEGER", nullptr, false},
                                    {"B", "INTEGER", nullptr, true},
                                    {"C", "VARCHAR", "10", true}},
                                   {0}});
    }
    // Inserts the row (a) in u1's transaction.
    void insertrow(ss_int4_t a) {
        // Works in the open transaction and does not commit, so the caller's rollback removes the
        // row again. Only A is bound; B and C allow NULL and are left out.
        tb_tlicon_t* con = tb_tlicon_createtrans(u1_->cd(), u1_->trans());
        tb_tlicur_t* c = tb_tlicur_create(con, "U1", "AT");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(tb_tlicur_bindint(c, "A", &a), 0);
        EXPECT_EQ(tb_tlicur_insert(c), 0);
        tb_tlicur_free(c);
        tb_tlicon_free(con);
    }
    // The column rows in u1's transaction: "name|number|kind|type|nullable".
    std::vector<std::string> columns() {
        // Reads in the open transaction, as most ALTER cases are checked before they are rolled
        // back.
        return rows(TB_DD_SYS_COLUMNS, "REL_ID", relid_,
                    {{"COLUMN_NAME", STR}, {"COLUMN_NUMBER", INT}, {"ATTR_TYPE", INT}, {"DATA_TYPE", STR},
                     {"NULLABLE", STR}},
                    u1_->trans());
    }
    long relid_ = 0;
};

// Each case starts from the same table, makes one change, compares all column rows and rolls back.
// A refused change must leave the rows exactly as they were. NOT NULL for a new column is accepted
// on the empty table and refused once it holds a row.
TEST_F(tab1ddwalter, ColumnChangesAndTheirRefusals) {
    enum op { ADD, DROP, MODIFY, RENAME };
    struct tcase {
        op what;
        const char* column;
        const char* arg;   // ADD, MODIFY: type name; RENAME: new name
        bool notnull;      // ADD
        bool withrow;      // a row in the table first
        const char* error; // the reported text, or none
        std::vector<std::string> changed;  // the column rows that differ, by number (number: row)
    };
    const std::vector<std::string> asis = {"A|0|0|INTEGER|NO", "B|1|0|INTEGER|YES", "C|2|0|VARCHAR|YES",
                                           "RS_ANAME_TUPLE_VERSION|3|2|VARBINARY|YES"};
    // A dropped column keeps its row under the name "$SYS_DELETED_", its id, "_" and the old name,
    // with attribute kind 8. The id differs from run to run of the setup, so it is looked up
    // first.
    const std::string bid = std::to_string(columnids(relid_)[1]);
    const tcase cases[] = {
        {ADD, "D", "INTEGER", false, true, nullptr, {"4:D|4|0|INTEGER|YES"}},
        {ADD, "D", "INTEGER", true, false, nullptr, {"4:D|4|0|INTEGER|NO"}},
        {ADD, "D", "INTEGER", true, true, "NOT NULL must not be specified for added column D", {}},
        {ADD, "B", "INTEGER", false, false, "Column B already exists on table AT", {}},
        {ADD, "ROWID", "INTEGER", false, false, "Column ROWID already exists on table AT", {}},
        {ADD, "RS_ANAME_TUPLE_ID", "INTEGER", false, false, "Column RS_ANAME_TUPLE_ID already exists on table AT", {}},
        {DROP, "B", nullptr, false, true, nullptr, {"1:$SYS_DELETED_" + bid + "_B|1|8|INTEGER|YES"}},
        {DROP, "X", nullptr, false, false, "Column X does not exist on table AT", {}},
        {DROP, "RS_ANAME_TUPLE_VERSION", nullptr, false, false,
         "Column RS_ANAME_TUPLE_VERSION does not exist on table AT", {}},
        {DROP, "ROWID", nullptr, false, false, "Column ROWID does not exist on table AT", {}},
        {MODIFY, "B", "VARCHAR", false, false,
         "Incompatible types, can not modify column B from type INTEGER to type VARCHAR", {}},
        {MODIFY, "B", "SMALLINT", false, true, nullptr, {"1:B|1|0|SMALLINT|YES"}},
        {MODIFY, "C", "CHAR", false, false, nullptr, {"2:C|2|0|CHAR|YES"}},
        {MODIFY, "X", "INTEGER", false, false, "Column X does not exist on table AT", {}},
        {RENAME, "B", "BB", false, false, nullptr, {"1:BB|1|0|INTEGER|YES"}},
        {RENAME, "B", "C", false, false, "Column C already exists on table AT", {}},
        {RENAME, "B", "ROWVER", false, false, "Column ROWVER already exists on table AT", {}},
        {RENAME, "X", "Y", false, false, "Column X does not exist on table AT", {}},
    };
    rs_sysi_t* cd = u1_->cd();
    for (const tcase& t : cases) {
        SCOPED_TRACE(std::string(t.column) + " " + (t.arg != nullptr ? t.arg : ""));
        if (t.withrow) {
            insertrow(1);
        }
        rs_relh_t* relh = find(u1_, "U1", "AT");
        ASSERT_NE(relh, nullptr);
        rs_atype_t* at = nullptr;
        if (t.what == ADD || t.what == MODIFY) {
            // Only ADD and MODIFY have a type. The test frees its own reference after the call,
            // whether the change was accepted or not.
            at = rs_atype_create(cd, t.arg, nullptr, !t.notnull, nullptr);
            ASSERT_NE(at, nullptr);
        }
        su_err_t* err = nullptr;
        rs_auth_t* auth = rs_sysi_auth(cd);
        int rc = t.what == ADD      ? tb_dd_addcolumn(cd, u1_->trans(), relh, t.column, at, auth, &err)
                 : t.what == DROP   ? tb_dd_dropcolumn(cd, u1_->trans(), relh, t.column, auth, &err)
                 : t.what == MODIFY ? tb_dd_modifycolumn(cd, u1_->trans(), relh, t.column, at, auth, &err)
                                    : tb_dd_renamecolumn(cd, u1_->trans(), relh, t.column, t.arg, auth, &err);
        if (at != nullptr) {
            rs_atype_free(cd, at);
        }
        std::vector<std::string> want = asis;
        // "1:BB|1|0|INTEGER|YES" replaces row 1, as std::stoul stops at the colon.
        // "4:D|4|0|INTEGER|YES" lies past the 4 rows of asis and is appended.
        for (const std::string& ch : t.changed) {
            std::size_t n = std::stoul(ch);
            std::string r = ch.substr(ch.find(':') + 1);
            if (n < want.size()) {
                want[n] = r;
            } else {
                want.push_back(r);
            }
        }
        if (t.error != nullptr) {
            EXPECT_NE(rc, 0);
            // The answer of the ALTER functions is the code of the error they report. A refusal
            // without an error object gives -1 here and fails.
            EXPECT_EQ(rc, err != nullptr ? rs_error_code(cd, err) : -1);
            expecterr(err, t.error);
        } else {
            EXPECT_EQ(rc, 0) << errtext(err);
            su_err_done(err);
        }
        // Rows sort by number: an added column comes after the tuple version.
        EXPECT_EQ(columns(), want);
        rs_relh_done(cd, relh);
        // Undoes the column change and the inserted row, so the cases do not depend on their
        // order.
        rollback(u1_);
    }
    EXPECT_EQ(columns(), asis);
}

// Each ALTER operation runs under the connection's data dictionary
// profiling counter and stops it, refused or not.
TEST_F(tab1ddwalter, AlterRunsUnderTheDataDictionaryCounter) {
    rs_sysi_t* cd = u1_->cd();
    su_prof_t* prof = rs_sysi_prof(cd);
    ASSERT_NE(prof, nullptr);
    su_prof_counter_t& dd = prof->p_counters[9];   // SU_PROF_DBEDD, in table order
    rs_auth_t* auth = rs_sysi_auth(cd);
    const struct {
        const char* what;
        std::function<int(rs_relh_t*)> op;
    } cases[] = {
        {"add", [&](rs_relh_t* relh) {
             rs_atype_t* at = rs_atype_createinteger(cd);
             su_err_t* err = nullptr;
             int rc = tb_dd_addcolumn(cd, u1_->trans(), relh, "D", at, auth, &err);
             rs_atype_free(cd, at);
             su_err_done(err);
             return rc;
         }},
        {"rename", [&](rs_relh_t* relh) {
             su_err_t* err = nullptr;
             int rc = tb_dd_renamecolumn(cd, u1_->trans(), relh, "B", "E", auth, &err);
             su_err_done(err);
             return rc;
         }},
        {"a refused drop", [&](rs_relh_t* relh) {
             su_err_t* err = nullptr;
             int rc = tb_dd_dropcolumn(cd, u1_->trans(), relh, "X", auth, &err);
             su_err_done(err);
             // Turned round so that the shared check for 0 passes when the drop is refused: a drop
             // of X that succeeded would give -1.
             return rc == 0 ? -1 : 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rs_relh_t* relh = find(u1_, "U1", "AT");
        ASSERT_NE(relh, nullptr);
        long before = dd.pc_ncalls;
        EXPECT_EQ(c.op(relh), 0);
        // Greater and not exactly one more, since the counter may be entered several times within
        // one operation. The depth of 0 then shows that each start was matched by a stop.
        EXPECT_GT(dd.pc_ncalls, before);
        EXPECT_EQ(dd.pc_depth, 0) << "stopped";
        rs_relh_done(cd, relh);
    }
    // The cases are not rolled back one by one: D is added and B renamed to E in one transaction,
    // and each round looks the table up again.
    rollback(u1_);
}

TEST_F(tab1ddwalter, AnAddedColumnEndsTheClusteringKey) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = find(u1_, "U1", "AT");
    ASSERT_NE(relh, nullptr);
    rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
    const long ckeyid = rs_key_id(cd, ckey);
    // Taken before the change: key id, A, version, B, C make 5 parts. Parts count from 0, so the
    // new column has to become part 5, and it refers to column 4.
    const int nparts = rs_key_nparts(cd, ckey);
    rs_atype_t* at = rs_atype_createinteger(cd);
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_dd_addcolumn(cd, u1_->trans(), relh, "D", at, rs_sysi_auth(cd), &err), 0) << errtext(err);
    rs_atype_free(cd, at);
    rs_relh_done(cd, relh);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    const std::vector<long> ids = columnids(relid_);
    ASSERT_EQ(ids.size(), 5U);
    EXPECT_EQ(rows(TB_DD_SYS_KEYPARTS, "ID", ckeyid, {{"KEYP_NO", INT}, {"ATTR_TYPE", INT}, {"ASCENDING", STR},
                                                      {"ATTR_NO", INT}, {"ATTR_ID", INT}, {"CONST_VALUE", STR}})
                  .back(),
              std::to_string(nparts) + "|0|YES|4|" + std::to_string(ids[4]) + "|-");
    // The commit made the buffer load the table again, with the column.
    relh = find(u1_, "U1", "AT");
    ASSERT_NE(relh, nullptr);
    // Position 3 and not 4: the SQL numbering skips the tuple version, which lies between C and D
    // in the stored order.
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, rs_relh_ttype(cd, relh), "D"), 3);
    EXPECT_EQ(rs_key_nparts(cd, rs_relh_clusterkey(cd, relh)), nparts + 1);
    rs_relh_done(cd, relh);
}

TEST_F(tab1ddwalter, ADroppedColumnLeavesTheTableWithItsRowsRenamed) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = find(u1_, "U1", "AT");
    ASSERT_NE(relh, nullptr);
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_dd_dropcolumn(cd, u1_->trans(), relh, "C", rs_sysi_auth(cd), &err), 0) << errtext(err);
    rs_relh_done(cd, relh);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    relh = find(u1_, "U1", "AT");
    ASSERT_NE(relh, nullptr);
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    // Two lookups with different views of the same column: by SQL name it is gone, while the row
    // type still has it at number 2 under its changed name. The numbers of the other columns thus
    // stay as they were.
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, "C"), -1);
    const std::string dropped = "$SYS_DELETED_" + std::to_string(columnids(relid_)[2]) + "_C";
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, dropped.c_str()), 2);
    // B is now the last ordinary column but one: dropping it leaves A.
    ASSERT_EQ(tb_dd_dropcolumn(cd, u1_->trans(), relh, "B", rs_sysi_auth(cd), &err), 0) << errtext(err);
    rs_relh_done(cd, relh);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    relh = find(u1_, "U1", "AT");
    ASSERT_NE(relh, nullptr);
    // A column that stays in the row type as deleted does not count as remaining, so after C and B
    // are gone A is the last one and is refused with 13077.
    EXPECT_EQ(tb_dd_dropcolumn(cd, u1_->trans(), relh, "A", rs_sysi_auth(cd), &err), 13077);
    expecterr(err, "Column can not be dropped, at least one column must remain in the table");
    rs_relh_done(cd, relh);
}

// A table on which no cursor opens is not taken for empty: a NOT NULL
// column is refused there.
TEST_F(tab1ddwalter, ATableThatCannotBeReadIsNotEmpty) {
    rs_sysi_t* cd = u1_->cd();
    tb_tlicon_t* con = tb_tlicon_createtrans(cd, u1_->trans());
    rs_entname_t en;
    rs_entname_initbuf(&en, "U1", "AT");
    // The connection works in u1's transaction, so the check follows uncommitted work: empty
    // before the insert, not empty after it.
    EXPECT_TRUE(tb_dd_tableisempty(con, &en));
    insertrow(1);
    EXPECT_FALSE(tb_dd_tableisempty(con, &en));
    rs_entname_initbuf(&en, "U1", "GHOST");
    EXPECT_FALSE(tb_dd_tableisempty(con, &en));
    tb_tlicon_free(con);
    rollback(u1_);

    // This relation exists as a handle only; it is not passed to create(), so there is no table
    // GHOST to open a cursor on. The type is NOT NULL, which makes tb_dd_addcolumn ask whether the
    // table is empty.
    rs_relh_t* ghost = tab1ddw_fx::buildrel(cd, {"U1", "GHOST", {{"A", "INTEGER", nullptr, false}}, {0}});
    rs_atype_t* at = rs_atype_create(cd, "INTEGER", nullptr, false, nullptr);
    su_err_t* err = nullptr;
    EXPECT_EQ(tb_dd_addcolumn(cd, u1_->trans(), ghost, "D", at, rs_sysi_auth(cd), &err), 13076);
    expecterr(err, "NOT NULL must not be specified for added column D");
    rs_atype_free(cd, at);
    rs_relh_done(cd, ghost);
    rollback(u1_);
}

// ==== table modes ===============================================================================

class tab1ddwmode : public tab1ddw {
protected:
    void SetUp() override {
        tab1ddw::SetUp();
        relid_ = createtable(u1_, {"U1", "M", {{"A", "INTEGER", nullptr, false}}, {0}});
    }
    // A SYS_TABLEMODES row of the table with the text, in u1's transaction.
    void putmode(const char* text) {
        // Inserts the text directly and not through tb_dd_settablemodeop, so that tests can store
        // texts the operation would not produce. MODIFY_USER and MODIFY_TIME stay NULL, which
        // later shows whether the operation has written the row.
        tb_tlicon_t* con = tb_tlicon_createtrans(u1_->cd(), u1_->trans());
        tb_tlicur_t* c = tb_tlicur_create(con, RS_RELH_SYSSCHEMA, TB_DD_SYS_TABLEMODES);
        ASSERT_NE(c, nullptr);
        ss_int4_t id = static_cast<ss_int4_t>(relid_);
        char* mode = const_cast<char*>(text);
        EXPECT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
        EXPECT_EQ(tb_tlicur_bindstr(c, "MODE", &mode), 0);
        EXPECT_EQ(tb_tlicur_insert(c), 0);
        tb_tlicur_free(c);
        tb_tlicon_free(con);
    }
    // "MODE|MODIFY_USER" of the table's row (none: no row).
    std::vector<std::string> moderow() {
        return rows(TB_DD_SYS_TABLEMODES, "ID", relid_, {{"MODE", STR}, {"MODIFY_USER", STR}, {"MODIFY_TIME", DATE}},
                    u1_->trans());
    }
    // The answer is 1 when the mode is set or was set already, and 0 with an error when it is
    // refused.
    int setmode(userconn* u, rs_relh_t* relh, int mode, su_err_t** p_errh) {
        return tb_dd_settablemodeop(u->cd(), u->trans(), relh, mode, p_errh);
    }
    long relid_ = 0;
};

TEST_F(tab1ddwmode, AModeIsAddedAgainstItsOppositeWord) {
    struct tcase {
        const char* stored;  // none: no row
        int mode;
        const char* error;   // the reported text, or none
        const char* text;    // MODE after (none: no row); written by U1 when changed
        int relmode;         // the handle's mode after
        bool nocheck;
    };
    // The opposite word is cut out and the new one appended after a blank, with the spaces tidied:
    // "  OPTIMISTIC \t NOCHECK " plus PESSIMISTIC gives "NOCHECK PESSIMISTIC". The handle takes
    // over just the mode that is set, so its no-check flag stays off there. Where the word is
    // already present nothing changes, not even the handle, as with "PESSIMISTICX".
    const tcase cases[] = {
        {nullptr, TB_DD_MODE_PESSIMISTIC, nullptr, "PESSIMISTIC", RS_RELMODE_PESSIMISTIC, false},
        {nullptr, TB_DD_MODE_OPTIMISTIC, nullptr, "OPTIMISTIC", RS_RELMODE_OPTIMISTIC, false},
        {nullptr, TB_DD_MODE_MAINMEMORY, nullptr, "MAINMEMORY", RS_RELMODE_MAINMEMORY, false},
        {nullptr, TB_DD_MODE_NOCHECK, nullptr, "NOCHECK", RS_RELMODE_OPTIMISTIC, true},
        {"PESSIMISTIC", TB_DD_MODE_OPTIMISTIC, nullptr, "OPTIMISTIC", RS_RELMODE_OPTIMISTIC, false},
        {"OPTIMISTIC", TB_DD_MODE_PESSIMISTIC, nullptr, "PESSIMISTIC", RS_RELMODE_PESSIMISTIC, false},
        {"OPTIMISTIC", TB_DD_MODE_MAINMEMORY, nullptr, "MAINMEMORY", RS_RELMODE_MAINMEMORY, false},
        {"PESSIMISTIC MAINMEMORY", TB_DD_MODE_OPTIMISTIC, "Illegal table mode combination", "PESSIMISTIC MAINMEMORY",
         RS_RELMODE_OPTIMISTIC, false},
        // Main memory stays in the text: the next load has it again.
        {"MAINMEMORY", TB_DD_MODE_PESSIMISTIC, nullptr, "MAINMEMORY PESSIMISTIC", RS_RELMODE_PESSIMISTIC, false},
        // The word counts at the start or after a blank; what follows it is
        // not looked at.
        {"XPESSIMISTIC", TB_DD_MODE_PESSIMISTIC, nullptr, "XPESSIMISTIC PESSIMISTIC", RS_RELMODE_PESSIMISTIC, false},
        {"PESSIMISTICX", TB_DD_MODE_PESSIMISTIC, nullptr, "PESSIMISTICX", RS_RELMODE_OPTIMISTIC, false},
        {"NOCHECK", TB_DD_MODE_CHECK, nullptr, "CHECK", RS_RELMODE_OPTIMISTIC, false},
        {"CHECK", TB_DD_MODE_NOCHECK, nullptr, "NOCHECK", RS_RELMODE_OPTIMISTIC, true},
        // Only the first occurrence of CHECK is looked at, inside NOCHECK.
        {"NOCHECK CHECK", TB_DD_MODE_CHECK, nullptr, "CHECK CHECK", RS_RELMODE_OPTIMISTIC, false},
        {"  OPTIMISTIC \t NOCHECK ", TB_DD_MODE_PESSIMISTIC, nullptr, "NOCHECK PESSIMISTIC", RS_RELMODE_PESSIMISTIC,
         false},
    };
    rs_sysi_t* cd = u1_->cd();
    for (const tcase& t : cases) {
        SCOPED_TRACE(std::string(t.stored != nullptr ? t.stored : "(none)") + " + " + std::to_string(t.mode));
        if (t.stored != nullptr) {
            putmode(t.stored);
        }
        rs_relh_t* relh = find(u1_, "U1", "M");
        ASSERT_NE(relh, nullptr);
        // The stored text was put in behind the buffer's back, so the handle still has the default
        // mode. What it shows afterwards is therefore the work of the operation alone.
        ASSERT_EQ(rs_relh_mode(cd, relh), RS_RELMODE_OPTIMISTIC);
        su_err_t* err = nullptr;
        int ok = setmode(u1_, relh, t.mode, &err);
        if (t.error != nullptr) {
            EXPECT_EQ(ok, 0);
            expecterr(err, t.error);
        } else {
            EXPECT_EQ(ok, 1) << errtext(err);
            su_err_done(err);
        }
        std::vector<std::string> want;
        if (t.text != nullptr) {
            // If the text is unchanged, because the mode was present or refused, the row must
            // still have the NULL user and time from putmode(). Otherwise U1 and a date are
            // expected.
            const bool written = t.stored == nullptr || std::strcmp(t.stored, t.text) != 0;
            want.push_back(std::string(t.text) + (written ? "|U1|date" : "|-|-"));
        }
        EXPECT_EQ(moderow(), want);
        EXPECT_EQ(rs_relh_mode(cd, relh), t.relmode);
        EXPECT_EQ(rs_relh_isnocheck(cd, relh), t.nocheck);
        // Put the buffered handle back as it was.
        rs_relh_setmode(cd, relh, RS_RELMODE_OPTIMISTIC);
        rs_relh_clearnocheck(cd, relh);
        rs_relh_done(cd, relh);
        rollback(u1_);
    }
}

TEST_F(tab1ddwmode, ModesSetOneAfterAnotherKeepOneRow) {
    rs_sysi_t* cd = u1_->cd();
    rs_relh_t* relh = find(u1_, "U1", "M");
    ASSERT_NE(relh, nullptr);
    su_err_t* err = nullptr;
    // The text goes from "NOCHECK" to "CHECK" and then to "CHECK PESSIMISTIC": the check words and
    // the locking words are opposites only among themselves, so the second group does not disturb
    // the first.
    for (int mode : {TB_DD_MODE_NOCHECK, TB_DD_MODE_CHECK, TB_DD_MODE_PESSIMISTIC}) {
        EXPECT_EQ(setmode(u1_, relh, mode, &err), 1) << errtext(err);
    }
    EXPECT_EQ(moderow(), std::vector<std::string>{"CHECK PESSIMISTIC|U1|date"});
    rs_relh_done(cd, relh);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);

    // A mode already set writes nothing: the row keeps its writer.
    userconn* u2 = connect("U2", 2, false);
    relh = find(u2, "U1", "M");
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_mode(cd, relh), RS_RELMODE_PESSIMISTIC);
    EXPECT_EQ(setmode(u2, relh, TB_DD_MODE_PESSIMISTIC, &err), 1) << errtext(err);
    EXPECT_EQ(commit(u2->cd(), u2->trans()), 1);
    EXPECT_EQ(rows(TB_DD_SYS_TABLEMODES, "ID", relid_, {{"MODE", STR}, {"MODIFY_USER", STR}}),
              std::vector<std::string>{"CHECK PESSIMISTIC|U1"});
    // Now the text does change, so the row gets U2 as its writer. CHECK is kept, and PESSIMISTIC
    // gives way to OPTIMISTIC.
    EXPECT_EQ(setmode(u2, relh, TB_DD_MODE_OPTIMISTIC, &err), 1) << errtext(err);
    EXPECT_EQ(commit(u2->cd(), u2->trans()), 1);
    EXPECT_EQ(rows(TB_DD_SYS_TABLEMODES, "ID", relid_, {{"MODE", STR}, {"MODIFY_USER", STR}}),
              std::vector<std::string>{"CHECK OPTIMISTIC|U2"});
    rs_relh_done(cd, relh);
}

TEST_F(tab1ddwmode, ModesAreRefusedOnSystemTablesAndMainMemoryWithForeignKeys) {
    rs_sysi_t* cd = u1_->cd();
    su_err_t* err = nullptr;
    rs_relh_t* info = find(u1_, RS_RELH_SYSSCHEMA, TB_DD_SYS_INFO);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(setmode(u1_, info, TB_DD_MODE_PESSIMISTIC, &err), 0);
    expecterr(err, "No privileges for operation");
    rs_relh_done(cd, info);
    // SYS_FORKEYS is created by this fixture through the same writers as a user table, and is
    // refused like the engine's own SYS_INFO.
    rs_relh_t* forkeys = find(u1_, RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYS);
    ASSERT_NE(forkeys, nullptr);
    EXPECT_EQ(setmode(u1_, forkeys, TB_DD_MODE_OPTIMISTIC, &err), 0);
    expecterr(err, "No privileges for operation");
    rs_relh_done(cd, forkeys);

    rs_relh_t* relh = find(u1_, "U1", "M");
    ASSERT_NE(relh, nullptr);
    // The reference key is added to the handle only and no rows are written, which is enough for
    // the operation to see a foreign key. The same handle still accepts PESSIMISTIC, so main
    // memory alone is ruled out.
    rs_relh_addrefkey(cd, relh, tab1ddw_fx::buildrefkey(cd, 1, {0}, 2));
    EXPECT_EQ(setmode(u1_, relh, TB_DD_MODE_MAINMEMORY, &err), 0);
    expecterr(err, "Foreign keys are not supported with main memory tables");
    EXPECT_EQ(setmode(u1_, relh, TB_DD_MODE_PESSIMISTIC, &err), 1) << errtext(err);
    rs_relh_done(cd, relh);
    rollback(u1_);
    EXPECT_TRUE(moderow().empty());
}

// The stored text decides the mode the table loads in.
TEST_F(tab1ddwmode, AStoredModeLoadsByItsWords) {
    struct tcase {
        const char* stored;
        int relmode;
        bool nocheck;
    };
    // Loading does not follow the same word rule as setting: "PESSIMISTICX" counts as pessimistic
    // here as well as there, but main memory wins over a pessimistic word in the same text.
    const tcase cases[] = {
        {"PESSIMISTIC", RS_RELMODE_PESSIMISTIC, false},   {"XPESSIMISTIC", RS_RELMODE_OPTIMISTIC, false},
        {"PESSIMISTICX", RS_RELMODE_PESSIMISTIC, false},  {"PESSIMISTIC MAINMEMORY", RS_RELMODE_MAINMEMORY, false},
        {"NOCHECK OPTIMISTIC", RS_RELMODE_OPTIMISTIC, true},
    };
    rs_sysi_t* cd = u1_->cd();
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.stored);
        putmode(t.stored);
        ASSERT_EQ(commit(cd, u1_->trans()), 1);
        // Without this the lookup would return the buffered handle with the mode it had before,
        // and the stored text would not be read.
        evict("U1", "M");
        rs_relh_t* relh = find(u1_, "U1", "M");
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_mode(cd, relh), t.relmode);
        EXPECT_EQ(rs_relh_isnocheck(cd, relh), t.nocheck);
        rs_relh_done(cd, relh);
        tb_tlicon_t* con = tb_tlicon_createtrans(cd, u1_->trans());
        // Removes the row so that the next case again stores the only mode row of the table.
        tb_dd_deletemodes(con, relid_);
        tb_tlicon_free(con);
        ASSERT_EQ(commit(cd, u1_->trans()), 1);
    }
}

// With the Pessimistic setting a user table without a mode row loads
// pessimistic; a table of the schema _SYSTEM reads no mode at all.
TEST_F(tab1ddwmode, ThePessimisticSettingIsTheDefaultOfUserTablesOnly) {
    // The setting is given when the database is opened, so it is closed and opened again. The old
    // connections go with it and both members are set anew before they are used.
    closewhole();
    openwhole("[General]\nPessimistic=yes\n");
    sys_ = connect("_SYSTEM", -1, true);
    u1_ = connect("U1", 1, false);
    // Fills the name buffer of the reopened database from the dictionary, so that the tables made
    // in SetUp can be found by name.
    tb_dd_loadnames(syscd_, rs_sysi_rbuf(syscd_));
    struct tcase {
        const char* schema;
        const char* name;
        int relmode;
    };
    for (const tcase& t : {tcase{"U1", "M", RS_RELMODE_PESSIMISTIC},
                           tcase{RS_RELH_SYSSCHEMA, TB_DD_SYS_FORKEYS, RS_RELMODE_OPTIMISTIC}}) {
        SCOPED_TRACE(t.name);
        rs_relh_t* relh = find(u1_, t.schema, t.name);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_mode(u1_->cd(), relh), t.relmode);
        rs_relh_done(u1_->cd(), relh);
    }
}

// ==== row counts ================================================================================

TEST_F(tab1ddw, ARowCountIsWrittenToOneRowAndGoesAfterADrop) {
    rs_sysi_t* cd = u1_->cd();
    const long relid = createtable(u1_, tdef());
    rs_card_t* card = rs_card_init(cd);
    struct tcase {
        long ntuples;
        long nbytes;
        bool withcard;
        const char* row;
    };
    const tcase cases[] = {
        {3, 300, true, "3|300|date"},
        {5, 500, true, "5|500|date"},
        {7, 700, false, "0|0|date"},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.row);
        // Set in every round, also in the last one, where null is passed instead: the 7 and 700 in
        // the object must not reach the row, which shows 0|0.
        rs_card_setdata(cd, card, t.ntuples, t.nbytes);
        tb_tlicon_t* con = tb_tlicon_createsys(cd);
        tb_dd_writecardinal(con, relid, t.withcard ? card : nullptr);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        // Comparing with a list of one text also checks that the second and third write change the
        // existing row and do not add another.
        EXPECT_EQ(rows(TB_DD_SYS_CARDINAL, "REL_ID", relid, {{"CARDIN", INT}, {"SIZE", INT}, {"LAST_UPD", DATE}}),
                  std::vector<std::string>{t.row});
    }
    rs_card_done(cd, card);

    // The drop leaves the row to the next save of the counts, which
    // deletes the rows of the relations dropped since the last one.
    su_err_t* err = nullptr;
    ASSERT_EQ(drop("T", &err), 1) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    EXPECT_EQ(count(TB_DD_SYS_CARDINAL, "REL_ID", relid), 1U);
    // Hands over the list of relations dropped so far, which the caller frees. T is the only table
    // dropped in this test, hence the single entry.
    dbe_relidlist_t* gone = dbe_db_takedroppedrelids(db_);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(gone->rl_n, 1);
    EXPECT_EQ(gone->rl_ids[0], relid);
    tb_tlicon_t* con = tb_tlicon_createsys(cd);
    tb_dd_deletecardinal(con, gone->rl_ids[0]);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    dbe_relidlist_done(gone);
    EXPECT_EQ(count(TB_DD_SYS_CARDINAL, "REL_ID", relid), 0U);
}

// ==== a database without the catalog's SQL tables ==============================================

class tab1ddwold : public tab1ddw {
protected:
    void SetUp() override {
        // Has to be set before the base SetUp, which looks at it to decide whether makecatalog()
        // runs.
        withcatalog_ = false;
        tab1ddw::SetUp();
    }
};

TEST_F(tab1ddwold, TablesAreCreatedAndDroppedWithoutForeignKeyOrModeTables) {
    rs_sysi_t* cd = u1_->cd();
    const long relid = createtable(u1_, tdef());
    rs_relh_t* relh = find(u1_, "U1", "T");
    ASSERT_NE(relh, nullptr);
    // Loading a table must work when there is no SYS_FORKEYS to read, and then gives a handle
    // without reference keys.
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(cd, relh)), 0U);
    rs_relh_done(cd, relh);
    su_err_t* err = nullptr;
    ASSERT_EQ(drop("T", &err), 1) << errtext(err);
    ASSERT_EQ(commit(cd, u1_->trans()), 1);
    // The counts are added up here because rowsof() would also open SYS_TABLEMODES, which this
    // database does not have.
    EXPECT_EQ(count(TB_DD_SYS_TABLES, "ID", relid) + count(TB_DD_SYS_COLUMNS, "REL_ID", relid) +
                  count(TB_DD_SYS_KEYS, "REL_ID", relid),
              0U);
}

}  // namespace

}  // namespace tab1dd_write_test
