// The messages of database files that cannot be used, on the user database
// of dbdamage_fx.h, through tavsql and tavload: each names its cause.
//
// A database file the system refuses to open for writing (a read-only
// file system, an immutable file: refusals that root meets too) is
// reported with the system's reason on the console, at once: a refusal is
// not tried again.  A file cut short is refused as damaged, with the size
// it has and the size its header records.  Neither refusal writes the
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbdamage_fx.h"

namespace dbfile_msg_test {
using namespace dbdamage_fx;

namespace {

const char* const INCONSISTENT = "Database file inconsistent, restore the database from backup. (Error info: ";
const char* const OPENFAILED = "Cannot open database file: t.db error: SU_ERR_FILE_OPEN_FAILURE (11000)\n";

class dbfile_msg : public dbdamage_fx::fixture {
protected:
    static std::string file(const std::string& name) { return tav_test::read_file(name); }
    static std::string reason(int e) {
        return std::string("The system's reason: ") + std::strerror(e) + " (errno " + std::to_string(e) + ")";
    }
    // The lines of taverror.out that tell of a failed open of t.db.
    static int openfailures() {
        std::string log = file("taverror.out");
        int n = 0;
        for (std::size_t p = log.find("failed, file 't.db'"); p != std::string::npos;
             p = log.find("failed, file 't.db'", p + 1)) {
            n++;
        }
        return n;
    }
};

// Both programs on a file with the immutable attribute (its open for
// writing fails with EPERM, for root too).
TEST_F(dbfile_msg, an_immutable_database_file_is_refused_at_once_with_the_reason) {
    if (std::system("chattr +i t.db 2>/dev/null") != 0) {
        GTEST_SKIP() << "no immutable attribute on this file system";
    }
    const std::string before = file("t.db");
    struct cmd {
        const char* bin;
        std::vector<std::string> args;
    };
    const cmd cmds[] = {{TAVSQL_BIN, {"-f", "count.sql", "DBA", "SECRET1"}},
                        {TAVLOAD_BIN, {"DBA", "SECRET1", "load.ctl"}}};
    for (const cmd& c : cmds) {
        SCOPED_TRACE(c.bin);
        unlink("taverror.out");
        result r = run(c.bin, c.args);
        std::string out = r.out + r.err;
        EXPECT_NE(r.status, 0) << out;
        EXPECT_NE(out.find(std::string(OPENFAILED) + reason(EPERM)), std::string::npos) << out;
        // One attempt: a refusal does not pass by waiting.
        EXPECT_EQ(openfailures(), 1) << file("taverror.out");
    }
    EXPECT_EQ(std::system("chattr -i t.db"), 0);
    EXPECT_TRUE(file("t.db") == before) << "the refused open changed the file";
    EXPECT_EQ(sql("SELECT COUNT(*) FROM T").out, "COUNT(*)\n" + std::to_string(NROWS) + "\nROWS 1\n");
}

// tavsql in a folder mounted read-only (a mount namespace of its own).
TEST_F(dbfile_msg, a_database_on_a_read_only_file_system_is_refused_with_the_reason) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string dir = cwd;
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no mount namespace here";
    }
    const std::string script = "mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir +
                               "' && cd '" + dir + "' && exec " TAVSQL_BIN " -f count.sql DBA SECRET1";
    const std::string before = file("t.db");
    result r = tav_test::run_program({"/usr/bin/unshare", "-m", "sh", "-c", script}, "/dev/null", true);
    if (r.out.find("mount:") != std::string::npos) {
        GTEST_SKIP() << "no read-only bind mount here: " << r.out;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(std::string(OPENFAILED) + reason(EROFS)), std::string::npos) << r.out;
    EXPECT_TRUE(file("t.db") == before);
}

// The file cut at several places, below and above the header blocks.
TEST_F(dbfile_msg, a_database_file_cut_short_is_refused_with_both_sizes) {
    const std::string good = file("t.db");
    const std::size_t whole = good.size();
    ASSERT_EQ(whole % BS, 0u);
    const std::string records = "the header records " + std::to_string(whole / BS) + " blocks of " +
                                std::to_string(BS) + " bytes (" + std::to_string(whole) + " bytes)";
    const std::size_t cuts[] = {BS, BS + 952, 2 * BS, 4 * BS, whole / 2, whole - 2};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        spill("t.db", good.substr(0, cut));
        for (const char* bin : {TAVSQL_BIN, TAVLOAD_BIN}) {
            SCOPED_TRACE(bin);
            std::vector<std::string> args = bin == std::string(TAVSQL_BIN)
                                                ? std::vector<std::string>{"-f", "count.sql", "DBA", "SECRET1"}
                                                : std::vector<std::string>{"DBA", "SECRET1", "load.ctl"};
            result r = run(bin, args);
            std::string out = r.out + r.err;
            EXPECT_NE(r.status, 0) << out;
            EXPECT_NE(out.find(std::string(INCONSISTENT) + "file t.db is shorter than its header records: " +
                               std::to_string(cut) + " bytes, " + records + ")"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("headers are corrupted"), std::string::npos) << out;
            EXPECT_TRUE(file("t.db") == good.substr(0, cut)) << "the refused open wrote the file";
        }
    }
    spill("t.db", good);
    EXPECT_EQ(checker(), "");
}

// A blob whose block header was damaged (a data length, the slot or used
// count of its list block): the chain then holds other than the blob's
// size, which is refused as a damaged file, not a failed statement.
TEST_F(dbfile_msg, a_damaged_blob_block_header_is_a_damaged_file) {
    const std::string value(30000, 'x');
    ASSERT_EQ(sql("CREATE TABLE BL (ID INTEGER NOT NULL PRIMARY KEY, V LONG VARCHAR)").out, "OK 0\n");
    ASSERT_EQ(sql("INSERT INTO BL VALUES (1, '" + value + "')").out, "OK 1\n");
    const std::string good = file("t.db");
    const std::string goodlog = file("t0001.log");
    const std::string select = "SELECT ID, LENGTH(V) FROM BL";
    ASSERT_EQ(sql(select).out, "ID|LENGTH(V)\n1|30000\nROWS 1\n");
    struct row {
        const char* what;
        int type;            // of the blocks damaged
        std::size_t at;      // the byte
        unsigned char to;
        const char* expect;
    };
    const row rows[] = {
        {"data length of the data blocks 1792", 10, 6, 0, "bytes of a blob of 30000"},
        {"data length of the data blocks 2040 + 1", 10, 6, 0xf9, ": data length 2041 above 2040"},
        {"slot count of the list block one more", 9, 10, 0x0f, "bytes of a blob of 30000"},
        {"used count of the list block 0", 9, 12, 0, "bytes of a blob of 30000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = good;
        int n = 0;
        for (std::size_t b = 4; (b + 1) * BS <= img.size(); b++) {
            const std::size_t a = b * BS;
            bool mine = r.type == 10 ? img[a] == 10 && img.compare(a + 8, 16, std::string(16, 'x')) == 0
                                     : img[a] == 9 && le4(img, a + 14) == value.size();
            if (mine) {
                img[a + r.at] = static_cast<char>(r.to);
                n++;
            }
        }
        ASSERT_GT(n, 0);
        spill("t.db", img);
        spill("t0001.log", goodlog);
        result q = sql(select);
        std::string out = q.out + q.err;
        EXPECT_EQ(q.status, 3) << out;
        EXPECT_NE(out.find(std::string(INCONSISTENT) + "blob block "), std::string::npos) << out;
        EXPECT_NE(out.find(r.expect), std::string::npos) << out;
        EXPECT_EQ(out.find("10002"), std::string::npos) << out;
        EXPECT_TRUE(file("t.db") == img) << "the refused run wrote the file";
    }
    spill("t.db", good);
    spill("t0001.log", goodlog);
    EXPECT_EQ(sql(select).out, "ID|LENGTH(V)\n1|30000\nROWS 1\n");
}

// Every file of the working folder but the run's own, the error log and
// the sorter's folder, with its bytes.
std::string database_files() {
    std::string all;
    for (const char* name : {"t.db", "t0001.log", "t0002.log", "t0003.log", "t0004.log", "t0005.log"}) {
        if (access(name, F_OK) == 0) all += std::string(name) + "\n" + tav_test::read_file(name);
    }
    return all;
}

// One rule for every sorter folder, usable or not: a folder the sorter
// cannot make its files in ends the open, for every statement, sorting
// or not, with the folder and the reason; nothing is written.  A usable
// one serves a sort that spills to it.
TEST_F(dbfile_msg, a_sorter_folder_that_cannot_be_used_refuses_the_open_with_its_reason) {
    const std::string ini = std::string(INI) + "[Sorter]\nTmpDir_1 = sortdir\n";
    spill("tavro.ini", ini);
    struct row {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here
        std::string expect;
    };
    const row rows[] = {
        {"missing", [] { return true; }, "Sorter temporary directory: sortdir does not exist\n"},
        {"a file in its place", [] { spill("sortdir", "x"); return true; },
         "Sorter temporary directory: sortdir cannot be used: " + std::string(std::strerror(ENOTDIR)) + " (errno " +
             std::to_string(ENOTDIR) + ")\n"},
        {"immutable (no file can be made in it, by root either)",
         [] { return mkdir("sortdir", 0700) == 0 && std::system("chattr +i sortdir 2>/dev/null") == 0; },
         "Sorter temporary directory: sortdir cannot be used: " + std::string(std::strerror(EPERM)) + " (errno " +
             std::to_string(EPERM) + ")\n"},
    };
    const std::string before = database_files();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.make()) {
            std::printf("skipped: %s cannot be made here\n", r.what);
            (void)std::system("chattr -i sortdir 2>/dev/null; rm -rf sortdir");
            continue;
        }
        for (const char* text : {"SELECT COUNT(*) FROM T", "SELECT ID FROM T ORDER BY NAME DESC"}) {
            SCOPED_TRACE(text);
            result q = sql(text);
            EXPECT_EQ(q.status, 2) << q.out << q.err;
            EXPECT_NE((q.out + q.err).find("Fatal system error, program aborted.\nMessage: " + r.expect),
                      std::string::npos)
                << q.out << q.err;
        }
        result l = run(TAVLOAD_BIN, {"DBA", "SECRET1", "load.ctl"});
        EXPECT_NE(l.status, 0);
        EXPECT_NE((l.out + l.err).find(r.expect), std::string::npos) << l.out << l.err;
        EXPECT_TRUE(database_files() == before) << "the refused open wrote the database";
        EXPECT_EQ(std::system("chattr -i sortdir 2>/dev/null; rm -rf sortdir"), 0);
    }
    // A usable folder: the open goes on, a sort answers in order, and the
    // sorter leaves no file behind.
    ASSERT_EQ(mkdir("sortdir", 0700), 0);
    spill("tavro.ini", ini + "MaxMemPerSort = 6144\n");
    result q = sql("SELECT ID FROM T WHERE ID <= 3000 ORDER BY NAME DESC");
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_EQ(q.out.substr(0, 11), "ID\n999\n998\n") << q.out.substr(0, 200);
    EXPECT_NE(q.out.find("\nROWS 3000\n"), std::string::npos);
    EXPECT_EQ(std::system("rmdir sortdir"), 0) << "the sorter left files";
}

}  // namespace

}  // namespace dbfile_msg_test
