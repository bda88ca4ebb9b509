// The user database the damaged-file tests start from, made the way a user
// makes one: tavsql's new-database dialogue, a table with a primary key and
// a secondary index, a tavload of NROWS rows, then an UPDATE of 100 of them
// through tavsql, every run closing the database.  It is made once per test
// program; each test starts in a scratch folder of its own holding its
// files (the database and its log files) and the inputs the runs name:
// tavro.ini, load.ctl and load.dat (the rows loaded), count.sql.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "services/ssdebug_scratch.h"
#include "tav_testutil.h"
#include "tools/tavchk.h"

// The suites that use this fixture open their own unnamed namespace inside
// this one, so that its names need no using lines.
namespace dbdamage_fx {

using result = tav_test::run_result;

const char* const INI =
    "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = 2048\nCacheSize = 262144\n"
    "[Logging]\nFileNameTemplate = t####.log\n";
// The administrator's name and password, as the dialogue takes them.
const char* const ANSWERS = "y\nDBA\nSECRET1\nSECRET1\n";
constexpr int NROWS = 4704;
constexpr std::size_t BS = 2048;

// The little-endian word at byte at of an image.
inline unsigned le4(const std::string& img, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(img[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
// Offset of key value i of the node at block a (12-byte node header; key
// values: info byte whose low bits count the words, 2-byte prefix length,
// the words, the v-tuple).
inline std::size_t vagross(const std::string& img, std::size_t at) {
    unsigned char h = static_cast<unsigned char>(img[at]);
    return h < 254 ? 1 + h : 5 + le4(img, at + 1);
}
inline std::size_t keyat(const std::string& img, unsigned long a, unsigned i) {
    std::size_t p = a * BS + 12;
    for (unsigned j = 0; j < i; j++) {
        std::size_t v = p + 3 + 4 * (static_cast<unsigned char>(img[p]) & 3u);
        p = v + vagross(img, v);
    }
    return p;
}

inline void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

// One run of bin with args in the working folder, in a session of its own
// (no terminal: the dialogue reads standard input).
inline tav_test::run_result run(const char* bin, const std::vector<std::string>& args,
                                const std::string& input = "") {
    spill("in", input);
    std::vector<std::string> all{bin};
    all.insert(all.end(), args.begin(), args.end());
    return tav_test::run_program(all);
}

inline tav_test::run_result sql(const std::string& text, const std::string& input = "") {
    return run(TAVSQL_BIN, {"-e", text, "DBA", "SECRET1"}, input);
}

// The format checker's errors on t.db ("" none).
inline std::string checker(bool* p_recovery = nullptr) {
    tavchk::options opt;
    opt.files.push_back("t.db");
    tavchk::result res;
    tavchk::check(opt, &res);
    if (p_recovery != nullptr) {
        *p_recovery = res.needs_recovery;
    }
    return tavchk::errors_text(res);
}

class fixture : public ssdebug_scratch {
protected:
    void SetUp() override {
        ssdebug_scratch::SetUp();
        spill("tavro.ini", INI);
        spill("count.sql", "SELECT COUNT(*) FROM T;\n");
        spill("load.ctl", "OPTIONS (COMMITBATCH=200)\nLOAD INTO TABLE T FIELDS TERMINATED BY ',' (ID, NAME, CITY)\n");
        std::string data;
        for (int i = 1; i <= NROWS; i++) {
            data += std::to_string(i) + ",name" + std::to_string(i) + ",city" + std::to_string(i % 37) + "\n";
        }
        spill("load.dat", data);
        std::vector<std::pair<std::string, std::string>>& base = made();
        if (base.empty()) {
            make();
            if (HasFatalFailure()) return;
            for (const char* name : {"t.db", "t0001.log", "t0002.log", "t0003.log", "t0004.log"}) {
                if (access(name, F_OK) == 0) base.push_back({name, tav_test::read_file(name)});
            }
        } else {
            for (const auto& f : base) spill(f.first, f.second);
        }
    }

private:
    // The files of the database as made, for the later tests of the program.
    static std::vector<std::pair<std::string, std::string>>& made() {
        static std::vector<std::pair<std::string, std::string>> files;
        return files;
    }
    static void make() {
        tav_test::run_result r =
            sql("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), CITY VARCHAR(20))", ANSWERS);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = sql("CREATE INDEX T_CITY ON T (CITY)");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run(TAVLOAD_BIN, {"DBA", "SECRET1", "load.ctl"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE((r.out + r.err).find(std::to_string(NROWS) + " rows loaded"), std::string::npos) << r.out << r.err;
        r = sql("UPDATE T SET CITY = 'Moved' WHERE ID <= 100");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(r.out, "OK 100\n");
        ASSERT_EQ(checker(), "");
    }
};

}  // namespace dbdamage_fx
