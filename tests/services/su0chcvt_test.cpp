// Tests of the character-set tables, collations, case tables, compares,
// hexadecimal text and the SQL upper-caser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/ssmem.h"
#include "services/su0chcvt.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

TEST(su0chcvt_case, UpperTableLettersAndUnchangedBytes)
{
    for (int i = 0; i < 256; i++) {
        bool letter = (i >= 'a' && i <= 'z') || (i >= 0xE0 && i <= 0xEF)
                      || (i >= 0xF1 && i <= 0xF6) || (i >= 0xF8 && i <= 0xFC);
        EXPECT_EQ(su_chcvt_isoupper[i], letter ? i - 0x20 : i) << "byte " << i;
        bool capital = (i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xCF)
                       || (i >= 0xD1 && i <= 0xD6) || (i >= 0xD8 && i <= 0xDC);
        EXPECT_EQ(su_chcvt_isolower[i], capital ? i + 0x20 : i) << "byte " << i;
    }
    // Bytes without a case partner in the table stay as they are.
    for (int c : {0xD0, 0xDD, 0xDE, 0xDF, 0xF0, 0xFD, 0xFE, 0xFF, 0xD7, 0xF7}) {
        EXPECT_EQ(su_chcvt_isoupper[c], c);
        EXPECT_EQ(su_chcvt_isolower[c], c);
    }
}

TEST(su0chcvt_case, StruprStrlwrInPlace)
{
    char s[] = "abc\xe5\xe4\xf6xyz\xff";
    EXPECT_EQ(SsStrupr(s), s);
    EXPECT_STREQ(s, "ABC\xc5\xc4\xd6XYZ\xff");
    SsStrlwr(s);
    EXPECT_STREQ(s, "abc\xe5\xe4\xf6xyz\xff");
}

TEST(su0chcvt_strcmp, CaseInsensitiveTable)
{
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
    EXPECT_EQ(SsStrcmp("abc", "ABC"), 1);
    EXPECT_EQ(SsStrcmp("\xe4", "\xe5"), 1);   // å before ä
    EXPECT_EQ(SsStrcmp("\xe5", "\xe4"), -1);
    EXPECT_EQ(SsStrcmp("\xc4", "\xc5"), 1);
    EXPECT_EQ(SsStrnicmp("abcdef", "ABCxyz", 3), 0);
    EXPECT_EQ(SsStrnicmp("abcdef", "ABCxyz", 4), -1);
    EXPECT_EQ(SsStrnicmp("ab", "ab", 100), 0);  // stops at the terminator
    EXPECT_EQ(SsStrncmp("abX", "abY", 2), 0);
    EXPECT_EQ(SsStrncmp("abX", "abY", 3), -1);
    EXPECT_EQ(SsStrnicmp("x", "y", 0), 0);
}
