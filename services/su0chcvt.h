// su0chcvt: 8-bit character handling.  Owns the client character-set
// translation tables (kinds 0 to 4), the two collations ("ISO 8859-1" and
// the Fin swap), the ISO-8859-1 case tables and the case maps of the Fin
// collation, upper- and lower-casing, the Scandinavian-aware string compares,
// collation names, hexadecimal text and the SQL upper-caser.  The LIKE
// matcher is in su0slike.
//
// Tables are 256-byte maps indexed by the unsigned byte value.  Tables made
// by the *table functions are owned by the caller and given back with
// su_chcvt_freetable (which knows the static case tables and leaves them).
#pragma once

#include <cstddef>

#include "services/ssc.h"

// Client character-set kinds.
enum {
    SU_CHCVT_DEFAULT = 0,   // none given: the default maps (7-bit Scandinavian)
    SU_CHCVT_NOCNV = 1,     // no translation at all
    SU_CHCVT_ANSI = 2,      // ISO-8859-1 as it is
    SU_CHCVT_PCOEM = 3,     // code page 437
    SU_CHCVT_7BITSCAND = 4  // ISO 646 Swedish/Finnish variant
};

// Collation codes of a database.
enum {
    SU_COLLATION_ISO8859_1 = 0,
    SU_COLLATION_FIN = 1
};

// The static ISO-8859-1 case tables.  Upper-casing maps a-z, 0xE0-0xEF,
// 0xF1-0xF6 and 0xF8-0xFC down by 0x20; lower-casing is the reverse; every
// other byte maps to itself.
extern const ss_byte_t su_chcvt_isoupper[256];
extern const ss_byte_t su_chcvt_isolower[256];

// The Fin swap, its own inverse: '[' <-> 0xC5, '\' <-> 0xC4, ']' <-> 0xD6,
// '{' <-> 0xE5, '|' <-> 0xE4, '}' <-> 0xF6.
int SsChScand7Swap(int c);

// New 256-byte client-to-server table of a kind (0 to 4) and a collation
// (0 or 1): kind 1 the identity; otherwise the kind's client map followed by
// the Fin swap for collation 1.  Any other kind or collation is an internal
// error.  Free with su_chcvt_freetable.
ss_byte_t* su_chcvt_c2stable(int kind, int collation);
// New server-to-client table: the Fin swap first (collation 1), then the
// kind's server map; kind 1 the identity.
ss_byte_t* su_chcvt_s2ctable(int kind, int collation);
// Case tables of a collation: collation 0 the static tables; collation 1 a
// new table t with t[i] = swap(case(swap(i))).
const ss_byte_t* su_chcvt_uppertable(int collation);
const ss_byte_t* su_chcvt_lowertable(int collation);
// Frees a table made above; none and the static case tables are left alone.
void su_chcvt_freetable(const ss_byte_t* table);

// New copy (SsMemAlloc; the caller frees it) of a text through the kind-0
// client-to-server table of the collation and then the collation's
// upper-case table.  Stored user names and passwords are made this way.
char* su_chcvt_upcasedup(const char* text, int collation);

// Upper-cases SQL text in place.  States: normal text (a-z upper-cased), a
// string literal ('...', bytes through the client table when one is given),
// a quoted identifier ("...", bytes through the client table, or a-z
// upper-cased without one), a comment (-- to the end of the line) and the
// rest of the text (every byte through the client table and upper-cased).
// startstate '\'', '"' or '%' starts in the matching state, anything else in
// normal text.  uppertable upper-cases the rest-of-text state (none: a-z
// only).  When endstate is given it receives the state at the end of the
// text in the same letters (0 for normal text, '-' inside a comment), so a
// caller can continue with a following piece.  Returns 1 when an optimiser
// hint (a comment beginning "--(*") or an escape clause ("{") was seen.
int su_chcvt_sqlupcase(
        char* text,
        const ss_byte_t* clienttable,
        const ss_byte_t* uppertable,
        int startstate,
        int* endstate);

// The client character-set kind named by [Client] CharacterSet of tavro.ini
// (the configuration reader's search): "nocnv" 1, "ansi" 2, "pcoem" 3,
// "7bitscand" 4, compared without case; a missing file, key or other word 0.
int su_chcvt_inikind(void);

// One character through one map.
int su_chcvt_oem2iso(int c);
int su_chcvt_iso2oem(int c);
int su_chcvt_scand2iso(int c);
int su_chcvt_iso2scand(int c);
int su_chcvt_kind0in(int c);
int su_chcvt_kind0out(int c);
int su_chcvt_identity(int c);
// Mac Roman <-> ISO-8859-1 for the characters both sets share; a character
// of the upper half that the other set lacks gives 0.
int su_chcvt_mac2iso(int c);
int su_chcvt_iso2mac(int c);

// Copies len bytes from src to dest through the table; without a table a
// plain copy (nothing when the buffers are the same).  dest may equal src.
void SsChTranslate(void* dest, const void* src, std::size_t len, const ss_byte_t* table);

// Upper- or lower-case a zero-terminated text in place through the
// ISO-8859-1 tables; returns the text.
char* SsStrupr(char* text);
char* SsStrlwr(char* text);

// Compares: -1, 0 or 1.  Bytes compare unsigned up to the end of either
// text, except that 0xC5 (Å) sorts before 0xC4 (Ä), and in the
// case-sensitive forms also 0xE5 (å) before 0xE4 (ä).  The i-forms compare
// the ISO-8859-1 upper-cased bytes; the n-forms at most n characters.
int SsStricmp(const char* a, const char* b);
int SsStrnicmp(const char* a, const char* b, std::size_t n);
int SsStrcmp(const char* a, const char* b);
int SsStrncmp(const char* a, const char* b, std::size_t n);

// First position of pattern in text compared through the upper-case table;
// the text itself for an empty pattern; none when either is none or the
// pattern does not occur.
const char* SsStristr(const char* text, const char* pattern);

// Collation names: whole names compared with white space and ASCII case
// ignored.  su_collation_cmpname gives 1 when the names are the same.
int su_collation_cmpname(const char* a, const char* b);
// "Fin" 1, "ISO 8859-1" 0, else -1 (also for none).
int su_collation_byname(const char* name);
// 0 "ISO 8859-1", 1 "Fin", else "Not valid collation".
const char* su_collation_name(int code);

// 2n upper-case hexadecimal digits and a terminating zero into output (which
// holds 2n + 1 bytes).  Works from the last byte backwards, so output may
// start at the input bytes.
void su_hex_encode(char* output, const void* bytes, std::size_t n);
// n bytes from the 2n digits of text (0-9, a-f, A-F) into output (which may
// start at text); 0 at the first other character, else 1.
int su_hex_decode(void* output, const char* text, std::size_t n);
