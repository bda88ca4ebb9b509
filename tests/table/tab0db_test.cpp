// Tests of the database object's open and close through the user connect
// of the internal cursor interface: the creation dialogue on standard
// input without a terminal, the catalog a new database gets, the
// collation settings of an existing one, roll-forward after a crash, and
// a damaged log.  Each open runs in a child process (see tab0db_setup.h).
#include <algorithm>
#include <map>

#include "tab0db_setup.h"
#include "engine/dbe0db.h"
#include "sql/int01dmf.h"
#include "table/tab0admi.h"
#include "table/tab0rep.h"
#include "table/tab0tran.h"
#include "table/tab1msg.h"
#include "table/tab1priv.h"
#include "tools/tavchk.h"
#include "types/rs0atype.h"
#include "types/rs0ttype.h"

namespace tab0db_test {

namespace {

using namespace tab0dbopen_fx;

// What the checks below look at, one line each.
void report(const char* tag) {
    // Each number counts the repeats of an ID, so one that stands three times in a table adds 2.
    // The readers go through syscd(), so this must run in a child while the database is open.
    std::printf("%s dups %d %d %d\n", tag, duplicates(TB_DD_SYS_TABLES), duplicates(TB_DD_SYS_KEYS),
                duplicates(TB_DD_SYS_COLUMNS));
}

// Each test gets its own tavro.ini but no database; tests that need one call create(), which
// leaves it closed for the children that follow.
class tab0db : public fixture {
protected:
    // The messages are registered in the parent before any fork, so the children inherit them and
    // needn't register them again.
    void SetUp() override {
        fixture::SetUp();
        tb_srv_registermsgs();
        writeini();
    }
    // A new database made by a child with the good answers.
    void create() {
        // The ASSERT at the end returns from create() alone; the test that called it goes on, with
        // the failure recorded.
        child c = run(CREATEANSWERS, [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            // The last disconnect closes the database, so the next child meets a cleanly closed
            // one and no roll-forward.
            tb_tlicon_disconnect(t);
            return 0;
        });
        ASSERT_EQ(c.status, 0) << c.out;
    }
    // Gives an empty string when the check returns 0, else the errors as text, so a failed
    // comparison with "" shows them. It runs in the parent, after the child that had the file open
    // has ended.
    std::string checkfile() {
        tavchk::options opt;
        opt.files.push_back(dirfile("t.db"));
        tavchk::result res;
        return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
    }
};

// Creation is refused in three ways: by answering no, by input that ends at once and by a reserved
// user name. The cases share one folder, which works because each must leave neither database nor
// log behind.
TEST_F(tab0db, ARefusedCreationLeavesNothing) {
    su_err_t* err = nullptr;
    rs_error_create(&err, E_SYSNAME_S, "PUBLIC");
    // The expected text is built from the error itself, so it follows the message table. It is
    // copied into a string before the error is released.
    const std::string reserved = std::string("Error! ") + err->text;
    su_err_done(err);
    struct {
        const char* answers;
        std::string shown;
    } cases[] = {
        {"n\n", "Database does not exist. Do you want to create a new database (y/n)? "},
        {"", "Database does not exist."},
        {"y\npublic\nSECRET1\nSECRET1\n", reserved},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answers);
        // The child returns 0 even though both connects should fail; the result is judged by the
        // printed line, and a status other than 0 means the child ended some other way.
        child c = run(k.answers, [] {
            tb_tlicon_t* t = connectdba();
            // The failed open leaves no object, and the next connect tries
            // again (with no answer left, it fails as well).
            tb_tlicon_t* again = connectdba();
            // The newline in front puts the result on its own line, since the dialogue's question
            // ends without one.
            std::printf("\nconnect %d %d current %d\n", t != nullptr, again != nullptr, tb_db_current() != nullptr);
            return 0;
        });
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_NE(c.out.find(k.shown), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("connect 0 0 current 0"), std::string::npos) << c.out;
        // This message belongs to a creation under way, so its absence shows that the refusal came
        // before any work began.
        EXPECT_EQ(c.out.find("Creating a new database"), std::string::npos) << c.out;
        EXPECT_FALSE(exists("t.db"));
        EXPECT_FALSE(exists("t0001.log"));
    }
}

TEST_F(tab0db, ANewDatabaseHasTheCatalogAndItsAdministrator) {
    child c = run(CREATEANSWERS, [] {
        tb_tlicon_t* t = connectdba();
        if (t == nullptr) {
            return 1;
        }
        // rows() puts the integer columns first, then the strings, whatever their order in the
        // table: VALUE_INT 0 comes out as "0|COLLATION_SEQ|ISO 8859-1".
        for (const std::string& r : rows(TB_DD_SYS_INFO, {{"VALUE_INT"}, {"PROPERTY", "VALUE_STR"}, {}})) {
            std::printf("info %s\n", r.c_str());
        }
        std::printf("tables %zu\n", rows(TB_DD_SYS_TABLES, {{"ID"}, {}, {}}).size());
        // PASSW is read as a data column, so the last field is the length of the stored value and
        // not its content.
        for (const std::string& r : rows(TB_DD_SYS_USERS, {{"ID", "PRIV"}, {"NAME", "TYPE"}, {"PASSW"}})) {
            std::printf("user %s\n", r.c_str());
        }
        std::map<std::string, std::string> names;
        for (const std::string& r : rows(TB_DD_SYS_TABLES, {{"ID"}, {"TABLE_NAME"}, {}})) {
            // Splits at the first bar: "12|SYS_KEYS" is stored as names["12"] = "SYS_KEYS", which
            // turns a REL_ID into a name below.
            names[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
        }
        for (const std::string& r : rows(TB_DD_SYS_RELAUTH, {{"REL_ID", "UR_ID", "PRIV"}, {}, {}})) {
            // With "12|0|17" rest is "0|17": user id 0 is PUBLIC, and what follows the first two
            // characters is the privilege, 17. Comparing the bar as well keeps out longer ids that
            // begin with 0.
            std::string rest = r.substr(r.find('|') + 1);
            if (rest.compare(0, 2, "0|") == 0) {
                std::printf("public %s %s\n", names[r.substr(0, r.find('|'))].c_str(), rest.substr(2).c_str());
            }
        }
        // Taken before and after a user table is made, to show that ids given out later don't
        // collide with those the creation wrote into the catalog.
        report("created");
        std::printf("maketable %d\n", maketable(t, "T"));
        report("after T");
        tb_tlicon_disconnect(t);
        std::printf("current %d\n", tb_db_current() != nullptr);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string& o = c.out;
    EXPECT_NE(o.find("Creating a new database, please wait ..."), std::string::npos) << o;
    int ninfo = 0;
    // Starting again at p + 1 steps past the match just found, so the loop ends after the last
    // one.
    for (std::size_t p = o.find("info "); p != std::string::npos; p = o.find("info ", p + 1)) {
        ninfo++;
    }
    EXPECT_EQ(ninfo, 5) << o;
    EXPECT_NE(o.find("info 0|COLLATION_SEQ|ISO 8859-1\n"), std::string::npos) << o;
    EXPECT_NE(o.find("tables 24\n"), std::string::npos) << o;
    EXPECT_NE(o.find("user 1|1|DBA|USER|8\n"), std::string::npos) << o;
    // The search starts just after the found user row, so it proves there is no second user and
    // ignores what the dialogue printed earlier.
    EXPECT_EQ(o.find("user ", o.find("user 1|1|DBA") + 1), std::string::npos) << o;
    // Both lists come from the catalog code itself, so a table added to either is checked here
    // without a change to the test.
    std::vector<const char*> publics(tb_dd_publictables, tb_dd_publictables + TB_DD_NPUBLICTABLES);
    for (const tb_dd_sqltable_t& t : tb_dd_upgradetables_list) {
        publics.push_back(t.st_name);
    }
    for (const char* name : publics) {
        EXPECT_NE(o.find(std::string("public ") + name + " 17\n"), std::string::npos) << name << "\n" << o;
    }
    EXPECT_NE(o.find("created dups 0 0 0\n"), std::string::npos) << o;
    EXPECT_NE(o.find("maketable 1\n"), std::string::npos) << o;
    EXPECT_NE(o.find("after T dups 0 0 0\n"), std::string::npos) << o;
    EXPECT_NE(o.find("current 0\n"), std::string::npos) << o;

    // Opened again: no dialogue, the table is there, and the next table's
    // ids are new as well.  Two connections open the database once; the
    // second disconnect closes it.
    c = run("", [] {
        tb_tlicon_t* t1 = connectdba();
        tb_tlicon_t* t2 = connectdba();
        if (t1 == nullptr || t2 == nullptr) {
            return 1;
        }
        // Kept to compare after the first disconnect: the same pointer shows that the database
        // stayed open for t2.
        tb_db_t* first = tb_db_current();
        std::printf("maketable %d\n", maketable(t1, "T2"));
        report("after T2");
        tb_tlicon_disconnect(t1);
        std::printf("open %d\n", tb_db_current() == first);
        tb_tlicon_disconnect(t2);
        std::printf("current %d\n", tb_db_current() != nullptr);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out.find("Database does not exist"), std::string::npos) << c.out;
    // One string over four lines also checks their order and that nothing was printed between
    // them.
    EXPECT_NE(c.out.find("maketable 1\nafter T2 dups 0 0 0\nopen 1\ncurrent 0\n"), std::string::npos) << c.out;
    EXPECT_EQ(checkfile(), "");
}

// The open takes the hot-standby role from the database's own row.
TEST_F(tab0db, TheOpenTakesTheStoredHotStandbyRole) {
    // The role is set in one process and read in another, so it can only come from what was
    // stored: 0 in a new database, 1 after tb_hsb_setmaster.
    create();
    child c = run("", [] {
        tb_tlicon_t* t = connectdba();
        if (t == nullptr) {
            return 1;
        }
        dbe_db_t* db = tb_db_current()->tdb_db;
        std::printf("role %d\n", dbe_db_gethsbrole(db));
        std::printf("setmaster %d\n", tb_hsb_setmaster(tb_tlicon_cd(t), db));
        tb_tlicon_disconnect(t);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("role 0\nsetmaster 0\n"), std::string::npos) << c.out;
    c = run("", [] {
        tb_tlicon_t* t = connectdba();
        if (t == nullptr) {
            return 1;
        }
        std::printf("role %d\n", dbe_db_gethsbrole(tb_db_current()->tdb_db));
        tb_tlicon_disconnect(t);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("role 1\n"), std::string::npos) << c.out;
    EXPECT_EQ(checkfile(), "");
}

// The body returns 0 or 1, so status 3 means the process ended inside the connect. All cases use
// the same database, so the last two also show that a refused open leaves it usable.
TEST_F(tab0db, TheCollationSettingOfAnExistingDatabase) {
    create();
    const std::string ini = dirfile("tavro.ini");
    struct {
        const char* setting;
        int status;
        std::string shown;
    } cases[] = {
        {"CollationSeq=Fin", 3,
         "Parameter setting\n[General]\nCollationSeq=Fin\nin file " + ini +
             " conflicts\nwith the setting in database: ISO 8859-1\n"},
        {"CollationSeq=Latin", 3, "Definition\n[General]\nCollationSeq=Latin\nin file " + ini + " is not valid\n"},
        {"CollationSeq=iso 8859-1", 0, "collation 0"},
        {"", 0, "collation 0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting);
        // The whole file is written anew, so no setting is left over from the case before. The
        // last case has a [General] section with no setting in it.
        writeini(std::string("[General]\n") + k.setting + "\n");
        child c = run("", [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            // Printed as a number: 0 goes with ISO 8859-1 here, and the Fin test below expects 1.
            std::printf("collation %d\n", static_cast<int>(tb_tlicon_collation(t)));
            tb_tlicon_disconnect(t);
            return 0;
        });
        EXPECT_EQ(c.status, k.status) << c.out;
        EXPECT_NE(c.out.find(k.shown), std::string::npos) << c.out;
    }
}

TEST_F(tab0db, FinWrittenAnyHowAndAMissingCollationRow) {
    // Must come before create(), since the setting in force at creation is what gets stored. The
    // blank and the small letters are deliberate: the row must read "Fin".
    writeini("[General]\nCollationSeq= fin\n");
    create();
    // Replaces tavro.ini before opening. With "" there is no [General] section, so the result
    // comes from the database's own row.
    auto collation = [this](const char* extra) {
        writeini(extra);
        return run("", [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            std::printf("collation %d\n", static_cast<int>(tb_tlicon_collation(t)));
            for (const std::string& r : rows(TB_DD_SYS_INFO, {{"VALUE_INT"}, {"PROPERTY", "VALUE_STR"}, {}})) {
                std::printf("info %s\n", r.c_str());
            }
            tb_tlicon_disconnect(t);
            return 0;
        });
    };
    child c = collation("");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("collation 1\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("info 1|COLLATION_SEQ|Fin\n"), std::string::npos) << c.out;

    // Without its row the database reads as Fin, and the row is made.
    c = run("", [] {
        tb_tlicon_t* t = connectdba();
        // A separate system connection does the delete, while the user's connection t keeps the
        // database open until the work is committed.
        tb_tlicon_t* sys = tb_tlicon_createsys(syscd());
        tb_tlicur_t* cur = tb_tlicur_create(sys, RS_RELH_SYSSCHEMA, TB_DD_SYS_INFO);
        (void)tb_tlicur_constrstr(cur, "PROPERTY", RS_RELOP_EQUAL, TB_DD_INFO_COLLATION);
        // The cursor must stand on a row before the delete, hence open and next first; the
        // constraint on PROPERTY limits it to the collation row.
        int ok = t != nullptr && tb_tlicur_open(cur) == 0 && tb_tlicur_next(cur) == TLI_RC_SUCC &&
                 tb_tlicur_delete(cur) == 0;
        tb_tlicur_free(cur);
        ok = ok && tb_tlicon_commit(sys) == 0;
        tb_tlicon_free(sys);
        tb_tlicon_disconnect(t);
        return ok ? 0 : 1;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    // With the row gone, a setting of ISO 8859-1 must conflict even though no stored value says
    // Fin.
    c = collation("[General]\nCollationSeq=ISO 8859-1\n");
    EXPECT_EQ(c.status, 3) << c.out;
    EXPECT_NE(c.out.find("with the setting in database: Fin\n"), std::string::npos) << c.out;
    c = collation("");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("collation 1\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("info 1|COLLATION_SEQ|Fin\n"), std::string::npos) << c.out;
}

TEST_F(tab0db, ACrashIsRolledForwardAtTheNextOpen) {
    create();
    // Committed work, then an end without a close.
    child c = run("", [] {
        tb_tlicon_t* t = connectdba();
        // Three commits: the table, rows 1 to 10 and rows 11 to 20. They are the 3 transactions
        // that the recovery message must count below.
        int ok = t != nullptr && maketable(t, "T") && insertrows(t, "T", 1, 10) && insertrows(t, "T", 11, 10);
        std::fflush(nullptr);
        // Ends the process without a disconnect, so the database stays unclosed. _exit doesn't
        // flush stdio, hence the fflush before it; the return after it gives the lambda its int
        // result.
        _exit(ok ? 0 : 1);
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.out;
    auto count = [this] {
        return run("", [] {
            tb_tlicon_t* t = connectdba();
            if (t == nullptr) {
                return 1;
            }
            // T was made without a schema on DBA's connection, so it is looked up under the schema
            // DBA.
            std::printf("rows %zu\n", rows("T", {{"A"}, {}, {}}, "DBA").size());
            (void)t;
            return 0;
        });
    };
    // The counting child ends without a close too, with nothing done
    // after its open.
    c = count();
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Warning! Starting roll-forward recovery, please wait ...\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("Warning! Recovery of 3 transactions succesfully completed\n"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("rows 20\n"), std::string::npos) << c.out;
    // The database was again left unclosed, so recovery runs once more, but with no transaction to
    // repeat its message has no count.
    c = count();
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Warning! Recovery succesfully completed\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("rows 20\n"), std::string::npos) << c.out;

    // A log damaged before its last mark: the fatal message before the log
    // opens or a checkpoint is taken, the database file and the log as
    // they were, and with the log mended nothing is lost.
    const std::string good = readfile("t0001.log");
    const std::string dbfile = readfile("t.db");
    std::string log = good;
    // The loop below overwrites 512 bytes, so the log must be longer than that.
    ASSERT_GT(log.size(), 512u);
    for (std::size_t i = 0; i < 512; i++) {
        // A fixed pattern that is the same in each run: 7, 138, 13 and so on. As 131 is odd, each
        // byte value turns up exactly twice in 512 bytes.
        log[i] = static_cast<char>(i * 131 + 7);
    }
    std::ofstream(dirfile("t0001.log"), std::ios::binary) << log;
    c = count();
    EXPECT_EQ(c.status, 3) << c.out;
    EXPECT_NE(c.out.find("Log file is corrupted"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("rows "), std::string::npos) << c.out;
    // EXPECT_TRUE on the comparison keeps a failure from printing both files' binary content.
    EXPECT_TRUE(readfile("t0001.log") == log);
    EXPECT_TRUE(readfile("t.db") == dbfile);
    EXPECT_FALSE(exists("t0002.log"));
    // The good log goes back over the damaged one; finding all 20 rows shows that the refused open
    // harmed nothing.
    std::ofstream(dirfile("t0001.log"), std::ios::binary) << good;
    c = count();
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("rows 20\n"), std::string::npos) << c.out;
}

}  // namespace

}  // namespace tab0db_test
