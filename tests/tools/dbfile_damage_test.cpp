// Damaged catalogs and the format checker on the user database of
// dbdamage_fx.h (tavsql's new-database dialogue, CREATE TABLE and INDEX, a
// tavload load, an UPDATE).
//
// Catalog rows with a damaged byte (a SYS_COLUMNS type code outside the
// type table, a SYS_TABLES type that makes a system table read as a view,
// zero bytes in a schema name) are refused by tavsql and tavload with the
// inconsistent-file message, and the refused run leaves the database and
// its log byte for byte as they were.  The roll-forward of a killed load
// refuses a damaged type code the same way.
//
// The checker (the tavcheck program) on a database left by a killed load
// answers "needs recovery" (status 3) without an error; so it does on a
// closed database whose header write was interrupted (copies with
// different write counters, a torn copy); damage that recovery does not
// mend (no whole header copy, a damaged checkpoint list) is still found.
// After the recovering open each file checks clean.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbdamage_fx.h"
#include "folder_digest.h"
#include "services/ssc.h"

namespace dbfile_damage_test {
using namespace dbdamage_fx;

namespace {


struct result {
    std::string out;
    int status;  // exit status, or 128 + signal
};

// The log files of the database in the working folder, by name.
std::vector<std::string> logfiles() {
    std::vector<std::string> names;
    for (const char* name : {"t0001.log", "t0002.log", "t0003.log", "t0004.log", "t0005.log"}) {
        if (tav_test::file_exists(name)) names.push_back(name);
    }
    return names;
}

class dbfile_damage : public dbdamage_fx::fixture {
protected:
    void SetUp() override {
        dbdamage_fx::fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(count(), std::to_string(NROWS));
        ASSERT_EQ(check().status, 0) << check().out;
    }
    static std::string file(const std::string& name) { return tav_test::read_file(name); }
    // cmd: the program and its arguments, separated by single spaces.
    static result run(const std::string& cmd) {
        std::vector<std::string> all;
        for (std::size_t at = 0; at <= cmd.size();) {
            std::size_t end = std::min(cmd.find(' ', at), cmd.size());
            all.push_back(cmd.substr(at, end - at));
            at = end + 1;
        }
        tav_test::run_result r = tav_test::run_program(all, "/dev/null", true);
        return {r.out, r.status};
    }
    // The row count tavsql reads ("" when the run failed).
    static std::string count() {
        result r = run(TAVSQL_BIN " -f count.sql DBA SECRET1");
        std::size_t p = r.out.find("COUNT(*)\n");
        if (r.status != 0 || p == std::string::npos) {
            return "";
        }
        return r.out.substr(p + 9, r.out.find('\n', p + 9) - p - 9);
    }
    static result check() { return run(TAVCHECK_BIN " t.db"); }
    // An older list block copied over a block of a list the header names
    // (below).
    struct damage {
        const char* name;
        unsigned word;        // header record word naming the list
        int type;             // its block type
        unsigned link;        // blocks along the chain from its first
        const char* problem;  // the refusal's text after the block
    };
    static void refused(const std::string& good, unsigned period, const std::vector<damage>& cases);
    static constexpr const char* FIRST = "block of another checkpoint period than the header's lists";
    static constexpr const char* LATER = "block of another checkpoint period than its chain";
};

// Every place of pattern in img, to the end of the pattern.
std::vector<std::size_t> places(const std::string& img, const std::string& pattern) {
    std::vector<std::size_t> at;
    for (std::size_t p = img.find(pattern); p != std::string::npos; p = img.find(pattern, p + 1)) {
        at.push_back(p + pattern.size());
    }
    return at;
}

const char* const INCONSISTENT = "Database file inconsistent, restore the database from backup. (Error info: ";

TEST_F(dbfile_damage, damaged_catalog_rows_are_refused_and_the_files_stay_as_they_were) {
    const std::string good = file("t.db");
    const std::string goodlog = file("t0001.log");
    const std::vector<std::string> logs = logfiles();
    using namespace std::string_literals;
    struct row {
        const char* what;
        // The bytes: every stored copy of the row (the storage tree's and
        // older versions').
        std::function<int(std::string*)> damage;
        const char* expect;
    };
    // SYS_COLUMNS row of T.CITY: ... COLUMN_NAME, DATA_TYPE
    // "VARCHAR", SQL_DATA_TYPE_NUM 12 (one data byte 0x8c), DATA_TYPE_NUMBER 0
    // (0x80).
    const std::string column = "CITY\0\x08VARCHAR\0\x01"s;
    // SYS_TABLES row of SYS_FORKEYS: TABLE_NAME, TABLE_TYPE, TABLE_SCHEMA.
    const std::string forkeys = "SYS_FORKEYS\0\x0b"s;
    const std::string primary = "\x12$DBA$T_PRIMARYKEY\0"s;
    // The id of T's primary key as the four bytes of its stored form that
    // stand before its name in its SYS_KEYS row.
    auto primaryid = [&]() {
        std::size_t p = good.find(primary + "\x04YES\0"s);
        return p == std::string::npos || p < 4 ? std::string("?") : good.substr(p - 4, 4);
    };
    // T's id as the stored form that follows its primary key's name in
    // the SYS_KEYS name index (KEY_NAME, REL_ID, ID).
    auto relid = [&]() {
        std::size_t p = good.find(primary + "\x03"s);
        return p == std::string::npos ? std::string("?") : good.substr(p + primary.size(), 4);
    };
    const row rows[] = {
        {"type code 21 (beyond the type table)",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, column + "\x8c"s)) (*img)[p - 1] = '\x95', n++;
             return n;
         },
         "SYS_COLUMNS row of id "},
        {"type code -16 (before the type table)",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, column + "\x8c"s)) (*img)[p - 1] = '\x70', n++;
             return n;
         },
         "SYS_COLUMNS row of id "},
        {"class 5 for VARCHAR",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, column + "\x8c\x01\x80"s)) (*img)[p - 1] = '\x85', n++;
             return n;
         },
         "SYS_COLUMNS row of id "},
        {"SYS_FORKEYS typed as a view",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, forkeys + "BASE TABLE\0"s)) (*img)[p - 11] = 'C', n++;
             return n;
         },
         "the system table SYS_FORKEYS is not a base table"},
        {"four zero bytes in the schema of SYS_FORKEYS",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, forkeys + "BASE TABLE\0\x08_SYSTEM\0"s)) {
                 img->replace(p - 5, 4, std::string(4, '\0'));
                 n++;
             }
             return n;
         },
         "TABLE_SCHEMA is not a name"},
        // SYS_KEYS row of T's primary key: KEY_NAME, KEY_UNIQUE,
        // KEY_NONUNIQUE_ODBC, KEY_CLUSTERING, ... KEY_SCHEMA, KEY_NREF.
        {"T's primary key not clustering",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, primary + "\x04YES\0\x01\x80\x04"s)) (*img)[p] = 'N', n++;
             return n;
         },
         "SYS_KEYS rows of relation "},
        {"KEY_NREF 0 in T's primary key",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, primary + "\x04YES\0\x01\x80\x04YES\0\x04YES\0\x03NO\0\x04" "DBA\0\x01\x82"s)) {
                 (*img)[p - 1] = '\x80';
                 n++;
             }
             return n;
         },
         "KEY_NREF is not a part count"},
        // SYS_KEYPARTS row of part 0 of T's primary key: ATTR_ID -1,
        // ATTR_NO -1, ATTR_TYPE 7, CONST_VALUE (the key id), ASCENDING.
        {"the key-id part of T's primary key of kind 1",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, "\x01\x7f\x01\x7f\x01\x87\x05"s + primaryid() + "\0\x04YES\0"s)) {
                 (*img)[p - 12] = '\x81';
                 n++;
             }
             return n;
         },
         "kind 1 with a constant"},
        // SYS_COLUMNS row of SYS_FORKEYS.REF_REL_ID: COLUMN_NAME,
        // DATA_TYPE.
        {"a column name of a system table changed",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, "REF_REL_ID\0\x08INTEGER\0"s)) (*img)[p - 11] = 'E', n++;
             return n;
         },
         "SYS_COLUMNS rows of a system table: a column it has is missing"},
        // SYS_KEYS row of the primary key of SYS_PROCEDURES: REL_ID (its
        // last byte, the rest shared with the row before), ID, KEY_NAME.
        {"the primary key of SYS_PROCEDURES moved to the next relation id",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, "#$_SYSTEM$SYS_PROCEDURES_PRIMARYKEY\0\x04YES\0"s)) {
                 std::size_t q = p - 41;
                 if ((*img)[q - 6] == '\x01') (*img)[q - 5] ^= 1, n++;
             }
             return n;
         },
         " has no clustering key in SYS_KEYS"},
        // SYS_KEYPARTS row of part 3 of T's primary key (NAME): KEYP_NO,
        // REL_ID, ATTR_ID, ATTR_NO 1 made 0 (ID's, part 1's).
        {"two parts of T's primary key on one column",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, "\x01\x81\x01\x80\0\x04YES\0"s)) {
                 if (img->compare(p - 20, 2, "\x01\x83") == 0 && img->compare(p - 18, 4, relid()) == 0) {
                     (*img)[p - 9] = '\x80';
                     n++;
                 }
             }
             return n;
         },
         "two parts that name one column"},
        {"four zero bytes opening the schema of T",
         [&](std::string* img) {
             int n = 0;
             for (std::size_t p : places(*img, "\x02T\0\x0b"s "BASE TABLE\0\x04"s "DBA\0"s)) {
                 img->replace(p - 4, 3, std::string(3, '\0'));
                 n++;
             }
             return n;
         },
         "TABLE_SCHEMA is not a name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = good;
        ASSERT_GT(r.damage(&img), 0);
        // tavload ends a fatal error with 3; tavsql with 2 when it is met
        // while connecting (a name read at the open), with 3 after (a
        // column type read at the table's first use).
        const std::pair<const char*, bool> cmds[] = {{TAVSQL_BIN " -f count.sql DBA SECRET1", true},
                                                     {TAVLOAD_BIN " DBA SECRET1 load.ctl", false}};
        for (const auto& [cmd, sql] : cmds) {
            SCOPED_TRACE(cmd);
            spill("t.db", img);
            spill("t0001.log", goodlog);
            result res = run(cmd);
            EXPECT_TRUE(res.status == 3 || (sql && res.status == 2)) << res.status << ": " << res.out;
            EXPECT_NE(res.out.find(std::string(INCONSISTENT)), std::string::npos) << res.out;
            EXPECT_NE(res.out.find(r.expect), std::string::npos) << res.out;
            EXPECT_EQ(res.out.find("internal error"), std::string::npos) << res.out;
            EXPECT_EQ(res.out.find("Sanitizer"), std::string::npos) << res.out;
            EXPECT_TRUE(file("t.db") == img) << "the database file was written";
            EXPECT_TRUE(file("t0001.log") == goodlog) << "the log file was written";
            EXPECT_EQ(logfiles(), logs) << "a log file was made";
        }
    }
    spill("t.db", good);
    spill("t0001.log", goodlog);
    EXPECT_EQ(count(), std::to_string(NROWS));
    EXPECT_EQ(check().status, 0) << check().out;
}

// Every file of the working folder with its bytes, but the run's own
// outputs and inputs and the error log a refusal writes its report to.
std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> files;
    DIR* d = opendir(".");
    for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == "out" || name == "err" || name == "in" ||
            name == "taverror.out" || name == "taverror.bak") {
            continue;
        }
        files[name] = tav_test::read_file(name);
    }
    if (d != nullptr) closedir(d);
    return files;
}

// One changed byte of "_SYSTEM" in the SYS_TABLES row of a system table
// (each byte of the name over the tables, each table once), and of a user
// table's schema: the table reads as one of a schema that names no user,
// refused at the open (before the upgrade would make a system table
// again), and nothing is written.
TEST_F(dbfile_damage, one_changed_byte_of_a_system_schema_is_refused_and_writes_nothing) {
    using namespace std::string_literals;
    const std::string good = file("t.db");
    const std::string tail = "\0\x0b" "BASE TABLE\0\x08_SYSTEM\0"s;
    // The system tables of the catalog (the upgrade looks for SYS_TYPES
    // and those after it).
    const std::vector<std::string> tables = {
        "SYS_COLUMNS",  "SYS_USERS",     "SYS_UROLE",    "SYS_RELAUTH",     "SYS_ATTAUTH",
        "SYS_VIEWS",    "SYS_KEYPARTS",  "SYS_KEYS",     "SYS_CARDINAL",    "SYS_INFO",
        "SYS_SYNONYM",  "SQL_LANGUAGES", "SYS_TYPES",    "SYS_FORKEYS",     "SYS_FORKEYPARTS",
        "SYS_PROCEDURES", "SYS_TABLEMODES", "SYS_EVENTS", "SYS_SEQUENCES",  "SYS_TMP_HOTSTANDBY"};
    // {the row's bytes up to the schema's end, the byte changed, counted
    // from the schema's first}: a system table, each byte of _SYSTEM
    // over the tables; then each byte of T's schema DBA.
    std::vector<std::pair<std::string, std::size_t>> cases;
    for (std::size_t t = 0; t < tables.size(); t++) cases.push_back({tables[t] + tail, t % 7});
    for (std::size_t k = 0; k < 3; k++) cases.push_back({"\x02T\0\x0b" "BASE TABLE\0\x04" "DBA\0"s, k});
    const std::map<std::string, std::string> before = folder();
    for (std::size_t t = 0; t < cases.size(); t++) {
        const std::string& pattern = cases[t].first;
        const std::size_t k = cases[t].second;
        const std::size_t schemalen = pattern.size() - pattern.rfind('\0', pattern.size() - 2) - 3;
        SCOPED_TRACE(pattern.substr(0, pattern.find('\0')) + " schema byte " + std::to_string(k));
        std::string img = good;
        int n = 0;
        for (std::size_t p : places(good, pattern)) {
            img[p - 1 - schemalen + k] ^= 0x02;
            n++;
        }
        ASSERT_GT(n, 0);
        spill("t.db", img);
        std::map<std::string, std::string> damaged = before;
        damaged["t.db"] = img;
        const char* cmd = t % 3 == 2 ? TAVLOAD_BIN " DBA SECRET1 load.ctl" : TAVSQL_BIN " -f count.sql DBA SECRET1";
        result res = run(cmd);
        EXPECT_TRUE(res.status == 2 || res.status == 3) << res.status << ": " << res.out;
        EXPECT_NE(res.out.find(std::string(INCONSISTENT) + "SYS_TABLES row of id "), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("TABLE_SCHEMA"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("names no user"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("internal error"), std::string::npos) << res.out;
        std::map<std::string, std::string> after = folder();
        after.erase("load.log");
        damaged.erase("load.log");
        EXPECT_TRUE(after == damaged) << "a file of the folder was written";
    }
    spill("t.db", good);
    EXPECT_EQ(count(), std::to_string(NROWS));
    EXPECT_EQ(check().status, 0) << check().out;
}

// The list blocks of an image: {type, checkpoint period, entry count, next}
// at block b; the first block of a list the header names (record word w).
struct listblock {
    int type;
    unsigned period;
    unsigned count;
    unsigned next;
};
listblock listblock_at(const std::string& img, std::size_t b) {
    return {static_cast<unsigned char>(img[b * BS]), le4(img, b * BS + 1),
            le4(img, b * BS + 6) & 0xffffu, le4(img, b * BS + 8)};
}
unsigned header_word(const std::string& img, unsigned w) { return le4(img, 14 + 4 * w); }

// Runs tavsql on the lines of script fed through a pipe that stays open,
// waits for the line "ROWS 1" (script ends with a one-row SELECT, after
// whose commit the log holds every statement before it), and kills the
// program as it waits for more: a crash with no close and no checkpoint
// after the open's own.
void killed_tavsql(const std::string& script) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> args{TAVSQL_BIN, "DBA", "SECRET1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[0], 0);
    posix_spawn_file_actions_addclose(&files, fds[1]);
    posix_spawn_file_actions_addopen(&files, 1, "killed.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::fflush(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    close(fds[0]);
    ASSERT_EQ(rc, 0);
    bool written = true;
    for (std::size_t at = 0; at < script.size() && written;) {
        ssize_t n = write(fds[1], script.data() + at, script.size() - at);
        written = n > 0;
        at += written ? static_cast<std::size_t>(n) : 0;
    }
    bool done = false;
    for (int i = 0; i < 12000 && !done && written; i++) {
        done = tav_test::read_file("killed.out").find("\nROWS 1\n") != std::string::npos;
        int ws = 0;
        if (!done && waitpid(pid, &ws, WNOHANG) == pid) break;
        if (!done) usleep(10000);
    }
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(fds[1]);
    ASSERT_TRUE(done) << tav_test::read_file("killed.out");
    ASSERT_TRUE(WIFSIGNALED(ws)) << tav_test::read_file("killed.out");
}

// A list block of an earlier period than the one at target, of its type
// and not equal to it: the older copy the damage puts there (0: none).
std::size_t older_listblock(const std::string& img, std::size_t target) {
    const listblock t = listblock_at(img, target);
    for (std::size_t b = 4; b < img.size() / BS; b++) {
        const listblock o = listblock_at(img, b);
        if (o.type == t.type && static_cast<int>(o.period - t.period) < 0 &&
            img.compare(b * BS, BS, img, target * BS, BS) != 0) {
            return b;
        }
    }
    return 0;
}

// Each case on the image good with its log, by tavsql and by tavload: the
// files of the folder as they were after each refused run.
void dbfile_damage::refused(const std::string& good, unsigned period, const std::vector<damage>& cases) {
    std::map<std::string, std::string> logs;
    for (const std::string& name : logfiles()) logs[name] = file(name);
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t target = header_word(good, c.word);
        for (unsigned i = 0; i < c.link && target != 0xffffffffu; i++) {
            ASSERT_LT(target, good.size() / BS);
            target = listblock_at(good, target).next;
        }
        ASSERT_LT(target, good.size() / BS) << "the list has no block " << c.link;
        ASSERT_EQ(listblock_at(good, target).type, c.type);
        ASSERT_EQ(listblock_at(good, target).period, period);
        const std::size_t source = older_listblock(good, target);
        ASSERT_NE(source, 0u) << "no list block of an earlier period";
        std::string img = good;
        img.replace(target * BS, BS, good, source * BS, BS);
        for (const char* cmd : {TAVSQL_BIN " -f count.sql DBA SECRET1", TAVLOAD_BIN " DBA SECRET1 load.ctl"}) {
            SCOPED_TRACE(cmd);
            spill("t.db", img);
            for (const auto& [name, bytes] : logs) spill(name, bytes);
            // (The loader's own log is its report of the run.)
            std::set<std::string> skip = folder_digest::not_counted();
            skip.insert("load.log");
            const folder_digest::digest_t before = folder_digest::take(".", skip);
            result r = run(cmd);
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(std::string(INCONSISTENT) + "transaction list block " +
                                 std::to_string(target) + ": " + c.problem),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("internal error"), std::string::npos) << r.out;
            EXPECT_EQ(folder_digest::changes(before, folder_digest::take(".", skip)), "");
        }
    }
    spill("t.db", good);
    for (const auto& [name, bytes] : logs) spill(name, bytes);
}

// A list block of the lists the header names, overwritten by an older copy
// of a list block of its type (as a restore of a single block, or a write
// gone astray, leaves it): after a committed DELETE, the older entries
// would stand for the current ones without a word, and the DELETE's rows
// would read back.  Every list the header names was written at one time,
// in one period, which the header's checkpoint number gives; a block of
// another period is refused by tavsql and tavload, and nothing is written.
// On a closed database (the first case) each list is one block now, so its
// first block is the one damaged.  A database killed twice, the second
// time after a recovering open replayed 600 committed transactions, names
// the lists of the checkpoint that open took (chains of several blocks,
// written one period below the header's number): the first block and a
// later one of a chain are each damaged.
TEST_F(dbfile_damage, an_older_list_block_over_a_closed_database_list_is_refused) {
    ASSERT_EQ(sql("DELETE FROM T WHERE ID <= 50").out, "OK 50\n");
    const std::string good = file("t.db");
    ASSERT_EQ(good[9], 1) << "the database is not closed";
    // A closed database's lists were written at its close, in the period
    // the header names.
    refused(good, header_word(good, 0),
            {{"the statement-transaction list", 26, 13, 0, FIRST}, {"the transaction list", 6, 5, 0, FIRST}});
    EXPECT_EQ(count(), std::to_string(NROWS - 50));
}

TEST_F(dbfile_damage, an_older_list_block_over_a_restored_checkpoint_list_is_refused) {
    ASSERT_EQ(sql("DELETE FROM T WHERE ID <= 50").out, "OK 50\n");
    std::string script;
    for (int i = 5001; i <= 5600; i++) {
        script += "INSERT INTO T VALUES (" + std::to_string(i) + ", 'n', 'c');\n";
    }
    script += "SELECT COUNT(*) FROM T;\n";
    killed_tavsql(script);
    if (HasFatalFailure()) return;
    // The recovering open replays the 600 transactions, and its checkpoint
    // saves them in the lists.
    killed_tavsql("SELECT COUNT(*) FROM T;\n");
    if (HasFatalFailure()) return;
    ASSERT_NE(file("killed.out").find("Recovery of 600 transactions"), std::string::npos) << file("killed.out");
    const std::string good = file("t.db");
    ASSERT_EQ(good[9], 2) << "the database was closed";
    // 600 entries and more at 254 a block: chains of three blocks or more.
    ASSERT_NE(listblock_at(good, header_word(good, 6)).next, 0xffffffffu);
    ASSERT_NE(listblock_at(good, header_word(good, 26)).next, 0xffffffffu);
    refused(good, header_word(good, 0) - 1,
            {{"the statement-transaction list's first block", 26, 13, 0, FIRST},
             {"the statement-transaction list's second block", 26, 13, 1, LATER},
             {"the transaction list's first block", 6, 5, 0, FIRST},
             {"the transaction list's last block", 6, 5, 2, LATER}});
    // Undamaged, the open recovers it.
    EXPECT_EQ(count(), std::to_string(NROWS - 50 + 600));
    EXPECT_EQ(check().status, 0) << check().out;
}

// A load killed once it has used the free blocks the last close left (the
// file has grown past them by more than the cache holds, so blocks of this
// run are on disk).  The header still names the old free list, whose
// blocks now hold nodes: recovery never reads it.
TEST_F(dbfile_damage, checker_on_a_killed_load_needs_recovery_and_finds_no_damage) {
    std::string rows;
    for (int i = 5001; i <= 400000; i++) {
        rows += std::to_string(i) + ",name" + std::to_string(i) + "\n";
    }
    spill("big.dat", rows);
    spill("big.ctl", "OPTIONS (COMMITBATCH=100)\nLOAD INTO TABLE T FIELDS TERMINATED BY ',' (ID, NAME)\n");
    const long start = static_cast<long>(file("t.db").size());
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen("load.out", "w", stdout);
        execl("/bin/sh", "sh", "-c", "exec " TAVLOAD_BIN " DBA SECRET1 big.ctl 2>&1", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool grown = false;
    for (int i = 0; i < 6000 && !grown; i++) {
        usleep(10000);
        struct stat st;
        grown = stat("t.db", &st) == 0 && st.st_size > start + 200L * static_cast<long>(BS);
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) == pid) {
            FAIL() << "the load ended before the kill: " << file("load.out");
        }
    }
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(grown);
    ASSERT_TRUE(WIFSIGNALED(ws));
    result c = check();
    EXPECT_EQ(c.status, 3) << c.out;
    EXPECT_NE(c.out.find("\n0 errors\nneeds recovery\n"), std::string::npos) << c.out;
    // The roll-forward reads T's columns from the checkpoint's rows: a
    // damaged type code there is refused as at any open.
    const std::string crashed = file("t.db");
    const std::string crashedlog = file("t0001.log");
    std::string img = crashed;
    int ndamaged = 0;
    for (std::size_t p : places(img, std::string("CITY\0\x08VARCHAR\0\x01\x8c", 16))) {
        img[p - 1] = '\x95';
        ndamaged++;
    }
    ASSERT_GT(ndamaged, 0);
    spill("t.db", img);
    result r = run(TAVSQL_BIN " -f count.sql DBA SECRET1");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(std::string(INCONSISTENT) + "SYS_COLUMNS row of id "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("internal error"), std::string::npos) << r.out;
    // The refused recovery puts back what it wrote to the database file
    // (the log's unsynced tail, cut by the scan, is not put back).
    EXPECT_TRUE(file("t.db") == img) << "the refused recovery changed the database file";
    spill("t.db", crashed);
    spill("t0001.log", crashedlog);
    // The recovering open mends it, and the close leaves a clean file.
    std::string n = count();
    EXPECT_GE(std::atol(n.c_str()), NROWS + 100) << n;
    EXPECT_EQ((std::atol(n.c_str()) - NROWS) % 100, 0) << n;
    c = check();
    EXPECT_EQ(c.status, 0) << c.out;
}

// Header copies of a closed database as an interrupted write leaves them:
// the open takes the whole (or newer) copy and recovers.  Damage in what
// the recovery starts from is still damage.
TEST_F(dbfile_damage, checker_tells_an_interrupted_header_write_from_damage) {
    const std::string good = file("t.db");
    const std::string goodlog = file("t0001.log");
    auto counter = [](std::string* img, unsigned copy, ss_uint4_t wc, bool tail) {
        auto* b = reinterpret_cast<ss_byte_t*>(img->data()) + copy * BS;
        ss_le_store4(b + 5, wc);
        if (tail) {
            ss_le_store4(b + BS - 4, wc);
        }
    };
    const ss_uint4_t w = ss_le_load4(reinterpret_cast<const ss_byte_t*>(good.data()) + 5);
    struct row {
        const char* what;
        std::function<void(std::string*)> damage;
        int status;       // of tavcheck
        const char* out;  // in its output
    };
    const row rows[] = {
        {"copy 0 newer than copy 1",
         [&](std::string* img) { counter(img, 0, w + 1, true); }, 3, "\n0 errors\nneeds recovery\n"},
        {"copy 1 newer than copy 0",
         [&](std::string* img) { counter(img, 1, w + 1, true); }, 3, "\n0 errors\nneeds recovery\n"},
        {"copy 0 torn: its first sector new, the rest old",
         [&](std::string* img) {
             counter(img, 0, w + 1, false);
             (*img)[9] = 2;
         },
         3, "\n0 errors\nneeds recovery\n"},
        {"copy 1 torn: its last sector new, the rest old",
         [&](std::string* img) {
             ss_le_store4(reinterpret_cast<ss_byte_t*>(img->data()) + 2 * BS - 4, w + 1);
         },
         3, "\n0 errors\nneeds recovery\n"},
        {"both copies torn",
         [&](std::string* img) {
             counter(img, 0, w + 1, false);
             counter(img, 1, w + 2, false);
         },
         1, "error: blocks 0 and 1: no valid header copy\n"},
        // The open takes copy 1 here, and the recovery reads its checkpoint
        // list.
        {"copy 0 newer, the checkpoint list of copy 1 beyond the file",
         [&](std::string* img) {
             counter(img, 1, w - 1, true);
             ss_le_store4(reinterpret_cast<ss_byte_t*>(img->data()) + BS + 14 + 4 * 5, 999999);
         },
         1, "block 999999 (checkpoint list): address outside"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = good;
        r.damage(&img);
        spill("t.db", img);
        spill("t0001.log", goodlog);
        result c = check();
        EXPECT_EQ(c.status, r.status) << c.out;
        EXPECT_NE(c.out.find(r.out), std::string::npos) << c.out;
        if (r.status == 3) {
            // The open recovers from the copy it takes; the close leaves
            // both copies whole.
            EXPECT_EQ(count(), std::to_string(NROWS));
            c = check();
            EXPECT_EQ(c.status, 0) << c.out;
        }
    }
}

}  // namespace

}  // namespace dbfile_damage_test
