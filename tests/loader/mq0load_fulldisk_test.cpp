// A full disk under a load, with the database's log file on it: from one
// of the load's writes of the log on, every write to that file fails with
// ENOSPC (the file layer's write hook; its one-second waits skipped).  The
// run ends with the fatal message naming the log file, the offset and the
// system's error, on the console and in the loader's -l log (the error log
// may sit on the full disk, and the loader's log is where a user looks for
// why the load stopped).  With the space back, the next connect recovers
// every batch the load committed, and the format checker passes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loader/mq0main.h"
#include "mq_loadchild.h"
#include "sa0sing_fixture.h"
#include "services/ssfile.h"
#include "tools/tavchk.h"

namespace mq0load_fulldisk_test {

namespace {

ino_t g_logino = 0;
long g_logwrites = 0;
long g_failfrom = 0;

long full_disk(ss_file_write_t* w) {
    if (w->kind == SS_FW_SYNC) {
        return 0;
    }
    struct stat st;
    if (fstat(w->fd, &st) == 0 && st.st_ino == g_logino && ++g_logwrites >= g_failfrom) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<long>(w->n);
}

std::string slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class mq0load_fulldisk : public sa_fx::db {};

TEST_F(mq0load_fulldisk, a_failed_log_write_names_the_system_error_on_the_console_and_in_the_loader_log) {
    ASSERT_EQ(sql("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR)"), "");
    tb_srv_freesql(cdof(con), sys_);
    sa_disconnect(con);
    con = nullptr;
    std::ofstream("load.ctl") << "LOAD INTO TABLE T FIELDS TERMINATED BY ',' (ID, NAME)\n";
    {
        std::ofstream dat("load.dat");
        for (int i = 1; i <= 3000; i++) {
            dat << i << ",row number " << i << " of the load\n";
        }
    }
    struct stat st;
    ASSERT_EQ(stat("t0001.log", &st), 0);
    int status = 0;
    ASSERT_TRUE(mq_test::load_in_child(
        {"tavload", "-b", "100", "-l", "load.log", sa_fx::ADMIN, sa_fx::ADMINPW, "load.ctl"}, full_disk,
        [&st] {
            g_logino = st.st_ino;
            g_failfrom = 25;
        },
        nullptr, &status));
    std::string out = slurp("run.out");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;
    const std::regex msg("Log file t0001\\.log write failure at offset: [0-9]+\nNo space left on device \\(errno 28\\)\n");
    EXPECT_TRUE(std::regex_search(out, msg)) << out;
    std::string log = slurp("load.log");
    EXPECT_NE(log.find("OPTIONS("), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, msg)) << log;

    // The space is back: the batches committed before the failure are there.
    su_con_setdialoganswers(sa_fx::ADMIN, sa_fx::ADMINPW);
    con = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
    su_con_setdialoganswers(nullptr, nullptr);
    ASSERT_NE(con, nullptr);
    sys_ = tb_srv_createsql(cdof(con));
    std::vector<std::string> got = rows("T");
    EXPECT_EQ(got.size() % 100, 0u) << got.size();
    EXPECT_LT(got.size(), 3000u);
    tb_srv_freesql(cdof(con), sys_);
    sa_disconnect(con);
    con = nullptr;
    tavchk::options opt;
    opt.files.push_back("t.db");
    tavchk::result res;
    EXPECT_EQ(tavchk::check(opt, &res), 0) << tavchk::errors_text(res);
}

}  // namespace

}  // namespace mq0load_fulldisk_test
