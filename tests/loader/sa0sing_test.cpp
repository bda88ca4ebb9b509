// Tests of the record interface (sa0sing) on a real database made by the
// table level in a scratch folder: connections and their settings, binding,
// row writes with their conversions and refusals, batches as statements,
// lock refusals, searches and fetch, and the column iterator.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/sa0uti.h"
#include "sa0sing_fixture.h"
#include "table/tab0admi.h"
#include "table/tab0conn.h"
#include "table/tab0tli.h"
#include "types/dt0date.h"

namespace sa0sing_test {

namespace {

// The body is empty because the base fixture supplies the working parts the tests lean on: the
// connection con, sql(), which answers an empty string on success, and rows(), which gives a
// table's rows as text with columns split by a bar and NULL shown as \N. A test that needs other
// start-up settings derives from the base instead and overrides extraini().
class sa0sing : public sa_fx::db {};

// A table of every kind of column the writes meet.
constexpr const char* WIDE =
    "CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, NN INTEGER NOT NULL, V VARCHAR(5), "
    "C CHAR(3), B VARBINARY(2), D DATE, X DECIMAL(10,2), F DOUBLE PRECISION)";

// One string variable per column, bound as text.
struct textrow {
    std::vector<std::string> names;
    std::vector<char*> vars;
    std::vector<std::string> vals;
    std::vector<int> nulls;
    // Binds each named column to a char pointer and a null indicator that live in this object's
    // vectors. The vectors get their full size before the first bind because the cursor is handed
    // the addresses of their elements: resizing them later, or using a copy of the object, would
    // leave the cursor on the wrong variables. The object must also live as long as the cursor
    // writes rows from it.
    textrow(sa_cur_t* cur, std::vector<std::string> cols) : names(std::move(cols)) {
        vars.resize(names.size());
        vals.resize(names.size());
        nulls.resize(names.size());
        for (std::size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(sa_cur_colbind_str(cur, names[i].c_str(), &vars[i]), SA_RC_SUCC) << names[i];
            EXPECT_EQ(sa_cur_colsetnullflag(cur, names[i].c_str(), &nulls[i]), SA_RC_SUCC);
        }
    }
    // Sets every variable; "\\N" sets the null indicator.
    void set(const std::vector<std::string>& v) {
        // The caller's list must have at least one value per bound column, in the order given to
        // the constructor, as the loop indexes it by the column count without a check.
        for (std::size_t i = 0; i < names.size(); i++) {
            vals[i] = v[i];
            nulls[i] = v[i] == "\\N" ? 1 : 0;
            // The pointer is taken again after the assignment because assigning a longer value may
            // move the string's storage. For a NULL it points at the marker text, so the refusal
            // or acceptance of a NULL rests on the indicator alone.
            vars[i] = vals[i].data();
        }
    }
};

// One call of a sequence and the code it must answer; the calls run in
// order as the sequence is built.
struct step {
    const char* what;
    int rc;
    int want;
};

// Makes no calls itself: the codes were collected when the steps were built, so this compares
// results already in hand. A mismatch is reported with its label and the rest are still compared,
// and a cursor's error information read afterwards belongs to the last call of the sequence.
void expect_steps(const std::vector<step>& steps) {
    for (const step& s : steps) {
        EXPECT_EQ(s.rc, s.want) << s.what;
    }
}

// The IDs (bound to id) fetched in one direction until the end, as text,
// each followed by sep; the end must be a clean one.
std::string fetchids(sa_cur_t* cur, const int& id, bool forward, const char* sep = "") {
    // The id comes in by reference because each fetch writes the bound variable behind it; a copy
    // would give the same number for every row. With an empty separator the result is readable
    // only for one-digit IDs, which is why larger sets should pass one.
    std::string got;
    int rc;
    while ((rc = forward ? sa_cur_fetchnext(cur) : sa_cur_fetchprev(cur)) == SA_RC_SUCC) {
        got += std::to_string(id) + sep;
    }
    // Any code but success stops the loop, so this check tells a set that ended from a fetch that
    // failed halfway.
    EXPECT_EQ(rc, SA_RC_END);
    return got;
}

// ---- connections -----------------------------------------------------------------------------

TEST_F(sa0sing, connect_refuses_missing_empty_and_wrong_logins) {
    struct login {
        const char* user;
        const char* pw;
    };
    // The list covers a null and an empty value on either side, both empty, a wrong password for a
    // known user and an unknown user with a good password. The array order does not matter, since
    // a refused login leaves nothing behind to close.
    const login refused[] = {
        {nullptr, sa_fx::ADMINPW}, {sa_fx::ADMIN, nullptr}, {"", ""}, {"", sa_fx::ADMINPW},
        {sa_fx::ADMIN, ""},        {sa_fx::ADMIN, "WRONG1"}, {"NOSUCH", sa_fx::ADMINPW},
    };
    for (const login& l : refused) {
        sa_con_t* c = sa_connect("", l.user, l.pw);
        EXPECT_EQ(c, nullptr) << (l.user ? l.user : "(none)") << "/" << (l.pw ? l.pw : "(none)");
        // A connection that got in against expectation is closed here, so that one failed case
        // does not leave an extra connection open for the checks after it.
        if (c != nullptr) {
            sa_disconnect(c);
        }
    }
    // The database stays open for the connection that got in.
    sa_con_t* second = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
    ASSERT_NE(second, nullptr);
    sa_disconnect(second);
    // Making a table through the fixture's own connection shows that neither the refused logins
    // nor the second connection's disconnect closed the database under it.
    EXPECT_EQ(sql("CREATE TABLE T (A INTEGER)"), "");
}

TEST_F(sa0sing, connection_settings_answer_their_codes) {
    struct setting {
        const char* what;
        int rc;
        int want;
    };
    // The setters run while this array is being filled, from top to bottom, and the loop below
    // merely compares their answers. The sort settings are tried on both sides of their lower
    // limits: 10239 is refused and 10240 taken for the buffer, 2 refused and 3 taken for the
    // files.
    const setting cases[] = {
        {"charset 5", sa_con_setcharset(con, 5), SA_ERR_CHSETUNSUPP},
        {"charset -1", sa_con_setcharset(con, -1), SA_ERR_CHSETUNSUPP},
        {"charset 4", sa_con_setcharset(con, SA_CHSET_SCAND7BIT), SA_RC_SUCC},
        {"charset 1", sa_con_setcharset(con, SA_CHSET_NOCONVERT), SA_RC_SUCC},
        {"sortbuf 10239", sa_con_setsortbufsize(con, 10239), SA_ERR_FAILED},
        {"sortbuf 10240", sa_con_setsortbufsize(con, 10240), SA_RC_SUCC},
        {"sortfiles 2", sa_con_setsortmaxfiles(con, 2), SA_ERR_FAILED},
        {"sortfiles 3", sa_con_setsortmaxfiles(con, 3), SA_RC_SUCC},
        {"dateformat", sa_con_setdateformat(con, "DD.MM.YYYY"), SA_RC_SUCC},
        {"dateformat none", sa_con_setdateformat(con, nullptr), SA_RC_SUCC},
        {"timeformat", sa_con_settimeformat(con, "HH:NN"), SA_RC_SUCC},
        {"timestampformat", sa_con_settimestampformat(con, nullptr), SA_RC_SUCC},
    };
    for (const setting& s : cases) {
        EXPECT_EQ(s.rc, s.want) << s.what;
    }
    // Both variables start with values that a clean answer does not have, so the 0 and the null
    // pointer below show that the call really wrote them.
    int code = 1;
    const char* text = "x";
    EXPECT_EQ(sa_con_errorinfo(con, &code, &text), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, nullptr);
}

// The internal-interface connection under the connection: the one whose
// context and database the connection reports.
TEST_F(sa0sing, the_internal_connection_under_a_connection) {
    tb_tlicon_t* t = sa_con_gettlicon(con);
    ASSERT_NE(t, nullptr);
    rs_sysi_t* cd = nullptr;
    dbe_db_t* db = nullptr;
    sa_con_getdbhandles(con, &cd, &db);
    EXPECT_EQ(tb_tlicon_cd(t), cd);
    EXPECT_EQ(tb_tlicon_db(t), db);
}

TEST_F(sa0sing, refused_charset_keeps_the_old_tables) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER, S VARCHAR(10), B VARBINARY(10))"), "");
    // A working translation is set first, so that the refused call after it has something to
    // spoil. If the refusal reset or half replaced the tables, the '[' of the text below would not
    // be stored as the byte C4 in S.
    ASSERT_EQ(sa_con_setcharset(con, SA_CHSET_SCAND7BIT), SA_RC_SUCC);
    EXPECT_EQ(sa_con_setcharset(con, 5), SA_ERR_CHSETUNSUPP);
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    char* s = nullptr;
    char* b = nullptr;
    unsigned int blen = 0;
    int id = 1;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "S", &s), 0);
    ASSERT_EQ(sa_cur_colbind_data(cur, "B", &b, &blen), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    std::string text = "x[y";
    s = text.data();
    b = text.data();
    // Both variables point at the same buffer, but S is read up to its zero byte and B by this
    // length. One insert therefore shows the same three bytes going through the translated and the
    // untranslated path.
    blen = 3;
    EXPECT_EQ(sa_cur_insert(cur), 0);
    // The character column is stored translated, the binary one as given.
    EXPECT_EQ(rows("T"), std::vector<std::string>{"1|x\xC4y|x[y"});
    // A fetch translates back.
    s = nullptr;
    // Opening again leaves the bindings in place, so the variables used for the insert now receive
    // the fetch. S was set to null first, which makes a non-null pointer proof that the fetch
    // supplied it.
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "x[y");
    EXPECT_EQ(std::string(b, blen), "x[y");
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    // The fetched text and bytes are compared before this point and the test does not free them
    // itself.
    sa_cur_free(cur);
}

TEST_F(sa0sing, table_cache_is_exact_and_sees_later_tables) {
    ASSERT_EQ(sql("CREATE TABLE T1 (A INTEGER)"), "");
    rs_ttype_t* t1 = sa_con_ttypefind(con, "T1");
    ASSERT_NE(t1, nullptr);
    // A repeated lookup must give the very same object, compared by pointer and not by content.
    EXPECT_EQ(sa_con_ttypefind(con, "T1"), t1);
    EXPECT_EQ(sa_con_ttypefind(con, "NOSUCH"), nullptr);
    // Names are matched exactly as given: "t1" is not folded to "T1", so a caller has to pass the
    // name in its stored case.
    EXPECT_EQ(sa_con_ttypefind(con, "t1"), nullptr);
    ASSERT_EQ(sql("CREATE TABLE T2 (A INTEGER, B INTEGER)"), "");
    // T2 did not exist when T1 was looked up, and the lookup just before this one failed for other
    // names. Finding it shows that the cache does not settle the set of tables at its first use.
    rs_ttype_t* t2 = sa_con_ttypefind(con, "T2");
    ASSERT_NE(t2, nullptr);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(sa_cur_create(con, "NOSUCH"), nullptr);
}

TEST_F(sa0sing, dropped_table_gives_no_cursor_and_leaves_the_cache) {
    ASSERT_EQ(sql("CREATE TABLE T (A INTEGER)"), "");
    rs_sysi_t* cd = cdof(con);
    // This lookup is what puts T into the cache before the drop. Without it the later calls would
    // have no stale entry to stumble on and the test would pass for nothing.
    ASSERT_NE(sa_con_ttypefind(con, "T"), nullptr);
    ASSERT_EQ(sql("DROP TABLE T"), "");
    EXPECT_EQ(sa_cur_create(con, "T"), nullptr);
    // Made again with another shape: the new columns, not the stale ones.
    ASSERT_EQ(sql("CREATE TABLE T (A INTEGER, B VARCHAR(3))"), "");
    rs_ttype_t* tt = sa_con_ttypefind(con, "T");
    ASSERT_NE(tt, nullptr);
    // Column B exists in the second shape of T alone, so a number of 0 or more here means the
    // description was read anew. Binding B through a cursor below checks the same thing on the
    // path a loader takes.
    EXPECT_GE(rs_ttype_sql_anobyname(cd, tt, "B"), 0);
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    char* b = nullptr;
    EXPECT_EQ(sa_cur_colbind_str(cur, "B", &b), SA_RC_SUCC);
    sa_cur_free(cur);
}

TEST_F(sa0sing, isdbfile_knows_the_database_and_its_logs) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    std::ofstream("other.txt") << "x";
    struct file {
        const char* path;
        int want;
    };
    // The answer goes by name and folder. A log has exactly four digits, so t9999.log counts while
    // t12345.log and t000x.log do not. The path ./t.db is the same file as t.db, but a well-formed
    // log name inside sub belongs to another place and is refused.
    const file cases[] = {
        {"t.db", 1},       {"./t.db", 1},         {"t0001.log", 1},   {"t9999.log", 1},
        {"t12345.log", 0}, {"sub/t0001.log", 0},  {"other.txt", 0},   {"t000x.log", 0},
        {"tavro.ini", 0},  {"no_such_file", 0},
    };
    for (const file& f : cases) {
        EXPECT_EQ(sa_con_isdbfile(con, f.path), f.want) << f.path;
    }
}

TEST_F(sa0sing, disconnect_rolls_back_an_open_batch) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    sa_con_t* c2 = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
    ASSERT_NE(c2, nullptr);
    sa_cur_t* cur = sa_cur_create(c2, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    // The cursor was bound and opened while autocommit was still on; turning it off afterwards
    // still puts the inserts that follow into one batch.
    ASSERT_EQ(sa_con_autocommitoff(c2), 0);
    // The loop counter is the bound variable itself, so each insert picks up the next ID without
    // binding again.
    for (id = 1; id <= 3; id++) {
        EXPECT_EQ(sa_cur_insert(cur), 0);
    }
    // The cursor goes before its connection, and the batch is still uncommitted when the
    // connection closes. The fixture's connection then finds the table empty, so neither freeing
    // the cursor nor disconnecting commits.
    sa_cur_free(cur);
    sa_disconnect(c2);
    EXPECT_TRUE(rows("T").empty());
}

// ---- binding --------------------------------------------------------------------------------------

TEST_F(sa0sing, binding_codes) {
    ASSERT_EQ(sql("CREATE TABLE T (A INTEGER, B VARCHAR(3))"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    char* a = nullptr;
    char* b = nullptr;
    int nf = 0;
    // A braced list is evaluated from left to right, so each line depends on those above it. The
    // null indicator and the format are refused until A is bound, A may be bound a second time,
    // and from the open onwards any change to the bindings is refused. Moving the open changes the
    // codes the lines after it must expect.
    std::vector<step> steps = {
        {"unknown column", sa_cur_colbind_str(cur, "NOSUCH", &a), SA_ERR_ILLCOLNAME},
        {"lower-case name", sa_cur_colbind_str(cur, "a", &a), SA_ERR_ILLCOLNAME},
        {"nullflag unbound", sa_cur_colsetnullflag(cur, "A", &nf), SA_ERR_COLNOTBOUND},
        {"format unbound", sa_cur_colsetformat(cur, "A", "X"), SA_ERR_COLNOTBOUND},
        {"nullflag unknown", sa_cur_colsetnullflag(cur, "NOSUCH", &nf), SA_ERR_ILLCOLNAME},
        {"bind A", sa_cur_colbind_str(cur, "A", &a), SA_RC_SUCC},
        {"rebind A", sa_cur_colbind_str(cur, "A", &b), SA_RC_SUCC},
        {"ROWID", sa_cur_colbind_str(cur, "ROWID", &b), SA_RC_SUCC},
        {"nullflag A", sa_cur_colsetnullflag(cur, "A", &nf), SA_RC_SUCC},
        {"format A", sa_cur_colsetformat(cur, "A", nullptr), SA_RC_SUCC},
        {"open", sa_cur_open(cur), SA_RC_SUCC},
        {"bind after open", sa_cur_colbind_str(cur, "B", &b), SA_ERR_CUROPEN},
        {"format after open", sa_cur_colsetformat(cur, "A", "X"), SA_ERR_CUROPEN},
    };
    expect_steps(steps);
    // The last step failed with the same code that is read here, and the call answers 1 because
    // there is an error to report; on a connection without one the matching call answers 0.
    int code = 0;
    const char* text = nullptr;
    EXPECT_EQ(sa_cur_errorinfo(cur, &code, &text), 1);
    EXPECT_EQ(code, SA_ERR_CUROPEN);
    ASSERT_NE(text, nullptr);
    sa_cur_free(cur);
}

// ---- inserts ---------------------------------------------------------------------------------------

TEST_F(sa0sing, insert_converts_checks_and_refuses_whole_rows) {
    ASSERT_EQ(sql(WIDE), "");
    sa_cur_t* cur = sa_cur_create(con, "W");
    ASSERT_NE(cur, nullptr);
    textrow r(cur, {"ID", "N", "NN", "V", "C", "B", "D", "X", "F"});
    // The format has to be set after D is bound and before the open, as both other orders are
    // refused. With it in place 31.12.1997 is bad data although it names a real day.
    ASSERT_EQ(sa_cur_colsetformat(cur, "D", "YYYY-MM-DD"), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    struct insert {
        const char* what;
        std::vector<std::string> v;
        int want;
    };
    // The first case must stay ahead of the duplicate at the end, which collides with its ID 1.
    // Most refused rows carry an ID of their own, so one that slipped in would show up in the
    // final table. Blanks are treated by column type: "abc" with four blanks fits CHAR(3) because
    // trailing blanks are dropped, while "abcd" with two blanks counts as six characters and is
    // too long for VARCHAR(5).
    const std::vector<insert> cases = {
        {"all given", {"1", "10", "11", "abcde", "ab ", "AB", "1997-12-31", "12.5", "0.25"}, SA_RC_SUCC},
        {"NULL where allowed", {"2", "\\N", "0", "\\N", "\\N", "\\N", "\\N", "\\N", "\\N"}, SA_RC_SUCC},
        {"text into INTEGER", {"3", "abc", "0", "a", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"bad date", {"4", "1", "0", "a", "a", "a", "1997-13-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"date not in format", {"5", "1", "0", "a", "a", "a", "31.12.1997", "1", "1"}, SA_ERR_INVALIDDATA},
        {"NULL into NOT NULL", {"6", "1", "\\N", "a", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_NULLNOTALLOWED},
        {"NULL into key", {"\\N", "1", "0", "a", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_NULLNOTALLOWED},
        {"VARCHAR too long", {"7", "1", "0", "abcdef", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"CHAR too long", {"8", "1", "0", "a", "abcd", "a", "1997-01-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"CHAR blanks go", {"9", "1", "0", "a", "abc    ", "a", "1997-01-01", "1", "1"}, SA_RC_SUCC},
        {"VARBINARY too long", {"10", "1", "0", "a", "a", "abc", "1997-01-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"VARCHAR blanks count", {"11", "1", "0", "abcd  ", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_INVALIDDATA},
        {"duplicate key", {"1", "1", "0", "a", "a", "a", "1997-01-01", "1", "1"}, SA_ERR_UNIQUE},
    };
    for (const insert& c : cases) {
        r.set(c.v);
        EXPECT_EQ(sa_cur_insert(cur), c.want) << c.what;
        if (c.want != SA_RC_SUCC) {
            // The cursor's error code repeats the returned code except for a duplicate key, where
            // the call answers SA_ERR_UNIQUE and the cursor keeps the lower level's 10033.
            EXPECT_EQ(curerr(cur), c.want == SA_ERR_UNIQUE ? 10033 : c.want) << c.what;
        }
    }
    sa_cur_free(cur);
    // Three of the thirteen rows remain, with no trace of a partly converted one. The text form
    // differs slightly from the input: the CHAR value "ab " comes back without its blank and the
    // DECIMAL value 1 as "1.".
    EXPECT_EQ(rows("W"), (std::vector<std::string>{"1|10|11|abcde|ab|AB|1997-12-31|12.5|0.25",
                                                   "2|\\N|0|\\N|\\N|\\N|\\N|\\N|\\N",
                                                   "9|1|0|a|abc|a|1997-01-01|1.|1"}));
}

TEST_F(sa0sing, columns_not_bound_are_null_and_pseudo_columns_are_never_written) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL, A VARCHAR(3), M INTEGER NOT NULL)"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 1;
    int m = 7;
    // The cast is needed because the binding takes a pointer to a char pointer. The literal itself
    // must not be written to; the fetch later replaces the pointer instead of filling the text.
    char* rowid = const_cast<char*>("ignored");
    unsigned int rowidlen = 7;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_int(cur, "M", &m), 0);
    ASSERT_EQ(sa_cur_colbind_data(cur, "ROWID", &rowid, &rowidlen), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    EXPECT_EQ(sa_cur_insert(cur), 0);
    // ROWID is fetched as the row's reference.
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    // Pointer and length are cleared so that what is seen after the fetch cannot be left over from
    // the insert.
    rowid = nullptr;
    rowidlen = 0;
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    EXPECT_NE(rowid, nullptr);
    EXPECT_GT(rowidlen, 0u);
    EXPECT_NE(std::string(rowid, rowidlen), "ignored");
    sa_cur_free(cur);
    // A NOT NULL column never bound is a refused row.
    cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    // A required column that was left out is refused in another way than one bound with its null
    // indicator set. The bound NULL answers SA_ERR_NULLNOTALLOWED, while here M is not bound at
    // all and the call answers the general SA_ERR_FAILED, with 13030 as the cursor's code.
    EXPECT_EQ(sa_cur_insert(cur), SA_ERR_FAILED);
    EXPECT_EQ(curerr(cur), 13030);
    sa_cur_free(cur);
    EXPECT_EQ(rows("T"), std::vector<std::string>{"1|\\N|7"});
}

TEST_F(sa0sing, every_bind_type_writes_and_reads_back) {
    ASSERT_EQ(sql("CREATE TABLE T (I INTEGER, L INTEGER, R REAL, F DOUBLE PRECISION, X DECIMAL(10,2), "
                  "S VARCHAR(10), D DATE, B VARBINARY(10), A VARCHAR(10), C CHAR(6), Y VARBINARY(10), "
                  "Z VARCHAR(10))"),
              "");
    // No translation is set, so the character columns of the row hold the same bytes as the
    // variables.
    ASSERT_EQ(sa_con_setcharset(con, SA_CHSET_NOCONVERT), 0);
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int i = 42;
    long l = 70000;
    float r = 1.5f;
    double f = 2.25;
    dt_dfl_t x;
    ASSERT_EQ(sa_dfl_setasciiz(&x, "12.34"), 0);
    char* s = const_cast<char*>("text");
    dt_date_t* d = sa_date_create();
    ASSERT_EQ(sa_date_setasciiz(d, "2001-02-03", nullptr), 0);
    char* b = const_cast<char*>("\x01\x02");
    unsigned int blen = 2;
    // The header byte 4 counts the three letters and the closing zero byte, not the letters alone.
    char va_buf[8] = {4, 'v', 'a', 'l', 0};  // a stored character value: length header, bytes, zero byte
    va_t* a = reinterpret_cast<va_t*>(va_buf);
    char chars[6] = {'f', 'i', 'x', ' ', ' ', ' '};
    sa_dynva_t* y = sa_dynva_new();
    sa_dynva_assign(y, "\x03\x04\x05", 3);
    char* z = sa_dynstr_empty();
    sa_dynstr_assign(&z, "dyn");
    ASSERT_EQ(sa_cur_colbind_int(cur, "I", &i), 0);
    ASSERT_EQ(sa_cur_colbind_long(cur, "L", &l), 0);
    ASSERT_EQ(sa_cur_colbind_float(cur, "R", &r), 0);
    ASSERT_EQ(sa_cur_colbind_double(cur, "F", &f), 0);
    ASSERT_EQ(sa_cur_colbind_dfl(cur, "X", &x), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "S", &s), 0);
    ASSERT_EQ(sa_cur_colbind_date(cur, "D", d), 0);
    ASSERT_EQ(sa_cur_colbind_data(cur, "B", &b, &blen), 0);
    ASSERT_EQ(sa_cur_colbind_aval(cur, "A", &a), 0);
    ASSERT_EQ(sa_cur_colbind_chars(cur, "C", chars, sizeof chars), 0);
    // The growing buffer y is bound by its handle, but the string z below by the address of its
    // pointer, because assigning or freeing a string replaces that pointer. The date d is likewise
    // bound by its handle. The test owns all three and frees them after the cursor.
    ASSERT_EQ(sa_cur_colbind_dyndata(cur, "Y", y), 0);
    ASSERT_EQ(sa_cur_colbind_dynstr(cur, "Z", &z), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_insert(cur), 0);
    EXPECT_EQ(rows("T"), std::vector<std::string>{"42|70000|1.5|2.25|12.34|text|2001-02-03|\x01\x02|val|fix|\x03\x04\x05|dyn"});
    // A long outside the integer range does not convert.
    l = 1L << 40;
    // The value 1L << 40 is 1099511627776, far above the 2147483647 that an INTEGER can hold, so
    // it is refused and not cut down to its low bits. The refused row must leave no trace: the
    // single successful fetch further down is followed by the end.
    EXPECT_EQ(sa_cur_insert(cur), SA_ERR_INVALIDDATA);
    // Read back into cleared variables.
    i = 0;
    l = 0;
    r = 0;
    f = 0;
    ASSERT_EQ(sa_dfl_setasciiz(&x, "0"), 0);
    s = nullptr;
    std::memset(d, 0, sizeof(dt_date_t));
    b = nullptr;
    blen = 0;
    a = nullptr;
    // The array is filled with a letter the row does not contain, so the blanks found after "fix"
    // must have been written by the fetch. A fixed array carries no length, which is why the fetch
    // pads it to its full six bytes.
    std::memset(chars, 'q', sizeof chars);
    // Both targets are emptied but remain bound. The fetch has to fill an empty buffer and a freed
    // string as readily as ones that hold a value.
    sa_dynva_reset(y);
    sa_dynstr_free(&z);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(l, 70000);
    EXPECT_EQ(r, 1.5f);
    EXPECT_EQ(f, 2.25);
    char buf[32];
    ASSERT_EQ(sa_dfl_getasciiz(&x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "12.34");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "text");
    ASSERT_EQ(sa_date_getasciiz(d, nullptr, buf, sizeof buf), 0);
    // Without a format a date variable prints with its time part. A date fetched straight into a
    // string variable has no such part, as the conversion test below shows with "2001-02-03".
    EXPECT_STREQ(buf, "2001-02-03 00:00:00");
    EXPECT_EQ(std::string(b, blen), "\x01\x02");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(chars, sizeof chars), "fix   ");
    EXPECT_EQ(std::string(sa_dynva_data(y), static_cast<std::size_t>(sa_dynva_length(y))), "\x03\x04\x05");
    EXPECT_STREQ(z, "dyn");
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    sa_cur_free(cur);
    sa_dynva_free(y);
    sa_dynstr_free(&z);
    sa_date_free(d);
}

TEST_F(sa0sing, fetched_nulls_by_bind_type) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER, C CHAR(5), Y VARBINARY(5), Z VARCHAR(5), S VARCHAR(5))"), "");
    ASSERT_EQ(sql("INSERT INTO T (ID) VALUES (1)"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    // The targets start with old contents, so a fetch that skipped a NULL column would be noticed.
    // What a NULL looks like depends on the binding: blanks in a fixed array, length 0 in a
    // growing buffer, the shared empty string, and a null pointer. Blanks could just as well be a
    // real value, so a fixed array needs its null indicator to tell the two apart.
    char chars[5] = {'x', 'x', 'x', 'x', 'x'};
    int cnull = 0;
    sa_dynva_t* y = sa_dynva_new();
    sa_dynva_assign(y, "old", 3);
    char* z = sa_dynstr_empty();
    sa_dynstr_assign(&z, "old");
    char* s = const_cast<char*>("old");
    int snull = 0;
    ASSERT_EQ(sa_cur_colbind_chars(cur, "C", chars, sizeof chars), 0);
    ASSERT_EQ(sa_cur_colsetnullflag(cur, "C", &cnull), 0);
    ASSERT_EQ(sa_cur_colbind_dyndata(cur, "Y", y), 0);
    ASSERT_EQ(sa_cur_colbind_dynstr(cur, "Z", &z), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "S", &s), 0);
    ASSERT_EQ(sa_cur_colsetnullflag(cur, "S", &snull), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    EXPECT_EQ(std::string(chars, 5), "     ");
    EXPECT_EQ(cnull, 1);
    EXPECT_EQ(sa_dynva_length(y), 0);
    // This compares pointers, not text: a NULL gives the shared empty string itself and not a
    // fresh copy of it.
    EXPECT_EQ(z, sa_dynstr_empty());
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(snull, 1);
    sa_cur_free(cur);
    // An emptied buffer is freed like any other.
    sa_dynva_free(y);
    sa_dynstr_free(&z);
}

TEST_F(sa0sing, fetches_convert_to_the_bind_type) {
    ASSERT_EQ(sql("CREATE TABLE T (I INTEGER, S VARCHAR(8), D DATE, X DECIMAL(6,2))"), "");
    ASSERT_EQ(sql("INSERT INTO T VALUES (42, '17', '2001-02-03', 1.5)"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    char* itext = nullptr;
    int sint = 0;
    double xdouble = 0;
    char* dtext = nullptr;
    // Each variable is deliberately of another type than its column. The conversion runs both
    // ways, as the INTEGER 42 becomes the text "42" and the text '17' becomes the number 17.
    ASSERT_EQ(sa_cur_colbind_str(cur, "I", &itext), 0);
    ASSERT_EQ(sa_cur_colbind_int(cur, "S", &sint), 0);
    ASSERT_EQ(sa_cur_colbind_double(cur, "X", &xdouble), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "D", &dtext), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    ASSERT_NE(itext, nullptr);
    EXPECT_STREQ(itext, "42");
    EXPECT_EQ(sint, 17);
    EXPECT_EQ(xdouble, 1.5);
    ASSERT_NE(dtext, nullptr);
    EXPECT_STREQ(dtext, "2001-02-03");
    sa_cur_free(cur);
}

// ---- batches, statements and commits ------------------------------------------------------------

// One cursor of the ID column of table T over connection c.
struct idcursor {
    sa_cur_t* cur = nullptr;
    int id = 0;
    // The cursor keeps the address of this object's id, so an idcursor must stay where it was
    // made. Copying one would bind nothing new and would free the same cursor twice. The checks
    // are EXPECT ones because a constructor cannot use the ASSERT macros, which return from the
    // function.
    idcursor(sa_con_t* c, const char* table = "T") {
        cur = sa_cur_create(c, table);
        EXPECT_NE(cur, nullptr);
        if (cur != nullptr) {
            EXPECT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
            EXPECT_EQ(sa_cur_open(cur), 0);
        }
    }
    // Frees the cursor at the end of the enclosing block, so a connection the test closes itself
    // has to be closed after that block.
    ~idcursor() {
        if (cur != nullptr) {
            sa_cur_free(cur);
        }
    }
    int insert(int value) {
        id = value;
        return sa_cur_insert(cur);
    }
};

TEST_F(sa0sing, duplicates_with_autocommit_and_early_validation) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    idcursor c(con);
    EXPECT_EQ(c.insert(1), 0);
    EXPECT_EQ(c.insert(1), SA_ERR_UNIQUE);
    // A batch under early validation: the duplicate is a refused row of its
    // own and the rest of the batch commits.
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    EXPECT_EQ(c.insert(2), 0);
    EXPECT_EQ(c.insert(2), SA_ERR_UNIQUE);
    // Key 2 was written inside this batch and key 1 was committed before it; a duplicate of either
    // is refused at the insert itself. The batch stays usable after both refusals, as the insert
    // of 3 and the commit show.
    EXPECT_EQ(c.insert(1), SA_ERR_UNIQUE);
    EXPECT_EQ(c.insert(3), 0);
    EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1", "2", "3"}));
}

// With early validation off a duplicate passes its insert unnoticed and is found at the commit.
// The price is that one bad row costs the whole batch.
class sa0sing_late : public sa_fx::db {
    std::string extraini() override { return "[General]\nTransactionEarlyValidate = no\n"; }
};

TEST_F(sa0sing_late, duplicates_in_a_batch_fail_its_commit) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    idcursor c(con);
    EXPECT_EQ(c.insert(1), 0);
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    EXPECT_EQ(c.insert(2), 0);
    EXPECT_EQ(c.insert(2), 0);
    // The second insert of 2 answered success, so the commit is the first call that can report it.
    // The error then sits on the connection and not on a cursor, which is why it is read from
    // there.
    EXPECT_EQ(sa_commit(con), SA_ERR_UNIQUE);
    int code = 0;
    EXPECT_EQ(sa_con_errorinfo(con, &code, nullptr), 1);
    EXPECT_EQ(code, 10033);
    // Nothing of the batch stays; the next one starts clean.
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    // The row 1 that was written with autocommit on before the failed batch is not touched by its
    // rollback, so the final table holds 1 and 4.
    EXPECT_EQ(c.insert(4), 0);
    EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1", "4"}));
}

TEST_F(sa0sing, nointegrity_batches_skip_the_unique_checks) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL, V INTEGER)"), "");
    ASSERT_EQ(sql("CREATE UNIQUE INDEX TI ON T (ID)"), "");
    // The setting belongs to the connection and is made before the cursor and the batch exist.
    ASSERT_EQ(sa_con_setnointegrity(con), 0);
    idcursor c(con);
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    EXPECT_EQ(c.insert(1), 0);
    EXPECT_EQ(c.insert(1), 0);
    EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
    // Both rows with ID 1 stay although TI is a unique index. In this mode keeping the keys unique
    // is left to whoever supplies the rows.
    EXPECT_EQ(rows("T").size(), 2u);
}

TEST_F(sa0sing, a_row_a_descending_index_refuses_leaves_no_key_in_the_batch) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(5))"), "");
    ASSERT_EQ(sql("CREATE INDEX TS ON T (S DESC)"), "");
    ASSERT_EQ(sa_con_setcharset(con, SA_CHSET_NOCONVERT), 0);
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    char* s = nullptr;
    unsigned int slen = 0;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    // S is bound with a length and not as a string because one of the values begins with a zero
    // byte, which would end a string at once. Both values are two bytes long, so the length is set
    // once.
    ASSERT_EQ(sa_cur_colbind_data(cur, "S", &s, &slen), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    std::string good = "ab";
    std::string bad("\0a", 2);  // no descending form: its image would sort above NULL's
    id = 1;
    s = good.data();
    slen = 2;
    EXPECT_EQ(sa_cur_insert(cur), 0);
    id = 2;
    s = bad.data();
    // The refusal concerns this row alone: the cursor reports 10038, the next insert works and the
    // commit succeeds. A refused lock, by contrast, fails the whole batch.
    EXPECT_EQ(sa_cur_insert(cur), SA_ERR_FAILED);
    EXPECT_EQ(curerr(cur), 10038);
    id = 3;
    s = good.data();
    EXPECT_EQ(sa_cur_insert(cur), 0);
    EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
    // Row 2's clustering key was written before its index refused it: the
    // statement took it back, so neither key of row 2 is there.
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1|ab", "3|ab"}));
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_constr_ge(cur, "ID"), 0);
    id = 2;
    ASSERT_EQ(sa_cur_search(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    sa_cur_free(cur);
    // The index holds two keys: a unique index on S made now sees both.
    EXPECT_NE(sql("CREATE UNIQUE INDEX TU ON T (S)"), "");
}

// With this setting an insert takes a lock on its row, so a clash between two open batches shows
// up at the insert and not at a commit.
class sa0sing_pessimistic : public sa_fx::db {
    std::string extraini() override { return "[General]\nPessimistic = yes\n"; }
};

TEST_F(sa0sing_pessimistic, a_refused_lock_fails_the_batch_and_nothing_of_it_stays) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    sa_con_t* other = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
    ASSERT_NE(other, nullptr);
    {
        // The inner block ends the life of both cursors before the second connection is closed
        // below.
        idcursor a(con);
        idcursor b(other);
        ASSERT_EQ(sa_con_autocommitoff(con), 0);
        ASSERT_EQ(sa_con_autocommitoff(other), 0);
        EXPECT_EQ(a.insert(1), 0);
        EXPECT_EQ(b.insert(5), 0);
        // The row lock a holds is refused at once: nothing waits.
        EXPECT_EQ(b.insert(1), SA_ERR_FAILED);
        EXPECT_EQ(curerr(b.cur), 10031);
        // Row 6 clashes with nothing. It is refused because the lock refusal before it has already
        // failed the batch, and the commit then fails too and takes row 5 with it. The caller has
        // to start a new batch and write its rows again.
        EXPECT_EQ(b.insert(6), SA_ERR_FAILED);
        EXPECT_EQ(sa_commit(other), SA_ERR_FAILED);
        // The batch that held the lock is not harmed by the other one's failure.
        EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
        // The connection goes on with a new batch.
        ASSERT_EQ(sa_con_autocommitoff(other), 0);
        EXPECT_EQ(b.insert(7), 0);
        EXPECT_EQ(sa_commit(other), SA_RC_SUCC);
    }
    sa_disconnect(other);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1", "7"}));
}

TEST_F(sa0sing, an_insert_told_to_wait_fails_and_the_next_writes_its_own_row) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    idcursor c(con);
    // The first pass runs with autocommit on and the second inside a batch. In the first pass 11
    // is refused and 21 written, in the second 10 is refused and 20 written. The table must then
    // hold 20 and 21, and a 10 or 11 in it would mean that a waiting row was written after all.
    for (int autocommit = 1; autocommit >= 0; autocommit--) {
        if (!autocommit) {
            ASSERT_EQ(sa_con_autocommitoff(con), 0);
        }
        // The hook is set anew in each pass because one insert uses it up: the insert right after
        // the refused one goes through without a reset.
        tb_db_current()->tdb_hooks.h_insertwaits = 1;
        EXPECT_EQ(c.insert(10 + autocommit), SA_ERR_FAILED);
        EXPECT_EQ(c.insert(20 + autocommit), 0);
    }
    EXPECT_EQ(sa_commit(con), SA_RC_SUCC);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"20", "21"}));
}

// ---- update and delete ----------------------------------------------------------------------------

TEST_F(sa0sing, update_and_delete_need_a_current_row) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(3))"), "");
    ASSERT_EQ(sql("INSERT INTO T VALUES (1, 'a')"), "");
    ASSERT_EQ(sql("INSERT INTO T VALUES (2, 'b')"), "");
    ASSERT_EQ(sql("INSERT INTO T VALUES (3, 'c')"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    char* v = nullptr;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
    // The three refusals follow the cursor's states: before the open it is not open, after the
    // open there is no search, and after the search there is still no current row until the first
    // fetch.
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_CURNOTOPEN);
    EXPECT_EQ(sa_cur_delete(cur), SA_ERR_CURNOTOPEN);
    EXPECT_EQ(sa_cur_insert(cur), SA_ERR_CURNOTOPEN);
    ASSERT_EQ(sa_cur_open(cur), 0);
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_NOSEARCH);
    EXPECT_EQ(sa_cur_delete(cur), SA_ERR_NOSEARCH);
    ASSERT_EQ(sa_cur_search(cur), 0);
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_NOCURROW);
    EXPECT_EQ(sa_cur_delete(cur), SA_ERR_NOCURROW);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    ASSERT_EQ(id, 1);
    // An update writes the bound variables, whatever they hold at that moment. Here id still has
    // the fetched 1 and v is pointed at the new text, whose buffer must outlive the call.
    std::string nv = "new";
    v = nv.data();
    EXPECT_EQ(sa_cur_update(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    ASSERT_EQ(id, 2);
    // Deleting the current row does not lose the place in the set: the next fetch goes on to row
    // 3.
    EXPECT_EQ(sa_cur_delete(cur), 0);
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    ASSERT_EQ(id, 3);
    std::string toolong = "four";
    v = toolong.data();
    // The four letters do not fit VARCHAR(3). The refused update changes nothing in the row, which
    // still reads "3|c", and the search goes on to its normal end.
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_INVALIDDATA);
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_NOCURROW);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1|new", "3|c"}));
    // A new search sees the writes.
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    std::string seen;
    while (sa_cur_fetchnext(cur) == SA_RC_SUCC) {
        seen += std::to_string(id) + v + " ";
    }
    EXPECT_EQ(seen, "1new 3c ");
    sa_cur_free(cur);
}

// ---- searches ----------------------------------------------------------------------------------------

TEST_F(sa0sing, search_state_codes) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(3))"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    // V is left unbound on purpose. A constraint takes its value from the bound variable, so a
    // column that exists but has no binding is refused with the same code as one that does not
    // exist.
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    std::vector<step> steps;
    steps.push_back({"orderby not open", sa_cur_orderby_asc(cur, "ID"), SA_ERR_CURNOTOPEN});
    steps.push_back({"constr not open", sa_cur_constr_equal(cur, "ID"), SA_ERR_CURNOTOPEN});
    steps.push_back({"search not open", sa_cur_search(cur), SA_ERR_CURNOTOPEN});
    steps.push_back({"fetch not open", sa_cur_fetchnext(cur), SA_ERR_CURNOTOPEN});
    steps.push_back({"open", sa_cur_open(cur), SA_RC_SUCC});
    steps.push_back({"fetch before search", sa_cur_fetchnext(cur), SA_ERR_NOSEARCH});
    steps.push_back({"fetchprev before search", sa_cur_fetchprev(cur), SA_ERR_NOSEARCH});
    steps.push_back({"orderby unknown", sa_cur_orderby_desc(cur, "NOSUCH"), SA_ERR_ILLCOLNAME});
    steps.push_back({"constr unbound", sa_cur_constr_le(cur, "V"), SA_ERR_ILLCOLNAME});
    steps.push_back({"constr unknown", sa_cur_constr_ge(cur, "NOSUCH"), SA_ERR_ILLCOLNAME});
    steps.push_back({"orderby", sa_cur_orderby_asc(cur, "ID"), SA_RC_SUCC});
    steps.push_back({"search empty", sa_cur_search(cur), SA_RC_SUCC});
    steps.push_back({"search again", sa_cur_search(cur), SA_ERR_SEARCHACTIVE});
    steps.push_back({"orderby searching", sa_cur_orderby_asc(cur, "ID"), SA_ERR_SEARCHACTIVE});
    steps.push_back({"constr searching", sa_cur_constr_equal(cur, "ID"), SA_ERR_SEARCHACTIVE});
    // A search over an empty table succeeds and the end comes with the first fetch. This differs
    // from a search that sorts locally, where the search itself already answers SA_RC_END when no
    // row is found.
    steps.push_back({"fetch empty", sa_cur_fetchnext(cur), SA_RC_END});
    // Opening an open cursor is allowed and ends the running search. That is the way to search
    // again without making and binding a new cursor.
    steps.push_back({"reopen", sa_cur_open(cur), SA_RC_SUCC});
    steps.push_back({"search again after open", sa_cur_search(cur), SA_RC_SUCC});
    expect_steps(steps);
    sa_cur_free(cur);
}

TEST_F(sa0sing, data_constraints_join_a_running_search_for_the_next_one) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(5), W VARCHAR(5))"), "");
    // The IDs follow the positions, so "abc" is in rows 1 and 4, "abd" in row 2 and "b" in row 3.
    const char* vals[] = {"abc", "abd", "b", "abc"};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(sql("INSERT INTO T VALUES (" + std::to_string(i + 1) + ", '" + vals[i] + "', 'x')"), "");
    }
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    char* v = nullptr;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
    std::vector<step> steps;
    // This kind of constraint has the opposite rule to the others: it needs a running search,
    // whereas those that take their value from a bound variable are refused while one is running.
    steps.push_back({"not open", sa_cur_constr_data(cur, "V", 0, "abc", 3), SA_ERR_CURNOTOPEN});
    steps.push_back({"open", sa_cur_open(cur), SA_RC_SUCC});
    steps.push_back({"not searching", sa_cur_constr_data(cur, "V", 0, "abc", 3), SA_ERR_NOSEARCH});
    steps.push_back({"orderby", sa_cur_orderby_asc(cur, "ID"), SA_RC_SUCC});
    steps.push_back({"search", sa_cur_search(cur), SA_RC_SUCC});
    steps.push_back({"unknown column", sa_cur_constr_data(cur, "NOSUCH", 0, "abc", 3), SA_ERR_ILLCOLNAME});
    steps.push_back({"unbound column", sa_cur_constr_data(cur, "W", 0, "x", 1), SA_ERR_ILLCOLNAME});
    steps.push_back({"equal while searching", sa_cur_constr_data(cur, "V", 0, "abc", 3), SA_RC_SUCC});
    expect_steps(steps);
    auto ids = [&] { return fetchids(cur, id, true); };
    // The running search is not narrowed; the next one is.
    EXPECT_EQ(ids(), "1234");
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    EXPECT_EQ(ids(), "14");
    // The bytes are taken as they are: a LIKE prefix, and a NULL that
    // matches nothing.
    ASSERT_EQ(sa_cur_constr_data(cur, "V", 6, "ab%", 3), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    // The prefix alone would find rows 1, 2 and 4. Row 2 is missing because the equality with
    // "abc" added earlier still holds: constraints survive a new open and pile up on the cursor.
    EXPECT_EQ(ids(), "14");
    ASSERT_EQ(sa_cur_constr_data(cur, "V", 0, nullptr, 0), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    EXPECT_EQ(ids(), "");
    sa_cur_free(cur);
}

TEST_F(sa0sing, searches_for_update_and_by_rowid_are_internal_errors) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), "");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    ASSERT_EQ(sa_cur_open(cur), 0);
    // The report goes to the console: the child sends it to stderr.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            (void)sa_cur_searchforupdate(cur);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file sa0sing\\.cpp");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            (void)sa_cur_searchbyrowid(cur, "\x01", 1);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file sa0sing\\.cpp");
    // Each of the two calls ended a child process and not this one, so the cursor here is still
    // open and has to be freed as usual.
    sa_cur_free(cur);
}

TEST_F(sa0sing, ordered_searches_forward_backward_and_constrained) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(5))"), "");
    const char* names[] = {"ab%x", "abc", "ab%", "b_", "a#"};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(sql("INSERT INTO T VALUES (" + std::to_string(i + 1) + ", '" + names[i] + "')"), "");
    }
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    char* v = nullptr;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
    auto ids = [&](bool forward) { return fetchids(cur, id, forward); };
    // A new cursor for each constrained search, opened with ID (and, for
    // prefixes, V) bound.
    auto fresh = [&](bool withv) {
        // The old cursor is freed and replaced, so no constraint of the case before carries over.
        // A failed ASSERT in here leaves just this lambda, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        sa_cur_free(cur);
        cur = sa_cur_create(con, "T");
        ASSERT_NE(cur, nullptr);
        ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
        if (withv) {
            ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
        }
        ASSERT_EQ(sa_cur_open(cur), 0);
    };
    // The primary key delivers the order: no local sort.
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_orderby_asc(cur, "ID"), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    EXPECT_EQ(ids(true), "12345");
    // Backwards from the end: the last row first.
    EXPECT_EQ(ids(false), "54321");
    // Constraints take the bound variables' values when they are added.
    struct constrained {
        const char* what;
        int (*add)(sa_cur_t*, const char*);
        int value;
        const char* want;
    };
    const constrained cases[] = {
        {"=", sa_cur_constr_equal, 3, "3"},
        {">=", sa_cur_constr_ge, 4, "45"},
        {"<=", sa_cur_constr_le, 2, "12"},
    };
    for (const constrained& c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh(false)) << c.what;
        id = c.value;
        ASSERT_EQ(c.add(cur, "ID"), 0) << c.what;
        // Zeroing the variable between the constraint and the search shows that the value was
        // taken when the constraint was added. Read at the search, ">= 4" would have become ">= 0"
        // and given 12345 instead of 45.
        id = 0;
        ASSERT_EQ(sa_cur_search(cur), 0) << c.what;
        EXPECT_EQ(ids(true), c.want) << c.what;
    }
    // A prefix: '%', '_' and '#' of the value are literal, so ab% with
    // length 3 finds ab%x and ab% but not abc.
    struct prefix {
        const char* value;
        int len;
        const char* want;
    };
    const prefix prefixes[] = {{"ab%", 3, "13"}, {"ab", 2, "123"}, {"a#", 2, "5"}, {"b_", 2, "4"}, {"zz", 2, ""}};
    for (const prefix& p : prefixes) {
        ASSERT_NO_FATAL_FAILURE(fresh(true)) << p.value;
        v = const_cast<char*>(p.value);
        // The length says how much of the value is the prefix, and the value is again the one v
        // points at when the constraint is added.
        ASSERT_EQ(sa_cur_constr_prefix(cur, "V", p.len), 0) << p.value;
        ASSERT_EQ(sa_cur_orderby_asc(cur, "ID"), 0);
        ASSERT_EQ(sa_cur_search(cur), 0) << p.value;
        EXPECT_EQ(ids(true), p.want) << p.value;
    }
    sa_cur_free(cur);
}

// The local sort's temporary files go to a folder of the test's own.
class sa0sing_lsort : public sa_fx::db {
protected:
    void SetUp() override {
        // The base set-up goes first because the folder and the table made below need its working
        // folder and its connection.
        sa_fx::db::SetUp();
        ASSERT_EQ(mkdir("tmp", 0700), 0);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        tmpdir_ = std::string(here) + "/tmp";
        const char* old = std::getenv("TMPDIR");
        hadtmp_ = old != nullptr;
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv. A separate flag remembers whether the variable was set at all, since
        // an unset variable and an empty one are restored differently.
        oldtmp_ = old != nullptr ? old : "";
        setenv("TMPDIR", tmpdir_.c_str(), 1);
        ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), L LONG VARCHAR)"), "");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the old state is put back for the tests
        // that run later.
        if (hadtmp_) {
            setenv("TMPDIR", oldtmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        sa_fx::db::TearDown();
    }
    // Files left in the temporary folder.
    int tmpfiles() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmpdir_)) {
            (void)e;
            n++;
        }
        return n;
    }
    void insert(int id, const std::string& v) {
        // The value goes into the statement text as it is and so must not contain a quote. L is
        // not named and stays NULL, which keeps these rows small.
        ASSERT_EQ(sql("INSERT INTO T (ID, V) VALUES (" + std::to_string(id) + ", '" + v + "')"), "");
    }
    static std::string ids(sa_cur_t* cur, const int& id, bool forward) { return fetchids(cur, id, forward, " "); }
    std::string tmpdir_;
    std::string oldtmp_;
    bool hadtmp_ = false;
};

TEST_F(sa0sing_lsort, an_order_no_index_delivers_is_sorted_locally_both_ways) {
    insert(1, "b");
    insert(2, "c");
    insert(3, "a");
    insert(4, "b");
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    int id = 0;
    char* v = nullptr;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_orderby_desc(cur, "V"), 0);
    ASSERT_EQ(sa_cur_orderby_asc(cur, "ID"), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    // Descending V, ties by ascending ID; backwards the last row comes again.
    EXPECT_EQ(ids(cur, id, true), "2 1 4 3 ");
    EXPECT_EQ(ids(cur, id, false), "3 4 1 2 ");
    // Even four rows leave one file in the folder while the sorted set is open, and freeing the
    // cursor removes it.
    EXPECT_EQ(tmpfiles(), 1);
    // Updates need the table-level cursor's current row.
    ASSERT_EQ(sa_cur_fetchnext(cur), 0);
    EXPECT_EQ(sa_cur_update(cur), SA_ERR_NOCURROW);
    sa_cur_free(cur);
    EXPECT_EQ(tmpfiles(), 0);
}

TEST_F(sa0sing_lsort, range_starts_and_empty_sorts) {
    insert(1, "b");
    insert(2, "d");
    insert(3, "a");
    insert(4, "c");
    struct search {
        const char* start;   // nullptr: no range start
        bool nosuchrows;     // a search without rows at all
        int want;
        const char* ids;
    };
    // The start value is included and need not exist. The rows in order of V are 3, 1, 4, 2: "b"
    // starts at row 1, "bb" falls between b and c and starts at row 4, and "e" lies behind the
    // last row, so the search itself answers the end.
    const search cases[] = {
        {"b", false, SA_RC_SUCC, "1 4 2 "},
        {"bb", false, SA_RC_SUCC, "4 2 "},
        {"a", false, SA_RC_SUCC, "3 1 4 2 "},
        {"e", false, SA_RC_END, ""},
        {nullptr, true, SA_RC_END, ""},
    };
    for (const search& c : cases) {
        sa_cur_t* cur = sa_cur_create(con, "T");
        ASSERT_NE(cur, nullptr);
        int id = 0;
        char* v = nullptr;
        ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
        ASSERT_EQ(sa_cur_colbind_str(cur, "V", &v), 0);
        ASSERT_EQ(sa_cur_open(cur), 0);
        if (c.start != nullptr) {
            v = const_cast<char*>(c.start);
            // The position is taken from the bound variable and brings its own order: no orderby
            // call is made here, yet the rows come sorted by V.
            ASSERT_EQ(sa_cur_setposition(cur, "V"), 0);
        } else {
            // No ID reaches 100, so the sort below gets no rows at all and is not merely
            // positioned behind them.
            id = 100;
            ASSERT_EQ(sa_cur_constr_ge(cur, "ID"), 0);
            ASSERT_EQ(sa_cur_orderby(cur, "V"), 0);
        }
        EXPECT_EQ(sa_cur_search(cur), c.want) << (c.start ? c.start : "none");
        if (c.want == SA_RC_SUCC) {
            EXPECT_EQ(ids(cur, id, true), c.ids) << c.start;
        } else {
            // The cursor still counts as searched, so a fetch answers the end again and not
            // SA_ERR_NOSEARCH.
            EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
        }
        sa_cur_free(cur);
        EXPECT_EQ(tmpfiles(), 0);
    }
}

TEST_F(sa0sing_lsort, a_sort_over_many_runs_and_its_failure) {
    // Both sort settings are at the lowest values the connection accepts. The V texts alone come
    // to 3000 times 20, or 60000 bytes, so the rows cannot fit into the buffer at once.
    ASSERT_EQ(sa_con_setsortbufsize(con, 10240), 0);
    ASSERT_EQ(sa_con_setsortmaxfiles(con, 3), 0);
    sa_cur_t* w = sa_cur_create(con, "T");
    ASSERT_NE(w, nullptr);
    int id = 0;
    // The array has one byte more than is bound: snprintf writes its closing zero there, and the
    // column gets the 20 digits alone.
    char v[21];
    ASSERT_EQ(sa_cur_colbind_int(w, "ID", &id), 0);
    ASSERT_EQ(sa_cur_colbind_chars(w, "V", v, 20), 0);
    ASSERT_EQ(sa_cur_open(w), 0);
    ASSERT_EQ(sa_con_autocommitoff(con), 0);
    const int n = 3000;
    for (id = 1; id <= n; id++) {
        // The factor 7919 shares no divisor with 3000, so the values 0 to 2999 come once each in a
        // scattered order; ID 1, for instance, gives 1919. Padding with zeros makes the text order
        // agree with the number order, and the largest product, 23757000, still fits an int.
        std::snprintf(v, sizeof v, "%020d", (id * 7919) % n);
        ASSERT_EQ(sa_cur_insert(w), 0);
    }
    ASSERT_EQ(sa_commit(con), 0);
    sa_cur_free(w);
    sa_cur_t* cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    char* got = nullptr;
    ASSERT_EQ(sa_cur_colbind_str(cur, "V", &got), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_orderby_desc(cur, "V"), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    // The tilde sorts behind the digits, so the first row passes the comparison.
    std::string prev = "~";
    int count = 0;
    while (sa_cur_fetchnext(cur) == SA_RC_SUCC) {
        ASSERT_NE(got, nullptr);
        EXPECT_LE(std::string(got), prev);
        // The text is copied because the next fetch gives the bound pointer a new value.
        prev = got;
        count++;
    }
    EXPECT_EQ(count, n);
    // The same search again, its result file then cut under it: the rows
    // before the cut come, then the fetch fails instead of ending the set.
    ASSERT_EQ(sa_cur_open(cur), 0);
    ASSERT_EQ(sa_cur_search(cur), 0);
    std::string result;
    std::uintmax_t size = 0;
    // More than one file may be present, so the largest is taken as the one that holds the sorted
    // rows.
    for (const auto& e : std::filesystem::directory_iterator(tmpdir_)) {
        if (e.file_size() > size) {
            size = e.file_size();
            result = e.path().string();
        }
    }
    ASSERT_FALSE(result.empty());
    // The file is cut by its path while the cursor is still using it. About half of it remains, so
    // some rows can still be read before the damage is met.
    ASSERT_EQ(truncate(result.c_str(), static_cast<off_t>(size / 2 + 3)), 0);
    count = 0;
    int rc;
    while ((rc = sa_cur_fetchnext(cur)) == SA_RC_SUCC) {
        count++;
    }
    // The code must differ from SA_RC_END, or a caller would take the shortened set for the
    // complete one. The failure also sticks: the fetch in the other direction answers the same.
    EXPECT_EQ(rc, SA_ERR_SORTFAILED);
    EXPECT_LT(count, n);
    EXPECT_EQ(sa_cur_fetchprev(cur), SA_ERR_SORTFAILED);
    sa_cur_free(cur);
    EXPECT_EQ(tmpfiles(), 0);
    // A row larger than the whole buffer cannot be sorted: 111.
    std::string big(12000, 'x');
    ASSERT_EQ(sql("INSERT INTO T (ID, V, L) VALUES (0, 'z', '" + big + "')"), "");
    cur = sa_cur_create(con, "T");
    ASSERT_NE(cur, nullptr);
    ASSERT_EQ(sa_cur_colbind_str(cur, "L", &got), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    // V has no binding on this cursor. A column can be ordered by without being bound, unlike a
    // column in a constraint.
    ASSERT_EQ(sa_cur_orderby_desc(cur, "V"), 0);
    EXPECT_EQ(sa_cur_search(cur), SA_ERR_SORTFAILED);
    EXPECT_EQ(curerr(cur), SA_ERR_SORTFAILED);
    // After the failed sort a fetch just answers the end, so a caller that ignores the search's
    // own code would see an empty table.
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    sa_cur_free(cur);
    EXPECT_EQ(tmpfiles(), 0);
}

TEST_F(sa0sing, a_search_without_select_privilege_is_refused) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER)"), "");
    ASSERT_EQ(sql("INSERT INTO T VALUES (1)"), "");
    ASSERT_EQ(sql("CREATE USER LOADER IDENTIFIED BY LOADPW1"), "");
    {
        // The table level's own GRANT: INSERT alone.
        rs_sysi_t* cd = cdof(con);
        tb_trans_t* trans = tb_trans_create(cd);
        char loadername[] = "LOADER";
        // The list of names ends with a null pointer, and the name is held in an array because the
        // list takes pointers to writable characters.
        char* grantees[] = {loadername, nullptr};
        su_err_t* err = nullptr;
        ASSERT_EQ(tb_admi_grant(cd, trans, "T", nullptr, grantees, TB_ADMI_PRIV_INSERT, 0, nullptr, 0, nullptr, 0, 0,
                                &err),
                  1);
        // The grant has to be committed before the new user connects and writes; the transaction
        // object is freed once that has succeeded.
        ASSERT_EQ(sa_trans_endloop(cd, trans, 1, nullptr), SA_RC_SUCC);
        tb_trans_free(cd, trans);
    }
    sa_con_t* loader = sa_connect("", "LOADER", "LOADPW1");
    ASSERT_NE(loader, nullptr);
    sa_cur_t* cur = sa_cur_create(loader, "T");
    ASSERT_NE(cur, nullptr);
    int id = 2;
    ASSERT_EQ(sa_cur_colbind_int(cur, "ID", &id), 0);
    ASSERT_EQ(sa_cur_open(cur), 0);
    EXPECT_EQ(sa_cur_insert(cur), 0) << curerr(cur);
    // The same cursor could insert a row just before, so the refusal comes from the missing
    // privilege to read and not from the cursor's state. The cause, 13047, is kept on the cursor.
    EXPECT_EQ(sa_cur_search(cur), SA_ERR_OPENREFUSED);
    EXPECT_EQ(curerr(cur), 13047);
    // The refused search counts as searching.
    EXPECT_EQ(sa_cur_search(cur), SA_ERR_SEARCHACTIVE);
    EXPECT_EQ(sa_cur_fetchnext(cur), SA_RC_END);
    sa_cur_free(cur);
    sa_disconnect(loader);
    EXPECT_EQ(rows("T"), (std::vector<std::string>{"1", "2"}));
}

// ---- column iterator ----------------------------------------------------------------------------

TEST_F(sa0sing, column_iterator_gives_names_and_type_classes) {
    // The table has one column for each type class the test expects, in the order of the class
    // numbers, so the result also shows that the columns come in table order.
    ASSERT_EQ(sql("CREATE TABLE T (A VARCHAR(3), B INTEGER, C REAL, D DOUBLE PRECISION, E DATE, F DECIMAL(5,1))"),
              "");
    EXPECT_EQ(sa_tupleiter_create(con, "NOSUCH"), nullptr);
    sa_tupleiter_t* it = sa_tupleiter_create(con, "T");
    ASSERT_NE(it, nullptr);
    std::string got;
    const char* name = nullptr;
    int cls = -1;
    while (sa_tupleiter_next(it, &name, &cls)) {
        got += std::string(name) + std::to_string(cls) + " ";
    }
    EXPECT_EQ(got, "A0 B1 C2 D3 E4 F5 ");
    // Asking again behind the last column still answers 0: the iterator stays at its end and does
    // not start over.
    EXPECT_EQ(sa_tupleiter_next(it, &name, &cls), 0);
    sa_tupleiter_free(it);
}

}  // namespace

}  // namespace sa0sing_test
