// tab1dd crash test: a table created through the dictionary, filled and
// committed, and the process killed before any checkpoint.  The reopen
// finds the database in need of recovery; roll-forward, with
// tb_dd_relbyname as its relation lookup (as the database open uses it),
// loads the new table from the dictionary rows it has just replayed and
// replays its rows.  The table then loads by name with its keys and rows,
// and the format checker passes (the fixture's tear-down).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/dbe0db.h"
#include "tab0db_fixture.h"
#include "tab1dd_crashfx.h"
#include "tab1dd_read_build.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"

namespace tab1dd_read_crash_test {

namespace {

constexpr int NROWS = 300;

class tab1dd_crash : public tab1dd_crashfx::fixture<tab0db_fx::fixture> {
protected:
    // The child's work: the catalog's foreign-key and mode tables and the
    // table U.T (ID primary, V unique) made in one transaction, then its
    // rows in a second; each step's failure is its exit status.
    [[noreturn]] void createfillandcrash() {
        dbe_faulthooks::death_setup();
        openwhole();
        tab0db_fx::userconn* u = connect("U", 1, true);
        su_err_t* err = nullptr;
        if (tab1dd_build::createsystables(u->cd(), u->trans(), &err) != 0) {
            _exit(3);
        }
        rs_relh_t* t = tab1dd_build::buildrel(
            u->cd(), "U", "T",
            {{"ID", "INTEGER", nullptr, false}, {"V", "VARCHAR", "20", false}, {"N", "INTEGER", nullptr, true}}, {0},
            {{1}});
        if (tb_dd_createrel(u->cd(), u->trans(), t, rs_sysi_auth(u->cd()), &err) != 0 ||
            tab0conn_fx::commit(u->cd(), u->trans(), &err) != 1) {
            _exit(4);
        }
        tb_tlicon_t* con = tb_tlicon_createtrans(u->cd(), u->trans());
        tb_tlicur_t* c = tb_tlicur_create(con, "U", "T");
        if (c == nullptr) {
            _exit(5);
        }
        ss_int4_t id = 0;
        ss_int4_t n = 0;
        std::string v;
        char* vp = nullptr;
        (void)tb_tlicur_bindint(c, "ID", &id);
        (void)tb_tlicur_bindstr(c, "V", &vp);
        (void)tb_tlicur_bindint(c, "N", &n);
        for (id = 0; id < NROWS; id++) {
            v = "v" + std::to_string(id);
            vp = v.data();
            n = id * 2;
            if (tb_tlicur_insert(c) != 0) {
                _exit(6);
            }
        }
        tb_tlicur_free(c);
        tb_tlicon_free(con);
        if (tab0conn_fx::commit(u->cd(), u->trans(), &err) != 1) {
            _exit(7);
        }
        kill(getpid(), SIGKILL);
        _exit(1);
    }
};

TEST_F(tab1dd_crash, ATableCommittedBeforeTheKillIsRolledForwardAndLoadsByName) {
    closewhole();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        createfillandcrash();
    }
    ASSERT_NO_FATAL_FAILURE(expectkilled(pid));

    unsigned long ntrx = 0;
    ASSERT_NO_FATAL_FAILURE(recover(false, &ntrx));
    EXPECT_EQ(ntrx, 2u);

    // Loaded again from the dictionary, not the handle recovery used.
    rs_entname_t en;
    rs_entname_initbuf(&en, "U", "T");
    (void)rs_rbuf_droprelh(syscd_, dbe_db_getrbuf(db_), &en);
    rs_relh_t* relh = tb_dd_relbyname(syscd_, &en, nullptr, nullptr);
    ASSERT_NE(relh, nullptr);
    EXPECT_EQ(rs_relh_keys(syscd_, relh)->pa_nelems, 2u);
    EXPECT_STREQ(rs_key_name(syscd_, rs_relh_primkey(syscd_, relh)), "$U$T_PRIMARYKEY");
    rs_relh_done(syscd_, relh);

    // Every row through the primary key, and one through the unique key.
    tb_tlicon_t* con = tb_tlicon_createsys(syscd_);
    tb_tlicur_t* c = tb_tlicur_create(con, "U", "T");
    ASSERT_NE(c, nullptr);
    ss_int4_t id = 0;
    ss_int4_t n = 0;
    char* v = nullptr;
    ASSERT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
    ASSERT_EQ(tb_tlicur_bindstr(c, "V", &v), 0);
    ASSERT_EQ(tb_tlicur_bindint(c, "N", &n), 0);
    ASSERT_EQ(tb_tlicur_orderby(c, "ID"), 0);
    ASSERT_EQ(tb_tlicur_open(c), 0);
    int rows = 0;
    while (tb_tlicur_next(c) == 0) {
        EXPECT_EQ(id, rows);
        EXPECT_EQ(std::string(v), "v" + std::to_string(rows));
        EXPECT_EQ(n, rows * 2);
        rows++;
    }
    EXPECT_EQ(rows, NROWS);
    tb_tlicur_free(c);
    c = tb_tlicur_create(con, "U", "T");
    ASSERT_EQ(tb_tlicur_bindint(c, "ID", &id), 0);
    ASSERT_EQ(tb_tlicur_constrstr(c, "V", RS_RELOP_EQUAL, "v123"), 0);
    ASSERT_EQ(tb_tlicur_orderby(c, "V"), 0);
    ASSERT_EQ(tb_tlicur_open(c), 0);
    ASSERT_EQ(tb_tlicur_next(c), 0);
    EXPECT_EQ(id, 123);
    EXPECT_EQ(tb_tlicur_next(c), 1);
    tb_tlicur_free(c);
    EXPECT_EQ(tb_tlicon_commit(con), 0);
    tb_tlicon_free(con);
}

}  // namespace

}  // namespace tab1dd_read_crash_test
