// su0chcvt: 8-bit character handling: client character-set tables, the Fin
// collation swap, the ISO-8859-1 case tables, the Scandinavian-aware string
// compares, collation names, hexadecimal text and the SQL upper-caser.
//
// Every map is a 256-byte table built at compile time; the functions that
// hand out "new" tables copy these into caller-owned memory.
#include "services/su0chcvt.h"

#include <array>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0inifi.h"

namespace {

using table_t = std::array<ss_byte_t, 256>;

// Starting table for the other builders: a byte that a builder does not overwrite keeps mapping to
// itself.
constexpr table_t make_identity()
{
    table_t t{};
    for (int i = 0; i < 256; i++) {
        t[i] = static_cast<ss_byte_t>(i);
    }
    return t;
}

// The ranges leave gaps on purpose. 0xF7 (the division sign) would otherwise become 0xD7 (the
// multiplication sign), and 0xFF would become 0xDF, which is not its capital. 0xF0, 0xFD and 0xFE
// also stay as they are. Example: 0xE4 gives 0xC4.
constexpr table_t make_upper()
{
    table_t t = make_identity();
    for (int i = 0; i < 256; i++) {
        if ((i >= 'a' && i <= 'z') || (i >= 0xE0 && i <= 0xEF)
            || (i >= 0xF1 && i <= 0xF6) || (i >= 0xF8 && i <= 0xFC)) {
            t[i] = static_cast<ss_byte_t>(i - 0x20);
        }
    }
    return t;
}

// Derived from make_upper so that the two tables cannot drift apart. Each i that upper-casing
// changes is written back at its capital: i = 0x61 has up[i] = 0x41, so t[0x41] becomes 0x61. No
// two letters share a capital, so no entry is written twice.
constexpr table_t make_lower()
{
    table_t up = make_upper();
    table_t t = make_identity();
    for (int i = 0; i < 256; i++) {
        if (up[i] != i) {
            t[up[i]] = static_cast<ss_byte_t>(i);
        }
    }
    return t;
}

// Pairs of a two-way byte exchange.
struct pair_t {
    ss_byte_t a;
    ss_byte_t b;
};

// The swap puts the three capitals 0xC5, 0xC4 and 0xD6 at 0x5B, 0x5C and 0x5D, directly after 'Z'
// and in the order of the Swedish and Finnish alphabet, so plain byte order sorts them. The
// pairing differs from scand_pairs: here '[' goes with 0xC5, there with 0xC4.
constexpr pair_t fin_pairs[] = {
    {'[', 0xC5}, {'\\', 0xC4}, {']', 0xD6}, {'{', 0xE5}, {'|', 0xE4}, {'}', 0xF6},
};

// ISO 646 Swedish/Finnish: client byte to ISO-8859-1.
constexpr pair_t scand_pairs[] = {
    {'[', 0xC4}, {'\\', 0xD6}, {']', 0xC5}, {'{', 0xE4}, {'|', 0xF6}, {'}', 0xE5},
};

// No byte may occur twice in the pairs; then the result is its own inverse. A repeated byte would
// have its first mapping overwritten while its old partner still pointed to it.
template <std::size_t N>
constexpr table_t make_exchange(const pair_t (&pairs)[N])
{
    table_t t = make_identity();
    for (const pair_t& p : pairs) {
        t[p.a] = p.b;
        t[p.b] = p.a;
    }
    return t;
}

// Writes one direction only. Forward, both '[' and 0xC4 give 0xC4; reversed, both give '['.
template <std::size_t N>
constexpr table_t make_oneway(const pair_t (&pairs)[N], bool reverse)
{
    table_t t = make_identity();
    for (const pair_t& p : pairs) {
        if (reverse) {
            t[p.b] = p.a;
        } else {
            t[p.a] = p.b;
        }
    }
    // Only the listed bytes move: a client that sends an ISO-8859-1 letter
    // as it is keeps it on the way in, so this map is not a permutation and
    // its inverse restores the 7-bit bytes only.
    return t;
}

// Needs a permutation. With a value that t gives twice, the higher index would win, and a value
// that t never gives would stay 0.
constexpr table_t inverse(const table_t& t)
{
    table_t r{};
    for (int i = 0; i < 256; i++) {
        r[t[i]] = static_cast<ss_byte_t>(i);
    }
    return r;
}

// Applies first, then second; the order matters. For the 7-bit client map followed by the Fin
// swap, '[' gives 0xC4 and then '\'.
constexpr table_t compose(const table_t& first, const table_t& second)
{
    table_t r{};
    for (int i = 0; i < 256; i++) {
        r[i] = second[first[i]];
    }
    return r;
}

// Code page 437 to ISO-8859-1, made a permutation of all 256 byte values.
constexpr ss_byte_t oem_upper_half[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x15, 0x9F,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xA9, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x80, 0x81, 0x82, 0xB3, 0xB4, 0x83, 0xB6, 0x84, 0xB8, 0xB9, 0x85, 0x86, 0x87, 0x88, 0xBE, 0x89,
    0xC0, 0xC1, 0xC2, 0xC3, 0x8A, 0x8B, 0x8C, 0x8D, 0xC8, 0x8E, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0x8F, 0xD2, 0xD3, 0xD4, 0xD5, 0x90, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0x91, 0xDD, 0xDE, 0xDF,
    0x92, 0x93, 0x94, 0xE3, 0x95, 0x96, 0xB5, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0xA0,
    0xF0, 0xB1, 0xA4, 0xA6, 0xA8, 0xF5, 0xF7, 0xAD, 0xB0, 0xB7, 0xAE, 0xAF, 0xF8, 0xB2, 0xFE, 0xFD,
};

constexpr table_t make_oem2iso()
{
    table_t t = make_identity();
    // Code page 437 shows the section sign at 0x15, hence 0xA7. The byte value 0x15 this leaves
    // free is given to 0x9E in oem_upper_half, which keeps the map one-to-one.
    t[0x15] = 0xA7;
    for (int i = 0; i < 128; i++) {
        t[0x80 + i] = oem_upper_half[i];
    }
    return t;
}

// With 256 inputs and 256 possible values, no repeated value also means that every value is
// reached, so looking for duplicates is enough.
constexpr bool is_permutation(const table_t& t)
{
    bool seen[256] = {};
    for (int i = 0; i < 256; i++) {
        if (seen[t[i]]) {
            return false;
        }
        seen[t[i]] = true;
    }
    return true;
}

// Mac Roman upper half to ISO-8859-1 (0: no counterpart in ISO-8859-1).
constexpr ss_byte_t mac_upper_half[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x00, 0xB0, 0xA2, 0xA3, 0xA7, 0x00, 0xB6, 0xDF, 0xAE, 0xA9, 0x00, 0xB4, 0xA8, 0x00, 0xC6, 0xD8,
    0x00, 0xB1, 0x00, 0x00, 0xA5, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xBA, 0x00, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xBB, 0x00, 0xA0, 0xC0, 0xC3, 0xD5, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xB7, 0x00, 0x00, 0x00, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0x00, 0xD2, 0xDA, 0xDB, 0xD9, 0x00, 0x00, 0x00, 0xAF, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00,
};

constexpr table_t make_mac2iso()
{
    table_t t = make_identity();
    for (int i = 0; i < 128; i++) {
        t[0x80 + i] = mac_upper_half[i];
    }
    return t;
}

constexpr table_t make_iso2mac()
{
    table_t t = make_identity();
    // The upper half is cleared first, so that an ISO-8859-1 character with no Mac Roman
    // counterpart gives 0 instead of itself.
    for (int i = 0x80; i < 256; i++) {
        t[i] = 0;
    }
    for (int i = 0; i < 128; i++) {
        // The zero entries must be skipped: they would all be written to t[0], and the terminating
        // zero would end up mapped to 0xFF, from the last entry.
        if (mac_upper_half[i] != 0) {
            t[mac_upper_half[i]] = static_cast<ss_byte_t>(0x80 + i);
        }
    }
    return t;
}

constexpr table_t identity_tab = make_identity();
constexpr table_t upper_tab = make_upper();
constexpr table_t lower_tab = make_lower();
constexpr table_t fin_tab = make_exchange(fin_pairs);
constexpr table_t scand2iso_tab = make_oneway(scand_pairs, false);
constexpr table_t iso2scand_tab = make_oneway(scand_pairs, true);
constexpr table_t oem2iso_tab = make_oem2iso();
constexpr table_t iso2oem_tab = inverse(oem2iso_tab);
constexpr table_t mac2iso_tab = make_mac2iso();
constexpr table_t iso2mac_tab = make_iso2mac();

static_assert(is_permutation(oem2iso_tab), "the PC OEM map must be a permutation");
// Shows that text sent in from a code page 437 client and back out comes back unchanged, whatever
// its bytes.
static_assert(compose(oem2iso_tab, iso2oem_tab) == identity_tab);
// The swap has to undo itself because the same fin_tab is used on the way in, on the way out and
// on both sides of the Fin case maps.
static_assert(compose(fin_tab, fin_tab) == identity_tab);

// Fin case maps: t[i] = swap(case(swap(i))).
constexpr table_t fin_upper_tab = compose(compose(fin_tab, upper_tab), fin_tab);
// Trace for lower-casing '[': the swap gives 0xC5, the lower-case table 0xE5, and the swap back
// '{'. A raw 0xC5 is swapped to '[', which has no lower case, and so returns as 0xC5.
constexpr table_t fin_lower_tab = compose(compose(fin_tab, lower_tab), fin_tab);

// The default (kind 0) maps.  In this build they are the 7-bit Scandinavian
// maps, so a client that names no character set is read as SCAND7BIT.
const table_t* const kind0_in = &scand2iso_tab;
const table_t* const kind0_out = &iso2scand_tab;

// Kind-0 client-to-server maps of the two collations (user names at login).
constexpr table_t kind0_c2s_iso = scand2iso_tab;
// Has to equal what su_chcvt_c2stable builds for kind 0. Both kind-0 tables name scand2iso_tab
// directly, not through kind0_in, so a change of the default map must be made here too, or
// su_chcvt_upcasedup would read text differently from a kind-0 connection.
constexpr table_t kind0_c2s_fin = compose(scand2iso_tab, fin_tab);

// Gives a pointer to a static table, so callers copy it with new_table before handing it out.
// Kinds 1 and 2 share the identity here; they differ in the table functions, where only kind 1
// skips the Fin swap.
const table_t* client_map(int kind)
{
    switch (kind) {
        case SU_CHCVT_DEFAULT:
            return kind0_in;
        case SU_CHCVT_NOCNV:
        case SU_CHCVT_ANSI:
            return &identity_tab;
        case SU_CHCVT_PCOEM:
            return &oem2iso_tab;
        case SU_CHCVT_7BITSCAND:
            return &scand2iso_tab;
        default:
            // No table is chosen on this path, so ss_rc_error must not return.
            ss_rc_error(kind);
    }
}

const table_t* server_map(int kind)
{
    switch (kind) {
        case SU_CHCVT_DEFAULT:
            return kind0_out;
        case SU_CHCVT_NOCNV:
        case SU_CHCVT_ANSI:
            return &identity_tab;
        case SU_CHCVT_PCOEM:
            return &iso2oem_tab;
        case SU_CHCVT_7BITSCAND:
            return &iso2scand_tab;
        default:
            ss_rc_error(kind);
    }
}

// Called before a table is picked, because the callers test only for SU_COLLATION_FIN and would
// treat any other code as ISO 8859-1.
void check_collation(int collation)
{
    ss_rc_assert(collation == SU_COLLATION_ISO8859_1 || collation == SU_COLLATION_FIN, collation);
}

ss_byte_t* new_table(const table_t& t)
{
    ss_byte_t* p = static_cast<ss_byte_t*>(SsMemAlloc(256));
    std::memcpy(p, t.data(), 256);
    return p;
}

// The byte rank of a compare: 0xC5 and 0xC4 change places; in the
// case-sensitive forms also 0xE5 and 0xE4.
inline int rank(ss_byte_t c, bool casesens)
{
    if (c == 0xC4) {
        return 0xC5;
    }
    if (c == 0xC5) {
        return 0xC4;
    }
    // The folding compares do not need this pair: their bytes have been through upper_tab, which
    // turns 0xE4 and 0xE5 into 0xC4 and 0xC5.
    if (casesens) {
        if (c == 0xE4) {
            return 0xE5;
        }
        if (c == 0xE5) {
            return 0xE4;
        }
    }
    return c;
}

// Common body of the four compares; those without a length pass the largest size_t, so only the
// terminating zero stops them.
int compare(const char* a, const char* b, std::size_t n, bool fold)
{
    const ss_byte_t* pa = reinterpret_cast<const ss_byte_t*>(a);
    const ss_byte_t* pb = reinterpret_cast<const ss_byte_t*>(b);
    for (std::size_t i = 0; i < n; i++) {
        ss_byte_t ca = fold ? upper_tab[pa[i]] : pa[i];
        ss_byte_t cb = fold ? upper_tab[pb[i]] : pb[i];
        if (ca != cb) {
            // rank exchanges values without merging any, so two different bytes never tie. A text
            // that ends first has 0 here, the lowest rank, and sorts before the longer one.
            return rank(ca, !fold) > rank(cb, !fold) ? 1 : -1;
        }
        // The bytes are equal at this point, so a zero means both texts end here; going on would
        // read past them.
        if (ca == 0) {
            break;
        }
    }
    return 0;
}

inline bool is_space(ss_byte_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Touches a-z only, so it can be used on bytes whose character set is not known.
inline ss_byte_t ascii_upper(ss_byte_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<ss_byte_t>(c - 0x20) : c;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Spells out upper_tab as a plain array that other modules can link to. The entries are constants,
// so the table is ready before any run-time initialisation. su_chcvt_freetable recognises it by
// its address.
const ss_byte_t su_chcvt_isoupper[256] = {
#define R(i) upper_tab[i], upper_tab[i + 1], upper_tab[i + 2], upper_tab[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

const ss_byte_t su_chcvt_isolower[256] = {
#define R(i) lower_tab[i], lower_tab[i + 1], lower_tab[i + 2], lower_tab[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

// The cast makes a negative value from a signed char usable as an index: -59 becomes 0xC5 and
// gives '['.
int SsChScand7Swap(int c)
{
    return fin_tab[static_cast<ss_byte_t>(c)];
}

ss_byte_t* su_chcvt_c2stable(int kind, int collation)
{
    check_collation(collation);
    // Leaves before the Fin swap is added, so a kind 1 client exchanges the stored bytes as they
    // are, even with collation 1.
    if (kind == SU_CHCVT_NOCNV) {
        return new_table(identity_tab);
    }
    const table_t* m = client_map(kind);
    // The client map must come first because the swap is defined on ISO-8859-1 bytes. For kind 3
    // with Fin, 0x8F gives 0xC5 and then '['.
    return new_table(collation == SU_COLLATION_FIN ? compose(*m, fin_tab) : *m);
}

ss_byte_t* su_chcvt_s2ctable(int kind, int collation)
{
    check_collation(collation);
    if (kind == SU_CHCVT_NOCNV) {
        return new_table(identity_tab);
    }
    const table_t* m = server_map(kind);
    // The reverse order of su_chcvt_c2stable: the swap restores ISO-8859-1, then the client's set
    // is applied. For kind 3 with Fin, '[' gives 0xC5 and then 0x8F.
    return new_table(collation == SU_COLLATION_FIN ? compose(fin_tab, *m) : *m);
}

// The result is static for one collation and allocated for the other, so callers should hand it to
// su_chcvt_freetable, never straight to SsMemFree.
const ss_byte_t* su_chcvt_uppertable(int collation)
{
    check_collation(collation);
    if (collation == SU_COLLATION_FIN) {
        return new_table(fin_upper_tab);
    }
    return su_chcvt_isoupper;
}

const ss_byte_t* su_chcvt_lowertable(int collation)
{
    check_collation(collation);
    if (collation == SU_COLLATION_FIN) {
        return new_table(fin_lower_tab);
    }
    return su_chcvt_isolower;
}

void su_chcvt_freetable(const ss_byte_t* table)
{
    // The static tables are told apart by address only; they did not come from SsMemAlloc and must
    // not reach SsMemFree.
    if (table == nullptr || table == su_chcvt_isoupper || table == su_chcvt_isolower) {
        return;
    }
    SsMemFree(const_cast<ss_byte_t*>(table));
}

char* su_chcvt_upcasedup(const char* text, int collation)
{
    check_collation(collation);
    ss_assert(text != nullptr);
    const table_t& c2s = collation == SU_COLLATION_FIN ? kind0_c2s_fin : kind0_c2s_iso;
    const table_t& up = collation == SU_COLLATION_FIN ? fin_upper_tab : upper_tab;
    std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(SsMemAlloc(n + 1));
    for (std::size_t i = 0; i < n; i++) {
        // Translation must precede upper-casing. With collation 0, '{' gives 0xE4 and then 0xC4;
        // the other way round '{' has no capital and the result would stay 0xE4. With Fin, '{'
        // gives '|' and then '\'.
        copy[i] = static_cast<char>(up[c2s[static_cast<ss_byte_t>(text[i])]]);
    }
    copy[n] = '\0';
    return copy;
}

// Every change replaces one byte by one byte, so the text keeps its length and can be rewritten in
// place in a single pass.
int su_chcvt_sqlupcase(
        char* text,
        const ss_byte_t* clienttable,
        const ss_byte_t* uppertable,
        int startstate,
        int* endstate)
{
    enum state_t { NORMAL, LITERAL, QUOTED, COMMENT, REST };
    state_t st;
    switch (startstate) {
        case '\'':
            st = LITERAL;
            break;
        case '"':
            st = QUOTED;
            break;
        case '%':
            st = REST;
            break;
        default:
            st = NORMAL;
            break;
    }
    int special = 0;
    ss_byte_t* p = reinterpret_cast<ss_byte_t*>(text);
    for (; *p != 0; p++) {
        ss_byte_t c = *p;
        switch (st) {
            case NORMAL:
                if (c == '\'') {
                    st = LITERAL;
                } else if (c == '"') {
                    st = QUOTED;
                } else if (c == '-' && p[1] == '-') {
                    // After this step p is on the second dash, and p[1] and p[2] are the
                    // characters behind it. p[2] is read only when p[1] is '(', so the test stops
                    // at the terminating zero. For a hint, p then moves on to '*' and the loop
                    // steps past it, still in NORMAL.
                    p++;
                    if (p[1] == '(' && p[2] == '*') {
                        // An optimiser hint: its text is read as SQL text.
                        special = 1;
                        p += 2;
                    } else {
                        st = COMMENT;
                    }
                } else if (c == '{') {
                    // The state stays NORMAL, so the text inside the braces is upper-cased like
                    // the rest.
                    special = 1;
                } else {
                    *p = ascii_upper(c);
                }
                break;
            case LITERAL:
                // The quote is tested on the client's byte, before translation. A doubled quote
                // needs no case of its own: the first one ends the literal and the second starts
                // it again.
                if (c == '\'') {
                    st = NORMAL;
                } else if (clienttable != nullptr) {
                    *p = clienttable[c];
                }
                break;
            case QUOTED:
                // With a client table the name is translated but keeps its case; a-z are
                // upper-cased only without one.
                if (c == '"') {
                    st = NORMAL;
                } else if (clienttable != nullptr) {
                    *p = clienttable[c];
                } else {
                    *p = ascii_upper(c);
                }
                break;
            case COMMENT:
                if (c == '\n') {
                    st = NORMAL;
                }
                break;
            case REST:
                // Nothing leaves this state, so quotes and dashes are ordinary bytes here. The
                // client table goes first because uppertable is indexed by the translated byte.
                if (clienttable != nullptr) {
                    c = clienttable[c];
                }
                *p = uppertable != nullptr ? uppertable[c] : ascii_upper(c);
                break;
        }
    }
    if (endstate != nullptr) {
        // Indexed by state_t, so the letters must stay in the order of the enum: LITERAL is 1 and
        // gives the single quote.
        static const int letters[] = {0, '\'', '"', '-', '%'};
        *endstate = letters[st];
    }
    return special;
}

int su_chcvt_inikind(void)
{
    static const struct {
        const char* word;
        int kind;
    } words[] = {
        {"nocnv", SU_CHCVT_NOCNV},
        {"ansi", SU_CHCVT_ANSI},
        {"pcoem", SU_CHCVT_PCOEM},
        {"7bitscand", SU_CHCVT_7BITSCAND},
    };
    int found = 0;
    su_inifile_t* ini = su_inifile_init("tavro.ini", &found);
    int kind = SU_CHCVT_DEFAULT;
    char* value = nullptr;
    // A value that matches none of the words leaves kind at SU_CHCVT_DEFAULT, the same as no value
    // at all. The value belongs to this function and is freed after the comparison.
    if (su_inifile_getvalue(ini, "Client", "CharacterSet", &value) && value != nullptr) {
        for (const auto& w : words) {
            if (SsStricmp(value, w.word) == 0) {
                kind = w.kind;
                break;
            }
        }
        SsMemFree(value);
    }
    su_inifile_done(ini);
    return kind;
}

int su_chcvt_oem2iso(int c) { return oem2iso_tab[static_cast<ss_byte_t>(c)]; }
int su_chcvt_iso2oem(int c) { return iso2oem_tab[static_cast<ss_byte_t>(c)]; }
int su_chcvt_scand2iso(int c) { return scand2iso_tab[static_cast<ss_byte_t>(c)]; }
int su_chcvt_iso2scand(int c) { return iso2scand_tab[static_cast<ss_byte_t>(c)]; }
int su_chcvt_kind0in(int c) { return (*kind0_in)[static_cast<ss_byte_t>(c)]; }
int su_chcvt_kind0out(int c) { return (*kind0_out)[static_cast<ss_byte_t>(c)]; }
// Still reduces its argument to 0 to 255 like the other maps: -1 gives 255.
int su_chcvt_identity(int c) { return static_cast<ss_byte_t>(c); }
int su_chcvt_mac2iso(int c) { return mac2iso_tab[static_cast<ss_byte_t>(c)]; }
int su_chcvt_iso2mac(int c) { return iso2mac_tab[static_cast<ss_byte_t>(c)]; }

void SsChTranslate(void* dest, const void* src, std::size_t len, const ss_byte_t* table)
{
    ss_byte_t* d = static_cast<ss_byte_t*>(dest);
    const ss_byte_t* s = static_cast<const ss_byte_t*>(src);
    if (table == nullptr) {
        if (d != s && len > 0) {
            // memmove, because the buffers may overlap. The length test above keeps an empty copy
            // from passing null pointers to it.
            std::memmove(d, s, len);
        }
        return;
    }
    // Works forwards, which suits dest equal to src or lying before it. A dest that starts inside
    // the source, after its first byte, would overwrite bytes not yet read.
    for (std::size_t i = 0; i < len; i++) {
        d[i] = table[s[i]];
    }
}

char* SsStrupr(char* text)
{
    for (ss_byte_t* p = reinterpret_cast<ss_byte_t*>(text); *p != 0; p++) {
        *p = upper_tab[*p];
    }
    return text;
}

char* SsStrlwr(char* text)
{
    for (ss_byte_t* p = reinterpret_cast<ss_byte_t*>(text); *p != 0; p++) {
        *p = lower_tab[*p];
    }
    return text;
}

int SsStricmp(const char* a, const char* b)
{
    return compare(a, b, static_cast<std::size_t>(-1), true);
}

int SsStrnicmp(const char* a, const char* b, std::size_t n)
{
    return compare(a, b, n, true);
}

int SsStrcmp(const char* a, const char* b)
{
    return compare(a, b, static_cast<std::size_t>(-1), false);
}

int SsStrncmp(const char* a, const char* b, std::size_t n)
{
    return compare(a, b, n, false);
}

const char* SsStristr(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr) {
        return nullptr;
    }
    if (*pattern == '\0') {
        return text;
    }
    const ss_byte_t* pat = reinterpret_cast<const ss_byte_t*>(pattern);
    for (const ss_byte_t* t = reinterpret_cast<const ss_byte_t*>(text); *t != 0; t++) {
        std::size_t i = 0;
        // Needs no end test for the text: only byte 0 upper-cases to 0, so the terminating zero
        // never matches a remaining pattern byte.
        while (pat[i] != 0 && upper_tab[t[i]] == upper_tab[pat[i]]) {
            i++;
        }
        if (pat[i] == 0) {
            return reinterpret_cast<const char*>(t);
        }
    }
    return nullptr;
}

int su_collation_cmpname(const char* a, const char* b)
{
    const ss_byte_t* pa = reinterpret_cast<const ss_byte_t*>(a);
    const ss_byte_t* pb = reinterpret_cast<const ss_byte_t*>(b);
    for (;;) {
        // White space is skipped before each character and before the end test, so "ISO8859-1" and
        // " iso 8859-1 " are the same name. Two names without other characters also count as the
        // same.
        while (is_space(*pa)) {
            pa++;
        }
        while (is_space(*pb)) {
            pb++;
        }
        if (*pa == 0 || *pb == 0) {
            // Whole names only: both must end together.
            return *pa == *pb;
        }
        if (ascii_upper(*pa) != ascii_upper(*pb)) {
            return 0;
        }
        pa++;
        pb++;
    }
}

int su_collation_byname(const char* name)
{
    // su_collation_cmpname reads through its arguments at once, so a null name has to be caught
    // here.
    if (name == nullptr) {
        return -1;
    }
    if (su_collation_cmpname(name, "Fin")) {
        return SU_COLLATION_FIN;
    }
    if (su_collation_cmpname(name, "ISO 8859-1")) {
        return SU_COLLATION_ISO8859_1;
    }
    return -1;
}

const char* su_collation_name(int code)
{
    switch (code) {
        case SU_COLLATION_ISO8859_1:
            return "ISO 8859-1";
        case SU_COLLATION_FIN:
            return "Fin";
        default:
            return "Not valid collation";
    }
}

void su_hex_encode(char* output, const void* bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    const ss_byte_t* in = static_cast<const ss_byte_t*>(bytes);
    // Can be written first even when output starts at the input: position 2n lies behind the n
    // input bytes, and with n = 0 there is no input to lose.
    output[2 * n] = '\0';
    // Backwards: byte i is read before positions 2i and 2i+1 (>= i) are written.
    for (std::size_t i = n; i-- > 0;) {
        ss_byte_t b = in[i];
        output[2 * i] = digits[b >> 4];
        output[2 * i + 1] = digits[b & 0x0F];
    }
}

// Runs forwards, the opposite of su_hex_encode: byte i is written only after digits 2i and 2i+1
// have been read, so decoding over the text loses nothing. "4a" gives 4 and 10, hence 0x4A. On
// failure the bytes before the bad digit have already been written.
int su_hex_decode(void* output, const char* text, std::size_t n)
{
    ss_byte_t* out = static_cast<ss_byte_t*>(output);
    for (std::size_t i = 0; i < n; i++) {
        int hi = hex_value(text[2 * i]);
        // Tested before the second digit is read: a text that ends early stops at its terminating
        // zero, which is not a digit, and nothing behind it is read.
        if (hi < 0) {
            return 0;
        }
        int lo = hex_value(text[2 * i + 1]);
        if (lo < 0) {
            return 0;
        }
        out[i] = static_cast<ss_byte_t>((hi << 4) | lo);
    }
    return 1;
}
