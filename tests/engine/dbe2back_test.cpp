// Tests of online backup and log deletion: the backup directory check
// (a database directory, a planted file or link, a missing directory, no
// test file left), the deletion of obsolete log files after a checkpoint
// (the file with the latest mark kept, a crash after it recovering from
// that mark), and a backup copy that the format checker accepts and that opens,
// with copies never written through a planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "dbe_faulthooks.h"
#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe2back.h"
#include "engine/dbe4rfwd.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"
#include "types/rs0sysi.h"

namespace dbe2back_test {

namespace {

constexpr unsigned BS = 2048;

void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

bool is_link(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The format checker's errors for a database file ("" when sound).
std::string checked(const std::string& file, bool clean) {
    tavchk::options opt;
    opt.files.push_back(file);
    opt.clean = clean;
    tavchk::result res;
    tavchk::check(opt, &res);
    return tavchk::errors_text(res);
}

// The table level's relation lookup of roll-forward: no relation is known
// (the tests' logs hold no rows).
rs_relh_t* norelations(rs_sysi_t*, const rs_entname_t*, void**) { return nullptr; }

class dbe2back : public dbe_faulthooks::fixture {
protected:
    void TearDown() override {
        close();
        dbe_faulthooks::fixture::TearDown();
    }
    // tavro.ini in the working directory, or under dir with the files there.
    void writeini(const std::string& general = "", const std::string& logging = "",
                  const std::string& dir = "") {
        std::string pre = dir.empty() ? "" : dir + "/";
        spill(pre + "tavro.ini", "[IndexFile]\nFileSpec_1 = " + pre + "t.db 2147483647\nBlockSize = " +
                                     std::to_string(BS) + "\nCacheSize = 262144\n[Logging]\nFileNameTemplate = " +
                                     pre + "t####.log\n" + logging + "[General]\n" + general);
    }
    int open(const std::string& ininame = "tavro.ini") {
        return dbe0db_fx::wholeopen(&ini_, &db_, ininame.c_str());
    }
    void close() {
        dbe0db_fx::wholeclose(&ini_, &db_);
    }
    // Log records enough to fill several log blocks (aborts of a
    // transaction never begun: nothing to replay).
    void filllog(int n = 1500) {
        ASSERT_EQ(dbe_db_markchanged(db_, nullptr), 1);
        dbe_log_t* log = dbe_db_getlog(db_);
        ASSERT_NE(log, nullptr);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(dbe_log_puttrxend(log, DBE_LOGREC_ABORTTRX, 99999), 0);
        }
    }
    // The checkpoint marks a reader finds from log file number first on.
    std::vector<std::uint32_t> logmarks(unsigned long first) {
        return dbe0db_fx::logmarks(dbe_db_getcfg(db_), BS, first);
    }
    // Roll-forward of a database opened in recovery state, with an engine
    // user of its own, then the log opened: the recovery's result.
    int recover(unsigned long* p_count) {
        rs_sysi_t* cd = rs_sysi_init();
        dbe_user_t* user = dbe_user_init(db_, cd, "U");
        int rc = dbe_db_recover(db_, user, norelations, p_count);
        dbe_user_done(user);
        rs_sysi_done(cd);
        EXPECT_EQ(dbe_db_openlog(db_), 0);
        return rc;
    }
    // Runs a backup into dir to its end: the last step's code.
    int backup(const char* dir, bool dbfilesonly = false) {
        su_err_t* errh = nullptr;
        int rc = dbe_db_backupstart(db_, dir, dbfilesonly, &errh);
        su_err_done(errh);
        if (rc != 0) {
            return rc;
        }
        errh = nullptr;
        do {
            rc = dbe_db_backupstep(db_, &errh);
        } while (rc == DBE_RC_CONT);
        su_err_done(errh);
        dbe_db_backupstop(db_);
        return rc;
    }
    // dbe_backup_checkdir's code and text.
    int checkdir(const char* dir, std::string* text = nullptr) {
        su_err_t* errh = nullptr;
        int rc = dbe_backup_checkdir(dbe_db_getcfg(db_), dir, &errh);
        if (text != nullptr) {
            *text = errh != nullptr ? su_err_geterrstr(errh) : "";
        }
        su_err_done(errh);
        return rc;
    }
    su_inifile_t* ini_ = nullptr;
    dbe_db_t* db_ = nullptr;
};

// ---- directory check --------------------------------------------------------------

TEST_F(dbe2back, CheckDirRefusesDatabaseDirectoriesPlantedNamesAndMissingOnes) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    ASSERT_EQ(mkdir("bk", 0700), 0);
    ASSERT_EQ(mkdir("logs", 0700), 0);
    std::string text;
    // The database's own directory, named two ways.
    EXPECT_EQ(checkdir(".", &text), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_NE(text.find("Illegal backup directory '.'"), std::string::npos) << text;
    EXPECT_EQ(checkdir(dir_.c_str()), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_FALSE(tav_test::file_exists(DBE_BACKUP_TESTFILE));
    // A missing directory.
    EXPECT_EQ(checkdir("nosuchdir", &text), DBE_ERR_BACKUPDIRNOTEXIST_S);
    EXPECT_NE(text.find("Backup directory 'nosuchdir' does not exist"), std::string::npos) << text;
    // A sound one, and the test file gone again.
    EXPECT_EQ(checkdir("bk"), 0);
    EXPECT_FALSE(tav_test::file_exists("bk/" DBE_BACKUP_TESTFILE));
    // A planted file stays as it was; a planted link is not followed.
    spill("bk/" DBE_BACKUP_TESTFILE, "mine");
    EXPECT_EQ(checkdir("bk"), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_EQ(tav_test::read_file("bk/" DBE_BACKUP_TESTFILE), "mine");
    ASSERT_EQ(unlink("bk/" DBE_BACKUP_TESTFILE), 0);
    ASSERT_EQ(symlink("../victim", "bk/" DBE_BACKUP_TESTFILE), 0);
    EXPECT_EQ(checkdir("bk"), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_FALSE(tav_test::file_exists("victim"));
    EXPECT_TRUE(is_link("bk/" DBE_BACKUP_TESTFILE));
    ASSERT_EQ(unlink("bk/" DBE_BACKUP_TESTFILE), 0);
    // A path that does not fit 255 bytes.
    std::string longdir(300, 'd');
    EXPECT_EQ(checkdir(longdir.c_str()), DBE_ERR_ILLBACKUPDIR_S);
    close();

    // The log directory of the template is refused too.
    spill("tavro.ini", "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = " + std::to_string(BS) +
                           "\nCacheSize = 262144\n[Logging]\nFileNameTemplate = logs/t####.log\n");
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    EXPECT_EQ(checkdir("logs"), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_EQ(checkdir("bk"), 0);
    EXPECT_FALSE(tav_test::file_exists("logs/" DBE_BACKUP_TESTFILE));
}

// ---- log deletion after a checkpoint ------------------------------------------------

TEST_F(dbe2back, CheckpointDeleteLogKeepsTheFileWithTheLatestMark) {
    writeini("CheckpointDeleteLog = yes\n", "MinSplitSize = 4096\n");
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    ASSERT_TRUE(tav_test::file_exists("t0001.log"));
    // Each checkpoint after a log past MinSplitSize writes its mark into a
    // new file; the files before it go.
    filllog();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_FALSE(tav_test::file_exists("t0001.log"));
    EXPECT_TRUE(tav_test::file_exists("t0002.log"));
    filllog();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_FALSE(tav_test::file_exists("t0002.log"));
    ASSERT_TRUE(tav_test::file_exists("t0003.log"));
    EXPECT_EQ(logmarks(3), std::vector<std::uint32_t>{3});
    // A checkpoint with the mark in the same file deletes nothing.
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    EXPECT_TRUE(tav_test::file_exists("t0003.log"));
    EXPECT_EQ(logmarks(3), (std::vector<std::uint32_t>{3, 4}));

    // A crash after it, with three commits after mark 4: the files as they
    // are now, the close undone.  The reopen restores checkpoint 4; the log
    // from the restored counters' file on (the deleted one before it is
    // skipped) holds its mark, and roll-forward finds the three commits.
    filllog(10);
    for (std::uint32_t id : {50001u, 50002u, 50003u}) {
        ASSERT_EQ(dbe_log_puttrxend(dbe_db_getlog(db_), DBE_LOGREC_COMMITTRX, id), 0);
    }
    std::string db = tav_test::read_file("t.db");
    std::string log = tav_test::read_file("t0003.log");
    close();
    spill("t.db", db);
    spill("t0003.log", log);
    ASSERT_EQ(open(), DBE_DB_OPEN_RECOVERY);
    unsigned long fnum = dbe_counter_getlogfnum(dbe_db_getcounter(db_));
    EXPECT_LE(fnum, 3u);
    std::vector<std::uint32_t> marks = logmarks(fnum);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.back(), 4u);
    unsigned long count = 0;
    EXPECT_EQ(recover(&count), 0);
    EXPECT_EQ(count, 3u);
    close();
    EXPECT_EQ(checked("t.db", true), "");
    EXPECT_FALSE(tav_test::file_exists("t0002.log"));
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
}

// Deleting a range [from, to): missing numbers are passed over, existing
// log files go, the file at `to` and something of a log's name that is not
// a file (a directory) stay.
TEST_F(dbe2back, DeletingARangeRemovesItsLogFilesAndPassesOverGaps) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    dbe_cfg_t* cfg = dbe_db_getcfg(db_);
    spill("t0006.log", "six");
    ASSERT_EQ(mkdir("t0007.log", 0700), 0);
    spill("t0008.log", "eight");
    spill("t0009.log", "nine");
    EXPECT_EQ(dbe_backup_deletelogs(cfg, 8, 8, nullptr), 0);
    EXPECT_TRUE(tav_test::file_exists("t0008.log"));
    EXPECT_EQ(dbe_backup_deletelogs(cfg, 5, 9, nullptr), 0);
    EXPECT_FALSE(tav_test::file_exists("t0006.log"));
    EXPECT_FALSE(tav_test::file_exists("t0008.log"));
    EXPECT_TRUE(tav_test::file_exists("t0009.log"));
    EXPECT_TRUE(tav_test::file_exists("t0001.log"));
    struct stat st;
    EXPECT_TRUE(stat("t0007.log", &st) == 0 && S_ISDIR(st.st_mode));
    ASSERT_EQ(rmdir("t0007.log"), 0);
}

TEST_F(dbe2back, WithoutCheckpointDeleteLogEveryLogFileStays) {
    writeini("", "MinSplitSize = 4096\n");
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    filllog();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    filllog();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    for (const char* f : {"t0001.log", "t0002.log", "t0003.log"}) {
        EXPECT_TRUE(tav_test::file_exists(f)) << f;
    }
    // The obsolete range is [1, 3): the file with mark 3 is its end.
    unsigned long first = 0;
    unsigned long last = 0;
    dbe_backup_getlogrange(dbe_db_getcounter(db_), dbe_db_getcfg(db_), &first, &last);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 3u);
}

// ---- online backup --------------------------------------------------------------------

TEST_F(dbe2back, BackupOfAnUnchangedDatabaseIsCleanAndOpens) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    close();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(mkdir("bk", 0700), 0);
    EXPECT_EQ(backup("bk"), DBE_RC_END);
    EXPECT_FALSE(tav_test::file_exists("bk/" DBE_BACKUP_TESTFILE));
    EXPECT_EQ(tav_test::read_file("bk/t.db"), tav_test::read_file("t.db"));
    EXPECT_EQ(tav_test::read_file("bk/tavro.ini"), tav_test::read_file("tavro.ini"));
    EXPECT_EQ(tav_test::read_file("bk/t0001.log"), tav_test::read_file("t0001.log"));
    close();
    EXPECT_EQ(checked("bk/t.db", true), "");
    writeini("", "", "bk");
    ASSERT_EQ(open("bk/tavro.ini"), DBE_DB_OPEN_NORMAL);
    close();
    EXPECT_EQ(checked("bk/t.db", true), "");
}

TEST_F(dbe2back, BackupOfAChangedDatabaseOpensFromItsCheckpointAndNeverFollowsALink) {
    writeini("", "MinSplitSize = 4096\n");
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    filllog();
    ASSERT_EQ(dbe_db_createcp(db_), 0);
    filllog(20);
    for (std::uint32_t id : {50001u, 50002u}) {
        ASSERT_EQ(dbe_log_puttrxend(dbe_db_getlog(db_), DBE_LOGREC_COMMITTRX, id), 0);
    }
    ASSERT_EQ(mkdir("bk", 0700), 0);
    spill("victim", "keep");
    ASSERT_EQ(symlink("../victim", "bk/t.db"), 0);
    spill("bk/t0000.log", "an old copy");
    // A checkpoint is refused while the backup runs.
    su_err_t* errh = nullptr;
    ASSERT_EQ(dbe_db_backupstart(db_, "bk", false, &errh), 0);
    EXPECT_EQ(dbe_db_backupstart(db_, "bk", false, &errh), DBE_ERR_BACKUPACT);
    su_err_done(errh);
    EXPECT_EQ(dbe_db_createcp(db_), DBE_ERR_BACKUPACT);
    errh = nullptr;
    int rc;
    do {
        rc = dbe_db_backupstep(db_, &errh);
    } while (rc == DBE_RC_CONT);
    su_err_done(errh);
    EXPECT_EQ(rc, DBE_RC_END);
    dbe_db_backupstop(db_);
    // The copy is the open file block for block: the same checker answer.
    std::string live = checked("t.db", false);
    EXPECT_EQ(checked("bk/t.db", false), live);
    EXPECT_TRUE(tav_test::read_file("bk/t.db") == tav_test::read_file("t.db"));
    EXPECT_EQ(tav_test::read_file("victim"), "keep");
    EXPECT_FALSE(is_link("bk/t.db"));
    // The obsolete log was copied, then deleted; the current one copied.
    EXPECT_FALSE(tav_test::file_exists("t0001.log"));
    EXPECT_TRUE(tav_test::file_exists("bk/t0001.log"));
    EXPECT_TRUE(tav_test::file_exists("bk/t0002.log"));
    EXPECT_TRUE(tav_test::file_exists("t0002.log"));
    EXPECT_TRUE(tav_test::file_exists("bk/t0000.log"));  // below the range's first number: not asked
    EXPECT_EQ(dbe_db_createcp(db_), 0);
    close();
    // The copy is the open database's file: its checkpoint image is sound
    // and it opens as crashed from that checkpoint.
    writeini("", "", "bk");
    ASSERT_EQ(open("bk/tavro.ini"), DBE_DB_OPEN_RECOVERY);
    // Its log copies roll it forward from that checkpoint: the two commits
    // made before the backup started.
    unsigned long count = 0;
    EXPECT_EQ(recover(&count), 0);
    EXPECT_EQ(count, 2u);
    close();
    EXPECT_EQ(checked("bk/t.db", true), "");
}

TEST_F(dbe2back, CheckpointDeleteLogSwitchesTheLogCopyOffWithAWarningWhenBothAreGiven) {
    struct tcase {
        const char* general;
        bool warned;
        bool logscopied;
    };
    const tcase cases[] = {
        {"BackupCopyLog = yes\nCheckpointDeleteLog = yes\n", true, false},
        {"CheckpointDeleteLog = yes\n", false, false},
        {"BackupCopyLog = yes\nBackupCopyIniFile = no\n", false, true},
    };
    for (const tcase& c : cases) {
        writeini(c.general);
        ASSERT_NE(open(), -1);
        ASSERT_EQ(mkdir("bk", 0700), 0);
        testing::internal::CaptureStdout();
        int rc = backup("bk");
        std::fflush(stdout);
        std::string con = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, DBE_RC_END) << c.general;
        EXPECT_EQ(con.find("Conflicting parameters [General]BackupCopyLog=Yes and CheckpointDeleteLog=Yes") !=
                      std::string::npos,
                  c.warned)
            << c.general << con;
        EXPECT_EQ(tav_test::file_exists("bk/t0001.log"), c.logscopied) << c.general;
        EXPECT_EQ(tav_test::file_exists("bk/tavro.ini"), std::string(c.general).find("IniFile") == std::string::npos)
            << c.general;
        EXPECT_TRUE(tav_test::file_exists("bk/t.db"));
        close();
        ASSERT_EQ(tav_test::remove_tree("bk"), 0);
    }
}

TEST_F(dbe2back, BackupIntoAnIllegalDirectoryDoesNotStart) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    EXPECT_EQ(backup("."), DBE_ERR_ILLBACKUPDIR_S);
    EXPECT_EQ(backup(nullptr), DBE_ERR_BACKUPDIRNOTEXIST_S);  // [General] BackupDirectory "backup"
    EXPECT_FALSE(dbe_db_isbackupactive(db_));
    EXPECT_EQ(dbe_db_createcp(db_), 0);
    // The database's own check and setting.
    char* dir = dbe_db_getbackupdir(db_);
    EXPECT_STREQ(dir, "backup");
    SsMemFree(dir);
    su_err_t* errh = nullptr;
    EXPECT_EQ(dbe_db_backupcheckdir(db_, nullptr, &errh), DBE_ERR_BACKUPDIRNOTEXIST_S);
    su_err_done(errh);
    errh = nullptr;
    EXPECT_EQ(dbe_db_backupcheckdir(db_, ".", &errh), DBE_ERR_ILLBACKUPDIR_S);
    su_err_done(errh);
    ASSERT_EQ(mkdir("backup", 0700), 0);
    EXPECT_EQ(dbe_db_backupcheckdir(db_, nullptr, nullptr), 0);
    EXPECT_FALSE(tav_test::file_exists("backup/" DBE_BACKUP_TESTFILE));
}

// What a backup callback was handed, by kind, at the offsets given.
struct received {
    std::string data[3];
    std::vector<std::size_t> inipieces;
    int calls = 0;
    int fail_at = 0;  // nonzero: that call answers an error
};

int collect(void* ctx, int kind, unsigned long long off, const char* data, std::size_t len) {
    received* r = static_cast<received*>(ctx);
    if (++r->calls == r->fail_at) {
        return SU_ERR_FILE_WRITE_FAILURE;
    }
    std::string& s = r->data[kind];
    if (s.size() < off + len) {
        s.resize(off + len);
    }
    s.replace(off, len, data, len);
    if (kind == DBE_BACKUP_DATA_INIFILE) {
        r->inipieces.push_back(len);
    }
    return 0;
}

TEST_F(dbe2back, BackupToACallbackHandsOverTheBlocksTheLogAndTheIniInPiecesAndNoFileIsMade) {
    std::string pad;
    for (int i = 0; i < 200; i++) {
        pad += "PadKey" + std::to_string(i) + " = some value\n";
    }
    writeini(pad);
    ASSERT_GT(tav_test::read_file("tavro.ini").size(), 2u * 2048u);
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    close();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    received r;
    su_err_t* errh = nullptr;
    ASSERT_EQ(dbe_db_backupstartcallback(db_, collect, &r, false, &errh), 0);
    EXPECT_EQ(dbe_db_backupstartcallback(db_, collect, &r, false, &errh), DBE_ERR_BACKUPACT);
    su_err_done(errh);
    errh = nullptr;
    int rc;
    while ((rc = dbe_db_backupstep(db_, &errh)) == DBE_RC_CONT) {
    }
    su_err_done(errh);
    EXPECT_EQ(rc, DBE_RC_END);
    dbe_db_backupstop(db_);
    EXPECT_EQ(r.data[DBE_BACKUP_DATA_DBBLOCKS], tav_test::read_file("t.db"));
    EXPECT_EQ(r.data[DBE_BACKUP_DATA_LOGS], tav_test::read_file("t0001.log"));
    EXPECT_EQ(r.data[DBE_BACKUP_DATA_INIFILE], tav_test::read_file("tavro.ini"));
    ASSERT_GE(r.inipieces.size(), 3u);
    for (std::size_t i = 0; i + 1 < r.inipieces.size(); i++) {
        EXPECT_EQ(r.inipieces[i], 2048u);
    }
    EXPECT_FALSE(tav_test::file_exists(DBE_BACKUP_TESTFILE));
    EXPECT_FALSE(tav_test::file_exists("backup"));

    // Only the database files: neither log nor ini; a refusing callback
    // stops the backup with its code.
    received only;
    ASSERT_EQ(dbe_db_backupstartcallback(db_, collect, &only, true, &errh), 0);
    while ((rc = dbe_db_backupstep(db_, &errh)) == DBE_RC_CONT) {
    }
    su_err_done(errh);
    errh = nullptr;
    EXPECT_EQ(rc, DBE_RC_END);
    dbe_db_backupstop(db_);
    EXPECT_EQ(only.data[DBE_BACKUP_DATA_DBBLOCKS], tav_test::read_file("t.db"));
    EXPECT_TRUE(only.data[DBE_BACKUP_DATA_LOGS].empty());
    EXPECT_TRUE(only.data[DBE_BACKUP_DATA_INIFILE].empty());
    received refusing;
    refusing.fail_at = 2;
    ASSERT_EQ(dbe_db_backupstartcallback(db_, collect, &refusing, false, &errh), 0);
    while ((rc = dbe_db_backupstep(db_, &errh)) == DBE_RC_CONT) {
    }
    su_err_done(errh);
    EXPECT_EQ(rc, SU_ERR_FILE_WRITE_FAILURE);
    EXPECT_EQ(refusing.calls, 2);
    dbe_db_backupstop(db_);
}

// Reads of the database file past its first four blocks find its end.
ino_t short_ino = 0;
ssize_t short_pread(int fd, void* buf, std::size_t n, off_t off) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_ino == short_ino && off >= static_cast<off_t>(4 * BS)) {
        return 0;
    }
    return ::pread(fd, buf, n, off);
}

TEST_F(dbe2back, ShortReadOfTheDatabaseFileStopsTheBackupWith11005) {
    writeini();
    ASSERT_EQ(open(), DBE_DB_OPEN_NEW);
    close();
    ASSERT_EQ(open(), DBE_DB_OPEN_NORMAL);
    ASSERT_EQ(mkdir("bk", 0700), 0);
    struct stat st;
    ASSERT_EQ(stat("t.db", &st), 0);
    ASSERT_GT(st.st_size, static_cast<off_t>(4 * BS));
    short_ino = st.st_ino;
    su_err_t* errh = nullptr;
    ASSERT_EQ(dbe_db_backupstart(db_, "bk", true, &errh), 0);
    ss_file_hooks_t hooks{};
    hooks.pread_fn = short_pread;
    SsFSetTestHooks(&hooks);
    int rc;
    while ((rc = dbe_db_backupstep(db_, &errh)) == DBE_RC_CONT) {
    }
    dbe_faulthooks::install();
    EXPECT_EQ(rc, SU_ERR_FILE_READ_EOF);
    ASSERT_NE(errh, nullptr);
    su_err_done(errh);
    dbe_db_backupstop(db_);
}

}  // namespace

}  // namespace dbe2back_test
