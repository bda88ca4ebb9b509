// su0slike: SQL LIKE matching.  The matcher walks text and pattern together
// and remembers only the latest '%': on a mismatch it lets that '%' take one
// more text character and resumes after it.  An earlier '%' never needs to
// be revisited, because the latest one can absorb whatever the earlier one
// would, so the matcher answers as the full search over every split does
// without its exponential cost.
#include "services/su0slike.h"

#include "services/ssc.h"

namespace {

enum tok_kind_t { TOK_PERCENT, TOK_ANY, TOK_LITERAL, TOK_BADESCAPE };

struct tok_t {
    tok_kind_t kind;
    ss_byte_t c;      // the literal
    std::size_t len;  // pattern bytes taken
};

inline tok_t token_at(const ss_byte_t* p, std::size_t patlen, std::size_t i, int escape)
{
    ss_byte_t c = p[i];
    if (escape != SU_LIKE_NOESCAPE && c == static_cast<ss_byte_t>(escape)) {
        if (i + 1 >= patlen) {
            return {TOK_BADESCAPE, 0, 1};
        }
        return {TOK_LITERAL, p[i + 1], 2};
    }
    if (c == '%') {
        return {TOK_PERCENT, 0, 1};
    }
    if (c == '_') {
        return {TOK_ANY, 0, 1};
    }
    return {TOK_LITERAL, c, 1};
}

} // namespace

int su_like_match_counted(const char* text, std::size_t textlen,
                          const char* pattern, std::size_t patlen, int escape,
                          std::size_t* steps)
{
    const ss_byte_t* t = reinterpret_cast<const ss_byte_t*>(text);
    const ss_byte_t* p = reinterpret_cast<const ss_byte_t*>(pattern);
    std::size_t ti = 0;
    std::size_t pi = 0;
    bool have_star = false;
    std::size_t star_pi = 0;  // pattern position after the latest '%'
    std::size_t star_ti = 0;  // text position that '%' has reached
    std::size_t n = 0;

    while (ti < textlen) {
        n++;
        if (pi < patlen) {
            tok_t tok = token_at(p, patlen, pi, escape);
            if (tok.kind == TOK_PERCENT) {
                while (pi < patlen && token_at(p, patlen, pi, escape).kind == TOK_PERCENT) {
                    pi++;
                }
                if (pi == patlen) {
                    // A final '%' matches the rest of the text.
                    *steps += n;
                    return 1;
                }
                have_star = true;
                star_pi = pi;
                star_ti = ti;
                continue;
            }
            if (tok.kind == TOK_ANY || (tok.kind == TOK_LITERAL && tok.c == t[ti])) {
                ti++;
                pi += tok.len;
                continue;
            }
        }
        if (!have_star) {
            *steps += n;
            return 0;
        }
        // The latest '%' takes one more character.
        star_ti++;
        ti = star_ti;
        pi = star_pi;
    }
    while (pi < patlen && token_at(p, patlen, pi, escape).kind == TOK_PERCENT) {
        n++;
        pi++;
    }
    *steps += n;
    return pi == patlen;
}

int su_like_match(const char* text, std::size_t textlen,
                  const char* pattern, std::size_t patlen, int escape)
{
    std::size_t steps = 0;
    return su_like_match_counted(text, textlen, pattern, patlen, escape, &steps);
}

int su_like_checkescape(const char* pattern, std::size_t patlen, int escape)
{
    if (escape == SU_LIKE_NOESCAPE) {
        return 1;
    }
    const ss_byte_t* p = reinterpret_cast<const ss_byte_t*>(pattern);
    ss_byte_t e = static_cast<ss_byte_t>(escape);
    for (std::size_t i = 0; i < patlen; i++) {
        if (p[i] != e) {
            continue;
        }
        if (i + 1 >= patlen) {
            return 0;
        }
        ss_byte_t next = p[i + 1];
        if (next != '%' && next != '_' && next != e) {
            return 0;
        }
        i++;  // the escaped character
    }
    return 1;
}
