// Tests of the character-set tables, collations, case tables, compares,
// hexadecimal text and the SQL upper-caser.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "services/ssmem.h"
#include "services/su0chcvt.h"

namespace su0chcvt_test {

namespace {

// Reduces a compare result to -1, 0 or 1, for tests that care about the order and not the size of
// the result.
int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

TEST(su0chcvt_case, UpperTableLettersAndUnchangedBytes)
{
    for (int i = 0; i < 256; i++) {
        // In these ranges a small letter lies 0x20 above its capital, so 0xE5 becomes 0xC5. The
        // gaps between the ranges are the bytes that the table must leave alone.
        bool letter = (i >= 'a' && i <= 'z') || (i >= 0xE0 && i <= 0xEF)
                      || (i >= 0xF1 && i <= 0xF6) || (i >= 0xF8 && i <= 0xFC);
        EXPECT_EQ(su_chcvt_isoupper[i], letter ? i - 0x20 : i) << "byte " << i;
        bool capital = (i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xCF)
                       || (i >= 0xD1 && i <= 0xD6) || (i >= 0xD8 && i <= 0xDC);
        EXPECT_EQ(su_chcvt_isolower[i], capital ? i + 0x20 : i) << "byte " << i;
    }
    // Bytes without a case partner in the table stay as they are.
    for (int c : {0xD0, 0xDD, 0xDE, 0xDF, 0xF0, 0xFD, 0xFE, 0xFF, 0xD7, 0xF7}) {
        // Pairs such as 0xD7 and 0xF7, or 0xDD and 0xFD, also lie 0x20 apart, so a plain offset
        // over the whole upper half would wrongly change them.
        EXPECT_EQ(su_chcvt_isoupper[c], c);
        EXPECT_EQ(su_chcvt_isolower[c], c);
    }
}

TEST(su0chcvt_case, StruprStrlwrInPlace)
{
    // The last byte, 0xFF, has no capital in the table and must come through both conversions
    // unchanged.
    char s[] = "abc\xe5\xe4\xf6xyz\xff";
    EXPECT_EQ(SsStrupr(s), s);
    EXPECT_STREQ(s, "ABC\xc5\xc4\xd6XYZ\xff");
    SsStrlwr(s);
    EXPECT_STREQ(s, "abc\xe5\xe4\xf6xyz\xff");
}

TEST(su0chcvt_strcmp, CaseInsensitiveTable)
{
    // The expected order puts Å before Ä although their bytes are 0xC5 and 0xC4. Both still sort
    // after ASCII letters and before 0xC6. A string that is a prefix of the other comes first.
    struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"abc", "ABC", 0},
        {"\xc4rlig", "\xc5sa", 1},      // Ärlig after Åsa
        {"\xc5sa", "\xc4rlig", -1},
        {"\xe4rlig", "\xe5sa", 1},      // lower case folds to the same rule
        {"\xc4", "\xc6", -1},           // only Å and Ä change places
        {"\xc5", "B", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"a\xe9", "A\xc9", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(SsStricmp(c.a, c.b)), c.want) << c.a << " / " << c.b;
    }
}

TEST(su0chcvt_strcmp, CaseSensitiveAndCounted)
{
    EXPECT_EQ(SsStrcmp("abc", "abc"), 0);
    // Without folding the bytes decide: 'a' is 0x61 and 'A' is 0x41, so the small letter is
    // greater.
    EXPECT_EQ(SsStrcmp("abc", "ABC"), 1);
    EXPECT_EQ(SsStrcmp("\xe4", "\xe5"), 1);   // å before ä
    EXPECT_EQ(SsStrcmp("\xe5", "\xe4"), -1);
    EXPECT_EQ(SsStrcmp("\xc4", "\xc5"), 1);
    EXPECT_EQ(SsStrnicmp("abcdef", "ABCxyz", 3), 0);
    // The fourth character is the first to differ, 'd' against 'x', which is why a count of 3
    // still gives equality.
    EXPECT_EQ(SsStrnicmp("abcdef", "ABCxyz", 4), -1);
    EXPECT_EQ(SsStrnicmp("ab", "ab", 100), 0);  // stops at the terminator
    EXPECT_EQ(SsStrncmp("abX", "abY", 2), 0);
    EXPECT_EQ(SsStrncmp("abX", "abY", 3), -1);
    // A count of zero compares nothing, so even different strings are equal.
    EXPECT_EQ(SsStrnicmp("x", "y", 0), 0);
}

namespace {

// Owns a table from the su_chcvt_*table functions.
struct table_holder {
    const ss_byte_t* t;
    explicit table_holder(const ss_byte_t* table) : t(table) {}
    ~table_holder() { su_chcvt_freetable(t); }
    // A copy would hold the same pointer, and both destructors would then free it.
    table_holder(const table_holder&) = delete;
    table_holder& operator=(const table_holder&) = delete;
    ss_byte_t operator[](int i) const { return t[i]; }
};

std::string through(const ss_byte_t* table, const std::string& s)
{
    // The output is sized in advance because the translation maps one byte to one byte and writes
    // straight into this storage.
    std::string out(s.size(), '\0');
    SsChTranslate(out.data(), s.data(), s.size(), table);
    return out;
}

// The ISO-8859-1 codes of Ä, Å, Ö, ä, å and ö, the letters for which the 7-bit set uses brackets,
// braces, the backslash and the bar.
const int scand_letters[] = {0xC4, 0xC5, 0xD6, 0xE4, 0xE5, 0xF6};

bool is_scand_letter(int c)
{
    for (int l : scand_letters) {
        if (c == l) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(su0chcvt_tables, PermutingKindsRoundTripEveryByte)
{
    // ANSI and PC OEM are permutations: client -> server -> client and
    // server -> client -> server restore every byte, in both collations.
    for (int kind : {SU_CHCVT_ANSI, SU_CHCVT_PCOEM}) {
        for (int coll : {SU_COLLATION_ISO8859_1, SU_COLLATION_FIN}) {
            // The two tables undo each other when taken for the same kind and collation. With ANSI
            // and Fin, 0xC5 goes to '[' on the way in and back to 0xC5 on the way out.
            table_holder c2s(su_chcvt_c2stable(kind, coll));
            table_holder s2c(su_chcvt_s2ctable(kind, coll));
            for (int i = 0; i < 256; i++) {
                EXPECT_EQ(s2c[c2s[i]], i) << "kind " << kind << " coll " << coll << " byte " << i;
                EXPECT_EQ(c2s[s2c[i]], i) << "kind " << kind << " coll " << coll << " byte " << i;
            }
        }
    }
}

TEST(su0chcvt_tables, NoConvertIsIdentity)
{
    // No conversion holds for Fin as well: even its exchange of letters and brackets is skipped.
    for (int coll : {SU_COLLATION_ISO8859_1, SU_COLLATION_FIN}) {
        table_holder c2s(su_chcvt_c2stable(SU_CHCVT_NOCNV, coll));
        table_holder s2c(su_chcvt_s2ctable(SU_CHCVT_NOCNV, coll));
        for (int i = 0; i < 256; i++) {
            EXPECT_EQ(c2s[i], i);
            EXPECT_EQ(s2c[i], i);
        }
    }
}

TEST(su0chcvt_tables, ScandinavianKindsAndDefault)
{
    // Kind 0 translates as kind 4.  The 7-bit map moves only [ \ ] { | };
    // every 7-bit byte survives the round trip, and the six letters that a
    // client sends as they are come back in their 7-bit form.
    for (int kind : {SU_CHCVT_DEFAULT, SU_CHCVT_7BITSCAND}) {
        table_holder c2s(su_chcvt_c2stable(kind, SU_COLLATION_ISO8859_1));
        table_holder s2c(su_chcvt_s2ctable(kind, SU_COLLATION_ISO8859_1));
        EXPECT_EQ(through(c2s.t, "x[y"), "x\xc4y");
        EXPECT_EQ(through(s2c.t, "x\xc4y"), "x[y");
        EXPECT_EQ(through(c2s.t, "[\\]{|}"), "\xc4\xd6\xc5\xe4\xf6\xe5");
        EXPECT_EQ(through(s2c.t, "\xc4\xd6\xc5\xe4\xf6\xe5"), "[\\]{|}");
        for (int i = 0; i < 256; i++) {
            if (i < 0x80) {
                EXPECT_EQ(s2c[c2s[i]], i) << "byte " << i;
            } else if (is_scand_letter(i)) {
                // The way in is not one-to-one: both '[' and 0xC4 arrive as 0xC4. The way back can
                // give just one of them and gives '[', so these six letters are left out of the
                // round-trip check.
                EXPECT_EQ(c2s[i], i);
                EXPECT_LT(s2c[i], 0x80);
            } else {
                EXPECT_EQ(c2s[i], i);
                EXPECT_EQ(s2c[i], i);
            }
        }
        // For Fin two steps are combined into one table. A client's '[' means Ä, 0xC4, and the
        // collation then stores that as a backslash.
        table_holder fin_c2s(su_chcvt_c2stable(kind, SU_COLLATION_FIN));
        table_holder fin_s2c(su_chcvt_s2ctable(kind, SU_COLLATION_FIN));
        // Ä is stored as '\' in the Fin collation.
        EXPECT_EQ(through(fin_c2s.t, "x[y"), "x\\y");
        EXPECT_EQ(through(fin_s2c.t, "x\\y"), "x[y");
        for (int i = 0; i < 0x80; i++) {
            EXPECT_EQ(fin_s2c[fin_c2s[i]], i) << "byte " << i;
        }
    }
    // These functions translate one byte at a time. The in and scand2iso directions go from the
    // 7-bit form to ISO, the out and iso2scand directions go back.
    EXPECT_EQ(su_chcvt_kind0in('['), 0xC4);
    EXPECT_EQ(su_chcvt_kind0out(0xC4), '[');
    EXPECT_EQ(su_chcvt_scand2iso('}'), 0xE5);
    EXPECT_EQ(su_chcvt_iso2scand(0xF6), '|');
    EXPECT_EQ(su_chcvt_identity(0x9E), 0x9E);
}

TEST(su0chcvt_tables, FinCollationStoresLettersAfterZ)
{
    table_holder c2s(su_chcvt_c2stable(SU_CHCVT_ANSI, SU_COLLATION_FIN));
    table_holder s2c(su_chcvt_s2ctable(SU_CHCVT_ANSI, SU_COLLATION_FIN));
    // The codes of '[', '\' and ']' follow 'Z' directly, so a plain byte comparison of stored text
    // sorts Å, Ä and Ö after Z in that order.
    EXPECT_EQ(through(c2s.t, "\xc5\xc4\xd6"), "[\\]");
    EXPECT_EQ(through(s2c.t, "[\\]"), "\xc5\xc4\xd6");
    EXPECT_EQ(through(c2s.t, "\xe5\xe4\xf6"), "{|}");
    for (int i = 0; i < 256; i++) {
        // The exchange is its own inverse, so the same function serves for storing and for reading
        // back.
        EXPECT_EQ(SsChScand7Swap(SsChScand7Swap(i)), i);
    }
    EXPECT_EQ(SsChScand7Swap('['), 0xC5);
    EXPECT_EQ(SsChScand7Swap(0xE4), '|');
    EXPECT_EQ(SsChScand7Swap('A'), 'A');
}

TEST(su0chcvt_tables, PcOemMap)
{
    // Byte 0x15 is taken for 0xA7 in ISO, so the ISO value 0x15 needs another source, and 0x9E
    // supplies it. Without this pairing the map would not be a permutation.
    EXPECT_EQ(su_chcvt_oem2iso(0x15), 0xA7);
    EXPECT_EQ(su_chcvt_oem2iso(0x9E), 0x15);
    EXPECT_EQ(su_chcvt_iso2oem(0xA7), 0x15);
    EXPECT_EQ(su_chcvt_iso2oem(0x15), 0x9E);
    // First and last value of each row of the upper half.
    const int rows[8][2] = {{0xC7, 0xC5}, {0xC9, 0x9F}, {0xE1, 0xBB}, {0x80, 0x89},
                            {0xC0, 0xCF}, {0xD0, 0xDF}, {0x92, 0xA0}, {0xF0, 0xFD}};
    for (int r = 0; r < 8; r++) {
        // Row r covers the 16 bytes from 0x80 + 16 * r. Row 3, for instance, starts at 0xB0 and
        // ends at 0xBF.
        EXPECT_EQ(su_chcvt_oem2iso(0x80 + 16 * r), rows[r][0]);
        EXPECT_EQ(su_chcvt_oem2iso(0x8F + 16 * r), rows[r][1]);
    }
    EXPECT_EQ(su_chcvt_oem2iso(0x84), 0xE4);  // ä
    EXPECT_EQ(su_chcvt_oem2iso(0x99), 0xD6);  // Ö
    bool seen[256] = {};
    for (int i = 0; i < 256; i++) {
        // The result indexes seen, so it must lie in 0 to 255. With 256 inputs and no value met
        // twice, each byte has exactly one source.
        int o = su_chcvt_oem2iso(i);
        EXPECT_FALSE(seen[o]) << "two bytes map to " << o;
        seen[o] = true;
        if (i < 0x80 && i != 0x15) {
            EXPECT_EQ(o, i);
        }
    }
}

TEST(su0chcvt_tables, MacRomanSharedCharacters)
{
    EXPECT_EQ(su_chcvt_mac2iso(0x80), 0xC4);
    EXPECT_EQ(su_chcvt_mac2iso(0x8A), 0xE4);
    EXPECT_EQ(su_chcvt_mac2iso(0xA7), 0xDF);
    EXPECT_EQ(su_chcvt_mac2iso(0xA0), 0);  // dagger: not in ISO-8859-1
    EXPECT_EQ(su_chcvt_iso2mac(0xC4), 0x80);
    EXPECT_EQ(su_chcvt_iso2mac(0xA6), 0);  // broken bar: not in Mac Roman
    for (int c = 0; c < 256; c++) {
        if (c < 0x80) {
            // Zero means "no counterpart" in the upper half, but in this lower half byte 0 really
            // maps to 0. Testing the range first keeps the two meanings apart.
            EXPECT_EQ(su_chcvt_mac2iso(c), c);
        } else if (su_chcvt_mac2iso(c) != 0) {
            // The way back is checked just for characters that exist in both sets; for the others
            // the first step has already given 0.
            EXPECT_EQ(su_chcvt_iso2mac(su_chcvt_mac2iso(c)), c);
        }
    }
}

TEST(su0chcvt_tables, CaseTablesOfCollations)
{
    // For ISO-8859-1 the functions return the static tables themselves and make no copy, which is
    // why the pointers can be compared.
    EXPECT_EQ(su_chcvt_uppertable(SU_COLLATION_ISO8859_1), su_chcvt_isoupper);
    EXPECT_EQ(su_chcvt_lowertable(SU_COLLATION_ISO8859_1), su_chcvt_isolower);
    su_chcvt_freetable(su_chcvt_isoupper);  // static tables are left alone
    su_chcvt_freetable(nullptr);
    // Reading the table after the call shows that freeing it had no effect.
    EXPECT_EQ(su_chcvt_isoupper['a'], 'A');

    // The holder can take a table from either collation, since su_chcvt_freetable accepts static
    // ones too.
    table_holder up(su_chcvt_uppertable(SU_COLLATION_FIN));
    table_holder lo(su_chcvt_lowertable(SU_COLLATION_FIN));
    // Stored å ä ö are { | }; their capitals are [ \ ].
    EXPECT_EQ(up['{'], '[');
    EXPECT_EQ(up['|'], '\\');
    EXPECT_EQ(up['}'], ']');
    EXPECT_EQ(lo['['], '{');
    EXPECT_EQ(lo[']'], '}');
    EXPECT_EQ(up['a'], 'A');
    EXPECT_EQ(lo['Z'], 'z');
    // 0xC5 and 0xE5 stand for the brackets in this collation: no case.
    EXPECT_EQ(up[0xE5], 0xE5);
    EXPECT_EQ(lo[0xC5], 0xC5);
    EXPECT_EQ(up[0xE9], 0xC9);
    for (int i = 0; i < 256; i++) {
        // The Fin case tables are the ISO tables seen through the exchange: swap to ISO, change
        // case, swap back. For '{' the steps are 0xE5, 0xC5 and '['. Byte 0xE5 itself swaps to
        // '{', which has no capital in ISO, and so returns unchanged.
        EXPECT_EQ(up[i], SsChScand7Swap(su_chcvt_isoupper[SsChScand7Swap(i)]));
        EXPECT_EQ(lo[i], SsChScand7Swap(su_chcvt_isolower[SsChScand7Swap(i)]));
    }
}

TEST(su0chcvt_upcasedup, StoredNamesOfBothCollations)
{
    // A name is read as kind 0, upper-cased as ISO and then stored in the collation. For Fin, '{'
    // becomes ä, then Ä, then a backslash, so '{' and '[' in a name end up the same. In "}|{" the
    // letters å, ö and ä end as '[', ']' and a backslash.
    struct {
        const char* in;
        int coll;
        const char* want;
    } cases[] = {
        // kind 0 reads [ and { as Ä and ä; Fin stores Ä as '\'.
        {"a{b[c", SU_COLLATION_FIN, "A\\B\\C"},
        {"a{b[c", SU_COLLATION_ISO8859_1, "A\xc4" "B\xc4" "C"},
        {"\xe5sa", SU_COLLATION_FIN, "[SA"},
        {"\xe5sa", SU_COLLATION_ISO8859_1, "\xc5SA"},
        {"dba", SU_COLLATION_FIN, "DBA"},
        {"}|{", SU_COLLATION_FIN, "[]\\"},
        {"", SU_COLLATION_FIN, ""},
        {"\xfe\xff", SU_COLLATION_ISO8859_1, "\xfe\xff"},
    };
    for (const auto& c : cases) {
        char* s = su_chcvt_upcasedup(c.in, c.coll);
        EXPECT_STREQ(s, c.want) << c.in << " collation " << c.coll;
        // The result is a new string that belongs to the caller and goes back through SsMemFree.
        SsMemFree(s);
    }
}

TEST(su0chcvt_collation, NamesTable)
{
    // Blanks, tabs and letter case do not count, but the whole name has to match: "F" is too short
    // and "ISO 8859-15" too long. A name of blanks matches nothing.
    struct {
        const char* name;
        int want;
    } cases[] = {
        {"fin", 1}, {"f i n", 1}, {"FIN", 1}, {" Fin\t", 1},
        {"ISO 8859-1", 0}, {"iso8859-1", 0}, {" i s o 8 8 5 9 - 1 ", 0},
        {"Latin", -1}, {"Finnish", -1}, {"F", -1}, {"ISO 8859-15", -1},
        {"ISO", -1}, {"", -1}, {"   ", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su_collation_byname(c.name), c.want) << "'" << c.name << "'";
    }
    EXPECT_EQ(su_collation_byname(nullptr), -1);
    EXPECT_STREQ(su_collation_name(0), "ISO 8859-1");
    EXPECT_STREQ(su_collation_name(1), "Fin");
    // An unknown number gives a text and not a null pointer, so the result can be printed without
    // a check.
    EXPECT_STREQ(su_collation_name(7), "Not valid collation");
    EXPECT_STREQ(su_collation_name(-1), "Not valid collation");
    // Unlike strcmp, this returns 1 for equal names and 0 for different ones. A prefix in either
    // direction counts as different.
    EXPECT_EQ(su_collation_cmpname("a b", "ab"), 1);
    EXPECT_EQ(su_collation_cmpname("ab", "abc"), 0);
    EXPECT_EQ(su_collation_cmpname("abc", "ab"), 0);
}

TEST(su0chcvt_strcmp, Stristr)
{
    const char* text = "Hello W\xf6rld";
    // The result points into the searched text and not at a copy: "Hello " is six characters, so
    // the match starts at text + 6.
    EXPECT_EQ(SsStristr(text, "w\xd6R"), text + 6);
    EXPECT_EQ(SsStristr(text, "hello"), text);
    EXPECT_EQ(SsStristr(text, ""), text);
    EXPECT_EQ(SsStristr(text, "LDX"), nullptr);
    EXPECT_EQ(SsStristr(text, "Hello W\xf6rld!"), nullptr);
    EXPECT_EQ(SsStristr(nullptr, "a"), nullptr);
    EXPECT_EQ(SsStristr(text, nullptr), nullptr);
    EXPECT_EQ(SsStristr("", "a"), nullptr);
    const char* aaab = "aaab";
    // The attempt at index 0 matches two letters and fails on the third. The search must go on
    // from index 1, because continuing after the matched letters would miss the only match.
    EXPECT_EQ(SsStristr(aaab, "AAB"), aaab + 1);
}

TEST(su0chcvt_translate, CopyAndInPlace)
{
    char buf[8] = "abc";
    // Source and target may be the same buffer, as each byte is replaced at its own place.
    SsChTranslate(buf, buf, 3, su_chcvt_isoupper);
    EXPECT_STREQ(buf, "ABC");
    char out[8] = {};
    // A null table means a plain copy, and with equal pointers the text simply stays as it is.
    SsChTranslate(out, "xyz", 3, nullptr);
    EXPECT_STREQ(out, "xyz");
    SsChTranslate(out, out, 3, nullptr);
    EXPECT_STREQ(out, "xyz");
}

TEST(su0chcvt_hex, EncodeAndDecode)
{
    // Two bytes give four digits, and the terminator takes the fifth place.
    char out[5];
    const ss_byte_t bytes[] = {0x0A, 0xFF};
    su_hex_encode(out, bytes, 2);
    EXPECT_STREQ(out, "0AFF");

    // The output may start at the input bytes.
    char buf[9] = {'\x01', '\x23', '\xab', '\xcd'};
    // Each byte grows to two digits, so the digits of byte 0 cover byte 1. Simply writing from the
    // front would destroy input before it is read. The buffer needs 2 * 4 + 1 places.
    su_hex_encode(buf, buf, 4);
    EXPECT_STREQ(buf, "0123ABCD");

    ss_byte_t dec[4] = {};
    // The last argument counts output bytes, not digits: 2 bytes use up four digits. Both letter
    // cases are accepted, even mixed.
    EXPECT_EQ(su_hex_decode(dec, "0aFf", 2), 1);
    EXPECT_EQ(dec[0], 0x0A);
    EXPECT_EQ(dec[1], 0xFF);
    // A bad character in either half of a pair makes the decoding fail, and a blank between digits
    // is bad as well.
    EXPECT_EQ(su_hex_decode(dec, "0g", 1), 0);
    EXPECT_EQ(su_hex_decode(dec, "g0", 1), 0);
    EXPECT_EQ(su_hex_decode(dec, "12 4", 2), 0);
    // With nothing to decode the call succeeds.
    EXPECT_EQ(su_hex_decode(dec, "12", 0), 1);

    char inplace[] = "DEADbeef";
    // Decoding in place shrinks the text, so the writing position never passes the digits still to
    // be read. Here 8 digits become 4 bytes, and no terminator is expected after them.
    EXPECT_EQ(su_hex_decode(inplace, inplace, 4), 1);
    EXPECT_EQ(static_cast<ss_byte_t>(inplace[0]), 0xDE);
    EXPECT_EQ(static_cast<ss_byte_t>(inplace[3]), 0xEF);
}

TEST(su0chcvt_sqlupcase, StatesOfTheScanner)
{
    struct {
        const char* in;
        // The state to begin in: 0 for normal text, a quote character inside a literal or quoted
        // name, '%' for upper-casing all the rest. Together with want_end it lets a text be
        // scanned in pieces. "it' x 'y" begun inside a literal closes it, upper-cases x, opens
        // another and ends with a single quote.
        int start;
        // The code is 1 when the text holds "--(*" or an opening brace. A blank between the dashes
        // and the parenthesis makes an ordinary comment, which gives 0 and keeps its case.
        int want_rc;
        const char* want;
        int want_end;
    } cases[] = {
        {"select 'ab' from \"t\" -- x", 0, 0, "SELECT 'ab' FROM \"T\" -- x", '-'},
        {"a -- c\nb", 0, 0, "A -- c\nB", 0},
        {"select --(* idx *) x", 0, 1, "SELECT --(* IDX *) X", 0},
        {"select -- (* not a hint\nx", 0, 0, "SELECT -- (* not a hint\nX", 0},
        {"{fn ucase(x)}", 0, 1, "{FN UCASE(X)}", 0},
        {"it' x 'y", '\'', 0, "it' X 'y", '\''},
        {"ab\" cd", '"', 0, "AB\" CD", 0},
        {"rest \xe4 of 'x'", '%', 0, "REST \xc4 OF 'X'", '%'},
        {"a - b", 0, 0, "A - B", 0},
        {"'\xe4' \"\xe4\" \xe4", 0, 0, "'\xe4' \"\xe4\" \xe4", 0},
        {"", 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        // No state has this value, so a scanner that left end unset would be noticed.
        int end = -7;
        // Without a client table nothing is translated. Literals and comments then stay as they
        // are, and normal text leaves 0xE4 alone, while state '%' does upper-case it to 0xC4.
        int rc = su_chcvt_sqlupcase(s.data(), nullptr, su_chcvt_isoupper, c.start, &end);
        EXPECT_EQ(rc, c.want_rc) << c.in;
        EXPECT_EQ(s, c.want) << c.in;
        EXPECT_EQ(end, c.want_end) << c.in;
    }
}

TEST(su0chcvt_sqlupcase, ClientTableTranslatesLiteralsAndQuotedNames)
{
    table_holder c2s(su_chcvt_c2stable(SU_CHCVT_7BITSCAND, SU_COLLATION_ISO8859_1));
    std::string s = "insert into \"t[\" values ('a[', b) -- [";
    // The pointer for the end state may be null when the caller has no further piece to scan.
    EXPECT_EQ(su_chcvt_sqlupcase(s.data(), c2s.t, su_chcvt_isoupper, 0, nullptr), 0);
    // Quoted names and literals go through the table only; the comment is
    // left alone; normal text upper-cases a-z only.
    EXPECT_EQ(s, "INSERT INTO \"t\xc4\" VALUES ('a\xc4', B) -- [");

    std::string rest = "a[{";
    // In this state the client table is applied before upper-casing. '[' becomes 0xC4 at once, and
    // '{' becomes 0xE4 first and then 0xC4, so both give the same byte.
    su_chcvt_sqlupcase(rest.data(), c2s.t, su_chcvt_isoupper, '%', nullptr);
    EXPECT_EQ(rest, "A\xc4\xc4");
}

namespace {

// A scratch directory as the current directory, with TAVRODIR unset so the
// configuration reader finds tavro.ini there.
class su0chcvt_inikind : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(oldcwd, sizeof(oldcwd)), nullptr);
        const char* saved = std::getenv("TAVRODIR");
        had_tavrodir = saved != nullptr;
        if (had_tavrodir) {
            // The text is copied before unsetenv, because the pointer from getenv need not stay
            // valid once the environment changes.
            old_tavrodir = saved;
        }
        unsetenv("TAVRODIR");
        std::snprintf(dir, sizeof(dir), "/tmp/chcvt_inikind_XXXXXX");
        // mkdtemp replaces the X characters in dir, so the same array names the directory for
        // chdir here and rmdir in TearDown.
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override
    {
        // rmdir needs an empty directory, so the file goes first. The result is ignored because a
        // test may never have written one.
        std::remove("tavro.ini");
        EXPECT_EQ(chdir(oldcwd), 0);
        rmdir(dir);
        if (had_tavrodir) {
            setenv("TAVRODIR", old_tavrodir.c_str(), 1);
        }
    }
    void write_ini(const char* text)
    {
        // Mode "w" empties the file, so each case of the table replaces the text of the one
        // before.
        FILE* f = std::fopen("tavro.ini", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    char oldcwd[PATH_MAX];
    char dir[64];
    bool had_tavrodir = false;
    std::string old_tavrodir;
};

} // namespace

TEST_F(su0chcvt_inikind, WordsOfTheClientSection)
{
    // Section, key and word are matched without regard to case, and a comment after the word is
    // dropped. The word must match as a whole: "ansix" is as unknown as "latin1", and both fall
    // back to the default, as does a key in another section.
    struct {
        const char* ini;
        int want;
    } cases[] = {
        {"[Client]\nCharacterSet = nocnv\n", SU_CHCVT_NOCNV},
        {"[Client]\nCharacterSet=ANSI\n", SU_CHCVT_ANSI},
        {"[client]\ncharacterset = PcOem ; comment\n", SU_CHCVT_PCOEM},
        {"[Client]\nCharacterSet = 7bitscand\n", SU_CHCVT_7BITSCAND},
        {"[Client]\nCharacterSet = latin1\n", SU_CHCVT_DEFAULT},
        {"[Client]\nCharacterSet = ansix\n", SU_CHCVT_DEFAULT},
        {"[Client]\nOther = ansi\n", SU_CHCVT_DEFAULT},
        {"[General]\nCharacterSet = ansi\n", SU_CHCVT_DEFAULT},
    };
    for (const auto& c : cases) {
        write_ini(c.ini);
        // The file changes between rounds of one process, so the function has to read it anew on
        // each call for these cases to hold.
        EXPECT_EQ(su_chcvt_inikind(), c.want) << c.ini;
    }
}

TEST_F(su0chcvt_inikind, NoFileGivesDefault)
{
    // SetUp made a new directory for this test, so no file from the other test can be found.
    EXPECT_EQ(su_chcvt_inikind(), SU_CHCVT_DEFAULT);
}

}  // namespace su0chcvt_test
