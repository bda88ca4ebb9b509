// tab0admt tests: CREATE TABLE's row and key layouts read back from the
// dictionary, its refusals in order as one table (each leaving no row and
// no reserved name), foreign keys with their two reference rows and
// their refusals, CREATE and DROP INDEX with theirs ('$' names refused to
// users), views and the owner's privileges, the refused schema commands,
// ALTER TABLE and table modes by a non-owner, a latched write failing
// the command, and an index on 3,000 rows built through the external
// sorter equal to the one built without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssfile.h"
#include "services/su0svfil.h"
#include "sql/int01dmf.h"
#include "tab1dd_write_fixture.h"
#include "table/tab0admi.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "table/xs0mgr.h"
#include "table/tab0srv.h"
#include "engine/dbe4tupl.h"
#include "services/su0inifi.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"

namespace tab0admt_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;
using tab1ddw_fx::INT;
using tab1ddw_fx::STR;

// A foreign key as the interpreter hands it: SQL column numbers of the
// new table, the referenced table, schema (may be null) and columns.
struct fkdef {
    // Zero-based: in table C of the ForeignKeys test, {1} is PK, the second column. Entry i here
    // pairs with entry i of refcols.
    std::vector<int> cols;
    const char* reftable;
    const char* refschema;
    // Referenced columns go by name, unlike cols. The pointers are handed to the command as they
    // are, so the strings must outlive the call.
    std::vector<const char*> refcols;
};

// A CREATE TABLE statement.
struct tabledef {
    const char* name;
    std::vector<column> cols;
    // Zero-based columns in key order, so {2, 0} on A, B, C gives a key that starts C, A. Empty
    // means no primary key, and createtable then passes a null pointer.
    std::vector<int> primary = {};
    std::vector<std::vector<int>> uniques = {};
    std::vector<fkdef> fks = {};
    // Marks the first column alone as having a default; without it the command gets a null flag
    // array.
    bool withdefault = false;
    // Null leaves the schema to the command; the tables u1_ makes that way are looked up under U1
    // afterwards.
    const char* schema = nullptr;
};

// The result of a command: 0 or the error's code, and its text.
struct outcome {
    int code = 0;
    std::string text;
};

// Turns a command's return value and error into an outcome the tests can compare. It takes over
// err and releases it, so a caller must not touch err afterwards.
outcome result(int ok, su_err_t* err) {
    outcome o;
    // Return value and error must agree: 1 comes with no error, anything else with one. A mismatch
    // fails the test here, because a failure without an error would otherwise leave code at 0 and
    // look like success.
    EXPECT_EQ(ok == 1, err == nullptr) << (err != nullptr ? err->text : "");
    if (err != nullptr) {
        o.code = err->code;
        // The text is copied into the outcome before su_err_done releases the error that holds it.
        o.text = err->text;
        su_err_done(err);
    }
    return o;
}

// A row type of columns, as the interpreter builds it.
rs_ttype_t* rowtype(rs_sysi_t* cd, const std::vector<column>& cols) {
    // The caller owns the returned row type and frees it with rs_ttype_free once the command has
    // returned. Columns keep the order of cols, which is what the zero-based key numbers refer to.
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (std::size_t i = 0; i < cols.size(); i++) {
        rs_atype_t* at = rs_atype_create(cd, cols[i].type, cols[i].pars, cols[i].nullallowed, nullptr);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_NE(at, nullptr) << cols[i].type;
        rs_ttype_sql_setatype(cd, tt, static_cast<int>(i), at);
        rs_ttype_sql_setaname(cd, tt, static_cast<int>(i), cols[i].name);
        rs_atype_free(cd, at);
    }
    return tt;
}

// A key as text: "name/nref:" and its parts ("id", "tid", "tv" or the
// column's name, "-" before a descending one).
std::string keytext(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key) {
    // For example "$U1$TP_PRIMARYKEY/2: id A tv B" has four parts, and the 2 is the key's nref,
    // which here covers id and A.
    std::string s = std::string(rs_key_name(cd, key)) + "/" + std::to_string(rs_key_nref(cd, key)) + ":";
    for (int k = 0; k < rs_key_nparts(cd, key); k++) {
        s += " ";
        // The sign goes directly before the part, so an index on C descending and A ascending
        // reads "id -C A tv tid".
        if (!rs_key_partasc(cd, key, k)) {
            s += "-";
        }
        switch (rs_key_partkind(cd, key, k)) {
            case RS_ATTRKIND_KEYID:
                s += "id";
                break;
            case RS_ATTRKIND_TUPLEID:
                s += "tid";
                break;
            case RS_ATTRKIND_TUPLEVERSION:
                s += "tv";
                break;
            default:
                // Every other kind of part is shown by its column name. The part's attribute
                // number indexes the handle's own row type, so relh must be the table that key
                // belongs to.
                s += rs_ttype_aname(cd, rs_relh_ttype(cd, relh), rs_key_partano(cd, key, k));
        }
    }
    return s;
}

// Lists the keys in the order the handle holds them, and the tests compare that order too. The
// strings are copies and stay valid after relh is released.
std::vector<std::string> keytexts(rs_sysi_t* cd, rs_relh_t* relh) {
    std::vector<std::string> out;
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, relh), i, key) { out.push_back(keytext(cd, relh, key)); }
    return out;
}

// Joins all attribute names of the handle's row type with commas. This is the physical row, so
// system attributes such as RS_ANAME_TUPLE_ID appear next to the declared columns.
std::string rowtext(rs_sysi_t* cd, rs_relh_t* relh) {
    std::string s;
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    for (int i = 0; i < rs_ttype_nattrs(cd, tt); i++) {
        s += (i > 0 ? "," : "") + std::string(rs_ttype_aname(cd, tt, i));
    }
    return s;
}

// The helpers run one command as the given connection and return its outcome. None of them but
// commitu ends the transaction, so each test decides whether to commit, roll back, or first look
// at what the open transaction holds.
class tab0admt : public tab1ddw_fx::fixture {
protected:
    // User cds carry their user id, as the connect gives it: the system's
    // cd keeps -1.
    void SetUp() override {
        // The base set-up has to run first, because it provides the u1_ connection used on the
        // next line.
        tab1ddw_fx::fixture::SetUp();
        // This id 1 is the grantee and grantor that the SYS_RELAUTH checks expect, as in
        // "1:63:1:YES".
        rs_sysi_setuserid(u1_->cd(), 1);
    }
    // A user with a privilege cache, so that its rights are checked.
    userconn* user(const char* name, long id, bool admin) {
        // The tests commit a user's grants before they call this, so the grants already stand in
        // the dictionary when the privilege cache is set up.
        userconn* u = connect(name, id, admin);
        rs_sysi_setuserid(u->cd(), id);
        tb_priv_initcache(u->cd(), rs_sysi_auth(u->cd()));
        return u;
    }

    // Translates a tabledef into the C structures of tb_admi_createtable. Those structures point
    // into d and the local vectors, so all of them must stay alive and unresized until the call
    // returns.
    outcome createtable(userconn* u, const tabledef& d) {
        rs_sysi_t* cd = u->cd();
        rs_ttype_t* tt = rowtype(cd, d.cols);
        // The command's structure wants non-const pointers, hence the cast; no copy of the column
        // numbers is made. With an empty primary this structure is built but not passed.
        sql_keydef_t pk{static_cast<int>(d.primary.size()), const_cast<int*>(d.primary.data())};
        std::vector<sql_keydef_t> uq;
        for (const auto& cols : d.uniques) {
            uq.push_back({static_cast<int>(cols.size()), const_cast<int*>(cols.data())});
        }
        std::vector<sql_forkeydef_t> fk;
        for (const fkdef& f : d.fks) {
            fk.push_back({static_cast<int>(f.cols.size()), const_cast<int*>(f.cols.data()),
                          const_cast<char*>(f.reftable), const_cast<char*>(f.refschema),
                          const_cast<char**>(f.refcols.data())});
        }
        // One flag per declared column, all 0 unless withdefault sets the first.
        std::vector<int> defflags(d.cols.size(), 0);
        if (d.withdefault) {
            defflags[0] = 1;
        }
        // Must start as null, because result() reads a non-null error as a failure.
        su_err_t* err = nullptr;
        int ok = tb_admi_createtable(cd, u->trans(), d.name, d.schema, tt, d.primary.empty() ? nullptr : &pk,
                                     static_cast<int>(uq.size()), uq.data(), static_cast<int>(fk.size()), fk.data(),
                                     d.withdefault ? defflags.data() : nullptr, nullptr, nullptr, &err);
        rs_ttype_free(cd, tt);
        return result(ok, err);
    }
    outcome createindex(userconn* u, const char* name, const char* table, const std::vector<const char*>& cols,
                        const std::vector<int>& desc = {}, bool unique = false) {
        su_err_t* err = nullptr;
        std::vector<int> flags = desc;
        // Pads the flags to one per column, with 0 for ascending. So {} on two columns becomes {0,
        // 0}, and {1} on two columns would make only the first descending.
        flags.resize(cols.size(), 0);
        // Both schema arguments are null, so index and table names are left to be resolved for the
        // connection's own user. A test on another user's table relies on this.
        int ok = tb_admi_createindex(u->cd(), u->trans(), name, nullptr, table, nullptr, unique ? 1 : 0,
                                     static_cast<int>(cols.size()), const_cast<char**>(cols.data()), flags.data(),
                                     &err);
        return result(ok, err);
    }
    outcome droptable(userconn* u, const char* name) {
        su_err_t* err = nullptr;
        int ok = tb_admi_droptable(u->cd(), u->trans(), name, nullptr, &err);
        return result(ok, err);
    }
    outcome dropindex(userconn* u, const char* name) {
        su_err_t* err = nullptr;
        int ok = tb_admi_dropindex(u->cd(), u->trans(), name, nullptr, &err);
        return result(ok, err);
    }
    // The view's columns come from cols and its base tables from tables; the SQL text is a fixed
    // string that doesn't follow either of them.
    outcome createview(userconn* u, const char* name, const std::vector<column>& cols,
                       std::vector<const char*> tables, bool updatable) {
        rs_ttype_t* tt = rowtype(u->cd(), cols);
        // Sized before the terminator is added below, so it holds exactly one null schema per real
        // table.
        std::vector<const char*> schemas(tables.size(), nullptr);
        // The call passes no count, so a null entry closes the list of names. tables is taken by
        // value so that this doesn't alter the caller's list.
        tables.push_back(nullptr);
        su_err_t* err = nullptr;
        int ok = tb_admi_createview(u->cd(), u->trans(), name, nullptr, "CREATE VIEW V AS SELECT * FROM T", tt,
                                    const_cast<char**>(tables.data()), const_cast<char**>(schemas.data()), nullptr,
                                    updatable ? 1 : 0, &err);
        rs_ttype_free(u->cd(), tt);
        return result(ok, err);
    }
    void commitu(userconn* u) { EXPECT_EQ(commit(u->cd(), u->trans()), 1); }

    // SYS_RELAUTH rows of an object: "grantee:PRIV:grantor:option".
    std::vector<std::string> relauth(long objid) {
        std::vector<std::string> out;
        // rows() joins the fields with '|', which becomes ':' here: "1|63|1|YES" turns into
        // "1:63:1:YES". The loop variable is a copy, so it can be edited in place.
        for (std::string r : rows(TB_DD_SYS_RELAUTH, "REL_ID", objid,
                                  {{"UR_ID", INT}, {"PRIV", INT}, {"GRANT_ID", INT}, {"GRANT_OPT", STR}})) {
            for (char& c : r) {
                c = c == '|' ? ':' : c;
            }
            out.push_back(r);
        }
        return out;
    }
    // Looks the table up on u1_'s connection, whoever owns it. A missing table fails the test and
    // gives -1. The handle is released before returning, so only the number is kept, and it stays
    // usable after the table is dropped.
    long relid(const char* schema, const char* name) {
        rs_relh_t* relh = find(u1_, schema, name);
        EXPECT_NE(relh, nullptr) << name;
        if (relh == nullptr) {
            return -1;
        }
        long id = rs_relh_relid(u1_->cd(), relh);
        rs_relh_done(u1_->cd(), relh);
        return id;
    }
    // Rows of the dictionary a table's creation writes, in trans.
    std::size_t ddrows(tb_trans_t* trans) {
        // Counts whole tables, not the rows of one object, so only the difference between two
        // calls in the same transaction means anything. Passing trans makes the transaction's own
        // uncommitted rows count. SYS_VIEWS is in the list, so the view tests can use it as well.
        std::size_t n = 0;
        for (const char* t : {TB_DD_SYS_TABLES, TB_DD_SYS_VIEWS, TB_DD_SYS_COLUMNS, TB_DD_SYS_KEYS, TB_DD_SYS_KEYPARTS,
                              TB_DD_SYS_RELAUTH, TB_DD_SYS_FORKEYS, TB_DD_SYS_FORKEYPARTS}) {
            n += count(t, nullptr, 0, trans);
        }
        return n;
    }
};

// A is nullable, so this table can be created without keys but A could not serve as a primary key.
const std::vector<column> colA = {{"A", "INTEGER", nullptr, true}};
// A is NOT NULL and B nullable: {0} is a valid key, while {1} triggers the refusals for nullable
// key columns.
const std::vector<column> colsAB = {{"A", "INTEGER", nullptr, false}, {"B", "INTEGER", nullptr, true}};

// The physical row and the keys of new tables, as the dictionary gives
// them back after the commit; the owner holds every table privilege with
// grant option.
TEST_F(tab0admt, CreateTableLaysOutTheRowAndTheKeys) {
    struct cas {
        // One statement with the physical row and the key texts expected for it, in the formats of
        // rowtext and keytext.
        tabledef def;
        const char* row;
        std::vector<std::string> keys;
    };
    // T and TN have no primary key, so their rows carry a tuple id and their clustering key starts
    // "id tid tv". TP and TU have one, and its columns take the tuple id's place. Unique keys end
    // with what is needed to reach the row: in TU the primary key is (C, A), so UNQKEY_0 on B
    // appends C and A, while UNQKEY_1 on A, B appends only C because A is already in it. TN's
    // unique key appends tid instead.
    const cas cases[] = {
        {{"T", colA},
         "A,RS_ANAME_TUPLE_ID,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$T_CLUSTKEY/2: id tid tv A"}},
        {{"TP", colsAB, {0}},
         "A,B,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TP_PRIMARYKEY/2: id A tv B"}},
        {{"TU",
          {{"A", "INTEGER", nullptr, false}, {"B", "INTEGER", nullptr, false}, {"C", "VARCHAR", nullptr, false}},
          {2, 0},
          {{1}, {0, 1}}},
         "A,B,C,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TU_PRIMARYKEY/3: id C A tv B", "$U1$TU_UNQKEY_0/2: id B tv C A",
          "$U1$TU_UNQKEY_1/3: id A B tv C"}},
        {{"TN", colsAB, {}, {{0}}},
         "A,B,RS_ANAME_TUPLE_ID,RS_ANAME_TUPLE_VERSION,ROWID,ROWVER",
         {"$U1$TN_CLUSTKEY/2: id tid tv A B", "$U1$TN_UNQKEY_0/2: id A tv tid"}},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.def.name);
        EXPECT_EQ(createtable(u1_, c.def).code, 0);
        // The commit comes before the eviction, so that what is read back is the committed table.
        commitu(u1_);
        // Puts the buffered handle out, so that find has to build the table again from its
        // dictionary rows rather than return what the command left in memory.
        evict("U1", c.def.name);
        rs_relh_t* relh = find(u1_, "U1", c.def.name);
        ASSERT_NE(relh, nullptr);
        EXPECT_EQ(rowtext(u1_->cd(), relh), c.row);
        EXPECT_EQ(keytexts(u1_->cd(), relh), c.keys);
        // Exactly one row: user 1 granted by user 1, with grant option.
        EXPECT_EQ(relauth(rs_relh_relid(u1_->cd(), relh)), std::vector<std::string>{"1:63:1:YES"});
        rs_relh_done(u1_->cd(), relh);
    }
}


// Refusals in their order: each leaves no dictionary row in the
// transaction and no reserved name behind.
TEST_F(tab0admt, CreateTableRefusals) {
    ASSERT_EQ(createtable(u1_, {"P", {{"K", "INTEGER", nullptr, false}, {"N", "VARCHAR", nullptr, false}}, {0}}).code,
              0);
    commitu(u1_);
    // A unique index made by CREATE INDEX, not by a UNIQUE clause. A later case refers to N
    // through it and is refused, whereas the ForeignKeys test declares N UNIQUE and the same
    // reference is accepted.
    ASSERT_EQ(createindex(u1_, "PLAINIX", "P", {"N"}, {}, true).code, 0);
    commitu(u1_);
    // Both columns are NOT NULL and match P's types, so the foreign-key cases fail for the reason
    // they name and not for an unusable key column.
    const std::vector<column> kn = {{"K", "INTEGER", nullptr, false}, {"N", "VARCHAR", nullptr, false}};
    struct cas {
        const char* what;
        tabledef def;
        int code;
        // Null when only the code is compared.
        const char* text;
    };
    // The first statement has three faults at once: a default, a second column A and schema U2.
    // Getting E_DEFNOSUP shows that defaults are checked before the other two. In the last two
    // cases names and types match; what is missing is a key declared on exactly those columns.
    const cas cases[] = {
        {"a default before the schema and the duplicate column",
         {"X", {{"A", "INTEGER", nullptr, true}, {"A", "INTEGER", nullptr, true}}, {}, {}, {}, true, "U2"}, E_DEFNOSUP, "TAVRO Table Error 13020: Default values are not supported"},
        {"a column ROWID", {"X", {{"A", "INTEGER", nullptr, true}, {"ROWID", "INTEGER", nullptr, true}}}, E_SYSNAME_S,
         "TAVRO Table Error 13059: Reserved system name ROWID"},
        {"a column RS_ANAME_TUPLE_VERSION", {"X", {{"RS_ANAME_TUPLE_VERSION", "INTEGER", nullptr, true}}},
         E_SYSNAME_S, nullptr},
        {"two columns A", {"X", {{"A", "INTEGER", nullptr, true}, {"A", "VARCHAR", nullptr, true}}},
         E_ATTREXISTONREL_SS, "TAVRO Table Error 13078: Column A already exists on table X"},
        {"a nullable primary-key column", {"X", colsAB, {1}}, E_PRIMKCOLNOTNULL, nullptr},
        {"PRIMARY KEY (A, A)", {"X", colsAB, {0, 0}}, E_PRIMKDUPCOL_S,
         "TAVRO Table Error 13094: Duplicate column A in primary key definition"},
        {"UNIQUE (B) on a nullable B", {"X", colsAB, {0}, {{1}}}, E_UNQKCOLNOTNULL, nullptr},
        {"UNIQUE (A, A)", {"X", colsAB, {}, {{0, 0}}}, E_UNQKDUPCOL_S, nullptr},
        {"a name in use", {"P", colA}, E_RELEXIST_S, nullptr},
        {"another user's schema", {"X", colA, {}, {}, {}, false, "U2"}, E_NOPRIV, nullptr},
        {"a foreign key to a missing table", {"X", kn, {0}, {}, {{{0}, "NOSUCH", nullptr, {"K"}}}},
         E_RELNOTEXIST_S, nullptr},
        {"a referenced column that is missing", {"X", kn, {0}, {}, {{{0}, "P", nullptr, {"Z"}}}},
         E_ATTRNOTEXISTONREL_SS, "TAVRO Table Error 13015: Column Z does not exist on table P"},
        {"a referenced column of another type", {"X", kn, {0}, {}, {{{1}, "P", nullptr, {"K"}}}},
         E_FORKINCOMPATDTYPE_S, nullptr},
        {"a unique index under a plain name", {"X", kn, {0}, {}, {{{1}, "P", nullptr, {"N"}}}}, E_FORKNOTUNQK_S,
         nullptr},
        {"columns that are no key", {"X", kn, {0}, {}, {{{1, 0}, "P", nullptr, {"N", "K"}}}}, E_FORKNOTUNQK_S,
         nullptr},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        // The transaction is started by hand so that the count before the command and the count
        // after it are taken in the same one.
        ASSERT_NE(tb_trans_beginifneeded(u1_->cd(), u1_->trans(), nullptr), TB_TRANS_REFUSED);
        const std::size_t before = ddrows(u1_->trans());
        outcome o = createtable(u1_, c.def);
        EXPECT_EQ(o.code, c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(o.text, c.text);
        }
        // Has to come before the rollback, which would remove any rows the refused command had
        // left and hide them.
        EXPECT_EQ(ddrows(u1_->trans()), before);
        rs_entname_t en;
        rs_entname_initbuf(&en, "U1", "X");
        rs_rbuf_t* rbuf = rs_sysi_rbuf(u1_->cd());
        // Reserving X succeeds only if the refused command gave the name back. It is released
        // again at once, because the following cases also try to create X.
        EXPECT_EQ(rs_rbuf_reservename(u1_->cd(), rbuf, &en, RSRBUF_ENTITY_RELATION, -1), 1);
        (void)rs_rbuf_releasename(u1_->cd(), rbuf, &en, RSRBUF_ENTITY_RELATION);
        rollback(u1_);
    }
}

// A foreign key writes its index and the two reference rows; the table it
// references cannot be dropped while it stands, and a table referring to
// itself can.
TEST_F(tab0admt, ForeignKeys) {
    ASSERT_EQ(createtable(u1_, {"P", {{"K", "INTEGER", nullptr, false}, {"N", "VARCHAR", nullptr, false}}, {0},
                                {{1}}})
                  .code,
              0);
    commitu(u1_);
    ASSERT_EQ(createtable(u1_, {"C",
                                {{"ID", "INTEGER", nullptr, false}, {"PK", "INTEGER", nullptr, false},
                                 {"PN", "VARCHAR", nullptr, false}},
                                {0},
                                {},
                                {{{1}, "P", nullptr, {"K"}}, {{2}, "P", "U1", {"N"}}}})
                  .code,
              0);
    commitu(u1_);
    const long p = relid("U1", "P");
    const long c = relid("U1", "C");
    const std::vector<tab1ddw_fx::col> fkcols = {{"REF_REL_ID", INT}, {"CREATE_REL_ID", INT}, {"REF_TYPE", INT}};
    const std::string ps = std::to_string(p), cs = std::to_string(c);
    // Each of C's two foreign keys gives two rows, all with C as CREATE_REL_ID. They are sorted
    // because the order in which the scan returns them isn't part of the check.
    std::vector<std::string> fkrows = rows(TB_DD_SYS_FORKEYS, "CREATE_REL_ID", c, fkcols);
    std::sort(fkrows.begin(), fkrows.end());
    // With P as 101 and C as 102 this is "101|102|2" twice and "102|102|1" twice: the rows of type
    // 2 name P as REF_REL_ID, the rows of type 1 name C itself.
    EXPECT_EQ(fkrows, (std::vector<std::string>{ps + "|" + cs + "|2", ps + "|" + cs + "|2", cs + "|" + cs + "|1",
                                                cs + "|" + cs + "|1"}));
    evict("U1", "C");
    rs_relh_t* child = find(u1_, "U1", "C");
    ASSERT_NE(child, nullptr);
    // A foreign key's index puts the missing primary-key column before tv ("id PK ID tv"), while a
    // unique key puts it after ("id B tv C A"). The nref stays 2, for id and the foreign-key
    // column.
    EXPECT_EQ(keytexts(u1_->cd(), child),
              (std::vector<std::string>{"$U1$C_PRIMARYKEY/2: id ID tv PK PN", "$U1$C_FORKEY_0/2: id PK ID tv",
                                        "$U1$C_FORKEY_1/2: id PN ID tv"}));
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(u1_->cd(), child)), 2u);
    rs_relh_done(u1_->cd(), child);
    // Refused because C still refers to P. The same drop succeeds further down, once C is gone.
    EXPECT_EQ(droptable(u1_, "P").code, E_FORKEYREFEXIST_S);
    rollback(u1_);
    // A main-memory table that has foreign keys takes no more.
    rs_relh_t* parent = find(u1_, "U1", "P");
    ASSERT_NE(parent, nullptr);
    // The mode is saved because it is changed directly on the handle, not by a command. No
    // rollback restores it, so the test has to put it back itself.
    const int mode = rs_relh_mode(u1_->cd(), parent);
    rs_relh_setmode(u1_->cd(), parent, RS_RELMODE_MAINMEMORY);
    // P still has C's two foreign keys at this point, which is the state this refusal is about.
    EXPECT_EQ(createtable(u1_, {"C2", {{"PK", "INTEGER", nullptr, false}}, {}, {}, {{{0}, "P", nullptr, {"K"}}}}).code,
              E_MMINOFORKEY);
    rollback(u1_);
    rs_relh_setmode(u1_->cd(), parent, mode);
    rs_relh_done(u1_->cd(), parent);
    // The order matters: dropping C removes the reference rows on both sides, and only then can P
    // be dropped.
    EXPECT_EQ(droptable(u1_, "C").code, 0);
    commitu(u1_);
    // These count the whole dictionary table, so they also rely on no other table with a foreign
    // key existing here. The two-row count for S below builds on this zero.
    EXPECT_EQ(count(TB_DD_SYS_FORKEYS, nullptr, 0), 0u);
    EXPECT_EQ(count(TB_DD_SYS_FORKEYPARTS, nullptr, 0), 0u);
    // Uses the id saved earlier, since the name C no longer leads to a table.
    EXPECT_EQ(relauth(c), std::vector<std::string>{});
    EXPECT_EQ(droptable(u1_, "P").code, 0);
    commitu(u1_);

    // A table referring to itself.
    ASSERT_EQ(createtable(u1_, {"S", {{"ID", "INTEGER", nullptr, false}, {"UP", "INTEGER", nullptr, true}}, {0}, {},
                                {{{1}, "S", nullptr, {"ID"}}}})
                  .code,
              0);
    commitu(u1_);
    // One foreign key, two rows, as with separate tables, although both sides are now S.
    EXPECT_EQ(count(TB_DD_SYS_FORKEYS, nullptr, 0), 2u);
    // The reference to S comes from S itself, so it doesn't block the drop as C's reference
    // blocked that of P.
    EXPECT_EQ(droptable(u1_, "S").code, 0);
    commitu(u1_);
}

// A rolled-back foreign key leaves nothing in the referenced table's
// buffered handle: the next command sees the table as the dictionary has
// it, with no reference key (a main-memory mode is allowed, no further
// foreign key to it is refused).
TEST_F(tab0admt, ARolledBackForeignKeyLeavesTheReferencedTableAsItWas) {
    ASSERT_EQ(createtable(u1_, {"P", {{"K", "INTEGER", nullptr, false}}, {0}}).code, 0);
    commitu(u1_);
    ASSERT_EQ(createtable(u1_, {"C", {{"PK", "INTEGER", nullptr, false}}, {}, {}, {{{0}, "P", nullptr, {"K"}}}}).code,
              0);
    rollback(u1_);
    // There is deliberately no evict here: the handle as the rollback left it in the buffer is
    // what is being tested, and rebuilding it would hide a leftover reference key.
    rs_relh_t* parent = find(u1_, "U1", "P");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(u1_->cd(), parent)), 0u);
    rs_relh_done(u1_->cd(), parent);
    su_err_t* err = nullptr;
    // A second look at the same state through a command: the change to main-memory mode goes
    // through only if P is seen without foreign keys.
    int ok = tb_admi_settablemode(u1_->cd(), u1_->trans(), "P", "U1", TB_DD_MODE_MAINMEMORY, &err);
    outcome o = result(ok, err);
    EXPECT_EQ(o.code, 0) << o.text;
    rollback(u1_);
    EXPECT_EQ(droptable(u1_, "P").code, 0);
    commitu(u1_);
}

// REFERENCES on another user's table: on the table, or on every
// referenced column.
TEST_F(tab0admt, ForeignKeyNeedsReferences) {
    // The primary key has two columns, so that REFERENCES can be held on only one of them.
    ASSERT_EQ(createtable(u1_, {"P", {{"K", "INTEGER", nullptr, false}, {"L", "INTEGER", nullptr, false}}, {0, 1}})
                  .code,
              0);
    commitu(u1_);
    const long p = relid("U1", "P");
    struct cas {
        const char* what;
        // Privileges on the whole table. Every case includes SELECT, so the cases differ only in
        // where REFERENCES is held.
        ss_int4_t tablebits;
        std::vector<int> refcols;   // SQL columns with REFERENCES
        int code;
    };
    const cas cases[] = {
        {"SELECT only", TB_PRIV_SELECT, {}, E_NOREFERENCESPRIV_S},
        {"REFERENCES on one of two columns", TB_PRIV_SELECT, {0}, E_NOREFERENCESPRIV_S},
        {"REFERENCES on both columns", TB_PRIV_SELECT, {0, 1}, 0},
        {"REFERENCES on the table", TB_PRIV_SELECT | TB_PRIV_REFERENCES, {}, 0},
    };
    long id = 20;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        // A new user for each case, 21 onwards, so that grants committed for one case don't carry
        // over to the next.
        id++;
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        // Granted in the name of user 1, P's owner, through a system connection with its own
        // transaction. It is committed before the user connects below.
        EXPECT_EQ(tb_priv_grantrel(con, false, 1, false, p, c.tablebits, id), 1);
        for (int col : c.refcols) {
            EXPECT_EQ(tb_priv_grantatt(con, false, 1, p, TB_PRIV_REFERENCES, id, col), 1);
        }
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        std::string name = "V" + std::to_string(id);
        userconn* v = user(name.c_str(), id, false);
        outcome o = createtable(v, {"C",
                                    {{"A", "INTEGER", nullptr, false}, {"B", "INTEGER", nullptr, false}},
                                    {},
                                    {},
                                    {{{0, 1}, "P", "U1", {"K", "L"}}}});
        // In the third case the two column grants together cover (K, L), which counts as much as
        // REFERENCES on the table. With only K granted the whole foreign key is refused.
        EXPECT_EQ(o.code, c.code) << o.text;
        if (c.code != 0) {
            EXPECT_EQ(o.text, "TAVRO Table Error 13099: No REFERENCES privileges to referenced columns in table P");
        }
        // Also undoes the tables created by the successful cases, so no reference to P is left
        // behind.
        rollback(v);
    }
}

// CREATE INDEX refusals in order, each writing nothing; '$' names are the
// system's: refused to users, taken on the system connection.
TEST_F(tab0admt, IndexRefusalsAndSystemNames) {
    ASSERT_EQ(createtable(u1_, {"I",
                                {{"A", "INTEGER", nullptr, true}, {"B", "VARBINARY", nullptr, true},
                                 {"C", "VARCHAR", nullptr, true}}})
                  .code,
              0);
    commitu(u1_);
    // Gives the first refusal below an existing index name to collide with.
    ASSERT_EQ(createindex(u1_, "IX1", "I", {"A"}).code, 0);
    commitu(u1_);
    struct cas {
        const char* what;
        const char* name;
        std::vector<const char*> cols;
        // Flags by column position; createindex fills missing ones with 0.
        std::vector<int> desc;
        int code;
        const char* text;
    };
    // Faults are also placed behind valid columns: ROWVER is second, the repeated A third and the
    // descending VARBINARY second. This shows that the checks go through the whole column list and
    // not just its start.
    const cas cases[] = {
        {"a name the table has", "IX1", {"C"}, {}, E_KEYNAMEEXIST_S, "TAVRO Table Error 13057: Index IX1 already exists"},
        {"a pseudo column", "IX2", {"A", "ROWVER"}, {}, E_ILLCOLNAME_S, "TAVRO Table Error 13051: Illegal column name ROWVER"},
        {"a '$' name", "$IX", {"A"}, {}, E_SYSNAME_S, "TAVRO Table Error 13059: Reserved system name $IX"},
        {"a missing column", "IX2", {"Z"}, {}, E_ATTRNOTEXISTONREL_SS, nullptr},
        {"a column given twice", "IX2", {"A", "C", "A"}, {}, E_INDEXDUPCOL_S,
         "TAVRO Table Error 13096: Duplicate column A in index definition"},
        {"DESC on VARBINARY", "IX2", {"A", "B"}, {0, 1}, E_DESCBINARYNOSUP, nullptr},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(tb_trans_beginifneeded(u1_->cd(), u1_->trans(), nullptr), TB_TRANS_REFUSED);
        const std::size_t before = ddrows(u1_->trans());
        outcome o = createindex(u1_, c.name, "I", c.cols, c.desc);
        EXPECT_EQ(o.code, c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(o.text, c.text);
        }
        // Checked while the transaction is still open, since the rollback would remove any
        // leftover rows.
        EXPECT_EQ(ddrows(u1_->trans()), before);
        rollback(u1_);
    }
    // The key the system made for a table without a primary key can't be dropped by the table's
    // owner either.
    EXPECT_EQ(dropindex(u1_, "$U1$I_CLUSTKEY").code, E_SYSNAME_S);
    rollback(u1_);
    // Another user's table is another schema for the index.
    long id = 30;
    tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
    // V30 may read I, so the refusal below is about creating an index on it, not about seeing the
    // table.
    EXPECT_EQ(tb_priv_grantrel(con, false, 1, false, relid("U1", "I"), TB_PRIV_SELECT, id), 1);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    userconn* v = user("V30", id, false);
    EXPECT_EQ(createindex(v, "IX2", "I", {"A"}).code, E_NOPRIV);
    rollback(v);

    // IX2 was the name in several refused commands above, so this success also shows that none of
    // them left it in use.
    ASSERT_EQ(createindex(u1_, "IX2", "I", {"C", "A"}, {1, 0}).code, 0);
    commitu(u1_);
    evict("U1", "I");
    rs_relh_t* relh = find(u1_, "U1", "I");
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(keytexts(u1_->cd(), relh),
              (std::vector<std::string>{"$U1$I_CLUSTKEY/2: id tid tv A B C", "IX1/2: id A tv tid",
                                        "IX2/3: id -C A tv tid"}));
    rs_relh_done(u1_->cd(), relh);
    EXPECT_EQ(dropindex(u1_, "IX2").code, 0);
    commitu(u1_);
    // The system connection makes and drops '$' indexes on its tables.
    ASSERT_EQ(createtable(sys_, {"SX", colA}).code, 0);
    // Built in the same transaction that created SX, before any commit.
    ASSERT_EQ(createindex(sys_, "$IX", "SX", {"A"}).code, 0);
    commitu(sys_);
    EXPECT_EQ(dropindex(sys_, "$IX").code, 0);
    commitu(sys_);
}

// The owner's privileges on a view come from those on its tables.
TEST_F(tab0admt, ViewPrivileges) {
    ASSERT_EQ(createtable(u1_, {"T", colsAB, {0}}).code, 0);
    // The second base table, for the cases where the rights on two tables differ.
    ASSERT_EQ(createtable(u1_, {"T2", colA}).code, 0);
    commitu(u1_);
    const long t = relid("U1", "T"), t2 = relid("U1", "T2");
    struct grant {
        long obj;
        ss_int4_t bits;
        bool opt;
    };
    struct cas {
        const char* what;
        std::vector<grant> grants;
        std::vector<const char*> tables;
        bool updatable;
        int code;
        // Written without the user's id, which is known only inside the loop: ":33:NO" holds the
        // privileges and the grant option, and the id is put in twice below. Null for refused
        // cases.
        const char* relauth;   // the view owner's row
    };
    const ss_int4_t DATA = TB_PRIV_SELECT | TB_PRIV_INSERT | TB_PRIV_DELETE | TB_PRIV_UPDATE;
    // SELECT is required on every base table, and holding INSERT alone doesn't replace it. The
    // other data privileges reach the view only if it is updatable and the user holds them: all
    // four give 47 when updatable and 33 when not. The grant option is passed on only if it is
    // held on every table.
    const cas cases[] = {
        {"SELECT only", {{t, TB_PRIV_SELECT, false}}, {"T"}, false, 0, ":33:NO"},
        {"SELECT only, updatable", {{t, TB_PRIV_SELECT, false}}, {"T"}, true, 0, ":33:NO"},
        {"all four, updatable", {{t, DATA, false}}, {"T"}, true, 0, ":47:NO"},
        {"all four, not updatable", {{t, DATA, false}}, {"T"}, false, 0, ":33:NO"},
        {"with grant option on every table", {{t, TB_PRIV_SELECT, true}, {t2, TB_PRIV_SELECT, true}}, {"T", "T2"},
         false, 0, ":33:YES"},
        {"without it on the second table", {{t, TB_PRIV_SELECT, true}, {t2, TB_PRIV_SELECT, false}}, {"T", "T2"},
         false, 0, ":33:NO"},
        {"no SELECT on the second table", {{t, TB_PRIV_SELECT, false}, {t2, TB_PRIV_INSERT, false}}, {"T", "T2"},
         false, E_NOPRIV, nullptr},
        {"INSERT only, updatable", {{t, TB_PRIV_INSERT, false}}, {"T"}, true, E_NOPRIV, nullptr},
    };
    long id = 40;
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        id++;
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        for (const grant& g : c.grants) {
            // All grants of a case go through one system connection and are committed together
            // before the user connects.
            EXPECT_EQ(tb_priv_grantrel(con, false, 1, g.opt, g.obj, g.bits, id), 1);
        }
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        std::string name = "V" + std::to_string(id);
        userconn* v = user(name.c_str(), id, false);
        ASSERT_NE(tb_trans_beginifneeded(v->cd(), v->trans(), nullptr), TB_TRANS_REFUSED);
        // Taken in the user's own open transaction, so that a refused CREATE VIEW can be shown to
        // have written nothing.
        const std::size_t before = ddrows(v->trans());
        outcome o = createview(v, "V", colsAB, c.tables, c.updatable);
        EXPECT_EQ(o.code, c.code) << o.text;
        if (c.code != 0) {
            EXPECT_EQ(ddrows(v->trans()), before);
            rollback(v);
            continue;
        }
        commitu(v);
        rs_entname_t en;
        rs_entname_initbuf(&en, name.c_str(), "V");
        // Looked up on u1_'s connection under the creator's schema, after the commit, so the view
        // is found through another connection than the one that made it.
        rs_viewh_t* viewh = tb_dd_viewbyname(u1_->cd(), &en, nullptr, nullptr);
        ASSERT_NE(viewh, nullptr);
        const long viewid = rs_viewh_viewid(u1_->cd(), viewh);
        rs_viewh_done(u1_->cd(), viewh);
        const std::string ids = std::to_string(id);
        std::string want = c.relauth;
        // For user 41 and ":33:NO", the last ':' splits the text into ":33" and ":NO", and the
        // result is "41:33:41:NO". The view's owner is both grantee and grantor.
        want = ids + want.substr(0, want.rfind(':')) + ":" + ids + want.substr(want.rfind(':'));
        std::vector<std::string> got = relauth(viewid);
        EXPECT_EQ(got, std::vector<std::string>{want});
        // A user who may read it cannot drop it; its owner can.
        con = tb_tlicon_createsys(syscd_);
        EXPECT_EQ(tb_priv_grantrel(con, false, id, false, viewid, TB_PRIV_SELECT, 99), 1);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        userconn* other = user("OTHER", 99, false);
        su_err_t* err = nullptr;
        EXPECT_EQ(tb_admi_dropview(other->cd(), other->trans(), "V", name.c_str(), &err), 0);
        // The refusal reports the view as not existing, even though this user was just granted
        // SELECT on it.
        EXPECT_EQ(result(0, err).code, E_VIEWNOTEXIST_S);
        rollback(other);
        err = nullptr;
        EXPECT_EQ(tb_admi_dropview(v->cd(), v->trans(), "V", nullptr, &err), 1);
        su_err_done(err);
        commitu(v);
        // The privilege rows must go with the view, including the one granted to user 99. The
        // saved id is used because the name no longer resolves.
        EXPECT_EQ(relauth(viewid), std::vector<std::string>{});
        EXPECT_EQ(tb_dd_viewbyname(u1_->cd(), &en, nullptr, nullptr), nullptr);
    }
}

// ALTER TABLE and table modes: the owner's, refused to another user.
TEST_F(tab0admt, AlterTableAndModes) {
    ASSERT_EQ(createtable(u1_, {"T", colsAB, {0}}).code, 0);
    commitu(u1_);
    tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
    // V50 gets rights on T with grant option, so the E_NOPRIV results below show that granted
    // rights don't make up for not being the owner.
    EXPECT_EQ(tb_priv_grantrel(con, false, 1, true, relid("U1", "T"), 31, 50), 1);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
    // A second connection for user 1, set up with a privilege cache and without admin rights, so
    // the owner's commands are checked like those of an ordinary user.
    userconn* owner = user("U1", 1, false);
    userconn* other = user("V50", 50, false);
    // Shared by all cases as the type of an added column, and passed to the other operations too.
    // The test frees it after the loop.
    rs_atype_t* at = rs_atype_create(u1_->cd(), "INTEGER", nullptr, true, nullptr);
    // The dictionary holds names of up to 254 characters.
    const std::string n254(254, 'N');
    // One character above the limit. Both strings are declared before the table of cases, which
    // keeps bare pointers into them.
    const std::string n255(255, 'N');
    struct cas {
        const char* what;
        userconn* who;
        int op;         // -1: a table mode
        const char* col;
        const char* newname;
        int code;
    };
    // Each case starts from T with columns A and B, because the loop rolls back even after a
    // success. That is why B can still be renamed after earlier cases, and why A is still there
    // for the over-long rename. An over-long schema name gives a different code from an over-long
    // column name.
    const cas cases[] = {
        {"ADD by a non-owner", other, TB_ADMI_ALTER_ADDCOLUMN, "C", nullptr, E_NOPRIV},
        {"RENAME by a non-owner", other, TB_ADMI_ALTER_RENAMECOLUMN, "B", "Z", E_NOPRIV},
        {"a mode by a non-owner", other, -1, nullptr, nullptr, E_NOPRIV},
        {"ADD of a name in use", owner, TB_ADMI_ALTER_ADDCOLUMN, "B", nullptr, E_ATTREXISTONREL_SS},
        {"ADD by the owner", owner, TB_ADMI_ALTER_ADDCOLUMN, "C", nullptr, 0},
        {"RENAME by the owner", owner, TB_ADMI_ALTER_RENAMECOLUMN, "B", "Z", 0},
        {"a mode by the owner", owner, -1, nullptr, nullptr, 0},
        {"SET SCHEMA to no user", owner, TB_ADMI_ALTER_SETSCHEMA, nullptr, "NOSUCH", E_ILLUSERNAME_S},
        {"ADD of a 255-character name", owner, TB_ADMI_ALTER_ADDCOLUMN, n255.c_str(), nullptr, E_ILLCOLNAME_S},
        {"RENAME to a 255-character name", owner, TB_ADMI_ALTER_RENAMECOLUMN, "A", n255.c_str(), E_ILLCOLNAME_S},
        {"SET SCHEMA to a 255-character name", owner, TB_ADMI_ALTER_SETSCHEMA, nullptr, n255.c_str(),
         SU_ERR_TOO_LONG_FILENAME},
        {"ADD of a 254-character name", owner, TB_ADMI_ALTER_ADDCOLUMN, n254.c_str(), nullptr, 0},
    };
    for (const cas& c : cases) {
        SCOPED_TRACE(c.what);
        su_err_t* err = nullptr;
        // A negative op selects the table-mode command, which is not an ALTER TABLE operation; col
        // and newname are then unused.
        int ok = c.op < 0 ? tb_admi_settablemode(c.who->cd(), c.who->trans(), "T", "U1", TB_DD_MODE_PESSIMISTIC, &err)
                          : tb_admi_altertable(c.who->cd(), c.who->trans(), "T", "U1", c.op, c.col, c.newname, at,
                                               &err);
        outcome o = result(ok, err);
        EXPECT_EQ(o.code, c.code) << o.text;
        rollback(c.who);
    }
    rs_atype_free(u1_->cd(), at);
}

// A write failure latched in the transaction fails the command with its
// code.
TEST_F(tab0admt, ALatchedWriteFailsTheCommand) {
    // The error is latched in a transaction, so one has to be open first.
    ASSERT_NE(tb_trans_beginifneeded(u1_->cd(), u1_->trans(), nullptr), TB_TRANS_REFUSED);
    ASSERT_EQ(tb_trans_seterror(u1_->cd(), u1_->trans(), DBE_ERR_UNIQUE), 1);
    // The statement itself is valid, as the first layout test shows, so the code can only come
    // from the error latched above.
    EXPECT_EQ(createtable(u1_, {"T", colA}).code, DBE_ERR_UNIQUE);
    rollback(u1_);
    // Looked up after the rollback, so nothing of the failed command may remain visible.
    EXPECT_EQ(find(u1_, "U1", "T"), nullptr);
}

// ---- an index on 3,000 rows through the external sorter -----------------------------

std::string g_sortdir;
// Global, like the directory name, because the hook is a plain function pointer and has no
// argument through which a test could pass its own state.
int g_sortwrites = 0;
// Stands in for the pwrite hook during the sorted build. It counts writes to files under g_sortdir
// and passes every write on to the usual hook, so the written data is unaffected.
ssize_t counting_pwrite(int fd, const void* buf, std::size_t n, off_t off) {
    char link[64];
    char path[4096];
    // Only a descriptor arrives here; on Linux its /proc/self/fd link leads back to the file's
    // absolute path.
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof(path) - 1);
    // readlink doesn't end the path with a zero byte, so the string is built from the returned
    // length. rfind from position 0 is a prefix test. An empty g_sortdir would match every path,
    // so it must be set before the hook is installed.
    if (len > 0 && std::string(path, static_cast<std::size_t>(len)).rfind(g_sortdir, 0) == 0) {
        g_sortwrites++;
    }
    return dbe_faulthooks::hook_pwrite(fd, buf, n, off);
}

TEST_F(tab0admt, AnIndexSortedOnTemporaryFilesEqualsOneBuiltWithout) {
    ASSERT_EQ(createtable(u1_, {"BIG", colsAB, {0}}).code, 0);
    commitu(u1_);
    rs_sysi_t* cd = u1_->cd();
    tb_relh_t* h = tb_relh_create(cd, "BIG", "U1", nullptr, TB_RELH_DIRECT, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    rs_ttype_t* tt = tb_relh_ttype(cd, h);
    // Only A and B are given values; the other two attributes are marked as not given.
    int given[] = {1, 1, 0, 0};
    constexpr int N = 3000;
    for (int i = 0; i < N; i++) {
        rs_tval_t* row = rs_tval_create(cd, tt);
        ss_byte_t buf[VA_LONGBUFSIZE];
        rs_tval_sql_setva(cd, tt, row, 0, va_setlong(va_of(buf), i));
        // 1009 is prime and doesn't divide 7919, so B runs through all values 0 to 1008 in mixed
        // order (0, 856, 703, ...) before repeating. Over 3,000 rows each value occurs two or
        // three times, so the index has both disorder to sort and equal values to order by the
        // parts that follow. The largest product, 2999 * 7919, still fits an int.
        rs_tval_sql_setva(cd, tt, row, 1, va_setlong(va_of(buf), (i * 7919) % 1009));
        ASSERT_EQ(tb_relh_insert(cd, u1_->trans(), h, tt, row, given, nullptr), 1);
        rs_tval_free(cd, tt, row);
    }
    tb_relh_free(cd, h);
    commitu(u1_);
    // The index's values without its key id, in key order.
    auto values = [&](const char* ixname) {
        // The handle is needed only to get from the index name to its key id, and is released
        // before the entries are read.
        rs_relh_t* relh = find(u1_, "U1", "BIG");
        rs_entname_t en;
        rs_entname_initbuf(&en, nullptr, ixname);
        const long keyid = rs_key_id(cd, rs_relh_keybyname(cd, relh, &en));
        rs_relh_done(cd, relh);
        std::vector<dynvtpl_t> kv = keyvalues(keyid);
        std::vector<std::string> out;
        for (dynvtpl_t t : kv) {
            std::string s;
            // Starts at 1 because part 0 is the key id, which differs between the two indexes even
            // when all their entries are equal.
            for (int k = 1; k < vtpl_vacount(t); k++) {
                const va_t* va = vtpl_getva_at(t, k);
                // Takes each value in its full stored form, so the comparison is byte for byte and
                // includes the version part.
                s.append(reinterpret_cast<const char*>(va), va_grosslen(va));
            }
            out.push_back(s);
        }
        freeall(kv);
        return out;
    };
    // Built before a sort manager is set on either connection below, which makes it the reference.
    // B is descending in both indexes, so the sorter has to handle that order too.
    ASSERT_EQ(createindex(u1_, "DIRECT", "BIG", {"B"}, {1}).code, 0);
    commitu(u1_);
    const std::vector<std::string> direct = values("DIRECT");
    // One entry per row: rows with equal B must not be merged.
    ASSERT_EQ(direct.size(), static_cast<std::size_t>(N));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // An absolute path, since the hook compares it with the absolute paths that readlink returns.
    g_sortdir = std::string(cwd) + "/sort";
    ASSERT_EQ(mkdir(g_sortdir.c_str(), 0700), 0);
    std::FILE* f = std::fopen("sorter.ini", "w");
    ASSERT_NE(f, nullptr);
    // The memory limit is kept low for 3,000 rows, so that the sort has to use the directory; the
    // count of writes checked below confirms that it did.
    std::fprintf(f, "[Sorter]\nTmpDir_1=%s\nMaxMemPerSort=24576\n", g_sortdir.c_str());
    std::fclose(f);
    int found = 0;
    su_inifile_t* ini = su_inifile_init("sorter.ini", &found);
    ASSERT_EQ(found, 1);
    xs_mgr_t* mgr = xs_mgr_init(db_, ini, 100);
    ASSERT_NE(mgr, nullptr);
    // Set on the user's connection and on the system's; both must be cleared again before the
    // manager is freed.
    rs_sysi_setxsmgr(cd, mgr);
    rs_sysi_setxsmgr(syscd_, mgr);
    ss_file_hooks_t hooks{};
    hooks.pwrite_fn = counting_pwrite;
    // This set of hooks replaces the installed one as a whole, so the sleep and fsync hooks have
    // to be named again to stay in effect.
    hooks.sleep_fn = dbe_faulthooks::hook_sleep;
    hooks.fsync_fn = dbe_faulthooks::hook_fsync;
    SsFSetTestHooks(&hooks);
    // Reset right before the build, so that only writes from here on are counted.
    g_sortwrites = 0;
    EXPECT_EQ(createindex(u1_, "SORTED", "BIG", {"B"}, {1}).code, 0);
    commitu(u1_);
    // Puts the usual hooks back before the checks, so that later file access no longer goes
    // through the counter.
    dbe_faulthooks::install();
    // Without this the final comparison could pass with both indexes built in the same way.
    EXPECT_GT(g_sortwrites, 0);
    // Both connections let go of the manager before xs_mgr_done frees it; otherwise they would
    // keep a pointer to freed memory.
    rs_sysi_setxsmgr(cd, nullptr);
    rs_sysi_setxsmgr(syscd_, nullptr);
    xs_mgr_done(mgr);
    // This call takes no connection, so the setting isn't tied to those cleared above and is reset
    // separately.
    dbe_tuple_setsortifc(nullptr);
    su_inifile_done(ini);
    std::remove("sorter.ini");
    // rmdir succeeds only on an empty directory, so this also checks that the sorter removed its
    // temporary files.
    EXPECT_EQ(rmdir(g_sortdir.c_str()), 0);
    // Same entries in the same order, including the order among rows with equal B.
    EXPECT_EQ(values("SORTED"), direct);
}

}  // namespace

}  // namespace tab0admt_test
