// Tests of the table-level driver tbtool: each test runs the program in a
// scratch folder, in a session of its own (no terminal) with the creation
// dialogue's answers on standard input, and compares what it prints: a new
// database made by the first connect, a table made from a schema file
// (lengths, a unique column as a unique index, generated rows) then dumped
// and counted, a table from a column list, SYS_USERS with its password
// masked, and the refused forms.  The database file is checked after.
// The catalog's differential test: a new database made through the
// interpreter and one made by tbtool_standin (the catalog's texts on the
// stand-in) hold the same dictionary rows but for their times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"

namespace tbtool_test {

namespace {

const char* const INI =
    "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 262144\n"
    "[Logging]\nFileNameTemplate = t####.log\n";

// The answers of a good creation: user DBA, password SECRET1.
const char* const ANSWERS = "y\nDBA\nSECRET1\nSECRET1\n";

using result = tav_test::run_result;

void spilled(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

class tbtool_run : public ssdebug_scratch {
public:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        spill("tavro.ini", INI);
    }
    static void spill(const std::string& name, const std::string& data) { spilled(name, data); }
    // One run as DBA with password (the args after them), in a new session
    // with input on standard input.
    static result run(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& password = "SECRET1", const char* bin = TBTOOL_BIN,
                      const std::string& dir = "") {
        spill("in", input);
        std::vector<std::string> all{bin};
        if (!dir.empty()) {
            all.push_back("-c" + dir);
        }
        all.push_back("DBA");
        all.push_back(password);
        all.insert(all.end(), args.begin(), args.end());
        return tav_test::run_program(all);
    }
    // One run of bin in folder dir.
    static result runas(const char* bin, const std::string& dir, const std::vector<std::string>& args,
                        const std::string& input) {
        return run(args, input, "SECRET1", bin, dir);
    }
    // A run that must succeed; its standard output.
    static std::string ok(const std::vector<std::string>& args) {
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("SECRET1"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("SECRET1"), std::string::npos) << r.err;
        return r.out;
    }
    // Makes the database.
    static void create() {
        result r = run({"connect"}, ANSWERS);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("connected\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SECRET1"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("SECRET1"), std::string::npos) << r.err;
    }
    static std::string checker() {
        tavchk::options opt;
        opt.files.push_back("t.db");
        tavchk::result res;
        tavchk::check(opt, &res);
        return tavchk::errors_text(res);
    }
};

TEST_F(tbtool_run, NewDatabaseThenAConnectWithoutDialogue) {
    create();
    ASSERT_TRUE(tav_test::file_exists("t.db"));
    // The second connect opens the existing database: nothing is read.
    EXPECT_EQ(ok({"connect"}), "connected\n");
    result bad = run({"connect"}, "", "WRONGPASS");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("cannot connect as DBA"), std::string::npos) << bad.err;
    EXPECT_EQ((bad.out + bad.err).find("WRONGPASS"), std::string::npos) << bad.out << bad.err;
    EXPECT_EQ(checker(), "");
}

TEST_F(tbtool_run, SchemaFileMadeDumpedAndCounted) {
    create();
    spill("testri.schema",
          "# a comment\n"
          "TABLE ITEMS\n"
          "COL ID INTEGER NOTNULL UNIQUE\n"
          "COL NAME VARCHAR(10)\n"
          "COL PRICE DECIMAL(8,2)\n"
          "COL DAY DATE\n"
          "COL AT TIMESTAMP\n"
          "COL CODE CHAR(3)\n"
          "COL DATA VARBINARY(8)\n"
          "ROWS 3\n");
    EXPECT_EQ(ok({"schema", "testri.schema"}), "created ITEMS\nrows 3\n");
    // Decimals print as the type prints them.
    EXPECT_EQ(ok({"dump", "ITEMS"}),
              "ROW 1|1|1.|2000-01-01|2000-01-01 00:00:00|1|00000001\n"
              "ROW 2|2|2.|2000-01-02|2000-01-02 00:00:00|2|00000002\n"
              "ROW 3|3|3.|2000-01-03|2000-01-03 00:00:00|3|00000003\n");
    EXPECT_EQ(ok({"count", "ITEMS"}), "count 3\n");
    // The unique column got a unique index (SYS_KEYS.KEY_UNIQUE).
    std::string keys = ok({"dump", "_SYSTEM.SYS_KEYS"});
    EXPECT_NE(keys.find("|ITEMS$U_ID|YES|"), std::string::npos) << keys;
    EXPECT_EQ(checker(), "");
}

TEST_F(tbtool_run, ColumnListTableStartsEmpty) {
    create();
    EXPECT_EQ(ok({"create", "t2", "a integer notnull", "b varchar(5)"}), "created T2\n");
    EXPECT_EQ(ok({"dump", "T2"}), "");
    EXPECT_EQ(ok({"count", "T2"}), "count 0\n");
    result again = run({"create", "T2", "A INTEGER"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("cannot create table T2"), std::string::npos) << again.err;
    // A quoted name keeps its case: "Mixed" and MIXED are two tables.
    EXPECT_EQ(ok({"create", "\"Mixed\"", "A INTEGER"}), "created Mixed\n");
    EXPECT_EQ(ok({"count", "\"Mixed\""}), "count 0\n");
    result upper = run({"count", "Mixed"});
    EXPECT_EQ(upper.status, 1);
    EXPECT_NE(upper.err.find("no table MIXED"), std::string::npos) << upper.err;
}

TEST_F(tbtool_run, UsersPasswordIsMasked) {
    create();
    std::string users = ok({"dump", "_SYSTEM.SYS_USERS"});
    // The password is masked; the NULL column after it shows as \N.
    EXPECT_NE(users.find("|DBA|USER|1|*|\\N\n"), std::string::npos) << users;
}

TEST_F(tbtool_run, RefusedForms) {
    create();
    struct {
        const char* schema;   // a schema file, or the arguments of create split by ';'
        const char* message;
    } cases[] = {
        {"TABLE M\nCOL A INTEGER\nMERGE 3\n", "MERGE describes the double's engine, not a table: not supported"},
        {"TABLE M\nCOL A INTEGER\nMERGEFAIL 10016\n", "MERGEFAIL describes the double's engine"},
        {"TABLE M\nCOL A INTEGER\nREADFAIL bench.dat 10\n", "READFAIL describes the double's engine"},
        {"TABLE M\nCOL A INTEGER KEY\n", "unknown column flag KEY"},
        {"TABLE M\nCOL A NOSUCHTYPE\n", "bad type NOSUCHTYPE of column A"},
        {"TABLE M\nCOL A VARCHAR(10\n", "bad type VARCHAR(10"},
        {"COL A INTEGER\n", "no TABLE line"},
        {"TABLE M\n", "no COL line"},
    };
    for (const auto& c : cases) {
        spill("bad.schema", c.schema);
        result r = run({"schema", "bad.schema"});
        EXPECT_EQ(r.status, 1) << c.schema;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.schema << r.err;
    }
    // None of them left a table.
    result r = run({"count", "M"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no table M"), std::string::npos) << r.err;
    result u = run({"frobnicate"});
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("unknown command frobnicate"), std::string::npos) << u.err;
    EXPECT_EQ(checker(), "");
}

// The catalog's rows of a new database made by bin in folder dir: every
// table SYS_TABLES names, dumped, with each time replaced by "T".
std::string catalogdump(const char* bin, const std::string& dir) {
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    spilled(dir + "/tavro.ini", INI);
    result c = tbtool_run::runas(bin, dir, {"connect"}, ANSWERS);
    EXPECT_EQ(c.status, 0) << bin << c.out << c.err;
    result tables = tbtool_run::runas(bin, dir, {"dump", "_SYSTEM.SYS_TABLES"}, "");
    EXPECT_EQ(tables.status, 0) << bin << tables.err;
    // ROW id|name|type|schema|...: the catalog's base tables (a view is
    // compared by its SYS_VIEWS row).
    std::vector<std::string> args{"dump"};
    std::istringstream in(tables.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line.substr(4));
        for (std::string v; std::getline(ls, v, '|');) {
            f.push_back(v);
        }
        EXPECT_GE(f.size(), 4u) << line;
        if (f.size() >= 4 && f[3] == "_SYSTEM" && f[2] == "BASE TABLE") {
            args.push_back("_SYSTEM." + f[1]);
        }
    }
    EXPECT_GT(args.size(), 10u) << tables.out;
    result all = tbtool_run::runas(bin, dir, args, "");
    EXPECT_EQ(all.status, 0) << bin << all.err;
    static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?)?");
    return std::regex_replace(all.out, time, "T");
}

TEST_F(tbtool_run, CatalogThroughTheInterpreterEqualsTheStandIns) {
    std::string real = catalogdump(TBTOOL_BIN, "interp");
    std::string standin = catalogdump(TBTOOL_STANDIN_BIN, "standin");
    for (const char* table : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INFO", "SYS_TYPES", "SYS_VIEWS", "SYS_KEYS",
                              "SYS_KEYPARTS", "SYS_RELAUTH", "SYS_USERS"}) {
        EXPECT_NE(real.find(std::string("TABLE _SYSTEM.") + table + "\n"), std::string::npos) << table;
    }
    // The view texts and type rows the interpreter wrote are the ones the
    // stand-in wrote, times aside.
    EXPECT_EQ(real, standin);
    EXPECT_NE(real.find("COLLATION_SEQ"), std::string::npos);
}

}  // namespace

}  // namespace tbtool_test
