// Tests of the LIKE matcher and the escape check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/su0slike.h"

namespace su0slike_test {

namespace {

int like(const std::string& text, const std::string& pat, int esc = SU_LIKE_NOESCAPE)
{
    return su_like_match(text.data(), text.size(), pat.data(), pat.size(), esc);
}

// The matcher written as the plain recursive search: '%' tries the rest of
// the pattern at every text position.  Exponential, so only for short cases.
int naive(const char* t, std::size_t tn, const char* p, std::size_t pn, int esc)
{
    if (pn == 0) {
        return tn == 0;
    }
    unsigned char c = static_cast<unsigned char>(p[0]);
    if (esc >= 0 && c == esc) {
        if (pn < 2) {
            return 0;
        }
        return tn > 0 && t[0] == p[1] && naive(t + 1, tn - 1, p + 2, pn - 2, esc);
    }
    if (c == '%') {
        for (std::size_t k = 0; k <= tn; k++) {
            if (naive(t + k, tn - k, p + 1, pn - 1, esc)) {
                return 1;
            }
        }
        return 0;
    }
    if (tn == 0) {
        return 0;
    }
    if (c == '_' || t[0] == p[0]) {
        return naive(t + 1, tn - 1, p + 1, pn - 1, esc);
    }
    return 0;
}

} // namespace

TEST(su0slike, MatchTable)
{
    struct {
        const char* text;
        const char* pat;
        int esc;
        int want;
    } cases[] = {
        {"abc", "ab%", -1, 1},
        {"abc", "a_c", -1, 1},
        {"abc", "%c", -1, 1},
        {"a%c", "a#%c", '#', 1},
        {"abc", "a#%c", '#', 0},
        {"a_c", "a#_c", '#', 1},
        {"abc", "a#_c", '#', 0},
        {"a#c", "a##c", '#', 1},
        {"", "", -1, 1},
        {"a", "", -1, 0},
        {"", "%", -1, 1},
        {"", "%%%", -1, 1},
        {"", "_", -1, 0},
        {"abc", "%%%abc", -1, 1},
        {"abc", "abc%", -1, 1},
        {"abcd", "abc", -1, 0},
        {"abc", "abcd", -1, 0},
        {"ABC", "abc", -1, 0},          // exact bytes, no case folding
        {"mississippi", "%iss%ppi", -1, 1},
        {"mississippi", "%iss%iss%ppi", -1, 1},
        {"mississippi", "%iss%iss%iss%", -1, 0},
        {"a%", "%#%", '#', 1},
        {"ab", "%#%", '#', 0},
        {"abc#", "abc#", '#', 0},       // an escape that ends the pattern matches nothing
        {"x\xe4y", "x_y", -1, 1},
        {"100%", "100!%", '!', 1},
        {"%", "%%", '%', 1},            // '%' as the escape: "%%" is a literal '%'
        {"a", "%%", '%', 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(like(c.text, c.pat, c.esc), c.want) << "'" << c.text << "' LIKE '" << c.pat << "'";
    }
}

TEST(su0slike, ExplicitLengthsIgnoreWhatFollows)
{
    const char text[] = "abcXYZ";
    const char pat[] = "a%cQQQ";
    EXPECT_EQ(su_like_match(text, 3, pat, 3, SU_LIKE_NOESCAPE), 1);
    const char withnul[] = {'a', '\0', 'b'};
    EXPECT_EQ(su_like_match(withnul, 3, "a_b", 3, SU_LIKE_NOESCAPE), 1);
}

TEST(su0slike, AgreesWithFullSearch)
{
    // Every text and pattern over small alphabets, against the recursive search.
    const char tchars[] = "ab#";
    const char pchars[] = "ab%_#";
    auto build = [](const char* alphabet, int base, int code, int len) {
        std::string s;
        for (int i = 0; i < len; i++) {
            s += alphabet[code % base];
            code /= base;
        }
        return s;
    };
    long checked = 0;
    for (int tl = 0; tl <= 5; tl++) {
        int tcount = 1;
        for (int i = 0; i < tl; i++) {
            tcount *= 3;
        }
        for (int tc = 0; tc < tcount; tc++) {
            std::string t = build(tchars, 3, tc, tl);
            for (int pl = 0; pl <= 4; pl++) {
                int pcount = 1;
                for (int i = 0; i < pl; i++) {
                    pcount *= 5;
                }
                for (int pc = 0; pc < pcount; pc++) {
                    std::string p = build(pchars, 5, pc, pl);
                    for (int esc : {SU_LIKE_NOESCAPE, static_cast<int>('#')}) {
                        int want = naive(t.data(), t.size(), p.data(), p.size(), esc);
                        ASSERT_EQ(like(t, p, esc), want)
                            << "'" << t << "' LIKE '" << p << "' escape " << esc;
                        checked++;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 100000);
}

TEST(su0slike, ManyPercentsStayPolynomial)
{
    // 40 pattern characters of alternating '%' and 'a' against 10000 'a'
    // and a final 'b': the full search would try exponentially many splits.
    std::string pat;
    for (int i = 0; i < 20; i++) {
        pat += "%a";
    }
    std::string text(10000, 'a');
    text += 'b';
    std::size_t steps = 0;
    EXPECT_EQ(su_like_match_counted(text.data(), text.size(), pat.data(), pat.size(),
                                    SU_LIKE_NOESCAPE, &steps), 0);
    EXPECT_LE(steps, (text.size() + 1) * (pat.size() + 1));
    std::size_t steps2 = 0;
    std::string pat2 = pat + "%b";
    EXPECT_EQ(su_like_match_counted(text.data(), text.size(), pat2.data(), pat2.size(),
                                    SU_LIKE_NOESCAPE, &steps2), 1);
    EXPECT_LE(steps2, (text.size() + 1) * (pat2.size() + 1));
}

TEST(su0slike, CheckEscape)
{
    struct {
        const char* pat;
        int esc;
        int want;
    } cases[] = {
        {"a#%c", '#', 1},
        {"a#_c", '#', 1},
        {"a##c", '#', 1},
        {"abc#", '#', 0},   // last character
        {"a#bc", '#', 0},   // followed by an ordinary character
        {"###", '#', 0},    // "##" then a lone escape at the end
        {"####", '#', 1},
        {"abc#", -1, 1},    // no escape: always valid
        {"", '#', 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su_like_checkescape(c.pat, std::strlen(c.pat), c.esc), c.want) << c.pat;
    }
}

}  // namespace su0slike_test
