// Tests of the string scalar functions: result types, CHAR blank-fill,
// the parameter errors, the 254-byte cuts of REPEAT and SPACE, REPLACE
// without silent cutting, and the Fin case maps and character swaps.
#include "types/rs1avfstr.h"

#include "avfun_testutil.h"

namespace rs1avfstr_test {

namespace {

using avfuntest::arg_t;
using avfuntest::res_t;

class rs1avfstr : public avfuntest::fixture {};

// Value results as text, one row per call.
TEST_F(rs1avfstr, values) {
    // A CHAR(5) holding "ab" takes part as "ab" plus three blanks, so CONCAT puts "c" after them
    // and RIGHT 3 returns blanks alone. Counts that run past the end are clipped: LEFT 10 of "abc"
    // is "abc". The trims remove blanks, tabs and newlines but keep a carriage return. CHAR uses
    // the low byte of its number, so 256 + 66 gives "B", and 256 gives an empty string.
    struct {
        const char* fn;
        std::vector<arg_t> args;
        // INSERT deletes first and then puts the new text at the same place. For CHAR(5) "ab",
        // start 4 and length 1, it keeps "ab" and a blank, adds "X" with its own fill blank, then
        // the one remaining blank: "ab X  ". A start beyond the end appends, as with start 5 on
        // "abc".
        std::string want;
    } cases[] = {
        {"CONCAT", {ch(5, "ab"), vc("c")}, "ab   c"},
        {"CONCAT", {vc("ab"), vc("")}, "ab"},
        {"LEFT", {ch(5, "ab"), in(4)}, "ab  "},
        {"LEFT", {vc("abc"), in(0)}, ""},
        {"LEFT", {vc("abc"), in(10)}, "abc"},
        {"RIGHT", {ch(5, "ab"), in(3)}, "   "},
        {"RIGHT", {ch(5, "ab"), in(5)}, "ab   "},
        {"RIGHT", {vc("abc"), in(5)}, "abc"},
        {"RIGHT", {vc("abc"), in(2)}, "bc"},
        {"SUBSTRING", {vc("abcdef"), in(2), in(3)}, "bcd"},
        {"SUBSTRING", {vc("abcdef"), in(5), in(10)}, "ef"},
        {"SUBSTRING", {ch(6, "ab"), in(2), in(3)}, "b  "},
        {"SUBSTRING", {vc("abcdef"), in(1), in(0)}, ""},
        {"LTRIM", {vc("\t x")}, "x"},
        {"LTRIM", {vc("\r x")}, "\r x"},
        {"LTRIM", {vc("\n\v\f  ")}, ""},
        {"RTRIM", {vc("x \t\n")}, "x"},
        {"RTRIM", {vc("x\r")}, "x\r"},
        {"RTRIM", {ch(5, "ab")}, "ab"},
        {"UCASE", {vc("abc-Z")}, "ABC-Z"},
        {"LCASE", {vc("ABC-z")}, "abc-z"},
        {"REPEAT", {vc("ab"), in(3)}, "ababab"},
        {"REPEAT", {vc("abc"), in(0)}, ""},
        {"REPEAT", {vc(""), in(5)}, ""},
        {"SPACE", {in(3)}, "   "},
        {"SPACE", {in(0)}, ""},
        {"CHAR", {in(65)}, "A"},
        {"CHAR", {in(256 + 66)}, "B"},
        {"CHAR", {in(256)}, ""},
        {"CHAR", {dec("67.9")}, "C"},
        {"INSERT", {vc("abcdef"), in(2), in(3), vc("XY")}, "aXYef"},
        {"INSERT", {vc("abc"), in(1), in(0), vc("XY")}, "XYabc"},
        {"INSERT", {vc("abc"), in(4), in(0), vc("XY")}, "abcXY"},
        {"INSERT", {vc("abc"), in(5), in(2), vc("XY")}, "abcXY"},
        {"INSERT", {ch(5, "ab"), in(2), in(10), vc("X")}, "aX"},
        {"INSERT", {ch(5, "ab"), in(4), in(1), ch(2, "X")}, "ab X  "},
        {"REPLACE", {vc("aaa"), vc("aa"), vc("b")}, "ba"},
        {"REPLACE", {vc(""), vc(""), vc("xyz")}, "xyz"},
        {"REPLACE", {vc("abc"), vc(""), vc("xyz")}, "abc"},
        {"REPLACE", {vc("abcb"), vc("b"), vc("b")}, "abcb"},
        {"REPLACE", {vc("abcb"), vc("b"), vc("")}, "ac"},
        {"REPLACE", {vc("abcb"), vc("x"), vc("yy")}, "abcb"},
        {"REPLACE", {ch(4, "ab"), vc(" "), vc("_")}, "ab__"},
    };
    // REPLACE scans from the left and goes on after each match, so "aaa" with "aa" to "b" gives
    // "ba". An empty search text matches an empty source alone: "" becomes "xyz", but "abc" stays
    // as it is.
    for (auto& c : cases) {
        res_t r = call(c.fn, c.args);
        EXPECT_EQ(text(r), c.want) << c.fn;
    }
}

// LOCATE answers a 1-based position counted from the start of the string, not from the given
// start: searching "abcb" from 3 finds "b" at 4. A start past the end gives 0, not an error, and
// an empty search text is found at the start position itself. LENGTH leaves out trailing blanks,
// so CHAR(5) "ab" is 2. ASCII reads the byte as unsigned, so 0xe4 must not turn negative.
TEST_F(rs1avfstr, integer_results) {
    struct {
        const char* fn;
        std::vector<arg_t> args;
        long want;
    } cases[] = {
        {"LOCATE", {vc("b"), vc("abcb")}, 2},
        {"LOCATE", {vc("b"), vc("abcb"), in(3)}, 4},
        {"LOCATE", {vc("x"), vc("abc")}, 0},
        {"LOCATE", {vc("b"), vc("abc"), in(4)}, 0},
        {"LOCATE", {vc("bc"), vc("abc"), in(2)}, 2},
        {"LOCATE", {vc("abcd"), vc("abc")}, 0},
        {"LOCATE", {vc(""), vc("abc"), in(2)}, 2},
        {"LENGTH", {ch(5, "ab")}, 2},
        {"LENGTH", {vc("")}, 0},
        {"LENGTH", {vc("abc")}, 3},
        {"ASCII", {vc("A")}, 65},
        {"ASCII", {vc("")}, 0},
        {"ASCII", {vc("\xe4x")}, 0xe4},
    };
    for (auto& c : cases) {
        res_t r = call(c.fn, c.args);
        EXPECT_EQ(lng(r), c.want) << c.fn;
    }
}

// SUBSTRING accepts a start from 1 to the length of the source, so an empty source has no legal
// start at all. This is stricter than INSERT and LOCATE, which take a start past the end but still
// refuse 0. Negative lengths and counts are refused everywhere here, though zero is legal.
TEST_F(rs1avfstr, illegal_parameters) {
    struct {
        const char* fn;
        std::vector<arg_t> args;
        int param;
    } cases[] = {
        {"SUBSTRING", {vc("abcdef"), in(7), in(1)}, 2},
        {"SUBSTRING", {vc("abcdef"), in(0), in(1)}, 2},
        {"SUBSTRING", {vc(""), in(1), in(1)}, 2},
        {"SUBSTRING", {vc("abc"), in(1), in(-1)}, 3},
        {"LEFT", {vc("abc"), in(-1)}, 2},
        {"RIGHT", {vc("abc"), in(-1)}, 2},
        {"REPEAT", {vc("abc"), in(-1)}, 2},
        {"SPACE", {in(-1)}, 1},
        {"LOCATE", {vc("a"), vc("abc"), in(0)}, 3},
        {"INSERT", {vc("abc"), in(0), in(1), vc("x")}, 2},
        {"INSERT", {vc("abc"), in(1), in(-1), vc("x")}, 3},
    };
    for (auto& c : cases) {
        res_t r = call(c.fn, c.args);
        EXPECT_EQ(r.code, E_FUNPARAMILLVALUE_SD) << c.fn;
        // The message has to name both the function and the 1-based position, so a report against
        // the wrong argument fails even when the code is right.
        std::string want = std::string(c.fn) + ": illegal value in parameter #" + std::to_string(c.param);
        EXPECT_NE(lasttext.find(want), std::string::npos) << lasttext;
    }
    // A CHAR argument counts with its declared length: start 4 of CHAR(5) ab.
    EXPECT_EQ(text(call("SUBSTRING", {ch(5, "ab"), in(4), in(5)})), "  ");
}

// These use the type pass, so the result type has to follow from the declared types alone. CONCAT
// adds lengths, 5 + 10 = 15, and falls back to LONG VARCHAR when the sum is too large, here
// 2200000000. LEFT keeps the full 20 because the count is not part of the type. For REPLACE, 100
// characters hold at most 50 matches of 2, and 50 replacements of 6 need 300, which the expected
// 400 covers.
TEST_F(rs1avfstr, result_types) {
    struct {
        const char* fn;
        std::vector<arg_t> args;
        int sqltype;
        // LONG VARCHAR has no declared length, so its rows expect RS_LENGTH_NULL.
        ss_uint4_t len;
    } cases[] = {
        {"CONCAT", {ch(5, ""), val("VARCHAR", "10", "")}, RSSQLDT_VARCHAR, 15},
        {"CONCAT", {vc(""), val("LONG VARCHAR", nullptr, "")}, RSSQLDT_LONGVARCHAR, RS_LENGTH_NULL},
        {"CONCAT", {val("VARCHAR", "2000000000", ""), val("VARCHAR", "200000000", "")},
         RSSQLDT_LONGVARCHAR, RS_LENGTH_NULL},
        {"INSERT", {ch(5, ""), in(1), in(1), val("VARCHAR", "3", "")}, RSSQLDT_VARCHAR, 8},
        {"LEFT", {val("VARCHAR", "20", ""), in(1)}, RSSQLDT_VARCHAR, 20},
        {"UCASE", {ch(7, "")}, RSSQLDT_CHAR, 7},
        {"REPEAT", {vc(""), in(1)}, RSSQLDT_VARCHAR, 254},
        {"LENGTH", {vc("")}, RSSQLDT_INTEGER, 10},
        // REPLACE: VARCHAR(L1) when the replacement is not longer, else room to grow.
        {"REPLACE", {val("VARCHAR", "100", ""), val("VARCHAR", "5", ""), val("VARCHAR", "5", "")},
         RSSQLDT_VARCHAR, 100},
        {"REPLACE", {val("VARCHAR", "100", ""), val("VARCHAR", "2", ""), val("VARCHAR", "6", "")},
         RSSQLDT_VARCHAR, 400},
        {"REPLACE", {val("VARCHAR", "100", ""), val("VARCHAR", "2", ""), val("LONG VARCHAR", nullptr, "")},
         RSSQLDT_LONGVARCHAR, RS_LENGTH_NULL},
        {"REPLACE", {val("LONG VARCHAR", nullptr, ""), vc(""), vc("")}, RSSQLDT_LONGVARCHAR, RS_LENGTH_NULL},
        {"REPLACE", {val("VARCHAR", "100000000", ""), val("VARCHAR", "1", ""), val("VARCHAR", "100", "")},
         RSSQLDT_LONGVARCHAR, RS_LENGTH_NULL},
    };
    for (auto& c : cases) {
        res_t r = typecall(c.fn, c.args);
        ASSERT_EQ(r.rc, 1) << c.fn;
        EXPECT_EQ(rs_atype_sqltype(cd, r.t), c.sqltype) << c.fn;
        EXPECT_EQ(rs_atype_length(cd, r.t), c.len) << c.fn;
    }
}

TEST_F(rs1avfstr, short_cuts_at_254) {
    std::string r = text(call("REPEAT", {vc("abc"), in(100)}));
    // The full result would be 300 bytes. 254 is 84 copies of three bytes plus two more, so the
    // cut falls inside a copy and leaves "ab" at the end. The call still succeeds, as does SPACE
    // with 300.
    ASSERT_EQ(r.size(), 254u);
    std::string want;
    for (int i = 0; i < 84; i++) want += "abc";
    want += "ab";
    EXPECT_EQ(r, want);
    EXPECT_EQ(text(call("SPACE", {in(300)})), std::string(254, ' '));
}

// A long REPLACE result keeps all its bytes.
TEST_F(rs1avfstr, replace_never_cuts) {
    // The source is well over 254 bytes and has matches in its first and last byte, so a cut or an
    // early stop would show up in the comparison.
    std::string src(600, 'x');
    src[0] = 'a';
    src[599] = 'a';
    res_t r = call("REPLACE", {val("VARCHAR", "1000", src), vc("a"), vc("b")});
    std::string want = src;
    want[0] = 'b';
    want[599] = 'b';
    EXPECT_EQ(text(r), want);
    // Growing: every x becomes two characters.
    r = call("REPLACE", {val("VARCHAR", "1000", src), val("VARCHAR", "1", "x"), val("VARCHAR", "2", "yz")});
    // The two "a" bytes stay single and the 598 "x" bytes double, which makes 1198, still more
    // than the declared 1000 of the source.
    EXPECT_EQ(text(r).size(), 2u + 598u * 2u);
    // A searched text stored shorter than its declared length can grow the
    // result past its type: that fails instead of cutting.
    r = call("REPLACE", {val("VARCHAR", "4", "aaaa"), val("VARCHAR", "10", "a"), val("VARCHAR", "5", "bbbbb")});
    // The declared replacement length 5 is not above the declared search length 10, so the result
    // type stays VARCHAR(4). The stored search text is one byte, though, and four matches would
    // grow to 20 bytes.
    EXPECT_EQ(r.code, E_FUNCFAILED_S);
}

// One NULL argument is enough to make the result NULL, whatever its position. For LOCATE, a NULL
// start is not the same as leaving the start out.
TEST_F(rs1avfstr, null_arguments) {
    EXPECT_TRUE(call("CONCAT", {vc("a"), null("VARCHAR")}).isnull());
    EXPECT_TRUE(call("SUBSTRING", {vc("a"), null("INTEGER"), in(1)}).isnull());
    EXPECT_TRUE(call("LOCATE", {vc("a"), vc("a"), null("INTEGER")}).isnull());
    EXPECT_TRUE(call("SPACE", {null("INTEGER")}).isnull());
}

// Under the Fin collation the case maps and ASCII/CHAR work on the 7-bit
// Scandinavian letters.
class rs1avfstr_fin : public avfuntest::fixture {
protected:
    // Selects collation 1 for this fixture in place of the default that the other string tests run
    // under.
    int collation() const override { return 1; }
    // The case maps are set up globally, not per fixture, so collation 0 is put back here;
    // otherwise tests that run later in the same process would see the Fin maps.
    void TearDown() override {
        avfuntest::fixture::TearDown();
        rs_avfun_globalinit(0);
    }
};

// Under this collation the brackets and the backslash are letters: "{", "|" and "}" are the lower
// case of "[", "\" and "]". The doubled backslash in the literals is one character. ASCII and CHAR
// also translate between these 7-bit codes and 8-bit ones, so "[" answers 0xC5 instead of 0x5B and
// 0xE4 comes back as "|", while plain letters such as "a" and "A" keep their usual codes.
TEST_F(rs1avfstr_fin, case_maps_and_swaps) {
    EXPECT_EQ(text(call("UCASE", {vc("a{|}")})), "A[\\]");
    EXPECT_EQ(text(call("LCASE", {vc("A[\\]")})), "a{|}");
    EXPECT_EQ(lng(call("ASCII", {vc("[")})), 0xC5);
    EXPECT_EQ(lng(call("ASCII", {vc("a")})), 'a');
    EXPECT_EQ(text(call("CHAR", {in(0xE4)})), "|");
    EXPECT_EQ(text(call("CHAR", {in('A')})), "A");
}

}  // namespace

}  // namespace rs1avfstr_test
