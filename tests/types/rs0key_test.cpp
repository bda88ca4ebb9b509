// rs0key tests: flags (primary implies unique), parts in order with the part
// map, constant parts with their types and values, and the internal errors
// for a part out of order and a constant on a column part.
#include "types/rs0key.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "types/rs0sysi.h"
#include "types/uti0vai.h"
#include "va_testutil.h"

namespace rs0key_test {

namespace {

// Gives each test a fresh system context, made before the body and released after it, so a test
// must finish its keys while cd is still live. The tests build a key with rs_key_init, append
// parts in index order with rs_key_addpart, read them back through the accessors and end with
// rs_key_done. The death tests use plain TEST and pass a null context instead.
class rs0key : public ::testing::Test {
protected:
    void SetUp() override { cd = rs_sysi_init(); }
    void TearDown() override { rs_sysi_done(cd); }
    rs_sysi_t* cd = nullptr;
};

// Each row gives the four flags and the uniqueness expected back. The third row is the one where
// the two differ: unique is false but primary is true, so rs_key_isunique must return true. The
// other flags must come back exactly as passed.
TEST_F(rs0key, flags_from_init) {
    struct {
        bool unique, clustering, primary, prejoined;
        bool e_unique;
    } cases[] = {
        {false, false, false, false, false},
        {true, false, false, false, true},
        {false, false, true, false, true},  // primary without unique is still unique
        {false, true, false, false, false},
        {false, false, false, true, false},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        rs_key_t* key = rs_key_init(cd, "K", 7, c.unique, c.clustering, c.primary, c.prejoined, 2);
        EXPECT_EQ(rs_key_isunique(cd, key), c.e_unique);
        EXPECT_EQ(rs_key_isprimary(cd, key), c.primary);
        EXPECT_EQ(rs_key_isclustering(cd, key), c.clustering);
        EXPECT_EQ(rs_key_isprejoined(cd, key), c.prejoined);
        EXPECT_FALSE(rs_key_isdropped(cd, key));
        rs_key_done(cd, key);
    }
}

TEST_F(rs0key, fields_and_reference_count) {
    char name[] = "$PRIMARY";
    rs_key_t* key = rs_key_init(cd, name, 1001, true, true, true, false, 3);
    name[0] = 'X';  // the key holds its own copy
    EXPECT_STREQ(rs_key_name(cd, key), "$PRIMARY");
    EXPECT_TRUE(rs_key_isgenname(cd, key));
    EXPECT_EQ(rs_key_id(cd, key), 1001);
    rs_key_setid(cd, key, 1002);
    EXPECT_EQ(rs_key_id(cd, key), 1002);
    // The last argument of rs_key_init is the number of reference parts, and the last one is
    // reported as an index: 3 gives 3 - 1 = 2. The key has no parts yet, so neither value may be
    // derived from the parts added.
    EXPECT_EQ(rs_key_nref(cd, key), 3);
    EXPECT_EQ(rs_key_lastrefpart(cd, key), 2);
    EXPECT_EQ(rs_key_reftype(cd, key), 0);
    rs_key_setreftype(cd, key, 2);
    EXPECT_EQ(rs_key_reftype(cd, key), 2);
    // Dropping only marks the key. It stays readable and keeps its other flags until the last
    // reference is released.
    rs_key_setdropped(cd, key);
    EXPECT_TRUE(rs_key_isdropped(cd, key));
    EXPECT_TRUE(rs_key_isunique(cd, key));
    EXPECT_EQ(rs_key_nparts(cd, key), 0);

    // A new key starts with one reference, so linking gives 2. The first rs_key_done lowers the
    // count to 1 and leaves the key readable; the second ends it, so k_nlink cannot be checked
    // after that.
    rs_key_link(cd, key);
    EXPECT_EQ(key->k_nlink, 2u);
    rs_key_done(cd, key);
    EXPECT_EQ(key->k_nlink, 1u);
    rs_key_done(cd, key);

    rs_key_t* user = rs_key_init(cd, "IDX_A", 1, false, false, false, false, 1);
    EXPECT_FALSE(rs_key_isgenname(cd, user));
    rs_key_done(cd, user);
}

TEST_F(rs0key, parts_and_part_map) {
    rs_key_t* key = rs_key_init(cd, "K", 5, true, false, false, false, 3);
    ss_byte_t buf[16];
    // A constant part belongs to no column, so it passes column number -1 together with a value.
    // Column parts pass their column number and a null value.
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(buf), 5));
    rs_key_addpart(cd, key, 1, RS_ATTRKIND_USER, false, 3, nullptr);
    rs_key_addpart(cd, key, 2, RS_ATTRKIND_USER, true, 0, nullptr);
    rs_key_addpart(cd, key, 3, RS_ATTRKIND_TUPLEID, true, 7, nullptr);
    // The same column again keeps mapping to its first part.
    rs_key_addpart(cd, key, 4, RS_ATTRKIND_USER, true, 3, nullptr);
    // More parts than the first allocation holds.
    for (int i = 5; i < 12; i++) {
        // Parts 5 to 11 get columns 25 to 31, which makes 31 the highest column in the map and 32
        // the first number beyond it.
        rs_key_addpart(cd, key, i, RS_ATTRKIND_USER, true, 20 + i, nullptr);
    }
    EXPECT_EQ(rs_key_nparts(cd, key), 12);

    // Pairs of column number and expected part. Column 3 is in parts 1 and 4 and must give 1.
    // Columns 1 and 2 are gaps below used columns, 32 and 1000 lie past the end. Looking up -1
    // must fail too, although constant part 0 was added with that number.
    struct {
        int ano, kpno;
    } map[] = {{3, 1}, {0, 2}, {7, 3}, {25, 5}, {31, 11}, {1, -1}, {2, -1}, {32, -1}, {1000, -1}, {-1, -1}};
    for (const auto& m : map) {
        EXPECT_EQ(rs_key_searchkpno(cd, key, m.ano), m.kpno) << m.ano;
    }

    EXPECT_EQ(rs_key_partkind(cd, key, 0), RS_ATTRKIND_KEYID);
    EXPECT_EQ(rs_key_partano(cd, key, 0), -1);
    EXPECT_TRUE(rs_key_partisconst(cd, key, 0));
    EXPECT_EQ(va_getlong(rs_key_partconstva(cd, key, 0)), 5);
    EXPECT_FALSE(rs_key_partasc(cd, key, 1));
    EXPECT_TRUE(rs_key_partasc(cd, key, 2));
    EXPECT_EQ(rs_key_partano(cd, key, 1), 3);
    EXPECT_FALSE(rs_key_partisconst(cd, key, 1));
    EXPECT_EQ(rs_key_partconstva(cd, key, 1), nullptr);
    EXPECT_EQ(rs_key_partconstval(cd, key, 1), nullptr);
    EXPECT_EQ(key->k_parts[3].kp_index, 3);
    rs_key_done(cd, key);
}

TEST_F(rs0key, constant_types_by_kind) {
    // The part kind alone fixes the type of the constant: the two character kinds give VARCHAR
    // with length 0, the two id kinds INTEGER with length 10.
    struct {
        int kind;
        int sqltype;
        ss_uint4_t len;
    } cases[] = {
        {RS_ATTRKIND_KEYCONSTCHAR, RSSQLDT_VARCHAR, 0},
        {RS_ATTRKIND_KEYCONSTCHAR2, RSSQLDT_VARCHAR, 0},
        {RS_ATTRKIND_KEYCONSTRELID, RSSQLDT_INTEGER, 10},
        {RS_ATTRKIND_KEYID, RSSQLDT_INTEGER, 10},
    };
    for (const auto& c : cases) {
        rs_key_t* key = rs_key_init(cd, "K", 1, false, false, false, false, 1);
        ss_byte_t buf[32];
        // The value must suit the type that the kind implies, so character kinds get a string and
        // id kinds a number.
        va_t* va = c.sqltype == RSSQLDT_VARCHAR ? va_setasciiz(va_of(buf), "abc") : va_setlong(va_of(buf), 42);
        rs_key_addpart(cd, key, 0, c.kind, true, -1, va);
        rs_atype_t* at = rs_key_partconsttype(cd, key, 0);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(rs_atype_sqltype(cd, at), c.sqltype);
        EXPECT_EQ(rs_atype_length(cd, at), c.len);
        EXPECT_EQ(rs_atype_attrkind(cd, at), c.kind);
        EXPECT_TRUE(rs_atype_nullallowed(cd, at));
        // The value holds a copy: the caller's buffer may go.
        va_t* held = rs_key_partconstva(cd, key, 0);
        EXPECT_NE(static_cast<void*>(held), static_cast<void*>(buf));
        EXPECT_EQ(vatest::va_image(held), vatest::va_image(va));
        // Wiping the caller's buffer must leave the held value as it was. A key that kept only the
        // pointer would now show the same image as the zeroed buffer.
        std::memset(buf, 0, sizeof buf);
        EXPECT_NE(vatest::va_image(held), vatest::va_image(va_of(buf)));

        // Replacing and clearing the constant frees the old one.
        ss_byte_t buf2[32];
        va_t* va2 = c.sqltype == RSSQLDT_VARCHAR ? va_setasciiz(va_of(buf2), "xy") : va_setlong(va_of(buf2), 7);
        rs_key_setpartconst(cd, key, 0, va2);
        EXPECT_EQ(vatest::va_image(rs_key_partconstva(cd, key, 0)), vatest::va_image(va2));
        rs_key_setpartconst(cd, key, 0, nullptr);
        EXPECT_FALSE(rs_key_partisconst(cd, key, 0));
        EXPECT_EQ(rs_key_partconsttype(cd, key, 0), nullptr);
        // Sets a constant again after clearing it, so that rs_key_done below has one to release.
        // It also shows that a cleared part can take a new value.
        rs_key_setpartconst(cd, key, 0, va2);
        rs_key_done(cd, key);  // frees the constant with the key
    }
}

TEST(rs0key_death, part_out_of_order_is_an_internal_error) {
    vatest::scratch_dir dir;
    rs_key_t* key = rs_key_init(nullptr, "K", 1, false, false, false, false, 1);
    rs_key_addpart(nullptr, key, 0, RS_ATTRKIND_USER, true, 0, nullptr);
    // EXPECT_EXIT runs the block in a child process and matches the text against the child's
    // stderr. The key has one part, so the next index must be 1 and index 2 ends the child with
    // code 3. The parent's key is untouched, which is why it can go on adding parts afterwards.
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);  // the report goes to the console
            rs_key_addpart(nullptr, key, 2, RS_ATTRKIND_USER, true, 1, nullptr);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file rs0key\\.cpp");
    // Part 1 is the next one and is accepted.
    rs_key_addpart(nullptr, key, 1, RS_ATTRKIND_USER, true, 1, nullptr);
    EXPECT_EQ(rs_key_nparts(nullptr, key), 2);
    rs_key_done(nullptr, key);
}

TEST(rs0key_death, constant_on_a_column_part_is_an_internal_error) {
    vatest::scratch_dir dir;
    rs_key_t* key = rs_key_init(nullptr, "K", 1, false, false, false, false, 1);
    ss_byte_t buf[16];
    va_t* va = va_setlong(va_of(buf), 1);
    // A part of kind RS_ATTRKIND_USER takes its value from a column, so a non-null constant ends
    // the child even though index 0 is in order. In the parent the key still has no parts and is
    // released normally.
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);  // the report goes to the console
            rs_key_addpart(nullptr, key, 0, RS_ATTRKIND_USER, true, 0, va);
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file rs0key\\.cpp");
    rs_key_done(nullptr, key);
}

}  // namespace

}  // namespace rs0key_test
