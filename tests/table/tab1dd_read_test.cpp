// tab1ddr tests: relations and views read from dictionary rows put in with
// internal cursors: the column sizes and NULL rules, the table modes and
// their word rule, keys with constant parts, foreign keys (their parts are
// not ascending, none for system relations, none when the foreign-key
// tables are missing), cardinality, check text, the missing rows, and the
// name load at open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tab1dd_readfx.h"
#include "table/tab1dd.h"
#include "types/rs0rbuf.h"

namespace tab1dd_read_test {

namespace {

using tab1dd_fx::anames;

// The inherited SetUp puts SYS_FORKEYS, SYS_FORKEYPARTS and SYS_TABLEMODES into the relation
// buffer, so a test on this class starts with all three present. Tests that need one of them
// missing use tab1dd_read_old instead.
class tab1dd_read : public tab1dd_fx::fixture {};

// The base for the ids of the test relations, above the 10100 to 10150 that the fixture gives its
// system tables. putplaintable derives further ids from the relation id: for 20000 the key is
// 20001 and the columns are 20010 and 20011.
constexpr long REL = 20000;

TEST(tab1dd_flags, YesIsAnyTextStartingWithY) {
    struct tcase {
        const char* text;
        bool yes;
    };
    // The first character decides, in either case: "yno" counts as yes, while " YES" does not
    // because the leading blank is not skipped. A null text, as a NULL column might give, is a no.
    const tcase cases[] = {{"YES", true}, {"yes", true}, {"Y", true}, {"yno", true},
                           {"NO", false}, {"", false},   {" YES", false}, {nullptr, false}};
    for (const tcase& t : cases) {
        EXPECT_EQ(tb_dd_isyes(t.text), t.yes) << (t.text != nullptr ? t.text : "(none)");
    }
    EXPECT_STREQ(tb_dd_yesno(true), "YES");
    EXPECT_STREQ(tb_dd_yesno(false), "NO");
}

TEST(tab1dd_flags, AModeWordCountsAtItsFirstOccurrenceOnly) {
    struct tcase {
        const char* text;
        const char* word;
        int pos;  // -1: none
    };
    // The offsets are counted from the start of the text: in "NOCHECK PESSIMISTIC" seven letters
    // and a blank come first, which gives 8. A hit preceded by another letter is refused, as in
    // "XPESSIMISTIC", and "CHECK" is first met at offset 2 of "NOCHECK", so that text yields
    // nothing.
    const tcase cases[] = {
        {"PESSIMISTIC", "PESSIMISTIC", 0},
        {"NOCHECK PESSIMISTIC", "PESSIMISTIC", 8},
        {"XPESSIMISTIC", "PESSIMISTIC", -1},
        // The character after the word is not looked at.
        {"PESSIMISTICX", "PESSIMISTIC", 0},
        // The first CHECK is inside NOCHECK; the second is never examined.
        {"NOCHECK CHECK", "CHECK", -1},
        {"OPTIMISTIC", "PESSIMISTIC", -1},
        {nullptr, "CHECK", -1},
    };
    for (const tcase& t : cases) {
        const char* p = tb_dd_modeword_find(t.text, t.word);
        // The null case needs its own text here, because building a std::string from a null
        // pointer is undefined.
        SCOPED_TRACE(std::string(t.text != nullptr ? t.text : "(none)") + " / " + t.word);
        if (t.pos < 0) {
            EXPECT_EQ(p, nullptr);
        } else {
            // The result points into the searched text, so the subtraction below gives an offset.
            // It has no meaning for a null result, hence the fatal assertion.
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p - t.text, t.pos);
        }
    }
}

TEST_F(tab1dd_read, ColumnSizesFollowTheNullRules) {
    struct tcase {
        // What goes into SYS_COLUMNS, in the order of colrow's fields; a -1 for length, precision
        // or scale leaves that column out of the insert, so it is NULL. The two fields after it
        // are what the loaded type must report.
        colrow row;
        long len;
        long scale;
    };
    // Both DECIMAL rows store a CHAR_MAX_LENGTH of 18, yet the expected lengths are 2147483647 and
    // 16. The length of a non-character column therefore comes from NUMERIC_PRECISION, with
    // 2147483647 for a NULL precision, while a NULL scale stays -1.
    const tcase cases[] = {
        // A non-character column without precision or scale.
        {{"D", "DECIMAL", RSSQLDT_DECIMAL, RS_DT_DFLOAT, 18, -1, -1, true, 0}, 2147483647L, -1},
        {{"N", "DECIMAL", RSSQLDT_DECIMAL, RS_DT_DFLOAT, 18, 16, 2, true, 0}, 16, 2},
        {{"I", "INTEGER", RSSQLDT_INTEGER, RS_DT_INTEGER, 4, 10, 0, false, 0}, 10, 0},
        // A character column takes CHAR_MAX_LENGTH, and scale 0 for NULL.
        {{"C", "CHAR", RSSQLDT_CHAR, RS_DT_CHAR, 7, 7, -1, true, 0}, 7, 0},
        {{"V", "VARCHAR", RSSQLDT_VARCHAR, RS_DT_CHAR, 2147483647L, 2147483647L, -1, false, 0}, 2147483647L, 0},
        // A dropped column stays under its changed name.
        {{"$SYS_DELETED_20007_X", "INTEGER", RSSQLDT_INTEGER, RS_DT_INTEGER, 4, 10, 0, true, 8}, 10, 0},
    };
    int colno = 0;
    for (const tcase& t : cases) {
        // The position doubles as COLUMN_NUMBER and as the offset of the column id, so case i must
        // come back as attribute i with id 20001 + i. The checks below index cases by attribute
        // number and depend on this.
        putcolumn(REL, colno, REL + 1 + colno, t.row);
        colno++;
    }
    puttable(REL, "U", "SIZES");
    rs_relh_t* relh = readrel(REL);
    ASSERT_NE(relh, nullptr);
    rs_ttype_t* tt = rs_relh_ttype(syscd_, relh);
    // The pseudo columns follow the stored ones.
    ASSERT_EQ(rs_ttype_nattrs(syscd_, tt), colno + 2);
    // After the insert loop colno is the number of stored columns, so it is also the index of the
    // first pseudo column.
    EXPECT_STREQ(rs_ttype_aname(syscd_, tt, colno), "ROWID");
    EXPECT_STREQ(rs_ttype_aname(syscd_, tt, colno + 1), "ROWVER");
    for (int i = 0; i < colno; i++) {
        const tcase& t = cases[i];
        SCOPED_TRACE(t.row.name);
        rs_atype_t* at = rs_ttype_atype(syscd_, tt, i);
        EXPECT_STREQ(rs_ttype_aname(syscd_, tt, i), t.row.name);
        EXPECT_EQ(rs_ttype_attrid(syscd_, tt, i), REL + 1 + i);
        EXPECT_EQ(rs_atype_sqltype(syscd_, at), t.row.sqltype);
        EXPECT_EQ(rs_atype_datatype(syscd_, at), t.row.dtclass);
        EXPECT_EQ(static_cast<long>(rs_atype_length(syscd_, at)), t.len);
        EXPECT_EQ(rs_atype_scale(syscd_, at), t.scale);
        EXPECT_EQ(rs_atype_nullallowed(syscd_, at), t.row.nullable);
        // ATTR_TYPE passes through unchanged, including the 8 of the dropped column, which still
        // takes up its attribute position.
        EXPECT_EQ(rs_atype_attrkind(syscd_, at), t.row.attrtype);
    }
    // No SYS_KEYS row was written for this relation. The key array is still there to be asked for
    // its size, just empty.
    EXPECT_EQ(rs_relh_keys(syscd_, relh)->pa_nelems, 0u);
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_read, ARelationCarriesItsTableRowCheckTextAndCardinality) {
    putplaintable(REL, "U", "T");
    tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
    // Id 20099 has no SYS_TABLES row, and the reader answers with a null handle rather than an
    // error.
    EXPECT_EQ(tb_dd_readrel(con, REL + 99), nullptr);
    tb_tlicon_free(con);

    // This relation has neither column rows nor key rows, and it must still load with its name,
    // check text and counts.
    puttable(REL + 50, "U", "CK", TB_DD_BASETABLE, "ID > 0");
    putcardinal(REL + 50, 7, 700);
    rs_relh_t* relh = readrel(REL + 50);
    ASSERT_NE(relh, nullptr);
    EXPECT_STREQ(rs_relh_name(syscd_, relh), "CK");
    EXPECT_STREQ(rs_relh_schema(syscd_, relh), "U");
    EXPECT_EQ(rs_relh_relid(syscd_, relh), REL + 50);
    EXPECT_STREQ(rs_relh_checkstring(syscd_, relh), "ID > 0");
    EXPECT_EQ(rs_relh_ntuples(syscd_, relh), 7);
    EXPECT_EQ(rs_relh_nbytes(syscd_, relh), 700);
    rs_relh_done(syscd_, relh);

    // Without a row the counts stay those of the handle.
    relh = readrel(REL);
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_checkstring(syscd_, relh), nullptr);
    // Counts other than zero are set first, so that a reader which clears them when it finds no
    // SYS_CARDINAL row would be noticed. That is also why tb_dd_readcardinal is called directly
    // here: readrel would return a new handle.
    rs_relh_setcarddata(syscd_, relh, 3, 30);
    con = tb_tlicon_createsys(syscd_);
    tb_dd_readcardinal(con, relh);
    tb_tlicon_free(con);
    EXPECT_EQ(rs_relh_ntuples(syscd_, relh), 3);
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_read, KeysComeWithFlagsPartsAndConstants) {
    putplaintable(REL, "U", "T");
    // A second key beside the primary key 20001 of putplaintable. Its user parts name the columns
    // in reverse, V before ID, and the first of them is descending, so a reader that mixed up part
    // order, column number or direction would fail.
    putkey(REL, REL + 2, "IX", false, false, false, 3, "U");
    putkeypart(REL, REL + 2, 0, RS_ATTRKIND_KEYID, -1, true, REL + 2);
    putkeypart(REL, REL + 2, 1, RS_ATTRKIND_USER, 1, false);
    putkeypart(REL, REL + 2, 2, RS_ATTRKIND_USER, 0, true);
    rs_relh_t* relh = readrel(REL);
    ASSERT_NE(relh, nullptr);
    su_pa_t* keys = rs_relh_keys(syscd_, relh);
    ASSERT_EQ(keys->pa_nelems, 2u);

    struct want {
        long id;
        const char* name;
        bool clustering, unique, primary;
        int nref;
        std::vector<int> kinds, anos;
        std::vector<bool> asc;
    };
    // Kind 7 is the key-id part, which belongs to no column and so has attribute number -1; kind 0
    // is a user column. The primary key has three parts but KEY_NREF 2, so the reference count
    // must come from the row and not from the number of parts.
    const want wants[] = {
        {REL + 1, "$PK20000", true, true, true, 2, {7, 0, 0}, {-1, 0, 1}, {true, true, true}},
        {REL + 2, "IX", false, false, false, 3, {7, 0, 0}, {-1, 1, 0}, {true, false, true}},
    };
    for (int k = 0; k < 2; k++) {
        const want& w = wants[k];
        auto* key = static_cast<rs_key_t*>(su_pa_getdata(keys, k));
        SCOPED_TRACE(w.name);
        EXPECT_EQ(rs_key_id(syscd_, key), w.id);
        EXPECT_STREQ(rs_key_name(syscd_, key), w.name);
        EXPECT_EQ(rs_key_isclustering(syscd_, key), w.clustering);
        EXPECT_EQ(rs_key_isunique(syscd_, key), w.unique);
        EXPECT_EQ(rs_key_isprimary(syscd_, key), w.primary);
        EXPECT_EQ(rs_key_nref(syscd_, key), w.nref);
        // This is fatal because the loop below reads three parts from the key and three entries
        // from each expected vector.
        ASSERT_EQ(rs_key_nparts(syscd_, key), 3);
        for (int p = 0; p < 3; p++) {
            EXPECT_EQ(rs_key_partkind(syscd_, key, p), w.kinds[p]) << p;
            EXPECT_EQ(rs_key_partano(syscd_, key, p), w.anos[p]) << p;
            EXPECT_EQ(rs_key_partasc(syscd_, key, p), w.asc[p]) << p;
        }
        // The key-id part holds its constant.
        va_t* va = rs_key_partconstva(syscd_, key, 0);
        ASSERT_NE(va, nullptr);
        // The constant equals the key's own id because both putplaintable and the putkeypart call
        // above passed that id: 20001 for the primary key and 20002 for IX.
        EXPECT_EQ(va_getlong(va), w.id);
        EXPECT_FALSE(rs_key_partisconst(syscd_, key, 1));
    }
    // The cluster key is the same object as the first element of the key array, not a second copy
    // of it.
    EXPECT_EQ(rs_relh_clusterkey(syscd_, relh), su_pa_getdata(keys, 0));
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_read, ForeignKeysReadBackWithPartsNotAscending) {
    putplaintable(REL, "U", "T");
    // The referenced side (REF_TYPE 2) of a key T.V -> other table, and a
    // referencing key of T, stored as T's table sees them.
    putforkey(REL + 5, REL, REL, REL + 3, 1, 2);
    putforkeypart(REL + 5, 0, RS_ATTRKIND_KEYID, -1, REL + 3);
    putforkeypart(REL + 5, 1, RS_ATTRKIND_USER, 1);
    // CREATE_REL_ID is 20100 here while REF_REL_ID is 20000, and the key is still expected for
    // relation 20000. The match is thus on REF_REL_ID, which is also why key 20007 below, with
    // 20100 in that column, stays out.
    putforkey(REL + 6, REL, REL + 100, REL + 1, 2, 2);
    putforkeypart(REL + 6, 0, RS_ATTRKIND_KEYID, -1, REL + 1);
    putforkeypart(REL + 6, 1, RS_ATTRKIND_USER, 0);
    // A key of another relation is not read.
    putforkey(REL + 7, REL + 100, REL + 100, REL + 103, 1, 2);
    putforkeypart(REL + 7, 0, RS_ATTRKIND_USER, 0);

    rs_relh_t* relh = readrel(REL);
    ASSERT_NE(relh, nullptr);
    su_pa_t* refkeys = rs_relh_refkeys(syscd_, relh);
    ASSERT_EQ(refkeys->pa_nelems, 2u);
    const long ids[] = {REL + 5, REL + 6};
    const int reftypes[] = {1, 2};
    const int anos[] = {1, 0};
    for (int k = 0; k < 2; k++) {
        auto* key = static_cast<rs_key_t*>(su_pa_getdata(refkeys, k));
        SCOPED_TRACE(k);
        EXPECT_EQ(rs_key_id(syscd_, key), ids[k]);
        // putforkey writes no name, and the key then reports an empty string rather than null.
        EXPECT_STREQ(rs_key_name(syscd_, key), "");
        EXPECT_EQ(rs_key_reftype(syscd_, key), reftypes[k]);
        EXPECT_EQ(rs_key_nref(syscd_, key), 2);
        EXPECT_FALSE(rs_key_isunique(syscd_, key));
        EXPECT_FALSE(rs_key_isclustering(syscd_, key));
        ASSERT_EQ(rs_key_nparts(syscd_, key), 2);
        EXPECT_EQ(rs_key_partkind(syscd_, key, 0), RS_ATTRKIND_KEYID);
        EXPECT_EQ(rs_key_partano(syscd_, key, 1), anos[k]);
        for (int p = 0; p < 2; p++) {
            // putforkeypart writes no ASCENDING value, so the direction does not come from the
            // row. It is false for the constant part as well as for the column part.
            EXPECT_FALSE(rs_key_partasc(syscd_, key, p)) << p;
        }
    }
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_read, ASystemRelationReadsNoModeAndNoForeignKeys) {
    putplaintable(REL, RS_RELH_SYSSCHEMA, "SYST");
    // The mode table and the foreign-key tables exist and hold rows for this relation, so the
    // empty results below can come only from its _SYSTEM schema. For a user table this text would
    // set main-memory mode and the no-check flag.
    putmode(REL, "MAINMEMORY NOCHECK");
    putforkey(REL + 5, REL, REL, REL + 1, 1, 2);
    putforkeypart(REL + 5, 0, RS_ATTRKIND_USER, 0);
    rs_relh_t* relh = readrel(REL);
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_mode(syscd_, relh), RS_RELMODE_OPTIMISTIC);
    EXPECT_FALSE(rs_relh_isnocheck(syscd_, relh));
    EXPECT_EQ(rs_relh_refkeys(syscd_, relh)->pa_nelems, 0u);
    rs_relh_done(syscd_, relh);
}

TEST_F(tab1dd_read, TheModeRowSetsTheMode) {
    struct tcase {
        const char* mode;
        int want;
        bool nocheck;
    };
    // MAINMEMORY wins over PESSIMISTIC in either order. A text in which neither word counts, such
    // as "XPESSIMISTIC", gives the optimistic mode, and the no-check flag is read independently of
    // the mode.
    const tcase cases[] = {
        {"PESSIMISTIC MAINMEMORY", RS_RELMODE_MAINMEMORY, false},
        {"MAINMEMORY PESSIMISTIC", RS_RELMODE_MAINMEMORY, false},
        {"XPESSIMISTIC", RS_RELMODE_OPTIMISTIC, false},
        {"PESSIMISTICX", RS_RELMODE_PESSIMISTIC, false},
        {"OPTIMISTIC NOCHECK", RS_RELMODE_OPTIMISTIC, true},
        {"OPTIMISTIC CHECK", RS_RELMODE_OPTIMISTIC, false},
    };
    long relid = REL;
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.mode);
        putplaintable(relid, "U", ("M" + std::to_string(relid)).c_str());
        putmode(relid, t.mode);
        rs_relh_t* relh = readrel(relid);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_mode(syscd_, relh), t.want);
        EXPECT_EQ(rs_relh_isnocheck(syscd_, relh), t.nocheck);
        rs_relh_done(syscd_, relh);
        // A step of 10 keeps the derived ids distinct within each table: relation 20000 uses key
        // 20001 and columns 20010 and 20011, and relation 20010 uses key 20011 and columns 20020
        // and 20021.
        relid += 10;
    }
}

TEST_F(tab1dd_read, WithoutAModeRowTheDatabasesPessimisticSettingHolds) {
    closewhole();
    openwhole("[General]\nPessimistic=yes\n");
    // SetUp ran before the database was reopened, so the reader tables have to be put into the
    // buffer again.
    addsystables(tab1dd_fx::SYST_READERS);
    putplaintable(REL, "U", "T");
    putplaintable(REL + 10, RS_RELH_SYSSCHEMA, "S");
    putplaintable(REL + 20, "U", "O");
    putmode(REL + 20, "OPTIMISTIC");
    struct tcase {
        long relid;
        int want;
    };
    const tcase cases[] = {
        {REL, RS_RELMODE_PESSIMISTIC},
        {REL + 10, RS_RELMODE_OPTIMISTIC},  // system relations read no mode
        {REL + 20, RS_RELMODE_OPTIMISTIC},  // a row wins over the setting
    };
    for (const tcase& t : cases) {
        rs_relh_t* relh = readrel(t.relid);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_mode(syscd_, relh), t.want) << t.relid;
        rs_relh_done(syscd_, relh);
    }
}

// A database older than the foreign-key and mode tables: a user table
// loads with its keys, no foreign keys and the default mode.
class tab1dd_read_old : public tab1dd_fx::fixture {
protected:
    void SetUp() override {
        // This calls the base fixture's SetUp directly and skips the one of tab1dd_fx, which would
        // add the reader tables. Each case then adds just the tables it names.
        tab0db_fx::fixture::SetUp();
    }
};

TEST_F(tab1dd_read_old, AUserTableLoadsWithoutTheForeignKeyAndModeTables) {
    struct tcase {
        const char* name;
        unsigned tables;
    };
    const tcase cases[] = {
        {"none of them", 0},
        {"no SYS_FORKEYPARTS", tab1dd_fx::SYST_FORKEYS | tab1dd_fx::SYST_TABLEMODES},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        closewhole();
        openwhole();
        addsystables(t.tables);
        putplaintable(REL, "U", "T");
        // The row can be written only where its table exists. With SYS_FORKEYPARTS missing, a key
        // that has no parts must be passed over, whereas with both tables present it is an
        // internal error, as the death test below shows.
        if (t.tables & tab1dd_fx::SYST_FORKEYS) {
            putforkey(REL + 5, REL, REL, REL + 1, 1, 2);
        }
        rs_relh_t* relh = readrel(REL);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_keys(syscd_, relh)->pa_nelems, 1u);
        EXPECT_EQ(rs_relh_refkeys(syscd_, relh)->pa_nelems, 0u);
        EXPECT_EQ(rs_relh_mode(syscd_, relh), RS_RELMODE_OPTIMISTIC);
        rs_relh_done(syscd_, relh);
        // The dictionary rows outlive the reopening at the top of the loop, so they are removed
        // here; otherwise the next case would insert relation 20000 a second time.
        del(TB_DD_SYS_TABLES, "ID", REL);
        del(TB_DD_SYS_COLUMNS, "REL_ID", REL);
        del(TB_DD_SYS_KEYS, "REL_ID", REL);
        del(TB_DD_SYS_KEYPARTS, "REL_ID", REL);
    }
}

using tab1dd_read_death = tab1dd_read;

TEST_F(tab1dd_read_death, AForeignKeyWithoutPartsIsAnInternalError) {
    putplaintable(REL, "U", "T");
    putforkey(REL + 5, REL, REL, REL + 1, 1, 2);
    // The statement runs in a child process, so the failure does not touch this process's
    // database. The line number is matched by a pattern, so edits to tab1ddr.cpp do not break the
    // test.
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            (void)readrel(REL);
        },
        "Assertion failure: file tab1ddr.cpp, line [0-9]+\nCode: 20005");
}

TEST_F(tab1dd_read_death, AKeyPartConstantThatIsNoValueIsReportedAsDamage) {
    using tab1dd_fx::B;
    using tab1dd_fx::I;
    using tab1dd_fx::S;
    // The plain table already has parts 0 to 2 of key 20001, so the damaged row becomes part 3,
    // the number the message must name. Its literal is split after \x05 because a and b are hex
    // digits and would otherwise be taken into the escape.
    putplaintable(REL, "U", "T");
    // A length byte of 5 over two bytes of data.
    put(TB_DD_SYS_KEYPARTS, {I("ID", REL + 1), I("REL_ID", REL), I("KEYP_NO", 3), I("ATTR_ID", -1),
                             I("ATTR_NO", -1), I("ATTR_TYPE", RS_ATTRKIND_KEYCONSTRELID), S("ASCENDING", "YES"),
                             B("CONST_VALUE", "\x05" "ab", 3)});
    EXPECT_DEATH(
        {
            dbe_faulthooks::death_setup();
            (void)readrel(REL);
        },
        "Database file inconsistent, restore the database from backup\\. \\(Error info: constant of part 3 of key "
        "20001 is not a value\\)");
}

TEST_F(tab1dd_read, AViewReadsItsColumnsAndTextWithoutPseudoColumns) {
    puttable(REL, "U", "V", TB_DD_VIEWTYPE);
    putcolumn(REL, 0, REL + 1, {"A", "INTEGER", RSSQLDT_INTEGER, RS_DT_INTEGER, 4, 10, 0, true, 0});
    put(TB_DD_SYS_VIEWS, {tab1dd_fx::I("V_ID", REL), tab1dd_fx::S("TEXT", "SELECT A FROM T")});
    rs_viewh_t* viewh = readview(REL);
    ASSERT_NE(viewh, nullptr);
    EXPECT_STREQ(rs_viewh_name(syscd_, viewh), "V");
    EXPECT_STREQ(rs_viewh_schema(syscd_, viewh), "U");
    EXPECT_EQ(rs_viewh_viewid(syscd_, viewh), REL);
    EXPECT_STREQ(rs_viewh_deftext(syscd_, viewh), "SELECT A FROM T");
    // Comparing the whole list also proves that ROWID and ROWVER, which a relation gets after its
    // stored columns, are not added to a view.
    EXPECT_EQ(anames(syscd_, rs_viewh_ttype(syscd_, viewh)), std::vector<std::string>{"A"});
    rs_viewh_done(syscd_, viewh);

    // No SYS_TABLES row, and a row without its SYS_VIEWS row: nothing.
    EXPECT_EQ(readview(REL + 1), nullptr);
    puttable(REL + 2, "U", "NOTEXT", TB_DD_VIEWTYPE);
    EXPECT_EQ(readview(REL + 2), nullptr);
}

// ==== the name load ============================================================================

TEST_F(tab1dd_read, LoadingNamesTakesOnlyExactlyBaseTableForARelation) {
    struct tcase {
        const char* name;
        const char* type;
        bool relation;
    };
    const tcase cases[] = {
        {"R", "BASE TABLE", true},     {"V", "VIEW", false},         {"LC", "base table", false},
        {"LONG", "BASE TABLEX", false}, {"SHORT", "BASE TABL", false}, {"BLANK", "BASE TABLE ", false},
    };
    long id = REL;
    for (const tcase& t : cases) {
        // The ids run from 20000 upwards in table order, and the second loop counts through them
        // in the same way. Only SYS_TABLES rows are written, since the load needs just names,
        // types and ids.
        puttable(id++, "U", t.name, t.type);
    }
    tb_dd_loadnames(syscd_, rbuf());
    id = REL;
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.type);
        rs_entname_t en;
        rs_entname_initbuf(&en, "U", t.name);
        long got = 0;
        // The expected state is EXISTS and not BUFFERED: after the load the name and id are known,
        // but no handle has been read for the relation.
        EXPECT_EQ(rs_rbuf_findrel(syscd_, rbuf(), &en, nullptr, &got), t.relation ? RSRBUF_EXISTS : RSRBUF_NOTEXIST);
        EXPECT_EQ(rs_rbuf_findview(syscd_, rbuf(), &en, nullptr, &got), t.relation ? RSRBUF_NOTEXIST : RSRBUF_EXISTS);
        // Both lookups were given the same variable, so this also checks that the one that found
        // nothing did not overwrite the id from the other.
        EXPECT_EQ(got, id);
        id++;
    }
    // The engine's own tables keep their handles.
    rs_entname_t en;
    rs_entname_initbuf(&en, RS_RELH_SYSSCHEMA, TB_DD_SYS_TABLES);
    EXPECT_EQ(rs_rbuf_findrel(syscd_, rbuf(), &en, nullptr, nullptr), RSRBUF_BUFFERED);
}

TEST_F(tab1dd_read, LoadingNamesReservesTheObjectTablesNamesWhereTheyExist) {
    addsystables(tab1dd_fx::SYST_PROCEDURES | tab1dd_fx::SYST_SEQUENCES);  // no SYS_EVENTS
    using tab1dd_fx::I;
    using tab1dd_fx::S;
    put(TB_DD_SYS_PROCEDURES, {I("ID", REL + 1), S("PROCEDURE_NAME", "P"), S("PROCEDURE_SCHEMA", "U")});
    // In this table the name comes before the id, unlike in SYS_PROCEDURES, so the load must not
    // assume one column order for the object tables.
    put(TB_DD_SYS_SEQUENCES, {S("SEQUENCE_NAME", "Q"), I("ID", REL + 2), S("SEQUENCE_SCHEMA", "U")});
    tb_dd_loadnames(syscd_, rbuf());
    struct tcase {
        const char* name;
        int code;
        long id;
    };
    // Code 3 goes with the SYS_PROCEDURES row and code 4 with the SYS_SEQUENCES row; the lookup
    // below needs the code together with the id.
    const tcase cases[] = {{"P", 3, REL + 1}, {"Q", 4, REL + 2}};
    for (const tcase& t : cases) {
        rs_entname_t* got = nullptr;
        ASSERT_EQ(rs_rbuf_reservednamebyid(syscd_, rbuf(), t.id, t.code, &got), 1) << t.name;
        EXPECT_STREQ(rs_entname_name(got), t.name);
        EXPECT_STREQ(rs_entname_schema(got), "U");
        // The lookup hands the entity name over to the caller, who has to free it.
        rs_entname_free(got);
    }
}

}  // namespace

}  // namespace tab1dd_read_test
