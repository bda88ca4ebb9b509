// Damaged copies of a database made the way a user makes one: tavsql's
// new-database dialogue, a table with a primary key and a secondary index,
// a tavload of 4,704 rows, then an UPDATE of 100 of them, all cleanly
// closed.  Each case damages some bytes of t.db and opens it with tavsql:
// a copy that cannot serve the open is refused with the inconsistent
// file's report and the file is left byte for byte as it was; where an
// intact header copy is left, it serves the open and every row is there.
// The format checker runs on every file the runs leave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbdamage_fx.h"

namespace dbdamage_test {
using namespace dbdamage_fx;

namespace {


// What the checks read back: all rows, and the rows the UPDATE moved
// (through the secondary index).
const char* const COUNTS = "SELECT COUNT(*) FROM T;\nSELECT COUNT(*) FROM T WHERE CITY = 'Moved';\n";
const std::string GOODCOUNTS = "COUNT(*)\n" + std::to_string(NROWS) + "\nROWS 1\nCOUNT(*)\n100\nROWS 1\n";

result counts() {
    spill("counts.sql", COUNTS);
    return run(TAVSQL_BIN, {"-f", "counts.sql", "DBA", "SECRET1"});
}

void put4(std::string* img, std::size_t at, unsigned v) {
    for (int i = 0; i < 4; i++) {
        (*img)[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}
// Header record word w of header copy c.
std::size_t hdrword(int c, int w) { return static_cast<std::size_t>(c) * BS + 14 + 4 * static_cast<std::size_t>(w); }

void leavesof(const std::string& img, unsigned long a, std::vector<unsigned long>* out) {
    std::size_t b = a * BS;
    if (img[b + 10] == 0) {
        out->push_back(a);
        return;
    }
    unsigned count = static_cast<unsigned char>(img[b + 7]) | static_cast<unsigned>(static_cast<unsigned char>(img[b + 8])) << 8;
    for (unsigned i = 0; i < count; i++) {
        leavesof(img, le4(img, keyat(img, a, i) + 3), out);
    }
}

class dbdamage : public dbdamage_fx::fixture {
protected:
    void SetUp() override {
        dbdamage_fx::fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(counts().out, GOODCOUNTS);
        good_ = tav_test::read_file("t.db");
    }
    std::string good_;
};

// Each damaged copy that cannot serve is refused before the open writes
// anything: the report names the damage, the file keeps every byte.
TEST_F(dbdamage, DamageThatLosesRowsIsRefusedAndTheFileStaysAsItWas) {
    const unsigned long storage = le4(good_, hdrword(0, 2));
    ASSERT_NE(good_[storage * BS + 10], 0) << "the storage tree has internal nodes";
    std::vector<unsigned long> leaves;
    leavesof(good_, storage, &leaves);
    ASSERT_GE(leaves.size(), 20u);
    const unsigned long mid = leaves[leaves.size() / 2];
    const unsigned long trxlist = le4(good_, hdrword(0, 6));
    const unsigned long stmtlist = le4(good_, hdrword(0, 26));
    ASSERT_GE(trxlist, 4u);
    ASSERT_LT(trxlist * BS, good_.size());
    ASSERT_GE(stmtlist, 4u);
    ASSERT_LT(stmtlist * BS, good_.size());
    struct row {
        const char* what;
        std::function<void(std::string*)> damage;
        std::string info;  // the start of the report's error info
        bool checkerfinds;
    } rows[] = {
        {"a leaf of the storage tree copied over its root",
         [&](std::string* img) { img->replace(storage * BS, BS, good_.substr(mid * BS, BS)); },
         "illegal index block contents (root), addr " + std::to_string(storage) + ",", true},
        {"a leaf whose header and first key values are zeroed (its type byte kept)",
         [&](std::string* img) {
             for (std::size_t i = mid * BS + 5; i < mid * BS + 12 + 60; i++) (*img)[i] = 0;
         },
         "illegal index block contents (empty node), addr " + std::to_string(mid) + ",", true},
        {"one byte of the transaction list's first id",
         [&](std::string* img) { (*img)[trxlist * BS + 12 + 3] = 0x40; },
         "transaction list entry {", false},
        {"one byte of the transaction list's first commit number",
         [&](std::string* img) { (*img)[trxlist * BS + 12 + 4 + 2] = 0x40; },
         "transaction list entry {", false},
        {"one byte of the statement list's first statement id",
         [&](std::string* img) { (*img)[stmtlist * BS + 12 + 4 + 3] = 0x40; },
         "transaction statement list entry {", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string img = good_;
        r.damage(&img);
        ASSERT_NE(img, good_);
        spill("t.db", img);
        // 2 when the open finds it (a failed connect), 3 when a read does.
        result res = counts();
        EXPECT_TRUE(res.status == 2 || res.status == 3) << res.status << ": " << res.out << res.err;
        EXPECT_NE((res.out + res.err)
                      .find("Database file inconsistent, restore the database from backup. (Error info: " + r.info),
                  std::string::npos)
            << res.out << res.err;
        EXPECT_EQ(res.out.find("COUNT(*)"), std::string::npos) << res.out;
        EXPECT_TRUE(tav_test::read_file("t.db") == img) << "the refused open changed the file";
        // The checker sees the trees' damage; the lists' ids it does not
        // hold against the counters.
        std::string found = checker();
        if (r.checkerfinds) {
            EXPECT_NE(found, "");
        }
    }
    spill("t.db", good_);
    EXPECT_EQ(counts().out, GOODCOUNTS);
    EXPECT_EQ(checker(), "");
}

// Header copy 0 zeroed over bytes 36-291 (the record from word 5 on and
// the versions behind it), copy 1 intact: copy 1 serves the open, every
// row is there, and later opens go on from the mended file.
TEST_F(dbdamage, AHeaderCopyZeroedLeavesTheOtherToServe) {
    std::string img = good_;
    for (std::size_t i = 36; i < 292; i++) img[i] = 0;
    spill("t.db", img);
    result res = counts();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    // Copy 0 is no copy to trust: the open goes on from copy 1 as after an
    // interrupted header write, through the recovery.
    EXPECT_EQ(res.out, GOODCOUNTS) << res.err;
    EXPECT_EQ(res.err,
              "Warning! Starting roll-forward recovery, please wait ...\nWarning! Recovery succesfully completed\n");
    EXPECT_EQ(checker(), "");
    res = counts();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.out, GOODCOUNTS) << res.err;
    EXPECT_EQ(checker(), "");
}

// Both copies damaged alike: refused as corrupted headers, nothing written.
// The open refuses while tavsql connects: it ends as a failed connect.
TEST_F(dbdamage, BothHeaderCopiesZeroedAreRefusedUntouched) {
    std::string img = good_;
    for (int c = 0; c < 2; c++) {
        for (std::size_t i = 36; i < 292; i++) img[static_cast<std::size_t>(c) * BS + i] = 0;
    }
    spill("t.db", img);
    result res = counts();
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    EXPECT_NE((res.out + res.err).find("Database headers are corrupted"), std::string::npos) << res.out << res.err;
    EXPECT_TRUE(tav_test::read_file("t.db") == img) << "the refused open changed the file";
}

// The close leaves no replication list as -1 in both header copies; a file
// holding 0 there (as closes wrote it before) opens all the same.
TEST_F(dbdamage, TheCloseWritesNoReplicationListAsMinusOne) {
    EXPECT_EQ(le4(good_, hdrword(0, 29)), 0xffffffffu);
    EXPECT_EQ(le4(good_, hdrword(1, 29)), 0xffffffffu);
    std::string img = good_;
    put4(&img, hdrword(0, 29), 0);
    put4(&img, hdrword(1, 29), 0);
    spill("t.db", img);
    result res = counts();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.out, GOODCOUNTS) << res.err;
    // The open only read: the words stay as they were.
    EXPECT_TRUE(tav_test::read_file("t.db") == img);
    EXPECT_EQ(checker(), "");
    EXPECT_EQ(sql("UPDATE T SET NAME = 'x' WHERE ID = 1").status, 0);
    std::string after = tav_test::read_file("t.db");
    EXPECT_EQ(le4(after, hdrword(0, 29)), 0xffffffffu);
    EXPECT_EQ(le4(after, hdrword(1, 29)), 0xffffffffu);
    EXPECT_EQ(checker(), "");
}

// Damage inside one key value of a stored row in a leaf of the storage
// tree.  Damage the node check sees (a prefix length beyond the key value
// before it) refuses the count like any other read of the block.  Damage
// the node check cannot see (the terminating zero of the row's CITY made a
// letter) moves no row: a count, which reads no value, answers every row,
// and a read of the row's values reports the inconsistent file.
TEST_F(dbdamage, ACountOverADamagedLeafIsRefusedOrRight) {
    const unsigned long storage = le4(good_, hdrword(0, 2));
    std::vector<unsigned long> leaves;
    leavesof(good_, storage, &leaves);
    ASSERT_GE(leaves.size(), 20u);
    // A leaf of T's rows (their key values end with CITY's zero; the
    // secondary index's end with the ID).
    unsigned long leaf = 0;
    for (std::size_t i = leaves.size() / 4; i < leaves.size() && leaf == 0; i++) {
        unsigned count = static_cast<unsigned char>(good_[leaves[i] * BS + 7]) |
                         static_cast<unsigned>(static_cast<unsigned char>(good_[leaves[i] * BS + 8])) << 8;
        const std::size_t end = keyat(good_, leaves[i], 6);
        if (count > 8 && good_[end - 1] == 0 && good_.rfind("city", end) + 9 >= end) {
            leaf = leaves[i];
        }
    }
    ASSERT_NE(leaf, 0u);
    const std::size_t k5 = keyat(good_, leaf, 5);
    const std::size_t k6 = keyat(good_, leaf, 6);
    std::string img = good_;
    img[k5 + 1] = static_cast<char>(0xff);
    img[k5 + 2] = 0x7f;
    spill("t.db", img);
    result res = counts();
    EXPECT_EQ(res.status, 3) << res.out << res.err;
    EXPECT_NE((res.out + res.err)
                  .find("Database file inconsistent, restore the database from backup. (Error info: illegal index "
                        "block contents"),
              std::string::npos)
        << res.out << res.err;
    EXPECT_EQ(res.out.find("COUNT(*)"), std::string::npos) << res.out;
    EXPECT_TRUE(tav_test::read_file("t.db") == img);
    EXPECT_NE(checker(), "");

    img = good_;
    img[k6 - 1] = 'x';
    spill("t.db", img);
    res = counts();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.out, GOODCOUNTS) << res.err;
    res = sql("SELECT * FROM T");
    EXPECT_NE(res.status, 0) << res.out << res.err;
    EXPECT_NE((res.out + res.err)
                  .find("Database file inconsistent, restore the database from backup. (Error info: row of relation"),
              std::string::npos)
        << res.out << res.err;
    EXPECT_TRUE(tav_test::read_file("t.db") == img);
    spill("t.db", good_);
    EXPECT_EQ(counts().out, GOODCOUNTS);
}

}  // namespace

}  // namespace dbdamage_test
