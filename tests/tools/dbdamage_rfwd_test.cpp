// A database that needs recovery, with a node of its storage tree copied
// over another: a tavsql session on the user database of dbdamage_fx.h
// commits updates, deletes and inserts and is killed (no close, no
// checkpoint after the fixture's last close), so the next open rolls the
// log forward over the damaged file.  Every case ends either refused with
// the damage message ("Database file inconsistent ..." or 10016, a failed
// connect, status 2), the database file byte for byte as it was and the
// log losing nothing (the undamaged file still recovers from it), or
// recovered with exactly the committed rows; never an assertion or an
// internal error (status 3).
// The format checker runs on every file the runs leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbdamage_fx.h"

namespace dbdamage_rfwd_test {
using namespace dbdamage_fx;

namespace {


const char* const DUMP = "SELECT ID, NAME, CITY FROM T ORDER BY ID;\nSELECT COUNT(*) FROM T WHERE CITY = 'Moved';\n";
const char* const LOGS[] = {"t0001.log", "t0002.log", "t0003.log", "t0004.log", "t0005.log"};

// The session's statements, each committed on its own.
const char* const SESSION[] = {
    "UPDATE T SET NAME = 'renamed' WHERE ID > 2000;\n",
    "DELETE FROM T WHERE ID > 4000 AND ID <= 4300;\n",
    "INSERT INTO T VALUES (5001, 'new1', 'cityN');\n",
    "INSERT INTO T VALUES (5002, 'new2', 'Moved');\n",
    "UPDATE T SET CITY = 'Moved' WHERE ID > 3000 AND ID <= 3050;\n",
    "DELETE FROM T WHERE ID <= 50;\n",
    "INSERT INTO T VALUES (25, 'back25', 'city0');\n",
};

// The nodes of the tree at a, by level (0 the leaves).
void nodesof(const std::string& img, unsigned long a, std::vector<std::vector<unsigned long>>* out) {
    std::size_t b = a * BS;
    unsigned level = static_cast<unsigned char>(img[b + 10]);
    if (out->size() <= level) out->resize(level + 1);
    (*out)[level].push_back(a);
    if (level == 0) return;
    unsigned count = static_cast<unsigned char>(img[b + 7]) | static_cast<unsigned>(static_cast<unsigned char>(img[b + 8])) << 8;
    for (unsigned i = 0; i < count; i++) {
        nodesof(img, le4(img, keyat(img, a, i) + 3), out);
    }
}

struct files {
    std::string db;
    std::vector<std::pair<std::string, std::string>> logs;
};
files take() {
    files f;
    f.db = tav_test::read_file("t.db");
    for (const char* n : LOGS) {
        if (tav_test::file_exists(n)) f.logs.push_back({n, tav_test::read_file(n)});
    }
    return f;
}
void put(const files& f) {
    spill("t.db", f.db);
    for (const char* n : LOGS) unlink(n);
    for (const auto& l : f.logs) spill(l.first, l.second);
}

class dbdamage_rfwd : public dbdamage_fx::fixture {
protected:
    void SetUp() override {
        dbdamage_fx::fixture::SetUp();
        if (HasFatalFailure()) return;
        if (crashed().db.empty()) {
            closed() = tav_test::read_file("t.db");
            kill_session();
            if (HasFatalFailure()) return;
            crashed() = take();
            bool recovery = false;
            EXPECT_EQ(dbdamage_fx::checker(&recovery), "");
            EXPECT_TRUE(recovery);
            // The same image undamaged: its recovery gives the committed rows.
            result r = dump();
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            ASSERT_NE(r.err.find("roll-forward recovery"), std::string::npos) << r.err;
            rows() = r.out;
            ASSERT_EQ(dbdamage_fx::checker(), "");
        }
        put(crashed());
    }
    static result dump() {
        spill("dump.sql", DUMP);
        return run(TAVSQL_BIN, {"-f", "dump.sql", "DBA", "SECRET1"});
    }
    static files& crashed() {
        static files f;
        return f;
    }
    static std::string& closed() {
        static std::string s;
        return s;
    }
    static std::string& rows() {
        static std::string s;
        return s;
    }

private:
    // tavsql reading its statements from a pipe, killed once it has
    // answered all of them.
    static void kill_session() {
        tav_test::piped_child tavsql([] {
            execl(TAVSQL_BIN, TAVSQL_BIN, "DBA", "SECRET1", static_cast<char*>(nullptr));
            _exit(127);
        });
        ASSERT_TRUE(tavsql.started());
        std::string all;
        for (const char* s : SESSION) all += s;
        ASSERT_TRUE(tavsql.send(all));
        std::string got = tavsql.receive(sizeof SESSION / sizeof SESSION[0]);
        int ws = tavsql.finish(SIGKILL);
        ASSERT_EQ(got, "OK 2704\nOK 300\nOK 1\nOK 1\nOK 50\nOK 50\nOK 1\n");
        ASSERT_TRUE(WIFSIGNALED(ws));
    }
};

// The committed rows the recovery must give: the session's changes on the
// fixture's 4,704 rows.
TEST_F(dbdamage_rfwd, TheUndamagedImageRecoversTheCommittedRows) {
    const std::string& r = rows();
    EXPECT_EQ(r.find("1|'name1'|"), std::string::npos);
    EXPECT_NE(r.find("\n25|'back25'|'city0'\n"), std::string::npos);
    EXPECT_NE(r.find("\n2001|'renamed'|'city3'\n"), std::string::npos);
    EXPECT_EQ(r.find("\n4001|"), std::string::npos);
    EXPECT_NE(r.find("\n5002|'new2'|'Moved'\n"), std::string::npos);
    EXPECT_NE(r.find("ROWS 4357\nCOUNT(*)\n101\nROWS 1\n"), std::string::npos) << r.substr(r.size() - 200);
}

TEST_F(dbdamage_rfwd, ANodeCopiedOverAnotherIsRefusedOrRecoveredWhole) {
    const files& base = crashed();
    const std::string& img0 = base.db;
    const unsigned long storage = le4(img0, 14 + 4 * 2);
    std::vector<std::vector<unsigned long>> nodes;
    nodesof(img0, storage, &nodes);
    ASSERT_GE(nodes.size(), 2u);
    const std::vector<unsigned long>& leaves = nodes[0];
    ASSERT_GE(leaves.size(), 20u);
    const unsigned long inner = nodes[1][nodes[1].size() / 2];
    // Blocks of the file the session wrote (changed or new since the close
    // the checkpoint stands for) holding a leaf of a tree.
    std::vector<unsigned long> written;
    for (unsigned long b = 2; (b + 1) * BS <= img0.size(); b++) {
        bool changed = (b + 1) * BS > closed().size() || img0.compare(b * BS, BS, closed(), b * BS, BS) != 0;
        if (changed && img0[b * BS + 10] == 0 && img0[b * BS] == img0[leaves[0] * BS]) written.push_back(b);
    }
    const std::size_t m = leaves.size() / 2;
    struct pair {
        std::string what;
        unsigned long from, to;
    };
    std::vector<pair> pairs = {
        {"a leaf over its right sibling", leaves[m], leaves[m + 1]},
        {"a leaf over its left sibling", leaves[m + 1], leaves[m]},
        {"the last leaf over the first", leaves.back(), leaves.front()},
        {"the first leaf over the last", leaves.front(), leaves.back()},
        {"a leaf over an internal node", leaves[m], inner},
        {"an internal node over a leaf", inner, leaves[m]},
    };
    if (!written.empty()) {
        pairs.push_back({"a block written after the checkpoint over a checkpoint leaf", written.back(), leaves[2]});
        pairs.push_back({"a checkpoint leaf over a block written after the checkpoint", leaves[2], written.back()});
    }
    // A leaf written after the checkpoint over the checkpoint leaf whose
    // key range holds its first key (most likely an older version of the
    // same node): the keys stand in range, but the rows in it are not the
    // ones the log's deletes and updates were made against.
    auto firstkey = [&](unsigned long b) {
        std::size_t p = b * BS + 12;
        std::size_t v = p + 3 + 4 * (static_cast<unsigned char>(img0[p]) & 3u);
        return img0.substr(v + 1, 8);
    };
    int nlater = 0;
    for (unsigned long w : written) {
        const std::string k = firstkey(w);
        unsigned long home = 0;
        for (unsigned long l : leaves) {
            const std::string lk = firstkey(l);
            if (lk.compare(0, 4, k, 0, 4) == 0 && lk <= k) home = l;
        }
        if (home != 0 && home != w && home != leaves.back() && nlater < 3) {
            pairs.push_back({"a leaf written after the checkpoint over the one its keys fall in", w, home});
            nlater++;
        }
    }
    EXPECT_EQ(nlater, 3);
    for (const pair& p : pairs) {
        SCOPED_TRACE(p.what + " (" + std::to_string(p.from) + " over " + std::to_string(p.to) + ")");
        ASSERT_NE(p.from, p.to);
        std::string img = img0;
        img.replace(p.to * BS, BS, img0.substr(p.from * BS, BS));
        ASSERT_NE(img, img0);
        files f = base;
        f.db = img;
        put(f);
        result r = dump();
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << ": " << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("nternal error"), std::string::npos) << r.out << r.err;
        if (r.status == 0) {
            EXPECT_EQ(r.out, rows()) << "the recovery lost or changed committed rows";
            // What the log did not rewrite stays as the copy left it, for
            // the checker to find in that block alone.
            std::string found = dbdamage_fx::checker();
            EXPECT_TRUE(found.empty() || found.find("block " + std::to_string(p.to) + " ") != std::string::npos)
                << found;
        } else {
            const std::string all = r.out + r.err;
            EXPECT_TRUE(all.find("Database file inconsistent") != std::string::npos ||
                        all.find("10016") != std::string::npos)
                << all;
            EXPECT_EQ(r.out.find("ROWS"), std::string::npos) << r.out;
            EXPECT_TRUE(tav_test::read_file("t.db") == img) << "the refused recovery changed the database file";
            // The open's scan of the log settles the ping-pong copies of
            // its last block (so bytes of that block may move); every
            // committed change is still in it: the undamaged file rolls
            // forward from the log as the refused open left it to the
            // same rows.
            files left = take();
            ASSERT_EQ(left.logs.size(), base.logs.size());
            for (std::size_t i = 0; i < left.logs.size(); i++) {
                EXPECT_EQ(left.logs[i].second.size(), base.logs[i].second.size()) << left.logs[i].first;
                EXPECT_EQ(left.logs[i].second.compare(0, left.logs[i].second.size() - 2 * BS, base.logs[i].second, 0,
                                                      base.logs[i].second.size() - 2 * BS),
                          0)
                    << left.logs[i].first << " changed before its last two blocks";
            }
            // Refused alike at the next open.
            r = dump();
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_TRUE(tav_test::read_file("t.db") == img) << "the second refused open changed the file";
            // The checker reads the refused file without failing itself.
            (void)dbdamage_fx::checker();
            left = take();
            left.db = base.db;
            put(left);
            r = dump();
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, rows()) << "the refused opens lost committed changes from the log";
        }
    }
}

}  // namespace

}  // namespace dbdamage_rfwd_test
