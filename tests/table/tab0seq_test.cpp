// tab0seq tests on the table-level fixture, with the system tables of
// events, procedures and sequences built in code: the stored rows and the
// finds, the refusals of create, drop and find as a table of cases, the
// find in any schema, the sequence names and values (a dense sequence's
// call-again), and a create whose row insert fails: it reports the
// failure at once, and the name is free again.
#include "table/tab0seq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "tab0db_fixture.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"

namespace tab0seq_test {

namespace {

using tab0db_fx::column;
using tab0db_fx::userconn;

// Drives the creation, lookup, dropping and numbering of events, procedures and sequences against
// a real database from the shared fixture. A test that needs tables first calls systables, which
// builds the system tables from these column lists and opens the two connections; the objects are
// then created in a connection's transaction and looked up. Each call reports through its return
// value and an error pointer, which codeof turns into a number and clears for the next call.
// Refusals and failed creates run as tables of cases, with a rollback after each case so that it
// cannot affect the next.
const std::vector<column> eventcols = {
    {"ID", "INTEGER", nullptr, false},
    {"EVENT_NAME", "VARCHAR", nullptr, false},
    {"EVENT_PARAMCOUNT", "INTEGER", nullptr, false},
    {"EVENT_PARAMTYPES", "LONG VARBINARY", nullptr, true},
    {"EVENT_TEXT", "VARCHAR", nullptr, true},
    {"EVENT_SCHEMA", "VARCHAR", nullptr, false},
    {"CREATIME", "TIMESTAMP", nullptr, true},
    {"TYPE", "INTEGER", nullptr, true},
};
const std::vector<column> proccols = {
    {"ID", "INTEGER", nullptr, false},
    {"PROCEDURE_NAME", "VARCHAR", nullptr, false},
    {"PROCEDURE_TEXT", "LONG VARCHAR", nullptr, false},
    {"PROCEDURE_BIN", "LONG VARBINARY", nullptr, true},
    {"PROCEDURE_SCHEMA", "VARCHAR", nullptr, false},
    {"CREATIME", "TIMESTAMP", nullptr, true},
    {"TYPE", "INTEGER", nullptr, true},
};
// The fixture's clustering key is on the first column: ID first here.
const std::vector<column> seqcols = {
    {"ID", "INTEGER", nullptr, false},
    {"SEQUENCE_NAME", "VARCHAR", nullptr, false},
    {"DENSE", "CHAR", "3", false},
    {"SEQUENCE_SCHEMA", "VARCHAR", nullptr, false},
    {"CREATIME", "TIMESTAMP", nullptr, true},
};

// The code of an error out, 0 for none; frees it.
int codeof(su_err_t*& err) {
    // The code is read before su_err_done releases the error. Clearing the caller's pointer lets
    // the same variable be handed to the next call without carrying a released error.
    int code = err != nullptr ? err->code : 0;
    su_err_done(err);
    err = nullptr;
    return code;
}

// user_ and admin_ stay null until systables has run, so a test calls it before cd() or trans().
class tab0seq : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
    }
    // The three system tables; with broken each has an extra NOT NULL
    // column that no create writes.
    void systables(bool broken = false) {
        // The list is taken by value: the extra column goes into a copy, and the shared constant
        // lists stay as they are for the tests that run with broken false.
        auto cols = [&](std::vector<column> c) {
            if (broken) {
                c.push_back({"EXTRA", "INTEGER", nullptr, false});
            }
            return c;
        };
        addrel("_SYSTEM", "SYS_EVENTS", 23000, cols(eventcols));
        addrel("_SYSTEM", "SYS_PROCEDURES", 23010, cols(proccols));
        addrel("_SYSTEM", "SYS_SEQUENCES", 23020, cols(seqcols));
        // U is an ordinary user and ADM an administrator, as the third argument says. The numbers
        // 1 and 2 are taken here, so a further connection needs another one, like V with 3 in
        // sequence_values.
        user_ = connect("U", 1, false);
        admin_ = connect("ADM", 2, true);
    }
    rs_sysi_t* cd() { return user_->cd(); }
    tb_trans_t* trans() { return user_->trans(); }

    // The stored EVENT_PARAMCOUNT and EVENT_PARAMTYPES of the event,
    // read on a connection of the system cd.
    void storedevent(const char* name, ss_int4_t* p_count, std::string* p_types) {
        // The row is read with a plain cursor and not with tb_event_find, so the stored form is
        // checked apart from the code that unpacks it.
        tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
        tb_tlicur_t* cur = tb_tlicur_create(con, "_SYSTEM", "SYS_EVENTS");
        // A failed ASSERT returns from this helper, not from the test. The caller then goes on
        // with its own starting values, a count of 0 and an empty string, and fails on its
        // comparisons.
        ASSERT_NE(cur, nullptr);
        char* data = nullptr;
        ss_int4_t len = 0;
        EXPECT_EQ(tb_tlicur_bindint(cur, "EVENT_PARAMCOUNT", p_count), 0);
        // The bytes are copied with their length because packed types contain zero bytes: 4 and 12
        // are stored as 04 00 0c 00, which would end after one byte if read as a C string. The
        // copy is made before the cursor is freed.
        EXPECT_EQ(tb_tlicur_binddata(cur, "EVENT_PARAMTYPES", &data, &len), 0);
        EXPECT_EQ(tb_tlicur_constrstr(cur, "EVENT_NAME", RS_RELOP_EQUAL, name), 0);
        EXPECT_EQ(tb_tlicur_open(cur), 0);
        EXPECT_EQ(tb_tlicur_next(cur), 0);
        *p_types = data != nullptr ? std::string(data, static_cast<std::size_t>(len)) : std::string();
        tb_tlicur_free(cur);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
    }

    userconn* user_ = nullptr;
    userconn* admin_ = nullptr;
};

TEST(tab0seq_pack, parameter_types) {
    // Each type takes two bytes, the low one first, and the closing -1 is not packed. So 4 and 12
    // give four bytes, a list of -1 alone gives none, and 0x12345 gives 45 23, its top part being
    // lost.
    struct {
        std::vector<int> types;  // ended by -1
        std::string bytes;
    } cases[] = {
        {{4, 12, -1}, std::string("\x04\x00\x0c\x00", 4)},
        {{-1}, ""},
        {{0x12345, -1}, std::string("\x45\x23", 2)},
    };
    for (const auto& c : cases) {
        // Starting from -1, which no case expects, shows that the length 0 of the empty list was
        // really written by the call.
        ss_int4_t len = -1;
        ss_byte_t* b = tb_event_packtypes(c.types.data(), &len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), static_cast<std::size_t>(len)), c.bytes);
        int* back = nullptr;
        int n = tb_event_unpacktypes(b, len, &back);
        // The vector's size counts the terminator, which unpacking does not return: {4, 12, -1}
        // has three entries and gives back two.
        ASSERT_EQ(n, static_cast<int>(c.types.size()) - 1);
        for (int i = 0; i < n; i++) {
            // The original is cut to sixteen bits before comparing, since no more than that
            // survives the round trip: 0x12345 comes back as 0x2345, while 4 and 12 are unchanged.
            EXPECT_EQ(back[i], c.types[i] & 0xffff);
        }
        SsMemFree(back);
        SsMemFree(b);
    }
    // A non-null start value proves that unpacking an empty input writes null to the output and
    // does not just leave it alone.
    int* none = reinterpret_cast<int*>(1);
    EXPECT_EQ(tb_event_unpacktypes(nullptr, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(tab0seq, event_row_and_find) {
    systables();
    su_err_t* err = nullptr;
    const int types[] = {4, 12, -1};
    // The empty schema stands for the user's own; the find below reports it as U. The text after
    // << is evaluated only when the assertion fails, so err may be null on success.
    ASSERT_EQ(tb_event_create(cd(), trans(), "E", "", "EVENT E(A INTEGER, B VARCHAR)", types, &err), 1)
        << err->text;
    EXPECT_EQ(commit(cd(), trans()), 1);
    ss_int4_t count = 0;
    std::string stored;
    storedevent("E", &count, &stored);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stored, std::string("\x04\x00\x0c\x00", 4));

    char* schema = nullptr;
    long id = 0;
    int n = 0;
    int* back = nullptr;
    // The schema name and the type array are handed over to the caller, who frees both with
    // SsMemFree. The array has no terminator to rely on here; n gives its length.
    ASSERT_EQ(tb_event_find(cd(), trans(), "E", "", &schema, &id, &n, &back, &err), 1) << err->text;
    EXPECT_STREQ(schema, "U");
    EXPECT_GT(id, 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(back[0], 4);
    EXPECT_EQ(back[1], 12);
    SsMemFree(schema);
    SsMemFree(back);
    EXPECT_EQ(commit(cd(), trans()), 1);
}

TEST_F(tab0seq, procedure_and_sequence_finds) {
    systables();
    su_err_t* err = nullptr;
    // Both objects are made in one transaction and committed together. The procedure names its
    // schema, the sequence leaves it empty, and both end up in U.
    ASSERT_EQ(tb_proc_create(cd(), trans(), "P", "U", "BEGIN END", &err), 1) << err->text;
    ASSERT_EQ(tb_seq_create(cd(), trans(), "S", "", true, &err), 1) << err->text;
    EXPECT_EQ(commit(cd(), trans()), 1);

    char* schema = nullptr;
    char* text = nullptr;
    long pid = 0;
    ASSERT_EQ(tb_proc_findany(cd(), trans(), "P", nullptr, &schema, &text, &pid, &err), 1) << err->text;
    EXPECT_STREQ(schema, "U");
    EXPECT_STREQ(text, "BEGIN END");
    SsMemFree(schema);
    SsMemFree(text);

    long sid = 0;
    bool dense = false;
    ASSERT_EQ(tb_seq_find(cd(), trans(), "S", "U", &sid, &schema, &dense, &err), 1) << err->text;
    EXPECT_STREQ(schema, "U");
    EXPECT_TRUE(dense);
    // The ids have to differ for the last lookup to mean anything: with equal ids, asking for a
    // sequence by the procedure's id would find S.
    EXPECT_NE(sid, pid);
    SsMemFree(schema);

    char* name = nullptr;
    ASSERT_EQ(tb_seq_findname(cd(), sid, &name, &schema), 1);
    EXPECT_STREQ(name, "S");
    EXPECT_STREQ(schema, "U");
    SsMemFree(name);
    SsMemFree(schema);
    // A procedure's id names no sequence, so the answer is 0. The two pointers were freed just
    // above and are neither read nor freed again after this call.
    EXPECT_EQ(tb_seq_findname(cd(), pid, &name, &schema), 0);
    EXPECT_EQ(commit(cd(), trans()), 1);
}

// The refusals, each in a fresh transaction after the objects E, P and S
// of schema U and the table T of schema U exist.
TEST_F(tab0seq, refusals) {
    systables();
    // T is a table in the same schema, there so that the first case can try to give an event the
    // name of a table.
    addrel("U", "T", 23100, {{"A", "INTEGER", nullptr, false}});
    su_err_t* err = nullptr;
    const int none[] = {-1};
    ASSERT_EQ(tb_event_create(cd(), trans(), "E", "U", "", none, &err), 1) << err->text;
    ASSERT_EQ(tb_proc_create(cd(), trans(), "P", "U", "X", &err), 1) << err->text;
    ASSERT_EQ(tb_seq_create(cd(), trans(), "S", "U", false, &err), 1) << err->text;
    EXPECT_EQ(commit(cd(), trans()), 1);

    // Tables, events, procedures and sequences share one set of names within a schema, and the
    // code tells what was being created, not what was in the way: a sequence named P, where P is a
    // procedure, gets E_SEQEXISTS_S.
    struct {
        const char* what;
        int (*call)(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** e);
        int code;
    } cases[] = {
        {"event named as a table",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             // A lambda turns into a plain function pointer only if it captures nothing, so it
             // needs its own empty type list and cannot use the one above.
             const int no[] = {-1};
             return tb_event_create(cd, t, "T", "U", "", no, e);
         },
         E_EVENTEXISTS_S},
        {"event again",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             const int no[] = {-1};
             return tb_event_create(cd, t, "E", "", "", no, e);
         },
         E_EVENTEXISTS_S},
        {"procedure named as an event",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_proc_create(cd, t, "E", "U", "X", e); },
         TB_E_PROCEXISTS_S},
        {"sequence named as a procedure",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_seq_create(cd, t, "P", "U", true, e); },
         E_SEQEXISTS_S},
        {"event in another user's schema",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             // U is no administrator and OTHER is not its schema, so the create is refused for
             // lack of privilege before any question of the name being taken.
             const int no[] = {-1};
             return tb_event_create(cd, t, "E2", "OTHER", "", no, e);
         },
         E_NOPRIV},
        {"drop of a missing event",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_event_drop(cd, t, "NO", "U", e); },
         E_EVENTNOTEXIST_S},
        {"drop of a missing procedure",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_proc_drop(cd, t, "NO", "U", e); },
         TB_E_PROCNOTEXIST_S},
        {"drop of a missing sequence",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_seq_drop(cd, t, "NO", "U", e); },
         E_SEQNOTEXIST_S},
        {"find of a missing event",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             // The outputs a case has no use for are passed as null; the parameter count still
             // gets a real variable.
             int n = 0;
             return tb_event_find(cd, t, "NO", "", nullptr, nullptr, &n, nullptr, e);
         },
         E_EVENTNOTEXIST_S},
        {"find of a missing procedure",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             return tb_proc_find(cd, t, "NO", "", nullptr, nullptr, nullptr, e);
         },
         TB_E_PROCNOTEXIST_S},
        {"find of a missing sequence",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             // For sequences the find and the drop answer a missing name with different codes,
             // unlike events and procedures, where the same code serves both.
             return tb_seq_find(cd, t, "NO", "", nullptr, nullptr, nullptr, e);
         },
         TB_E_SEQNOTFOUND_S},
        {"find of the event in another schema",
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             // E does exist in U. An explicit schema is taken literally, with no falling back to
             // the user's own.
             int n = 0;
             return tb_event_find(cd, t, "E", "OTHER", nullptr, nullptr, &n, nullptr, e);
         },
         E_EVENTNOTEXIST_S},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(cd(), trans(), &err), 0) << c.what;
        EXPECT_EQ(codeof(err), c.code) << c.what;
        int done = 0;
        // codeof has already cleared err, so the rollback starts with a null error. Ending the
        // transaction here gives the next case a new one.
        EXPECT_EQ(tb_trans_rollback(cd(), trans(), false, &done, &err), 1);
    }
    // The codes outside the message table carry their texts.
    EXPECT_EQ(tb_proc_find(cd(), trans(), "NO", "", nullptr, nullptr, nullptr, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "Procedure NO does not exist");
    su_err_done(err);
    err = nullptr;
    // The objects are there to drop, once.
    EXPECT_EQ(tb_event_drop(cd(), trans(), "E", "", &err), 1) << err->text;
    EXPECT_EQ(tb_proc_drop(cd(), trans(), "P", "U", &err), 1) << err->text;
    EXPECT_EQ(tb_seq_drop(cd(), trans(), "S", "U", &err), 1) << err->text;
    // The second drop runs in the same transaction as the first and already finds the event gone,
    // before any commit.
    EXPECT_EQ(tb_event_drop(cd(), trans(), "E", "", &err), 0);
    EXPECT_EQ(codeof(err), E_EVENTNOTEXIST_S);
    EXPECT_EQ(commit(cd(), trans()), 1);
}

// A sequence by name alone: the user's own schema first, then any schema,
// where two are ambiguous.
TEST_F(tab0seq, find_in_any_schema) {
    systables();
    su_err_t* err = nullptr;
    rs_sysi_t* acd = admin_->cd();
    // An administrator may make objects in the schemas of existing users.
    tb_tlicon_t* tc = tb_tlicon_createtrans(acd, admin_->trans());
    long uid = 0;
    ASSERT_EQ(tb_user_create(tc, "AA", "SECRET1", 0, &uid, &err), 1) << err->text;
    ASSERT_EQ(tb_user_create(tc, "BB", "SECRET1", 0, &uid, &err), 1) << err->text;
    tb_tlicon_free(tc);
    ASSERT_EQ(tb_seq_create(acd, admin_->trans(), "S", "AA", false, &err), 1) << err->text;
    ASSERT_EQ(tb_seq_create(acd, admin_->trans(), "S", "BB", true, &err), 1) << err->text;
    ASSERT_EQ(tb_seq_create(acd, admin_->trans(), "R", "BB", true, &err), 1) << err->text;
    EXPECT_EQ(commit(acd, admin_->trans()), 1);

    long id = 0;
    char* schema = nullptr;
    bool dense = false;
    // U has no S yet while AA and BB each have one, so the name alone decides nothing. On this
    // refusal schema stays null and there is nothing to free.
    EXPECT_EQ(tb_seq_findany(cd(), trans(), "S", "", &id, &schema, &dense, &err), 0);
    EXPECT_EQ(codeof(err), E_AMBIGUOUS_S);
    EXPECT_EQ(schema, nullptr);
    ASSERT_EQ(tb_seq_findany(cd(), trans(), "S", "AA", &id, &schema, &dense, &err), 1) << err->text;
    EXPECT_STREQ(schema, "AA");
    EXPECT_FALSE(dense);
    SsMemFree(schema);
    // R exists in BB alone, so the name is enough. Here the schema is null where the call for S
    // used an empty string; neither names a schema.
    ASSERT_EQ(tb_seq_findany(cd(), trans(), "R", nullptr, &id, &schema, &dense, &err), 1) << err->text;
    EXPECT_TRUE(dense);
    SsMemFree(schema);
    // With one of its own the user's schema decides.
    ASSERT_EQ(tb_seq_create(cd(), trans(), "S", "", false, &err), 1) << err->text;
    EXPECT_EQ(commit(cd(), trans()), 1);
    // This is the call that was ambiguous before. The new S in U settles it, which is why that
    // sequence is created only after the ambiguous case has been checked.
    ASSERT_EQ(tb_seq_findany(cd(), trans(), "S", "", &id, &schema, &dense, &err), 1) << err->text;
    EXPECT_STREQ(schema, "U");
    SsMemFree(schema);
    EXPECT_EQ(commit(cd(), trans()), 1);
}

// Values of a sparse and of a dense sequence; a dense one that another
// transaction holds answers call again.
TEST_F(tab0seq, sequence_values) {
    systables();
    su_err_t* err = nullptr;
    ASSERT_EQ(tb_seq_create(cd(), trans(), "SP", "", false, &err), 1) << err->text;
    ASSERT_EQ(tb_seq_create(cd(), trans(), "DN", "", true, &err), 1) << err->text;
    EXPECT_EQ(commit(cd(), trans()), 1);
    long sp = 0;
    long dn = 0;
    ASSERT_EQ(tb_seq_find(cd(), trans(), "SP", "U", &sp, nullptr, nullptr, &err), 1) << err->text;
    ASSERT_EQ(tb_seq_find(cd(), trans(), "DN", "U", &dn, nullptr, nullptr, &err), 1) << err->text;

    rs_atype_t* at = rs_atype_create(cd(), "INTEGER", nullptr, true, nullptr);
    // One value serves all the calls: a set takes its number from it, and each call leaves its
    // result in it. The second connection uses it too, so it is freed once, at the end.
    rs_aval_t* av = rs_aval_create(cd(), at);
    auto value = [&]() {
        char* t = rs_aval_sqltext(cd(), at, av);
        std::string s = t;
        SsMemFree(t);
        return s;
    };
    // The cases run in order in one transaction and build on each other: the sparse sequence goes
    // 1, 2, stays at 2 when read, is set to 40 and continues with 41. The ids are pointers because
    // they refer to the variables filled by the finds.
    struct {
        long* id;
        bool dense;
        int op;
        const char* set;   // the value of a set
        const char* want;  // the value after the call
    } cases[] = {
        {&sp, false, TB_SEQ_NEXT, nullptr, "1"},
        {&sp, false, TB_SEQ_NEXT, nullptr, "2"},
        {&sp, false, TB_SEQ_CURRENT, nullptr, "2"},
        {&sp, false, TB_SEQ_SET, "40", "40"},
        {&sp, false, TB_SEQ_NEXT, nullptr, "41"},
        {&dn, true, TB_SEQ_NEXT, nullptr, "1"},
        {&dn, true, TB_SEQ_CURRENT, nullptr, "1"},
    };
    for (const auto& c : cases) {
        if (c.set != nullptr) {
            // A set needs its number in av before the call, so the old value is freed and replaced
            // by the constant. The other operations take av as the previous call left it.
            rs_aval_free(cd(), at, av);
            av = rs_aval_createconst(cd(), at, c.set, nullptr);
        }
        int finished = -1;
        ASSERT_EQ(tb_seq_value(cd(), trans(), *c.id, c.dense, c.op, at, av, &finished, &err), 1) << err->text;
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(value(), c.want) << c.op;
    }
    // The user's transaction holds the dense sequence's lock.
    userconn* other = connect("V", 3, false);
    // A lock waits only for a connection that can be told of the wait.
    int nwait = 0;
    rs_sysi_setcbuserdata(other->cd(), &nwait);
    rs_sysi_setcallbacka(other->cd(), [](void* u) { ++*static_cast<int*>(u); });
    tb_trans_setlocktimeout(other->cd(), other->trans(), 30000);
    int finished = -1;
    // U drew 1 from the dense sequence and has not committed. The call for V returns 1 with
    // finished 0 and no error: it has neither failed nor got a number, and has to be repeated.
    EXPECT_EQ(tb_seq_next(other->cd(), other->trans(), dn, true, at, av, &finished, &err), 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(codeof(err), 0);
    EXPECT_EQ(commit(cd(), trans()), 1);
    do {
        // Both connections run on this one thread, so the loop may start only after U's commit;
        // before it the lock would never be released while looping. V then gets 2, the number
        // after U's 1.
        ASSERT_EQ(tb_seq_next(other->cd(), other->trans(), dn, true, at, av, &finished, &err), 1);
    } while (finished == 0);
    EXPECT_EQ(value(), "2");
    EXPECT_GE(nwait, 1);
    EXPECT_EQ(commit(other->cd(), other->trans()), 1);
    // nwait is a local variable, so the connection has to let go of its address before the test
    // returns.
    rs_sysi_clearcbuserdata(other->cd(), &nwait);
    rs_aval_free(cd(), at, av);
    rs_atype_free(cd(), at);
}

using tab0seqDeathTest = tab0seq;

TEST_F(tab0seqDeathTest, unknown_value_operation) {
    systables();
    int finished = 0;
    // A writable array, because mkdtemp replaces the X characters in place with the name it has
    // made.
    char dir[] = "/tmp/tab0seq_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The statement runs in a child process, so its change of directory and output do not touch
    // the test. Standard output is joined to standard error because the pattern is matched against
    // the latter.
    EXPECT_EXIT(
        {
            if (chdir(dir) != 0) std::abort();
            dup2(2, 1);
            (void)tb_seq_value(cd(), trans(), 1, false, 3, nullptr, nullptr, &finished, nullptr);
        },
        testing::ExitedWithCode(3), "Assertion failure: file tab0seq\\.cpp, line [0-9]+\nCode: 3");
    // The log is written in the directory the child moved to. It is removed first, since rmdir
    // takes an empty directory only.
    std::string log = std::string(dir) + "/taverror.out";
    std::remove(log.c_str());
    rmdir(dir);
}

// A create whose row the insert refuses (a NOT NULL column it does not
// write) fails at once with the insert's reason, and its name is free.
TEST_F(tab0seq, failed_row_insert_fails_the_create) {
    systables(true);
    struct {
        const char* what;
        int entity;
        int (*create)(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** e);
    } cases[] = {
        {"event", 5,
         [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) {
             const int types[] = {4, -1};
             return tb_event_create(cd, t, "X", "", "", types, e);
         }},
        {"procedure", 3, [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_proc_create(cd, t, "X", "", "P", e); }},
        {"sequence", 4, [](rs_sysi_t* cd, tb_trans_t* t, su_err_t** e) { return tb_seq_create(cd, t, "X", "", true, e); }},
    };
    for (const auto& c : cases) {
        su_err_t* err = nullptr;
        EXPECT_EQ(c.create(cd(), trans(), &err), 0) << c.what;
        EXPECT_EQ(codeof(err), E_INSNOTVAL_S) << c.what;
        rs_entname_t en;
        rs_entname_initbuf(&en, "U", "X");
        // Reserving U.X succeeds only if the failed create gave the name back. This is checked
        // before the rollback, so the create itself must have freed it. The release that follows
        // matters too: the next case creates an X again.
        EXPECT_EQ(rs_rbuf_reservename(cd(), rs_sysi_rbuf(cd()), &en, c.entity, 1), 1) << c.what;
        EXPECT_EQ(rs_rbuf_releasename(cd(), rs_sysi_rbuf(cd()), &en, c.entity), 1) << c.what;
        int done = 0;
        EXPECT_EQ(tb_trans_rollback(cd(), trans(), false, &done, &err), 1);
    }
}

}  // namespace

}  // namespace tab0seq_test
