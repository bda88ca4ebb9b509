// Test fixture of the dictionary's crash tests over a table-level fixture:
// the child killed after its commits is waited for, and the database it
// left is opened again as the open after a crash does, with
// tb_dd_relbyname as the roll-forward's relation lookup.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "engine/dbe0db.h"
#include "tab0db_fixture.h"
#include "table/tab1dd.h"

namespace tab1dd_crashfx {

// The lookup the roll-forward calls, as the database open gives it:
// privileges are not wanted.
inline rs_relh_t* lookup(rs_sysi_t* cd, const rs_entname_t* name, void** p_priv) {
    *p_priv = nullptr;
    return tb_dd_relbyname(cd, name, nullptr, nullptr);
}

// Base is tab0db_fx::fixture or a fixture made from it.
template <typename Base>
class fixture : public Base {
protected:
    // Waits for the child, which must have died of SIGKILL (its exit
    // status tells the step that failed otherwise).
    static void expectkilled(pid_t pid) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit status " << WEXITSTATUS(status);
    }

    // Opens the killed child's database, which must want recovery, and
    // rolls it forward (with loadnames the names first, as the open does),
    // the number of transactions replayed in *p_ntrx; then the log is
    // opened and a checkpoint made.
    void recover(bool loadnames, unsigned long* p_ntrx) {
        this->writeini("");
        ASSERT_EQ(dbe0db_fx::wholeopen(&this->ini_, &this->db_), DBE_DB_OPEN_RECOVERY);
        this->tdb_ = tb_db_t{};
        this->syscd_ = tab0conn_fx::sysconnect(this->db_, this->ini_, &this->tdb_);
        if (loadnames) {
            tb_dd_loadnames(this->syscd_, dbe_db_getrbuf(this->db_));
        }
        ASSERT_EQ(dbe_db_recover(this->db_, rs_sysi_user(this->syscd_), lookup, p_ntrx), 0);
        ASSERT_EQ(dbe_db_openlog(this->db_), 0);
        ASSERT_EQ(dbe_db_createcp(this->db_), 0);
    }
};

}  // namespace tab1dd_crashfx
