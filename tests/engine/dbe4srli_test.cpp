// dbe4srli tests: the four row tables of the built-in system relations
// rendered back into the dictionary's own notation and compared with it,
// and the relation handles built from them into a relation buffer (types,
// attribute ids, keys with their constant and tuple-version parts).
#include "engine/dbe4srli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0vai.h"

namespace dbe4srli_test {

namespace {

// One expected row of the relation table together with its columns. The text in columns is
// compared as a whole string with what coltext and append produce, so spacing, commas and the
// order of the qualifiers all count.
struct relcase {
    long id;
    const char* name;
    const char* remarks;
    const char* columns;  // the column list in the dictionary's notation
};

// The entries stand in ascending id order because the tests walk them in step with the rows: entry
// i is checked against relation row i. The position of a column in its list also fixes its
// attribute id, which is relation id + position + 1 counting from 0. In SYS_TABLES, ID is 101 and
// REMARKS, the eighth column, is 108. Inserting a column in the middle therefore shifts the ids of
// those after it.
const relcase k_rels[] = {
    {100, "SYS_TABLES", "System table describing tables",
     "ID INTEGER NOT NULL, TABLE_NAME VARCHAR(254) NOT NULL, TABLE_TYPE VARCHAR(254) NOT NULL, "
     "TABLE_SCHEMA VARCHAR(254) NOT NULL, TABLE_CATALOG VARCHAR(254), CREATIME TIMESTAMP NOT NULL, "
     "CHECKSTRING LONG VARCHAR, REMARKS LONG VARCHAR"},
    {200, "SYS_COLUMNS", "System table describing columns",
     "ID INTEGER NOT NULL, REL_ID INTEGER NOT NULL, COLUMN_NAME VARCHAR(254) NOT NULL, "
     "COLUMN_NUMBER INTEGER NOT NULL, DATA_TYPE VARCHAR(254) NOT NULL, SQL_DATA_TYPE_NUM SMALLINT "
     "NOT NULL, DATA_TYPE_NUMBER INTEGER NOT NULL, CHAR_MAX_LENGTH INTEGER, NUMERIC_PRECISION "
     "INTEGER, NUMERIC_PREC_RADIX SMALLINT, NUMERIC_SCALE SMALLINT, NULLABLE CHAR(3) NOT NULL, "
     "NULLABLE_ODBC SMALLINT NOT NULL, FORMAT VARCHAR(254), DEFAULT_VAL VARBINARY(254), ATTR_TYPE "
     "INTEGER, REMARKS LONG VARCHAR"},
    {300, "SYS_USERS", "System table describing users",
     "ID INTEGER NOT NULL, NAME VARCHAR(254) NOT NULL, TYPE VARCHAR(254) NOT NULL, PRIV INTEGER NOT "
     "NULL, PASSW VARBINARY(254), PRIORITY INTEGER"},
    {400, "SYS_UROLE", "System table describing users' group memberships",
     "U_ID INTEGER NOT NULL, R_ID INTEGER NOT NULL"},
    {500, "SYS_RELAUTH", "System table describing users' relationwise privileges",
     "REL_ID INTEGER NOT NULL, UR_ID INTEGER NOT NULL, PRIV INTEGER NOT NULL, GRANT_ID INTEGER, "
     "GRANT_TIM TIMESTAMP, GRANT_OPT CHAR(3) NOT NULL, RS_ANAME_TUPLE_ID VARBINARY(254) NOT NULL "
     "(kind 1)"},
    {600, "SYS_ATTAUTH", "System table describing users' attributewise privileges",
     "REL_ID INTEGER NOT NULL, UR_ID INTEGER NOT NULL, ATTR_ID INTEGER NOT NULL, PRIV INTEGER NOT "
     "NULL, GRANT_ID INTEGER, GRANT_TIM TIMESTAMP, RS_ANAME_TUPLE_ID VARBINARY(254) NOT NULL (kind "
     "1)"},
    {700, "SYS_VIEWS", "System table describing views",
     "V_ID INTEGER NOT NULL, TEXT LONG VARCHAR NOT NULL, CHECKSTRING LONG VARCHAR, REMARKS LONG "
     "VARCHAR"},
    {800, "SYS_KEYPARTS", "System table describing key parts",
     "ID INTEGER NOT NULL, REL_ID INTEGER NOT NULL, KEYP_NO INTEGER NOT NULL, ATTR_ID INTEGER, "
     "ATTR_NO INTEGER, ATTR_TYPE INTEGER, CONST_VALUE VARBINARY(254), ASCENDING CHAR(3) NOT NULL"},
    {900, "SYS_KEYS", "System table describing key names",
     "ID INTEGER NOT NULL, REL_ID INTEGER NOT NULL, KEY_NAME VARCHAR(254) NOT NULL, KEY_UNIQUE "
     "CHAR(3) NOT NULL, KEY_NONUNIQUE_ODBC SMALLINT NOT NULL, KEY_CLUSTERING CHAR(3) NOT NULL, "
     "KEY_PRIMARY CHAR(3) NOT NULL, KEY_PREJOINED CHAR(3) NOT NULL, KEY_SCHEMA VARCHAR(254) NOT "
     "NULL, KEY_NREF INTEGER NOT NULL"},
    {1000, "SYS_CARDINAL", "System table describing relation cardinality",
     "REL_ID INTEGER NOT NULL, CARDIN INTEGER NOT NULL, SIZE INTEGER NOT NULL, LAST_UPD TIMESTAMP"},
    {1100, "SYS_INFO", "System table describing system information",
     "PROPERTY VARCHAR(254) NOT NULL, VALUE_STR VARCHAR(254), VALUE_INT INTEGER"},
    {1300, "SYS_SYNONYM", "System table describing table synonyms (future extension)",
     "TARGET_ID INTEGER NOT NULL, SYNON INTEGER NOT NULL"},
};

// One expected key with its parts. The parts string holds column names in key order, which may
// differ from column order: key 291 starts with REL_ID, the second column of SYS_COLUMNS.
struct keycase {
    long id;
    const char* name;
    long relid;
    const char* flags;  // "unique", "unique, clustering, primary"
    // Stated on its own because it can't be derived from the parts listed: key 491 lists two parts
    // and has 3 here, while key 992 lists three and has 2.
    long nref;
    const char* parts;  // after the key id; "(kind 1)" marks a tuple-id part
};

// Ordered by relation and then by key id, the order in which the key rows and their parts are
// read. Ids are the relation id plus 91 or 92. The 91 key is the clustering and primary one and
// names all the columns of its relation; a 92 key is unique only.
const keycase k_keys[] = {
    {191, "SYS_KEY_TABLES_ID", 100, "unique, clustering, primary", 2,
     "ID, TABLE_NAME, TABLE_TYPE, TABLE_SCHEMA, TABLE_CATALOG, CREATIME, CHECKSTRING, REMARKS"},
    {192, "SYS_KEY_TABLES_NAME", 100, "unique", 3, "TABLE_NAME, TABLE_SCHEMA, ID"},
    {291, "SYS_KEY_COLUMNS_ID", 200, "unique, clustering, primary", 3,
     "REL_ID, COLUMN_NUMBER, ID, COLUMN_NAME, DATA_TYPE, SQL_DATA_TYPE_NUM, DATA_TYPE_NUMBER, "
     "CHAR_MAX_LENGTH, NUMERIC_PRECISION, NUMERIC_PREC_RADIX, NUMERIC_SCALE, NULLABLE, "
     "NULLABLE_ODBC, FORMAT, DEFAULT_VAL, ATTR_TYPE, REMARKS"},
    {391, "SYS_KEY_USERS_ID", 300, "unique, clustering, primary", 2,
     "ID, NAME, TYPE, PRIV, PASSW, PRIORITY"},
    {392, "SYS_KEY_USERS_NAME", 300, "unique", 2, "NAME, ID"},
    {491, "SYS_KEY_UROLE_U_ID", 400, "unique, clustering, primary", 3, "U_ID, R_ID"},
    {492, "SYS_KEY_UROLE_R_ID", 400, "unique", 3, "R_ID, U_ID"},
    {591, "SYS_KEY_RELAUTH", 500, "unique, clustering, primary", 7,
     "REL_ID, UR_ID, PRIV, GRANT_ID, GRANT_TIM, GRANT_OPT, RS_ANAME_TUPLE_ID (kind 1)"},
    {691, "SYS_KEY_ATTAUTH", 600, "unique, clustering, primary", 6,
     "REL_ID, UR_ID, ATTR_ID, PRIV, GRANT_ID, GRANT_TIM, RS_ANAME_TUPLE_ID (kind 1)"},
    {791, "SYS_KEY_VIEWS_V_ID", 700, "unique, clustering, primary", 2,
     "V_ID, TEXT, CHECKSTRING, REMARKS"},
    {891, "SYS_KEY_KEYPARTS_ID", 800, "unique, clustering, primary", 3,
     "ID, KEYP_NO, REL_ID, ATTR_ID, ATTR_NO, ATTR_TYPE, CONST_VALUE, ASCENDING"},
    {892, "SYS_KEY_KEYPARTS_REL", 800, "unique", 4, "REL_ID, ID, KEYP_NO"},
    {991, "SYS_KEY_KEYS_REL", 900, "unique, clustering, primary", 3,
     "REL_ID, ID, KEY_NAME, KEY_UNIQUE, KEY_NONUNIQUE_ODBC, KEY_CLUSTERING, KEY_PRIMARY, "
     "KEY_PREJOINED, KEY_SCHEMA, KEY_NREF"},
    {992, "SYS_KEY_KEYS_NAME", 900, "unique", 2, "KEY_NAME, REL_ID, ID"},
    {1091, "SYS_KEY_CARDINAL_REL", 1000, "unique, clustering, primary", 2,
     "REL_ID, CARDIN, SIZE, LAST_UPD"},
    {1191, "SYS_KEY_INFO_PROPERTY", 1100, "unique, clustering, primary", 2,
     "PROPERTY, VALUE_STR, VALUE_INT"},
    {1391, "SYS_KEY_SYNONYM_SYNON", 1300, "unique, clustering, primary", 2, "SYNON, TARGET_ID"},
    {1392, "SYS_KEY_SYNONYM_TARGET", 1300, "unique", 3, "TARGET_ID, SYNON"},
};

// The match is exact and case-sensitive, and s must not be null. Any other text counts as false,
// so callers that care about a malformed flag check for "NO" themselves.
bool yes(const char* s) { return std::strcmp(s, "YES") == 0; }

// Appends an item to a comma-separated list.
void append(std::string& list, const std::string& item) {
    // The separator goes in only before a second or later item: "ID" is appended to an empty list
    // as it is, and TABLE_NAME then makes "ID, TABLE_NAME".
    if (!list.empty()) {
        list.append(", ");
    }
    list.append(item);
}

// Builds the text in the order name, type, length, nullability, kind. A VARCHAR column of length
// 254 with nullable "NO" gives "TABLE_NAME VARCHAR(254) NOT NULL", as in k_rels.
std::string coltext(const dbe_srli_colrow_t& c) {
    std::string s = c.cr_name;
    s.append(" ").append(c.cr_typename);
    // The choice is by type and not by whether a length is set, because LONG VARCHAR rows carry a
    // length of 2147483647 that the notation leaves out.
    if (c.cr_sqltype == RSSQLDT_VARCHAR || c.cr_sqltype == RSSQLDT_CHAR ||
        c.cr_sqltype == RSSQLDT_VARBINARY) {
        s.append("(").append(std::to_string(c.cr_charlen)).append(")");
    }
    if (!yes(c.cr_nullable)) {
        // Without this check a flag such as "no" or an empty string would be rendered as NOT NULL
        // and pass unnoticed. It has to be an EXPECT, since the ASSERT macros can't be used in a
        // function that returns a value.
        EXPECT_STREQ(c.cr_nullable, "NO");
        s.append(" NOT NULL");
    }
    // Kind 0 is an ordinary column and adds nothing. RS_ANAME_TUPLE_ID in SYS_RELAUTH has kind 1
    // and ends in "(kind 1)".
    if (c.cr_attrkind != 0) {
        s.append(" (kind ").append(std::to_string(c.cr_attrkind)).append(")");
    }
    return s;
}

// The order of the add calls fixes the order of the words, so a key with the first three flags set
// reads "unique, clustering, primary" as in k_keys. No expected key says "prejoined", so a row
// with that flag set fails the comparison.
std::string flagtext(const dbe_srli_keyrow_t& k) {
    std::string s;
    auto add = [&s](const char* v, const char* name) {
        if (yes(v)) {
            append(s, name);
        } else {
            EXPECT_STREQ(v, "NO");
        }
    };
    add(k.kr_unique, "unique");
    add(k.kr_clustering, "clustering");
    add(k.kr_primary, "primary");
    add(k.kr_prejoined, "prejoined");
    return s;
}

TEST(dbe4srli, RelationRowsAreTheTwelveSystemTablesInIdOrder) {
    int n = 0;
    const dbe_srli_relrow_t* rows = dbe_srli_relrows(&n);
    // This must stop the test on a mismatch: the loop uses i on k_rels too, which has exactly
    // twelve entries, and a larger n would read past its end.
    ASSERT_EQ(n, 12);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(k_rels[i].name);
        EXPECT_EQ(rows[i].rr_id, k_rels[i].id);
        EXPECT_STREQ(rows[i].rr_name, k_rels[i].name);
        EXPECT_STREQ(rows[i].rr_remarks, k_rels[i].remarks);
        EXPECT_STREQ(rows[i].rr_type, "BASE TABLE");
        EXPECT_STREQ(rows[i].rr_schema, "_SYSTEM");
        EXPECT_EQ(rows[i].rr_catalog, nullptr);
        EXPECT_EQ(rows[i].rr_checkstring, nullptr);
        // No relation buffer is built in this test, so the creation time has to be set by the time
        // dbe_srli_relrows returns.
        EXPECT_NE(rows[i].rr_creatime, 0);
        // All relations share one creation time, so comparing with row 0 is enough.
        EXPECT_EQ(rows[i].rr_creatime, rows[0].rr_creatime);
    }
}

TEST(dbe4srli, ColumnRowsReadAsTheDictionaryGivesThem) {
    int n = 0;
    const dbe_srli_colrow_t* cols = dbe_srli_colrows(&n);
    // This index runs on across the relations and is not reset. It relies on the column rows being
    // grouped by relation in the order of k_rels; a row out of place ends the inner loop early,
    // and the text comparison then fails.
    int i = 0;
    for (const relcase& r : k_rels) {
        SCOPED_TRACE(r.name);
        std::string text;
        long colno = 0;
        for (; i < n && cols[i].cr_relid == r.id; i++, colno++) {
            EXPECT_EQ(cols[i].cr_colno, colno);
            // Attribute ids start one above the relation id. PASSW is the fifth column of
            // SYS_USERS, so its number is 4 and its attribute id is 300 + 4 + 1 = 305.
            EXPECT_EQ(cols[i].cr_attrid, r.id + colno + 1);
            append(text, coltext(cols[i]));
        }
        EXPECT_EQ(text, r.columns);
    }
    // Catches rows left over at the end, such as columns of a relation that k_rels doesn't have,
    // which the loops above would pass by.
    EXPECT_EQ(i, n);
}

TEST(dbe4srli, ColumnTypesCarryTheirCodesLengthsAndPrecisions) {
    struct typecase {
        const char* name;
        int code;
        long charlen, precision, radix, scale;
    };
    // Marks a property that the type doesn't have, for example the length of an INTEGER or the
    // radix of a TIMESTAMP.
    const long X = DBE_SRLI_NONE;
    // The values depend on the type name alone, so a column using one of these names with another
    // length or precision fails. A CHAR column must have length 3 and a VARCHAR column 254.
    const typecase types[] = {
        {"INTEGER", 4, X, 10, 10, 0},       {"SMALLINT", 5, X, 10, 10, 0},
        {"VARCHAR", 12, 254, X, X, X},      {"CHAR", 1, 3, X, X, X},
        {"LONG VARCHAR", -1, 2147483647L, X, X, X}, {"TIMESTAMP", 11, X, 19, X, X},
        {"VARBINARY", -3, 254, X, X, X},
    };
    int n = 0;
    const dbe_srli_colrow_t* cols = dbe_srli_colrows(&n);
    std::map<std::string, int> seen;
    for (int i = 0; i < n; i++) {
        const typecase* t = nullptr;
        for (const typecase& tc : types) {
            // The whole name is compared, so "VARCHAR" doesn't match "LONG VARCHAR" and at most
            // one entry fits.
            if (std::strcmp(tc.name, cols[i].cr_typename) == 0) {
                t = &tc;
            }
        }
        // Ends the test on an unknown type name, because t is dereferenced from here on.
        ASSERT_NE(t, nullptr) << cols[i].cr_typename;
        SCOPED_TRACE(cols[i].cr_name);
        seen[t->name]++;
        EXPECT_EQ(cols[i].cr_sqltype, t->code);
        EXPECT_EQ(cols[i].cr_charlen, t->charlen);
        EXPECT_EQ(cols[i].cr_precision, t->precision);
        EXPECT_EQ(cols[i].cr_radix, t->radix);
        EXPECT_EQ(cols[i].cr_scale, t->scale);
    }
    // Names are counted only after they were found in the list of seven, so a size of 7 means that
    // each listed type is used by at least one column.
    EXPECT_EQ(seen.size(), 7u);
}

TEST(dbe4srli, KeyRowsAndKeyPartsReadAsTheDictionaryGivesThem) {
    int nk = 0;
    const dbe_srli_keyrow_t* keys = dbe_srli_keyrows(&nk);
    int np = 0;
    const dbe_srli_keypartrow_t* parts = dbe_srli_keypartrows(&np);
    int ncol = 0;
    const dbe_srli_colrow_t* cols = dbe_srli_colrows(&ncol);
    // A fatal check, because the loop below uses the same index on k_keys, which has eighteen
    // entries.
    ASSERT_EQ(nk, 18);
    // Runs on across the keys as the column index does in the column test, so the part rows must
    // be grouped by key in the order of the key rows.
    int p = 0;
    for (int i = 0; i < nk; i++) {
        const keycase& kc = k_keys[i];
        SCOPED_TRACE(kc.name);
        EXPECT_EQ(keys[i].kr_id, kc.id);
        EXPECT_STREQ(keys[i].kr_name, kc.name);
        EXPECT_EQ(keys[i].kr_relid, kc.relid);
        EXPECT_EQ(flagtext(keys[i]), kc.flags);
        EXPECT_STREQ(keys[i].kr_schema, "_SYSTEM");
        EXPECT_EQ(keys[i].kr_nref, kc.nref);
        EXPECT_TRUE(kc.id == kc.relid + 91 || kc.id == kc.relid + 92);
        std::string text;
        // Part numbers count from 1, while the column numbers in the same rows count from 0.
        long partno = 1;
        for (; p < np && parts[p].kp_keyid == kc.id; p++, partno++) {
            const dbe_srli_keypartrow_t& kp = parts[p];
            EXPECT_EQ(kp.kp_relid, kc.relid);
            EXPECT_EQ(kp.kp_partno, partno);
            // The rows hold no constants. The constant part with the key id appears only in the
            // built handles, where it comes before the parts listed here.
            EXPECT_EQ(kp.kp_constvalue, nullptr);
            EXPECT_STREQ(kp.kp_ascending, "YES");
            // Ties the part to its column by the same rule as in the column rows. In key 192 the
            // second part is TABLE_SCHEMA, column 3, so its attribute id is 100 + 3 + 1 = 104.
            EXPECT_EQ(kp.kp_attrid, kc.relid + kp.kp_colno + 1);
            const dbe_srli_colrow_t* col = nullptr;
            // Column numbers repeat from one relation to the next, so the lookup needs both the
            // relation id and the number.
            for (int c = 0; c < ncol; c++) {
                if (cols[c].cr_relid == kc.relid && cols[c].cr_colno == kp.kp_colno) {
                    col = &cols[c];
                }
            }
            ASSERT_NE(col, nullptr);
            std::string item = col->cr_name;
            if (kp.kp_kind != 0) {
                item.append(" (kind ").append(std::to_string(kp.kp_kind)).append(")");
            }
            append(text, item);
        }
        EXPECT_EQ(text, kc.parts);
    }
    // Part rows that belong to none of the expected keys, or that stand out of order, leave p
    // short of np.
    EXPECT_EQ(p, np);
}

// Gives each test its own relation buffer filled with the system relations. Handles fetched
// through rel are collected and released at the end, so the tests don't release them.
class dbe4srli_build : public ::testing::Test {
protected:
    void SetUp() override {
        // The system handle comes first, since the buffer and the later calls all take it.
        cd = rs_sysi_init();
        rbuf = rs_rbuf_init(cd);
        dbe_srli_initsysrels(cd, rbuf);
    }
    void TearDown() override {
        // The teardown runs in reverse order of creation: the handles first, then the buffer, and
        // last the system handle that both of those calls need.
        for (rs_relh_t* r : held) {
            rs_relh_done(cd, r);
        }
        rs_rbuf_done(cd, rbuf);
        rs_sysi_done(cd);
    }
    rs_relh_t* rel(const char* name) {
        rs_entname_t en;
        rs_entname_initbuf(&en, "_SYSTEM", name);
        rs_relh_t* relh = nullptr;
        long id = 0;
        // A failed lookup is recorded with the relation's name, but the helper still returns,
        // possibly with null. Callers therefore assert on the result before they use it.
        EXPECT_EQ(rs_rbuf_findrel(cd, rbuf, &en, &relh, &id), RSRBUF_BUFFERED) << name;
        if (relh != nullptr) {
            held.push_back(relh);
        }
        return relh;
    }
    // Names of a key's parts: "#<id>" for the key-id constant, the
    // attribute names otherwise.
    std::vector<std::string> partnames(rs_relh_t* relh, rs_key_t* key) {
        std::vector<std::string> v;
        rs_ttype_t* tt = rs_relh_ttype(cd, relh);
        for (int i = 0; i < rs_key_nparts(cd, key); i++) {
            // The key-id part is a constant and has no attribute number (it is -1), so its value
            // is read instead of looking up a name. For key 191 this gives "#191".
            if (rs_key_partkind(cd, key, i) == RS_ATTRKIND_KEYID) {
                std::string id = "#";
                id.append(std::to_string(va_getlong(rs_key_partconstva(cd, key, i))));
                v.push_back(id);
            } else {
                // This also covers the tuple version, which is an attribute of the row type like
                // the columns and so has a name there.
                v.push_back(rs_ttype_aname(cd, tt, rs_key_partano(cd, key, i)));
            }
        }
        return v;
    }
    // The index is a position in the relation's key list and not a key id: 0 is the clustering
    // key, and 1 the second key where there is one. The key is reached through the relation handle
    // and is not released by the tests.
    rs_key_t* keyat(rs_relh_t* relh, unsigned i) {
        su_pa_t* keys = rs_relh_keys(cd, relh);
        return static_cast<rs_key_t*>(su_pa_getdata(keys, i));
    }
    rs_sysi_t* cd = nullptr;
    rs_rbuf_t* rbuf = nullptr;
    std::vector<rs_relh_t*> held;
};

TEST_F(dbe4srli_build, SysTablesHandleHasItsColumnsTupleVersionAndClusteringKey) {
    rs_relh_t* relh = rel("SYS_TABLES");
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_relid(cd, relh), 100);
    EXPECT_TRUE(rs_relh_issysrel(cd, relh));
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    // Eight columns, the tuple version, then ROWID and ROWVER.
    ASSERT_EQ(rs_ttype_nattrs(cd, tt), 11);
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 8), "RS_ANAME_TUPLE_VERSION");
    // The tuple version continues the numbering of the columns: index 8 gives 100 + 8 + 1 = 109.
    EXPECT_EQ(rs_ttype_attrid(cd, tt, 8), 109);
    rs_atype_t* tv = rs_ttype_atype(cd, tt, 8);
    EXPECT_EQ(rs_atype_attrkind(cd, tv), RS_ATTRKIND_TUPLEVERSION);
    EXPECT_EQ(rs_atype_sqltype(cd, tv), RSSQLDT_VARBINARY);
    EXPECT_EQ(rs_atype_length(cd, tv), 10u);
    EXPECT_TRUE(rs_atype_nullallowed(cd, tv));
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 9), "ROWID");
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 10), "ROWVER");

    rs_key_t* ck = rs_relh_clusterkey(cd, relh);
    ASSERT_NE(ck, nullptr);
    // Compares pointers: the clustering key and the primary key are one and the same key object,
    // not two equal ones.
    EXPECT_EQ(ck, rs_relh_primkey(cd, relh));
    EXPECT_EQ(rs_key_id(cd, ck), 191);
    EXPECT_STREQ(rs_key_name(cd, ck), "SYS_KEY_TABLES_ID");
    EXPECT_EQ(rs_key_nref(cd, ck), 2);
    EXPECT_TRUE(rs_key_isunique(cd, ck));
    EXPECT_FALSE(rs_key_isprejoined(cd, ck));
    // Ten parts: the key id at index 0, the eight columns at 1 to 8 and the tuple version at 9.
    // The two outer parts are absent from the key part rows and are added when the handle is
    // built.
    const std::vector<std::string> want = {"#191",         "ID",       "TABLE_NAME",
                                           "TABLE_TYPE",   "TABLE_SCHEMA", "TABLE_CATALOG",
                                           "CREATIME",     "CHECKSTRING", "REMARKS",
                                           "RS_ANAME_TUPLE_VERSION"};
    EXPECT_EQ(partnames(relh, ck), want);
    EXPECT_EQ(rs_key_partkind(cd, ck, 9), RS_ATTRKIND_TUPLEVERSION);
    EXPECT_EQ(rs_key_partano(cd, ck, 0), -1);
}

TEST_F(dbe4srli_build, EveryHandleMatchesItsRowsAndKeysAreInIdOrder) {
    int nr = 0;
    const dbe_srli_relrow_t* rows = dbe_srli_relrows(&nr);
    int nc = 0;
    const dbe_srli_colrow_t* cols = dbe_srli_colrows(&nc);
    int nkeys = 0;
    // Keeps its place across the relations, so the column rows must follow the order of the
    // relation rows.
    int c = 0;
    for (int r = 0; r < nr; r++) {
        SCOPED_TRACE(rows[r].rr_name);
        rs_relh_t* relh = rel(rows[r].rr_name);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rs_relh_relid(cd, relh), rows[r].rr_id);
        EXPECT_STREQ(rs_relh_schema(cd, relh), "_SYSTEM");
        rs_ttype_t* tt = rs_relh_ttype(cd, relh);
        int ncols = 0;
        for (; c < nc && cols[c].cr_relid == rows[r].rr_id; c++, ncols++) {
            const dbe_srli_colrow_t& col = cols[c];
            rs_atype_t* at = rs_ttype_atype(cd, tt, ncols);
            EXPECT_STREQ(rs_ttype_aname(cd, tt, ncols), col.cr_name);
            EXPECT_EQ(rs_ttype_attrid(cd, tt, ncols), col.cr_attrid);
            EXPECT_EQ(rs_atype_sqltype(cd, at), col.cr_sqltype);
            EXPECT_EQ(rs_atype_attrkind(cd, at), col.cr_attrkind);
            EXPECT_EQ(rs_atype_nullallowed(cd, at), yes(col.cr_nullable));
            // The type in the handle has a single length, taken from the character length if there
            // is one and otherwise from the precision: 254 for a VARCHAR, 10 for an INTEGER, 19
            // for a TIMESTAMP.
            long len = col.cr_charlen != DBE_SRLI_NONE ? col.cr_charlen : col.cr_precision;
            EXPECT_EQ(static_cast<long>(rs_atype_length(cd, at)), len);
        }
        // The attribute right after the columns is the tuple version. SYS_UROLE has two columns,
        // so its id is 400 + 2 + 1 = 403.
        EXPECT_EQ(rs_ttype_attrid(cd, tt, ncols), rows[r].rr_id + ncols + 1);
        // The three extra attributes are the tuple version, ROWID and ROWVER.
        EXPECT_EQ(rs_ttype_nattrs(cd, tt), ncols + 3);
        su_pa_t* keys = rs_relh_keys(cd, relh);
        // Key ids must run from relation id + 91 without a gap, so the loop raises the expected id
        // by one per key: 191, then 192.
        long expect_id = rows[r].rr_id + 91;
        for (unsigned i = 0; i < su_pa_nelems(keys); i++) {
            rs_key_t* k = keyat(relh, i);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(rs_key_id(cd, k), expect_id++);
            EXPECT_EQ(rs_key_partkind(cd, k, 0), RS_ATTRKIND_KEYID);
            int last = rs_key_nparts(cd, k) - 1;
            EXPECT_EQ(rs_key_partkind(cd, k, last), RS_ATTRKIND_TUPLEVERSION);
            // Attribute numbers count from 0, so the tuple version that follows ncols columns has
            // the number ncols.
            EXPECT_EQ(rs_key_partano(cd, k, last), ncols);
            for (int p = 0; p <= last; p++) {
                EXPECT_TRUE(rs_key_partasc(cd, k, p));
            }
            nkeys++;
        }
        EXPECT_EQ(rs_relh_clusterkey(cd, relh), keyat(relh, 0));
    }
    // Counts the keys found in the handles. The loop above checks only keys that are present, so
    // this total is what reveals a missing one.
    EXPECT_EQ(nkeys, 18);
}

TEST_F(dbe4srli_build, SynonymHasTwoKeysAndUroleKeysStartWithTheirColumns) {
    rs_relh_t* syn = rel("SYS_SYNONYM");
    ASSERT_NE(syn, nullptr);
    EXPECT_EQ(su_pa_nelems(rs_relh_keys(cd, syn)), 2u);
    EXPECT_EQ(rs_key_id(cd, keyat(syn, 0)), 1391);
    EXPECT_EQ(rs_key_id(cd, keyat(syn, 1)), 1392);
    EXPECT_FALSE(rs_key_isclustering(cd, keyat(syn, 1)));
    EXPECT_TRUE(rs_key_isunique(cd, keyat(syn, 1)));

    rs_relh_t* urole = rel("SYS_UROLE");
    ASSERT_NE(urole, nullptr);
    // The two keys hold the same columns in opposite order, so the comparison shows that parts
    // follow the key's order and not the column order.
    EXPECT_EQ(partnames(urole, keyat(urole, 0)),
              (std::vector<std::string>{"#491", "U_ID", "R_ID", "RS_ANAME_TUPLE_VERSION"}));
    EXPECT_EQ(partnames(urole, keyat(urole, 1)),
              (std::vector<std::string>{"#492", "R_ID", "U_ID", "RS_ANAME_TUPLE_VERSION"}));
    EXPECT_EQ(rs_key_nref(cd, keyat(urole, 1)), 3);

    // The tuple-id parts of the privilege tables are of their own kind.
    rs_relh_t* ra = rel("SYS_RELAUTH");
    ASSERT_NE(ra, nullptr);
    rs_key_t* k = keyat(ra, 0);
    // Index 7 because the key id takes index 0 and the six columns from REL_ID to GRANT_OPT take 1
    // to 6.
    EXPECT_EQ(rs_key_partkind(cd, k, 7), RS_ATTRKIND_TUPLEID);
    EXPECT_EQ(rs_key_nref(cd, k), 7);
}

TEST_F(dbe4srli_build, ASecondBuildKeepsTheCreationTimeAndBuildsAFreshSet) {
    int n = 0;
    // SetUp has already done the first build, so this is the time that the second build must leave
    // unchanged.
    SsTimeT t0 = dbe_srli_relrows(&n)[0].rr_creatime;
    rs_rbuf_t* rb2 = rs_rbuf_init(cd);
    dbe_srli_initsysrels(cd, rb2);
    EXPECT_EQ(dbe_srli_relrows(&n)[0].rr_creatime, t0);
    rs_entname_t en;
    rs_entname_initbuf(&en, "_SYSTEM", "SYS_KEYS");
    rs_relh_t* a = nullptr;
    rs_relh_t* b = nullptr;
    long id = 0;
    ASSERT_EQ(rs_rbuf_findrel(cd, rbuf, &en, &a, &id), RSRBUF_BUFFERED);
    ASSERT_EQ(rs_rbuf_findrel(cd, rb2, &en, &b, &id), RSRBUF_BUFFERED);
    // Different pointers show that the second buffer got a handle of its own and doesn't share the
    // one in the first.
    EXPECT_NE(a, b);
    // Both lookups write to id, so this checks the value from the second buffer.
    EXPECT_EQ(id, 900);
    // These handles were fetched without rel and are not in held, so they are released here. That
    // has to come before rb2 is released, in the same order as in TearDown.
    rs_relh_done(cd, a);
    rs_relh_done(cd, b);
    rs_rbuf_done(cd, rb2);
}

}  // namespace

}  // namespace dbe4srli_test
