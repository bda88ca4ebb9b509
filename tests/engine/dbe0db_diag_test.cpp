// Tests of the database object's diagnostics: the statistics print's
// headers in order, the stored-row print (binary values cut at 25 bytes,
// SYS_USERS' PASSW never shown), the block checker (a bad type byte is a
// "BAD BLOCK" in the message log and the result 0; SYS_USERS rows masked in
// the dump and the node print) and the block reset with its messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "engine/dbe0db.h"
#include "engine/dbe4srli.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6bkey.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "tav_testutil.h"
#include "types/rs0atype.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/uti0vad.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace dbe0db_diag_test {

namespace {

using dbe0db_fx::BLOCKSIZE;

// Replaces the whole file with data, in binary mode so that block bytes reach the disk unaltered.
// A failed ASSERT returns from this function only, so the calling test still runs on.
void spill(const std::string& name, const std::string& data) {
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
    std::fclose(fp);
}

// Lines of text in order: each must follow the one before.
bool in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t pos = 0;
    for (const std::string& l : lines) {
        // The search starts where the last match ended, so other text may stand between two
        // entries.
        pos = text.find(l, pos);
        if (pos == std::string::npos) {
            return false;
        }
        // Stepping past the match means an entry given twice has to occur twice in the text.
        pos += l.size();
    }
    return true;
}

// A password transform that must never be printed.
const char SECRET[] = "SECRETPW";

// The clustering key value of a SYS_USERS row: key id 391, ID 7, NAME,
// TYPE, PRIV, PASSW, PRIORITY.
dynvtpl_t usersrow() {
    // One scratch buffer serves every value, and each call overwrites the one before, so a value
    // has to be appended before the next is built.
    ss_byte_t b[64];
    dynvtpl_t t = nullptr;
    dynvtpl_appva(&t, va_setlong(va_of(b), 391));
    dynvtpl_appva(&t, va_setlong(va_of(b), 7));
    dynvtpl_appva(&t, va_setdataandnull(va_of(b), "ALICE", 5));
    dynvtpl_appva(&t, va_setlong(va_of(b), 1));
    dynvtpl_appva(&t, va_setlong(va_of(b), 0));
    // The size less one leaves out the terminating zero: 8 bytes are stored, not 9.
    dynvtpl_appva(&t, va_setdataandnull(va_of(b), SECRET, sizeof SECRET - 1));
    dynvtpl_appva(&t, va_setlong(va_of(b), 0));
    // The caller owns the tuple and gives it back with dynvtpl_free.
    return t;
}

// The block checker and the block reset take no database object and work on the files in the
// scratch folder. Tests that use them therefore close the fixture's database first; db_ is then
// null and the close in TearDown has nothing left to do.
class dbe0db_diag : public dbe0db_fx::fixture {
protected:
    // What fn writes to the console.
    template <class F>
    static std::string console(F fn) {
        // Google Test allows one stdout capture at a time, so fn must not call console itself.
        testing::internal::CaptureStdout();
        fn();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Closes the database and puts block blockno of t.db in place.
    void putblock(long blockno, const std::vector<ss_byte_t>& block) {
        // The close comes before the read, so that whatever it writes is in the image and cannot
        // later overwrite the block put in place.
        close();
        std::string img = tav_test::read_file("t.db");
        // Block n covers the bytes from n * 2048 on. For block 5 those are 10240 to 12287, so the
        // file must hold at least 12288 bytes.
        ASSERT_GE(img.size(), static_cast<std::size_t>(blockno + 1) * BLOCKSIZE);
        img.replace(static_cast<std::size_t>(blockno) * BLOCKSIZE, BLOCKSIZE,
                    reinterpret_cast<const char*>(block.data()), BLOCKSIZE);
        spill("t.db", img);
    }
    // A leaf node block holding the SYS_USERS row.
    static std::vector<ss_byte_t> usersnode() {
        std::vector<ss_byte_t> block(BLOCKSIZE, 0);
        dbe_bkeyinfo_t ki;
        dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(BLOCKSIZE));
        dynvtpl_t t = usersrow();
        dbe_bkey_t* k = dbe_bkey_initnotrxleaf(&ki, t);
        block[0] = DBE_BLOCK_TREENODE;
        ss_le_store4(block.data() + 1, 2);
        // The two bytes at offset 5 take the length of the key values and the two at offset 7
        // their number, here one. An empty node has 0 in both, as the reset test checks.
        ss_le_store2(block.data() + 5, static_cast<ss_uint2_t>(dbe_bkey_getlength(k)));
        ss_le_store2(block.data() + 7, 1);
        // The key value starts right behind the node header. It is copied before k is freed, and
        // the rest of the block stays zero.
        std::memcpy(block.data() + DBE_BNODE_HEADERLEN, dbe_bkey_bytes(k), dbe_bkey_getlength(k));
        dbe_bkey_done(k);
        dynvtpl_free(&t);
        return block;
    }
    static std::string hexof(const char* s) {
        std::string h;
        char b[3];
        for (; *s != '\0'; s++) {
            // Without the cast a byte such as 0xa0 could be sign-extended to ffffffa0, and the
            // three-byte buffer would keep only "ff" of it.
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*s));
            h += b;
        }
        return h;
    }
};

TEST_F(dbe0db_diag, PrintinfoHeadersComeInOrder) {
    std::string out = tav_test::printed([&](std::FILE* fp) { dbe_db_printinfo(fp, db_); });
    EXPECT_TRUE(in_order(out, {
                                  "NSea AvgNSea BlkSz PoolSz   ErlVld Mrg Bak RdOnl DbSize    LogSize NBlbBlk\n",
                                  "TotIdxWr NIdxWr NMrgWr MrgLim TotLogWr NLogWr CpLim QMrgLim\n",
                                  "QMrgRounds MrgRounds\n",
                                  "CommitCnt AbortCnt  RollbCnt  StmtCnt   RdonlyCnt\n",
                                  "USERS:\n",
                                  "RELATION BUFFER:\n",
                                  "INDEX:\n",
                                  "COUNTERS:\n",
                                  "GLOBAL TRANSACTION STATE (gtrs):\n",
                                  "LOCK MANAGER:\n",
                              }))
        << out;
    // The values line under the first header: no searches, the averages'
    // start, the block size and the pool in kB.
    EXPECT_NE(out.find("\n0    3.0     2048  256      1      0   0   0     "), std::string::npos) << out;
}

TEST_F(dbe0db_diag, TuplePrintCutsBinaryValuesAndNeverShowsThePassword) {
    rs_sysi_t* cd = rs_sysi_init();
    // A relation of its own: ID INTEGER, B VARBINARY, N VARCHAR, F DOUBLE.
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_atype_t* types[4] = {rs_atype_createinteger(cd), rs_atype_createvarbinary(cd), rs_atype_createvarchar(cd),
                            rs_atype_createdouble(cd)};
    const char* names[4] = {"ID", "B", "N", "F"};
    for (int i = 0; i < 4; i++) {
        rs_ttype_setatype(cd, tt, i, types[i]);
        rs_ttype_setaname(cd, tt, i, names[i]);
        // The test gives up its own hold on each type once it is set, and later on the name and
        // the row type as well; from then on only relh is used.
        rs_atype_free(cd, types[i]);
    }
    rs_entname_t* en = rs_entname_create("S", "T");
    rs_relh_t* relh = rs_relh_init(cd, en, 20000, tt);
    rs_entname_free(en);
    rs_ttype_free(cd, tt);
    ss_byte_t b[64];
    rs_key_t* ck = rs_key_init(cd, "C", 20001, true, true, true, false, 2);
    // Part 0 is the constant key id and belongs to no column, hence the -1. Column i then becomes
    // part i + 1, so B, column 1, is part 2, and the row below must list its values in that order.
    rs_key_addpart(cd, ck, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), 20001));
    for (int i = 0; i < 4; i++) {
        rs_key_addpart(cd, ck, i + 1, RS_ATTRKIND_USER, true, i, nullptr);
    }
    rs_relh_addkey(cd, relh, ck);
    std::string bin(30, '\0');
    for (int i = 0; i < 30; i++) {
        // The 30 bytes run from 0xa0 to 0xbd without a repeat, so the printed text shows exactly
        // where the cut falls.
        bin[static_cast<std::size_t>(i)] = static_cast<char>(0xa0 + i);
    }
    dynvtpl_t row = nullptr;
    dynvtpl_appva(&row, va_setlong(va_of(b), 20001));
    dynvtpl_appva(&row, va_setlong(va_of(b), 42));
    dynvtpl_appva(&row, va_setdataandnull(va_of(b), bin.data(), 30));
    dynvtpl_appva(&row, va_setdataandnull(va_of(b), "hello", 5));
    dynvtpl_appva(&row, va_null);
    std::string out = console([&] { EXPECT_EQ(dbe_tuple_print(cd, relh, row, false), 1); });
    std::string hex;
    // The first 25 bytes, A0 to B8, give 50 upper-case digits; the five left out appear only as
    // the dots.
    for (int i = 0; i < 25; i++) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", 0xa0 + i);
        hex += h;
    }
    EXPECT_EQ(out, "ID = 42\nB = 0x" + hex + "...\nN = 'hello'\nF = NULL\n");
    // Only the reference part with the flag.
    out = console([&] { EXPECT_EQ(dbe_tuple_print(cd, relh, row, true), 1); });
    // The reference part is the key id and ID. The key id is no column and is not printed, which
    // leaves one line.
    EXPECT_EQ(out, "ID = 42\n");
    dynvtpl_free(&row);
    rs_relh_done(cd, relh);

    // SYS_USERS from the built-in system relations.
    rs_rbuf_t* rbuf = rs_rbuf_init(nullptr);
    dbe_srli_initsysrels(nullptr, rbuf);
    rs_entname_t users;
    rs_entname_initbuf(&users, RS_RELH_SYSSCHEMA, "SYS_USERS");
    rs_relh_t* urelh = nullptr;
    long id = 0;
    ASSERT_EQ(rs_rbuf_findrel(nullptr, rbuf, &users, &urelh, &id), RSRBUF_BUFFERED);
    // This row has to follow the part order of the built-in clustering key, since the print pairs
    // values with columns by position.
    dynvtpl_t urow = usersrow();
    out = console([&] { EXPECT_EQ(dbe_tuple_print(cd, urelh, urow, false), 1); });
    EXPECT_NE(out.find("ID = 7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NAME = 'ALICE'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PASSW = ?\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(hexof(SECRET)), std::string::npos) << out;
    // The same digits written out, so that this check does not depend on hexof. None of them is a
    // letter, so upper-case and lower-case hex would look alike.
    EXPECT_EQ(out.find("5345435245545057"), std::string::npos) << out;
    dynvtpl_free(&urow);
    rs_relh_done(nullptr, urelh);
    rs_rbuf_done(nullptr, rbuf);
    rs_sysi_done(cd);
}

TEST_F(dbe0db_diag, CheckerReportsABadTypeByteAsBadBlockAndFails) {
    close();
    // With the third argument true the checker writes nothing to the console; the later calls pass
    // false and get the block lines there.
    ASSERT_EQ(console([] { EXPECT_EQ(dbe_db_checkblocks(0, false, true, false, false), 1); }), "");
    std::string img = tav_test::read_file("t.db");
    ASSERT_GE(img.size(), 6u * BLOCKSIZE);
    // The first byte of a block is its type, the same byte that usersnode sets.
    img[5 * BLOCKSIZE] = static_cast<char>(99);
    spill("t.db", img);
    std::string con = console([] { EXPECT_EQ(dbe_db_checkblocks(0, false, false, false, false), 0); });
    std::string log = tav_test::read_file("tavtrace.out");
    EXPECT_NE(log.find("Checking database blocks:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Block:    5, cpnum: "), std::string::npos) << log;
    EXPECT_NE(log.find("type: BAD BLOCK (typenum: 99)\n"), std::string::npos) << log;
    EXPECT_EQ(con.find("BAD BLOCK"), std::string::npos);  // not on the console
    EXPECT_NE(con.find("Block:    0, cpnum: "), std::string::npos) << con;
    // The separator line is wanted twice, under the headings and again after the bad block's row,
    // so the total must come below the rows.
    EXPECT_TRUE(in_order(log, {"Report of database block types:\n%     Count  Type:\n------ ------ ----\n",
                               "BAD BLOCK\n", "------ ------ ----\n100.0% "}))
        << log;
    // A count that depends on the file's size stands between the percentage and this word, so it
    // is searched for separately.
    EXPECT_NE(log.find("  Total\n"), std::string::npos) << log;
    // The single-block flag reads block 0 only.
    con = console([] { EXPECT_EQ(dbe_db_checkblocks(0, false, false, false, true), 1); });
    // Block 5 is still bad here, yet the result is 1, because the check ends before reaching it.
    EXPECT_EQ(con.find("Block:    1,"), std::string::npos) << con;
}

TEST_F(dbe0db_diag, CheckerDumpAndNodePrintMaskTheUsersRowAfterItsReferenceParts) {
    putblock(5, usersnode());
    std::string con = console([] { EXPECT_EQ(dbe_db_checkblocks(5, true, false, true, true), 1); });
    EXPECT_NE(con.find("type: B+-tree node (typenum: 11), len: "), std::string::npos) << con;
    EXPECT_EQ(con.find(hexof(SECRET)), std::string::npos) << con;
    EXPECT_EQ(con.find(SECRET), std::string::npos) << con;
    // The name is masked along with the password: only the key id and ID, the reference parts,
    // stay readable.
    EXPECT_EQ(con.find("ALICE"), std::string::npos) << con;
    // The mask itself must appear, otherwise the searches above would also pass on output that
    // never printed the row.
    EXPECT_NE(con.find("**"), std::string::npos) << con;
    // The dump's first line: the position of block 5, then its bytes.
    char first[32];
    // For block 5 this gives 10240 in decimal, 2800 in hex and then 0b, the type byte 11 of a tree
    // node.
    std::snprintf(first, sizeof first, "%5ld %5lx 0b", 5L * BLOCKSIZE, 5UL * BLOCKSIZE);
    EXPECT_NE(con.find(first), std::string::npos) << con;
}

TEST_F(dbe0db_diag, ResetBlockWritesADummyNodeOrSaysWhyNot) {
    close();
    struct bad {
        const char* text;
        const char* message;
    };
    // Each text fails at a later stage than the one before: the type letter, a missing address,
    // block 0, and an address beyond the file. The last also shows that a lower-case letter is
    // accepted.
    const bad cases[] = {
        {"X5", "TAVRO Fatal Error: Unsupported type 'X'\n"},
        {"I", "TAVRO Fatal Error: No address specified\n"},
        {"I0", "TAVRO Fatal Error: No valid address specified\n"},
        {"i99999", "TAVRO Fatal Error: Address 99999 not found\n"},
    };
    std::string before = tav_test::read_file("t.db");
    for (const bad& c : cases) {
        EXPECT_EQ(dbe_db_resetblock(c.text), 0) << c.text;
        // The messages all differ and none contains another, so a message left in the log by an
        // earlier case cannot satisfy a later one.
        EXPECT_NE(tav_test::read_file("tavtrace.out").find(c.message), std::string::npos) << c.text;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary images.
    EXPECT_TRUE(tav_test::read_file("t.db") == before);
    EXPECT_EQ(dbe_db_resetblock("I 5"), 1);
    std::string img = tav_test::read_file("t.db");
    // This has to hold before the pointer to block 5 is used and before the two images are
    // compared piece by piece.
    ASSERT_EQ(img.size(), before.size());
    const auto* blk = reinterpret_cast<const ss_byte_t*>(img.data()) + 5 * BLOCKSIZE;
    EXPECT_EQ(blk[0], DBE_BLOCK_TREENODE);
    EXPECT_EQ(ss_le_load2(blk + 5), 0);  // an empty node
    EXPECT_EQ(ss_le_load2(blk + 7), 0);
    // The bytes before 10240 and those from 12288 on must be as they were, so the reset touched
    // block 5 alone.
    EXPECT_EQ(img.substr(0, 5 * BLOCKSIZE), before.substr(0, 5 * BLOCKSIZE));
    EXPECT_EQ(img.substr(6 * BLOCKSIZE), before.substr(6 * BLOCKSIZE));
}

}  // namespace

}  // namespace dbe0db_diag_test
