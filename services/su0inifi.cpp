// su0inifi: the configuration file reader (tavro.ini).  The lines are kept in
// a list in file order; a section record points at its header line and a key
// record at its key line, and both are found through red-black trees ordered
// by name with ASCII letters folded to upper case.
#include "services/su0inifi.h"

#include "services/ssc.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssfnsplt.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/ssscan.h"
#include "services/su0list.h"
#include "services/su0rbtr.h"
#include "services/su0vfil.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Loads a configuration file into a list that owns the text of its lines, and indexes it with a
// tree of sections, each with its own tree of keys. Names in the trees are not copies but point
// into the line texts, so records and lines must be changed together. Lookups go from section to
// key to line and then scan the text after '='. Writers update list and trees and set the changed
// flag, which su_inifile_save tests before it rewrites the file. Comments and unrecognised lines
// stay in the list and are written back.
constexpr int CWD_MAX = 512;        // the current directory, 511 characters
const char DEFAULT_SEPS[] = " \t,";

// A name inside a stored line: [s, s + len).
struct ini_name_t {
    // Points into a stored line or, for a search, into the caller's argument; the name ends at
    // len, not at a zero byte.
    const char* s;
    std::size_t len;
};

struct ini_key_t {
    // Must stay the first member, because rec_cmp reads a record pointer as a pointer to its name.
    ini_name_t      name;
    su_list_node_t* line;
};

struct ini_section_t {
    // First member for the same reason as in ini_key_t.
    ini_name_t      name;
    // New keys are inserted right after this line, and su_inifile_nthkey starts counting from it.
    su_list_node_t* header;
    su_rbt_t*       keys;
};

}  // namespace

struct su_inifile_t {
    char*      name;
    su_list_t* lines;
    su_rbt_t*  sections;
    // SS_FENCE_WORD while the handle is in use, 0 once the last link is gone.
    ss_uint4_t chk;
    // Set by the writers and cleared only by a successful su_inifile_save.
    bool       changed;
    // Number of holders; su_inifile_done frees the handle when it reaches 0.
    int        nlink;
    bool       frommem;
    std::size_t memlen;
};

namespace {

bool is_eol(char c)
{
    return c == '\n' || c == '\r';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Folds ASCII letters only, whatever the locale; other bytes compare by value.
int upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

int name_cmp(const ini_name_t* a, const ini_name_t* b)
{
    std::size_t n = a->len < b->len ? a->len : b->len;
    for (std::size_t i = 0; i < n; i++) {
        int d = upper((unsigned char)a->s[i]) - upper((unsigned char)b->s[i]);
        if (d != 0) {
            return d;
        }
    }
    // When one name is the start of the other, the shorter sorts first: "Log" comes before
    // "LogDir", while "log" and "LOG" are equal.
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// Both records begin with their name, so one compare serves both trees.
int rec_cmp(void* a, void* b)
{
    // A bare ini_name_t can therefore serve as the search key, with no need to build a whole
    // record.
    return name_cmp(static_cast<ini_name_t*>(a), static_cast<ini_name_t*>(b));
}

void key_free(void* e)
{
    SsMemFree(e);
}

// Frees the key records through their tree; the line texts belong to the list and are not touched.
void section_free(void* e)
{
    ini_section_t* s = static_cast<ini_section_t*>(e);
    su_rbt_done(s->keys);
    SsMemFree(s);
}

void line_free(void* e)
{
    SsMemFree(e);
}

const char* line_text(su_list_node_t* n)
{
    return static_cast<const char*>(su_listnode_getdata(n));
}

enum line_kind { LINE_OTHER, LINE_HEADER, LINE_KEY };

// Classifies a line; name receives the section or key name.
line_kind classify(const char* line, ini_name_t* name)
{
    // For "  Key = 5" the name becomes "Key": leading blanks are passed here and those before '='
    // are trimmed below. The name points into line, so it is valid only as long as that text.
    const char* p = line;
    while (is_blank(*p)) {
        p++;
    }
    if (*p == ';' || is_eol(*p) || *p == '\0') {
        return LINE_OTHER;
    }
    if (*p == '[') {
        const char* s = p + 1;
        // The name runs to the first ']' with its blanks kept, and whatever follows the bracket is
        // ignored.
        for (const char* q = s;; q++) {
            if (*q == ']') {
                name->s = s;
                name->len = (std::size_t)(q - s);
                return LINE_HEADER;
            }
            if (*q == '=' || *q == ';' || *q == '[' || is_eol(*q) || *q == '\0') {
                return LINE_OTHER;
            }
        }
    }
    const char* q = p;
    // A ';', a bracket or the line end before the first '=' means the line holds no key.
    for (; *q != '='; q++) {
        if (*q == '[' || *q == ']' || *q == ';' || is_eol(*q) || *q == '\0') {
            return LINE_OTHER;
        }
    }
    const char* e = q;
    while (e > p && is_blank(e[-1])) {
        e--;
    }
    // Nothing but blanks stood before the '='.
    if (e == p) {
        return LINE_OTHER;
    }
    name->s = p;
    name->len = (std::size_t)(e - p);
    return LINE_KEY;
}

// Reads one physical line of any length with its line end; nullptr at the
// end of the file.
char* read_line(FILE* f, std::size_t* lenp)
{
    std::size_t cap = 128;
    std::size_t len = 0;
    char* buf = static_cast<char*>(SsMemAlloc(cap));
    int c;
    while ((c = std::getc(f)) != EOF) {
        // Keeps room for this character and the terminating zero.
        if (len + 2 > cap) {
            cap *= 2;
            buf = static_cast<char*>(SsMemRealloc(buf, cap));
        }
        buf[len++] = (char)c;
        if (c == '\n') {
            break;
        }
    }
    // Only the end of the file gives length 0, since an empty line still has its '\n'. A last line
    // without a line end is returned as it is.
    if (len == 0) {
        SsMemFree(buf);
        return nullptr;
    }
    buf[len] = '\0';
    *lenp = len;
    return buf;
}

// Length of the line without its line end ("\n", "\r\n").
std::size_t body_len(const char* s, std::size_t len)
{
    // "a\r\n" has length 3 and body 1; a '\r' without a following '\n' counts as body.
    if (len > 0 && s[len - 1] == '\n') {
        len--;
        if (len > 0 && s[len - 1] == '\r') {
            len--;
        }
    }
    return len;
}

void add_line(su_inifile_t* ini, char* line, ini_section_t** cur)
{
    // The list takes over the text first, and the name found below points into it.
    su_list_node_t* node = su_list_insertlast(ini->lines, line);
    ini_name_t name;
    switch (classify(line, &name)) {
        case LINE_HEADER: {
            su_rbt_node_t* n = su_rbt_search(ini->sections, &name);
            // A repeated header continues the section already known, so its keys join the same
            // tree and the first header line stays the recorded one.
            if (n != nullptr) {
                *cur = static_cast<ini_section_t*>(n->rn_key);
                break;
            }
            ini_section_t* s = static_cast<ini_section_t*>(SsMemAlloc(sizeof(ini_section_t)));
            s->name = name;
            s->header = node;
            s->keys = su_rbt_init(rec_cmp, key_free);
            su_rbt_insert(ini->sections, s);
            *cur = s;
            break;
        }
        case LINE_KEY: {
            if (*cur == nullptr) {
                break;  // keys before any header are not indexed
            }
            ini_key_t* k = static_cast<ini_key_t*>(SsMemAlloc(sizeof(ini_key_t)));
            k->name = name;
            k->line = node;
            su_rbt_insert((*cur)->keys, k);  // a duplicate is refused and freed
            break;
        }
        case LINE_OTHER:
            break;
    }
}

bool ini_load(su_inifile_t* ini, const char* fname)
{
    FILE* f = SsFOpen(fname, "r");
    if (f == nullptr) {
        return false;
    }
    ini_section_t* cur = nullptr;
    std::size_t len;
    char* line;
    while ((line = read_line(f, &len)) != nullptr) {
        // A backslash just before the line end joins the next line in place of
        // the backslash and the line end.
        for (;;) {
            std::size_t b = body_len(line, len);
            // Without a line end (b == len) this is the last line of the file, so there is nothing
            // to join.
            if (b == len || b == 0 || line[b - 1] != '\\') {
                break;
            }
            std::size_t len2;
            char* next = read_line(f, &len2);
            // A backslash on the last line stays in the text.
            if (next == nullptr) {
                break;
            }
            // For "abc\\" plus line end followed by "def\n", b is 4: the second line is copied to
            // index 3, over the backslash, and gives "abcdef\n" with length 7. The loop then tests
            // the joined line again, so several lines can chain.
            line = static_cast<char*>(SsMemRealloc(line, b - 1 + len2 + 1));
            std::memcpy(line + b - 1, next, len2 + 1);
            len = b - 1 + len2;
            SsMemFree(next);
        }
        add_line(ini, line, &cur);
    }
    std::fclose(f);
    return true;
}

su_inifile_t* ini_new(const char* name)
{
    su_inifile_t* ini = static_cast<su_inifile_t*>(SsMemAlloc(sizeof(su_inifile_t)));
    ini->name = SsMemStrdup(name);
    ini->lines = su_list_init(line_free);
    ini->sections = su_rbt_init(rec_cmp, section_free);
    ini->chk = SS_FENCE_WORD;
    ini->changed = false;
    // The creator holds the first link.
    ini->nlink = 1;
    ini->frommem = false;
    ini->memlen = 0;
    return ini;
}

// The name joined to a directory; a new text, or nullptr when too long.
char* join(const char* dir, const char* name)
{
    // The two extra bytes are for a separator and the terminating zero.
    std::size_t size = std::strlen(dir) + std::strlen(name) + 2;
    char* out = static_cast<char*>(SsMemAlloc(size));
    SsFnMakePath(dir, name, out, size);
    return out;
}

// Names the file of a handle for which none was found, so that a later save creates it there.
char* su_inifile_defaultname(const char* name)
{
    const char* dir = std::getenv("TAVRODIR");
    return dir != nullptr ? join(dir, name) : SsMemStrdup(name);
}

// The file to read (a new text), or nullptr when none exists.
char* su_inifile_findfile(const char* name)
{
    const char* dir = std::getenv("TAVRODIR");
    // The directory in TAVRODIR is searched first, then the current directory, and last the name
    // is tried as given.
    if (dir != nullptr) {
        char* found = SsFnSearchPath(name, dir);
        if (found != nullptr) {
            return found;
        }
    }
    char cwd[CWD_MAX];
    if (SsFGetcwd(cwd, sizeof(cwd)) != nullptr) {
        char* cand = join(cwd, name);
        if (SsFExist(cand)) {
            return cand;
        }
        SsMemFree(cand);
    }
    if (SsFExist(name)) {
        return SsMemStrdup(name);
    }
    return nullptr;
}

ini_key_t* find_key(su_inifile_t* ini, const char* section, const char* key)
{
    ss_dassert(ini != nullptr && ini->chk == SS_FENCE_WORD);
    if (section == nullptr || key == nullptr) {
        return nullptr;
    }
    ini_name_t sname = {section, std::strlen(section)};
    su_rbt_node_t* sn = su_rbt_search(ini->sections, &sname);
    if (sn == nullptr) {
        return nullptr;
    }
    // The two trees are searched in turn, and the found record leads to the line in the list.
    ini_section_t* s = static_cast<ini_section_t*>(sn->rn_key);
    ini_name_t kname = {key, std::strlen(key)};
    su_rbt_node_t* kn = su_rbt_search(s->keys, &kname);
    return kn != nullptr ? static_cast<ini_key_t*>(kn->rn_key) : nullptr;
}

// The value text (after the first '=') of a key, or nullptr.
const char* find_value(su_inifile_t* ini, const char* section, const char* key)
{
    ini_key_t* k = find_key(ini, section, key);
    if (k == nullptr) {
        return nullptr;
    }
    // The search cannot fail: both the reader and su_inifile_putstring index only lines that
    // contain '='.
    return std::strchr(line_text(k->line), '=') + 1;
}

bool is_sep(const char* seps, char c)
{
    // strchr also finds the terminating zero, so without the first test the end of the text would
    // count as a separator.
    return c != '\0' && std::strchr(seps, c) != nullptr;
}

bool value_end(char c)
{
    return c == ';' || is_eol(c) || c == '\0';
}

// Skips separators (never past ';', a line end or the end of the text).
const char* skip_seps(const char* p, const char* seps)
{
    while (!value_end(*p) && is_sep(seps, *p)) {
        p++;
    }
    return p;
}

// The value text at *pos, or nullptr when the key is missing or *pos lies
// beyond the value.
const char* value_at(su_inifile_t* ini, const char* section, const char* key, unsigned pos)
{
    const char* v = find_value(ini, section, key);
    // A position equal to the length is allowed and gives an empty rest, which lets a scan loop
    // end normally.
    if (v == nullptr || pos > std::strlen(v)) {
        return nullptr;
    }
    return v + pos;
}

// Scans a signed 32-bit decimal number with an optional K or M suffix.
// false when there is no digit or the value (with its multiplier) does not
// fit in 32 bits.
bool scan_long(const char* p, const char* seps, long* value, const char** end)
{
    while (is_blank(*p)) {
        p++;
    }
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    long long v = 0;
    // A negative number may reach 2147483648 in magnitude, a positive one only 2147483647.
    const long long limit = neg ? -(long long)INT32_MIN : (long long)INT32_MAX;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps v far below the range of long long, however many digits
        // follow.
        if (v > limit) {
            return false;
        }
    }
    const char* q = p;
    // Blanks may stand between number and suffix, so "10 k" gives 10240. They are passed with q,
    // and p moves only when a suffix is found.
    while (is_blank(*q)) {
        q++;
    }
    long long mult = 0;
    // A letter that the caller uses as a separator is not taken as a suffix.
    if (!is_sep(seps, *q)) {
        if (*q == 'K' || *q == 'k') {
            mult = 1024;
        } else if (*q == 'M' || *q == 'm') {
            mult = 1048576;
        }
    }
    if (mult != 0) {
        v *= mult;
        // "2048M" gives 2147483648 and is refused, while "-2048M" just fits.
        if (v > limit) {
            return false;
        }
        p = q + 1;
    }
    *value = neg ? (long)-v : (long)v;
    *end = p;
    return true;
}

}  // namespace

// --- Life ---------------------------------------------------------------------

su_inifile_t* su_inifile_init(const char* name, int* found)
{
    ss_assert(name != nullptr);
    char* file = su_inifile_findfile(name);
    su_inifile_t* ini;
    int ok = 0;
    if (file != nullptr) {
        // The handle takes the path that was found, and su_inifile_save writes back to it.
        ini = ini_new(file);
        // A file that exists but cannot be opened gives an empty handle and found 0.
        ok = ini_load(ini, file) ? 1 : 0;
        SsMemFree(file);
    } else {
        char* def = su_inifile_defaultname(name);
        ini = ini_new(def);
        SsMemFree(def);
    }
    if (found != nullptr) {
        *found = ok;
    }
    return ini;
}

su_inifile_t* su_inifile_initbuf(const char* text, std::size_t len, int* found)
{
    (void)text;
    su_inifile_t* ini = ini_new("");
    // Makes ini_write refuse, so neither save form can write a file for this handle.
    ini->frommem = true;
    ini->memlen = len;
    if (found != nullptr) {
        *found = 0;
    }
    return ini;
}

// Each link needs its own su_inifile_done.
void su_inifile_link(su_inifile_t* ini)
{
    ss_assert(ini != nullptr && ini->chk == SS_FENCE_WORD);
    ini->nlink++;
}

void su_inifile_done(su_inifile_t* ini)
{
    ss_assert(ini != nullptr && ini->chk == SS_FENCE_WORD);
    if (--ini->nlink > 0) {
        return;
    }
    // The records go before the line texts that their names point into.
    su_rbt_done(ini->sections);
    su_list_done(ini->lines);
    SsMemFree(ini->name);
    ini->chk = 0;
    SsMemFree(ini);
}

const char* su_inifile_filename(su_inifile_t* ini)
{
    return ini->name;
}

void su_inifile_noop1(void) {}
void su_inifile_noop2(void) {}

// --- Lookups ------------------------------------------------------------------

int su_inifile_scanvalue(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                         unsigned* pos, char** value)
{
    if (seps == nullptr) {
        seps = DEFAULT_SEPS;
    }
    const char* start = value_at(ini, section, key, *pos);
    if (start == nullptr) {
        return 0;
    }
    // Leading separators are skipped, so an empty item is passed over: with the default separators
    // ",,b" gives "b".
    const char* p = skip_seps(start, seps);
    const char* w = p;
    while (!value_end(*p) && !is_sep(seps, *p)) {
        p++;
    }
    // Nothing is left before a ';' or the line end; *pos and *value stay as they were.
    if (p == w) {
        return 0;
    }
    std::size_t n = (std::size_t)(p - w);
    // The word is a new allocation that the caller frees with SsMemFree.
    char* out = static_cast<char*>(SsMemAlloc(n + 1));
    std::memcpy(out, w, n);
    out[n] = '\0';
    // Moving past the separators puts *pos at the next word, ready for the next call.
    p = skip_seps(p, seps);
    *pos += (unsigned)(p - start);
    *value = out;
    return 1;
}

int su_inifile_scanlong(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                        unsigned* pos, long* value)
{
    if (seps == nullptr) {
        seps = DEFAULT_SEPS;
    }
    const char* start = value_at(ini, section, key, *pos);
    if (start == nullptr) {
        return 0;
    }
    const char* end;
    // Only blanks are skipped before the number; other separators are consumed after the previous
    // one. For "1, 2\n" the first call leaves *pos at 3, the second reads 2 and leaves it at 4,
    // and the third finds no digit and returns 0.
    if (!scan_long(start, seps, value, &end)) {
        return 0;
    }
    end = skip_seps(end, seps);
    *pos += (unsigned)(end - start);
    return 1;
}

int su_inifile_scandouble(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                          unsigned* pos, double* value)
{
    if (seps == nullptr) {
        seps = DEFAULT_SEPS;
    }
    const char* start = value_at(ini, section, key, *pos);
    if (start == nullptr) {
        return 0;
    }
    double d;
    char* end;
    // A failed scan leaves *pos and *value unchanged.
    if (!SsStrScanDouble(start, &d, &end)) {
        return 0;
    }
    *value = d;
    const char* e = skip_seps(end, seps);
    *pos += (unsigned)(e - start);
    return 1;
}

int su_inifile_getlong(su_inifile_t* ini, const char* section, const char* key, long* value)
{
    // Starting at position 0 reads the first item only; anything after it in the value is ignored.
    unsigned pos = 0;
    return su_inifile_scanlong(ini, section, key, nullptr, &pos, value);
}

int su_inifile_getdouble(su_inifile_t* ini, const char* section, const char* key, double* value)
{
    unsigned pos = 0;
    return su_inifile_scandouble(ini, section, key, nullptr, &pos, value);
}

int su_inifile_getvalue(su_inifile_t* ini, const char* section, const char* key, char** value)
{
    unsigned pos = 0;
    *value = nullptr;
    return su_inifile_scanvalue(ini, section, key, nullptr, &pos, value);
}

int su_inifile_getbool(su_inifile_t* ini, const char* section, const char* key, bool* value)
{
    char* word;
    // A word that is found has at least one character, so word[0] below is valid.
    if (!su_inifile_getvalue(ini, section, key, &word)) {
        // *value is left alone, so a default set by the caller survives a missing key.
        return 0;
    }
    *value = word[0] == 'Y' || word[0] == 'y';
    SsMemFree(word);
    return 1;
}

// Copies everything after the '=', including leading blanks, a trailing ';' comment and the line
// end. The caller frees the copy.
int su_inifile_getstring(su_inifile_t* ini, const char* section, const char* key, char** value)
{
    const char* v = find_value(ini, section, key);
    if (v == nullptr) {
        *value = nullptr;
        return 0;
    }
    *value = SsMemStrdup(v);
    return 1;
}

// Gives a pointer into the stored line instead of a copy; it is valid until the key is replaced or
// deleted or the handle is freed. *value is untouched when the key is missing.
int su_inifile_findkeyvalue(su_inifile_t* ini, const char* section, const char* key, const char** value)
{
    const char* v = find_value(ini, section, key);
    if (v == nullptr) {
        return 0;
    }
    *value = v;
    return 1;
}

const char* su_inifile_findkeyline(su_inifile_t* ini, const char* section, const char* key)
{
    ini_key_t* k = find_key(ini, section, key);
    return k != nullptr ? line_text(k->line) : nullptr;
}

// Counts from 1 in file order by walking the lines, since the tree is ordered by name. Repeated
// keys count each time, and the walk stops at the next header. The returned name is a new
// allocation.
char* su_inifile_nthkey(su_inifile_t* ini, const char* section, unsigned n)
{
    if (section == nullptr || n == 0) {
        return nullptr;
    }
    ini_name_t sname = {section, std::strlen(section)};
    su_rbt_node_t* sn = su_rbt_search(ini->sections, &sname);
    if (sn == nullptr) {
        return nullptr;
    }
    ini_section_t* s = static_cast<ini_section_t*>(sn->rn_key);
    unsigned count = 0;
    for (su_list_node_t* l = su_list_next(ini->lines, s->header); l != nullptr;
         l = su_list_next(ini->lines, l)) {
        ini_name_t name;
        line_kind kind = classify(line_text(l), &name);
        if (kind == LINE_HEADER) {
            break;
        }
        if (kind == LINE_KEY && ++count == n) {
            char* out = static_cast<char*>(SsMemAlloc(name.len + 1));
            std::memcpy(out, name.s, name.len);
            out[name.len] = '\0';
            return out;
        }
    }
    return nullptr;
}

// --- Writers ------------------------------------------------------------------

namespace {

// Longest piece of a line written before the continuation backslash; ini_load joins the pieces
// again.
constexpr std::size_t WRITE_PIECE = 79;

char* concat3(const char* a, const char* b, const char* c)
{
    std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    char* out = static_cast<char*>(SsMemAlloc(la + lb + lc + 1));
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb);
    // Copying lc + 1 bytes brings the terminating zero along.
    std::memcpy(out + la + lb, c, lc + 1);
    return out;
}

ini_section_t* find_section(su_inifile_t* ini, const char* section)
{
    ini_name_t sname = {section, std::strlen(section)};
    su_rbt_node_t* sn = su_rbt_search(ini->sections, &sname);
    return sn != nullptr ? static_cast<ini_section_t*>(sn->rn_key) : nullptr;
}

bool ini_write(su_inifile_t* ini, const char* name)
{
    if (ini->frommem) {
        return false;
    }
    FILE* f = su_vfh_fopen2(name, "w");
    if (f == nullptr) {
        return false;
    }
    bool ok = true;
    su_list_do(ini->lines, n) {
        const char* line = line_text(n);
        std::size_t len = std::strlen(line);
        std::size_t body = body_len(line, len);
        // A body of 200 characters is written as pieces of 79, 79 and 42. len still counts the
        // line end, so the last write below adds it.
        while (body > WRITE_PIECE) {
            // After a failure the rest of the loop writes nothing more, but the file is still
            // closed.
            ok = ok && std::fwrite(line, 1, WRITE_PIECE, f) == WRITE_PIECE && std::fputs("\\\n", f) != EOF;
            line += WRITE_PIECE;
            len -= WRITE_PIECE;
            body -= WRITE_PIECE;
        }
        ok = ok && std::fwrite(line, 1, len, f) == len;
    }
    // Buffered data may reach the disk only at the close, so an error here also fails the save.
    if (su_vfh_fclose(f) != 0) {
        ok = false;
    }
    return ok;
}

}  // namespace

void su_inifile_putstring(su_inifile_t* ini, const char* section, const char* key, const char* value)
{
    ss_assert(ini != nullptr && ini->chk == SS_FENCE_WORD);
    ini_section_t* s = find_section(ini, section);
    if (s == nullptr) {
        char* header = concat3("[", section, "]\n");
        su_list_node_t* node = su_list_insertlast(ini->lines, header);
        s = static_cast<ini_section_t*>(SsMemAlloc(sizeof(ini_section_t)));
        // The name starts just after the '[' in the text that the list now owns.
        s->name.s = header + 1;
        s->name.len = std::strlen(section);
        s->header = node;
        s->keys = su_rbt_init(rec_cmp, key_free);
        su_rbt_insert(ini->sections, s);
    }
    // The whole line is built anew, so spacing and a comment on the old line are not kept.
    char* kv = concat3(key, "=", value);
    char* line = concat3(kv, "\n", "");
    SsMemFree(kv);
    ini_name_t kname = {key, std::strlen(key)};
    su_rbt_node_t* kn = su_rbt_search(s->keys, &kname);
    ini_key_t* k;
    if (kn != nullptr) {
        k = static_cast<ini_key_t*>(kn->rn_key);
        // From here until k->name is set below, the record's name points into freed text, so the
        // tree must not be searched in between.
        su_list_setdata(ini->lines, k->line, line);  // the old text is freed
    } else {
        k = static_cast<ini_key_t*>(SsMemAlloc(sizeof(ini_key_t)));
        // Inserting right after the header keeps the key inside its section even when others
        // follow. Keys added one after another therefore end up in reverse order.
        k->line = su_list_insertafter(ini->lines, s->header, line);
    }
    ini_name_t name;
    line_kind kind = classify(line, &name);
    if (kind == LINE_KEY) {
        k->name = name;
    } else {
        // A key the reader could not find again (it holds '[', ';' ...):
        // keep the record pointing at the given name's length in the line.
        k->name.s = line;
        k->name.len = kname.len;
    }
    // The tree compares by name, so a new record goes in only after its name is set. An existing
    // one keeps its place.
    if (kn == nullptr) {
        su_rbt_insert(s->keys, k);
    }
    ini->changed = true;
}

void su_inifile_putlong(su_inifile_t* ini, const char* section, const char* key, long value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%ld", value);
    su_inifile_putstring(ini, section, key, buf);
}

// Formats the number first and stores it as text like any other value.
void su_inifile_putdouble(su_inifile_t* ini, const char* section, const char* key, double value)
{
    char buf[64];  // holds any double at 14 significant digits
    bool fits = SsDoubleToStr(value, buf, sizeof(buf), 15);
    ss_assert(fits);
    su_inifile_putstring(ini, section, key, buf);
}

int su_inifile_deletekey(su_inifile_t* ini, const char* section, const char* key)
{
    ini_section_t* s = find_section(ini, section);
    if (s == nullptr) {
        return 0;
    }
    ini_name_t kname = {key, std::strlen(key)};
    su_rbt_node_t* kn = su_rbt_search(s->keys, &kname);
    if (kn == nullptr) {
        return 0;
    }
    // The node is fetched first because deleting the tree entry frees the record that holds it.
    su_list_node_t* line = static_cast<ini_key_t*>(kn->rn_key)->line;
    su_rbt_delete(s->keys, kn);   // frees the record
    su_list_remove(ini->lines, line);  // frees the text
    ini->changed = true;
    return 1;
}

int su_inifile_deletesection(su_inifile_t* ini, const char* section)
{
    ini_section_t* s = find_section(ini, section);
    if (s == nullptr) {
        return 0;
    }
    for (su_rbt_node_t* n = su_rbt_min(s->keys, nullptr); n != nullptr; n = su_rbt_succ(s->keys, n)) {
        // The names in these records point into freed text from here on. The walk to the successor
        // goes on because the tree itself is unchanged until the whole section is deleted.
        su_list_remove(ini->lines, static_cast<ini_key_t*>(n->rn_key)->line);
    }
    // Saved now, because deleting the tree entry frees s.
    su_list_node_t* header = s->header;
    ini_name_t sname = {section, std::strlen(section)};
    su_rbt_delete(ini->sections, su_rbt_search(ini->sections, &sname));  // frees s and its keys
    // The header goes last: the section's name points into its text, and the search just above
    // compares against it.
    su_list_remove(ini->lines, header);
    ini->changed = true;
    return 1;
}

int su_inifile_save(su_inifile_t* ini)
{
    // Without changes nothing is written, and the call counts as a success.
    if (!ini->changed) {
        return 1;
    }
    if (!ini_write(ini, ini->name)) {
        // The changed flag stays set after a failure, so a later call tries again.
        return 0;
    }
    ini->changed = false;
    return 1;
}

// Writes whether or not anything changed, and leaves the handle's own name and changed flag alone,
// so su_inifile_save still writes the original file afterwards.
int su_inifile_saveas(su_inifile_t* ini, const char* name)
{
    return ini_write(ini, name) ? 1 : 0;
}
