// Log files as a user's files are treated: copied from another folder,
// deleted to save space, cut short, a block gone bad; and every refusal of
// the open, through the real programs (tavsql, tavload) on files they made.
//
// The database: tavsql's new-database dialogue and a table, four sessions
// of one INSERT each, closed (with a small MinSplitSize each close's
// checkpoint may begin a new log file), then a session of 100 INSERTs that
// is killed once every one is answered, so that its rows are only in the
// log.  A second database in a folder of its own gives the foreign logs.
//
// Every refused run must name its reason and leave every file of the folder
// byte for byte as it was (folder_digest.h; the error log taverror.out is
// the system's diagnostics and is not counted), so that the same files with
// the damage taken back still give every acknowledged row (as the set-up
// shows they do).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "folder_digest.h"
#include "services/ssdebug_scratch.h"
#include "services/su0crc32.h"
#include "tav_testutil.h"

namespace dblogfiles_test {

namespace {

using files_t = std::map<std::string, std::string>;

const char* const INI =
    "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 262144\n"
    "[Logging]\nFileNameTemplate = t####.log\nMinSplitSize = 4096\n";
const char* const ANSWERS = "y\nDBA\nSECRET1\nSECRET1\n";
constexpr std::size_t BS = 2048;  // database and log block size
constexpr int NKILLED = 100;      // rows of the killed session

void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << name;
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

bool is_dbfile(const std::string& n) { return n == "t.db" || (n.size() == 9 && n.compare(5, 4, ".log") == 0); }

// The database file and the log files of the working folder.
files_t take() {
    files_t f;
    for (const auto& [name, digest] : folder_digest::take()) {
        if (is_dbfile(name)) f[name] = tav_test::read_file(name);
    }
    return f;
}
// Exactly these database and log files in the working folder.
void put(const files_t& f) {
    for (const auto& [name, digest] : folder_digest::take()) {
        if (is_dbfile(name)) unlink(name.c_str());
    }
    for (const auto& [name, bytes] : f) spill(name, bytes);
}

tav_test::run_result run(const std::vector<std::string>& all, const std::string& input = "") {
    spill("in", input);
    return tav_test::run_program(all, "in", true);
}
tav_test::run_result sql(const std::string& text, const std::string& input = "") {
    return run({TAVSQL_BIN, "-e", text, "DBA", "SECRET1"}, input);
}
// The row count tavsql reads ("" when the run failed).
std::string count() {
    tav_test::run_result r = sql("SELECT COUNT(*) FROM T");
    std::size_t p = r.out.find("COUNT(*)\n");
    if (r.status != 0 || p == std::string::npos) return "";
    return r.out.substr(p + 9, r.out.find('\n', p + 9) - p - 9);
}

unsigned le4(const std::string& img, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(img[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
void setle4(std::string* img, std::size_t at, unsigned v) {
    for (int i = 0; i < 4; i++) (*img)[at + i] = static_cast<char>(v >> (8 * i));
}
void setle2(std::string* img, std::size_t at, unsigned v) {
    (*img)[at] = static_cast<char>(v);
    (*img)[at + 1] = static_cast<char>(v >> 8);
}

// The log files of f by name, oldest first.
std::vector<std::string> logs(const files_t& f) {
    std::vector<std::string> l;
    for (const auto& [name, bytes] : f) {
        if (name != "t.db") l.push_back(name);
    }
    return l;
}

// A session of n INSERTs (ids from first) killed once all are answered.
void killed_session(long first, int n) {
    tav_test::piped_child tavsql([] {
        execl(TAVSQL_BIN, TAVSQL_BIN, "DBA", "SECRET1", static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(tavsql.started());
    std::string all;
    std::string want;
    for (int i = 0; i < n; i++) {
        all += "INSERT INTO T VALUES (" + std::to_string(first + i) + ", '" + std::string(150, 'x') +
               std::to_string(i) + "');\n";
        want += "OK 1\n";
    }
    ASSERT_TRUE(tavsql.send(all));
    std::string got = tavsql.receive(static_cast<std::size_t>(n));
    int ws = tavsql.finish(SIGKILL);
    ASSERT_EQ(got, want);
    ASSERT_TRUE(WIFSIGNALED(ws));
}

// A new database in the working folder: the dialogue, the table and
// `sessions` closed sessions of one INSERT each.
void make_db(int sessions) {
    spill("tavro.ini", INI);
    tav_test::run_result r = sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(200))", ANSWERS);
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 1; i <= sessions; i++) {
        r = sql("INSERT INTO T VALUES (" + std::to_string(i) + ", 'row')");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(r.out, "OK 1\n");
    }
}

struct bases {
    files_t closed;   // four rows, closed
    files_t crashed;  // and the killed session's rows in the log only
    files_t other;    // another database, closed
};

class dblogfiles : public ssdebug_scratch {
protected:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        if (HasFatalFailure()) return;
        spill("tavro.ini", INI);
        spill("load.ctl", "LOAD INTO TABLE T FIELDS TERMINATED BY ',' (ID, V)\n");
        spill("load.dat", "500,loaded\n501,loaded\n");
        bases& b = made();
        if (b.closed.empty()) {
            ASSERT_EQ(mkdir("b", 0700), 0);
            ASSERT_EQ(chdir("b"), 0);
            make_db(1);
            b.other = take();
            ASSERT_EQ(chdir(".."), 0);
            make_db(4);
            if (HasFatalFailure()) return;
            b.closed = take();
            ASSERT_GE(logs(b.closed).size(), 2u);
            killed_session(100, NKILLED);
            if (HasFatalFailure()) return;
            b.crashed = take();
            put(b.crashed);
            ASSERT_EQ(count(), std::to_string(4 + NKILLED));
            put(b.closed);
            ASSERT_EQ(count(), "4");
        }
        put(b.crashed);
    }
    static bases& made() {
        static bases b;
        return b;
    }
};

// The newest log file of f.
std::string newest(const files_t& f) { return logs(f).back(); }

// The newest log file of f, to damage.
std::string* newestlog(files_t* f) { return &(*f)[newest(*f)]; }

const char* const WRONGLOG = "Wrong log file, maybe the log file is from another database\nLog file '";
const char* const CORRUPT = "Log file is corrupted\nLog file '";

// Each refusal the open (or the first change, for a log the writer would
// append to) can give: its message, the files as they were, and the
// undamaged files still giving every acknowledged row.
TEST_F(dblogfiles, EveryRefusalOfTheOpenLeavesTheFolderAsItWas) {
    const bases& b = made();
    const std::vector<std::string> count_cmd = {TAVSQL_BIN, "-e", "SELECT COUNT(*) FROM T", "DBA", "SECRET1"};
    const std::vector<std::string> insert_cmd = {TAVSQL_BIN, "-e", "INSERT INTO T VALUES (7, 'new')", "DBA",
                                                 "SECRET1"};
    const std::vector<std::string> load_cmd = {TAVLOAD_BIN, "DBA", "SECRET1", "load.ctl"};
    struct refusal {
        const char* what;
        bool crashed;  // on the killed session's files, else on the closed ones
        std::function<void(files_t*)> damage;
        std::vector<std::string> cmd;
        std::string expect;  // in what the run prints
        std::string ini = "";    // in place of the usual tavro.ini ("" the usual)
        std::string input = "";  // the run's standard input
    };
    const std::string last = newest(b.closed);
    const std::string lastc = newest(b.crashed);
    const std::vector<std::string> cl = logs(b.crashed);
    // The crashed files' log files: the recovery starts in the one before
    // the newest (its checkpoint's mark began the newest).
    ASSERT_GE(cl.size(), 3u);
    auto del = [](const std::string& n) { return [n](files_t* f) { f->erase(n); }; };
    auto patch_headers = [](std::function<void(std::string*, std::size_t)> fn) {
        return [fn](files_t* f) {
            fn(&(*f)["t.db"], 0);
            fn(&(*f)["t.db"], BS);
        };
    };
    std::vector<refusal> cases = {
        // A log of another database, copied over this one's newest.
        {"another database's log, the database closed: the first change", false,
         [&](files_t* f) { (*f)[last] = b.other.at(newest(b.other)); }, insert_cmd, WRONGLOG + last + "': its stamp "},
        {"another database's log, the database closed: a load", false,
         [&](files_t* f) { (*f)[last] = b.other.at(newest(b.other)); }, load_cmd, WRONGLOG + last + "': its stamp "},
        {"another database's log, the database crashed", true,
         [&](files_t* f) { (*f)[lastc] = b.other.at(newest(b.other)); }, count_cmd, WRONGLOG + lastc + "': its stamp "},
        {"another database's log as its only log, the database crashed", true,
         [&](files_t* f) {
             for (const std::string& n : cl) f->erase(n);
             (*f)[lastc] = b.other.at(newest(b.other));
         },
         count_cmd, WRONGLOG + lastc + "': its stamp "},
        // The database's own log file from another place of the series.
        {"an older log file of the database copied over the newest", false,
         [&](files_t* f) { (*f)[last] = f->at(logs(*f).front()); }, insert_cmd,
         WRONGLOG + last + "': it holds log file 1, the database needs log file "},
        {"an older log file of the database copied over the newest, the database crashed", true,
         [&](files_t* f) { (*f)[lastc] = f->at(logs(*f).front()); }, count_cmd,
         WRONGLOG + lastc + "': it holds log file 1 in the place of log file "},
        // Log files deleted.
        {"every log file deleted, the database crashed", true,
         [&](files_t* f) {
             for (const std::string& n : cl) f->erase(n);
         },
         count_cmd, CORRUPT + cl[cl.size() - 2] + "': it is missing, and the recovery of the database starts in it"},
        {"the newest log file deleted, the database crashed", true, del(lastc), count_cmd,
         CORRUPT + lastc + "': it is missing"},
        {"a log file missing while a later one is there", true,
         [&](files_t* f) {
             std::string later = lastc.substr(0, 1) + std::to_string(std::stoi(lastc.substr(1, 4)) + 10001).substr(1) +
                                 ".log";
             (*f)[later] = f->at(lastc);
             f->erase(lastc);
         },
         count_cmd, CORRUPT + lastc + "': it is missing, and the later log file '"},
        {"a log file cut to a part of a block while a later one follows", true,
         [&](files_t* f) {
             std::string& l = (*f)[cl[cl.size() - 2]];
             l.resize(l.size() - BS / 2);
         },
         count_cmd, CORRUPT + cl[cl.size() - 2] + "': it is cut short, and a later log file follows it"},
        // A block in the middle of the log damaged, the commits after it
        // acknowledged.
        {"a block in the middle of the log zeroed", true,
         [&](files_t* f) { newestlog(f)->replace(5 * BS, BS, std::string(BS, '\0')); }, count_cmd,
         CORRUPT + lastc + "': block 5 is damaged in the middle of the log"},
        {"a flipped byte failing a block's check in the middle of the log", true,
         [&](files_t* f) { (*newestlog(f))[5 * BS + BS - 1] ^= 0x40; }, count_cmd,
         CORRUPT + lastc + "': block 5 is damaged in the middle of the log"},
        {"a flipped sequence byte in the middle of the log", true,
         [&](files_t* f) { (*newestlog(f))[6 * BS] ^= 0x10; }, load_cmd,
         CORRUPT + lastc + "': block 6 is damaged in the middle of the log"},
        // Damage before the checkpoint's mark (the first block of the
        // file the mark began, which holds it): the recovery cannot find
        // where to start.
        {"the block of the checkpoint's mark damaged", true,
         [&](files_t* f) { (*newestlog(f))[BS - 1] ^= 0x40; }, count_cmd, "Log file is corrupted"},
        // The database file's headers.
        {"both header copies corrupted", false, patch_headers([](std::string* img, std::size_t at) {
             (*img)[at] = 3;
         }),
         count_cmd, "Database headers are corrupted"},
        {"both header copies corrupted, the database crashed", true,
         patch_headers([](std::string* img, std::size_t at) { (*img)[at + BS - 1] ^= 0x21; }), count_cmd,
         "Database headers are corrupted"},
        {"a header version this program does not know", false,
         patch_headers([](std::string* img, std::size_t at) { setle2(img, at + 270, 0x104); }), count_cmd,
         "Wrong database header version 0104"},
        {"a file format this program does not know", true,
         patch_headers([](std::string* img, std::size_t at) { setle2(img, at + 274, 0x103); }), count_cmd,
         "Wrong database file format version 0103"},
        {"a block size other than the file's", false, [](files_t*) {}, count_cmd, "Wrong database block size specified",
         std::string(INI).replace(std::string(INI).find("BlockSize = 2048"), 16, "BlockSize = 4096")},
        // The file inconsistent: the storage tree's root block zeroed.
        {"the storage tree's root block zeroed", false,
         [](files_t* f) {
             std::string& img = (*f)["t.db"];
             unsigned root = le4(img, 14 + 4 * 2);
             img.replace(static_cast<std::size_t>(root) * BS, BS, std::string(BS, '\0'));
         },
         count_cmd, "Database file inconsistent, restore the database from backup."},
        // A read-only database that needs recovery.
        {"a crashed database opened read-only", true, [](files_t*) {}, count_cmd, "Database is read-only",
         std::string(INI) + "[General]\nReadOnly = yes\n"},
        // A new database over an old log.
        {"no database file beside an old log", false, del("t.db"), count_cmd,
         "Old logfile: t0001.log exists, but database is new", "", ANSWERS},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        files_t f = c.crashed ? b.crashed : b.closed;
        c.damage(&f);
        put(f);
        spill("tavro.ini", c.ini.empty() ? std::string(INI) : c.ini);
        // The loader's own log file is its report, as its output is.
        std::set<std::string> skip = folder_digest::not_counted();
        skip.insert("load.log");
        folder_digest::digest_t before = folder_digest::take(".", skip);
        tav_test::run_result r = run(c.cmd, c.input);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("OK 1"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Assertion"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("nternal error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
        // Nothing was lost: the files are the damaged ones as they were,
        // and without the damage they are the files that gave every row.
        EXPECT_EQ(folder_digest::changes(before, folder_digest::take(".", skip)), "") << r.out;
    }
}

// The stamp that ties a log to its database is no longer the creation
// time: two databases made in the same second do not take each other's
// logs.  And files made before, whose stamps are the CRC of the creation
// time (or 0 in the header, as older ones hold), open and recover as
// before, and check clean.
TEST_F(dblogfiles, DatabasesOfOneSecondHaveStampsOfTheirOwnAndOlderFilesOpen) {
    // Two databases made at once, in two folders (a few tries to meet one
    // second): both dialogues run side by side.
    files_t a;
    files_t c;
    for (int tries = 0; tries < 10; tries++) {
        for (const char* d : {"sa", "sb"}) {
            tav_test::remove_tree(d);
            ASSERT_EQ(mkdir(d, 0700), 0);
            spill(std::string(d) + "/tavro.ini", INI);
        }
        auto creator = [](const char* d) {
            return [d] {
                if (chdir(d) != 0) _exit(126);
                execl(TAVSQL_BIN, TAVSQL_BIN, "-e", "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(200))",
                      "DBA", "SECRET1", static_cast<char*>(nullptr));
                _exit(127);
            };
        };
        tav_test::piped_child one(creator("sa"));
        tav_test::piped_child two(creator("sb"));
        ASSERT_TRUE(one.started() && two.started());
        ASSERT_TRUE(one.send(ANSWERS) && two.send(ANSWERS));
        one.close_input();
        two.close_input();
        EXPECT_NE(one.receive().find("OK 0"), std::string::npos);
        EXPECT_NE(two.receive().find("OK 0"), std::string::npos);
        ASSERT_EQ(one.finish(), 0);
        ASSERT_EQ(two.finish(), 0);
        for (const char* d : {"sa", "sb"}) {
            ASSERT_EQ(chdir(d), 0);
            (std::string(d) == "sa" ? a : c) = take();
            ASSERT_EQ(chdir(".."), 0);
        }
        if (le4(a.at("t.db"), 276) == le4(c.at("t.db"), 276)) break;
    }
    ASSERT_EQ(le4(a.at("t.db"), 276), le4(c.at("t.db"), 276)) << "no two databases made in one second";
    EXPECT_NE(le4(a.at("t.db"), 280), le4(c.at("t.db"), 280));
    files_t mixed = a;
    mixed[newest(a)] = c.at(newest(c));
    put(mixed);
    folder_digest::digest_t before = folder_digest::take();
    tav_test::run_result r = sql("INSERT INTO T VALUES (7, 'new')");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(WRONGLOG + newest(a) + "': its stamp "), std::string::npos) << r.out;
    EXPECT_EQ(folder_digest::changes(before, folder_digest::take()), "");

    // Older files: the stamp in the header and in every log file's HEADER
    // record (block 0, and its ping-pong copy in block 1) as they held it.
    struct older {
        const char* what;
        bool zero;  // the header's stamp 0, read as the CRC of the creation time
    };
    for (const older& o : {older{"stamps the CRC of the creation time", false},
                           older{"no stamp in the header", true}}) {
        for (bool crashed : {false, true}) {
            SCOPED_TRACE(std::string(o.what) + (crashed ? ", crashed" : ", closed"));
            files_t f = crashed ? made().crashed : made().closed;
            std::string& db = f.at("t.db");
            unsigned crc = su_crc32_word(le4(db, 276));
            for (std::size_t at : {std::size_t{0}, BS}) setle4(&db, at + 280, o.zero ? 0 : crc);
            for (const std::string& n : logs(f)) {
                std::string& l = f.at(n);
                for (std::size_t blk = 0; blk < 2 && (blk + 1) * 2048 <= l.size(); blk++) {
                    if (l[blk * 2048 + 2] == 1 && (blk == 0 || l[2048] == l[0])) setle4(&l, blk * 2048 + 2 + 13, crc);
                }
            }
            put(f);
            EXPECT_EQ(count(), std::to_string(crashed ? 4 + NKILLED : 4));
            r = sql("INSERT INTO T VALUES (7, 'new')");
            EXPECT_EQ(r.out, "OK 1\n");
            EXPECT_EQ(count(), std::to_string(crashed ? 5 + NKILLED : 5));
            r = run({TAVCHECK_BIN, "t.db"});
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }
}

// What a crash or a user may leave that the recovery reads through, every
// acknowledged row recovered and the files checking clean: a real torn
// tail (a block written after the last commit's and torn by the crash, or
// zeros the file was extended by), and the log files before the one the
// checkpoint's mark began deleted (the checkpoint needs nothing of them).
TEST_F(dblogfiles, WhatACrashOrAUserMayLeaveRecoversEveryRow) {
    const bases& b = made();
    const std::string& l = b.crashed.at(newest(b.crashed));
    std::string next(BS, '\0');
    next[0] = static_cast<char>(l[l.size() - BS] + 1);
    next[1] = static_cast<char>(l[l.size() - BS + 1] + 1);
    next[2] = 24;  // an insert record's type byte, the rest of it lost
    next[BS - 2] = next[0];
    next[BS - 1] = static_cast<char>(next[1] + 1);  // torn: the trailer of an older write
    struct leftover {
        const char* what;
        std::function<void(files_t*)> change;
    };
    const leftover cases[] = {
        {"a torn block after the last commit's", [&](files_t* f) { (*f)[newest(*f)] += next; }},
        {"two zero blocks the file was extended by",
         [&](files_t* f) { (*f)[newest(*f)] += std::string(2 * BS, '\0'); }},
        {"every log file but the newest deleted",
         [&](files_t* f) {
             for (const std::string& n : logs(*f)) {
                 if (n != newest(*f)) f->erase(n);
             }
         }},
    };
    for (const leftover& c : cases) {
        SCOPED_TRACE(c.what);
        files_t f = b.crashed;
        c.change(&f);
        put(f);
        EXPECT_EQ(count(), std::to_string(4 + NKILLED));
        tav_test::run_result r = run({TAVCHECK_BIN, "t.db"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

}  // namespace

}  // namespace dblogfiles_test
