// ssfnsplt: file-name split, join and directory-list search.
#include "services/ssfnsplt.h"

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"

#include <cstring>

// Splits, joins and trims file names in buffers the caller supplies, and looks a name up in a list
// of directories. Splitting and joining measure with strlen first and return 0 when a result, with
// its terminator, would not fit. The search builds on the other routines: a 256-entry stop table
// finds the end of each list entry, the entry is trimmed, joined to the name and tested with
// SsFExist. It alone allocates, and the caller owns the text it returns.
static bool fn_isspace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int SsFnSplitPath(const char* path, char* dir, std::size_t dirsize, char* file, std::size_t filesize)
{
    const char* slash = std::strrchr(path, '/');
    std::size_t dlen = slash == nullptr ? 0 : (std::size_t)(slash - path) + 1;
    std::size_t flen = std::strlen(path + dlen);
    // Checked before either buffer is written, so a 0 leaves both untouched.
    if (dlen + 1 > dirsize || flen + 1 > filesize) {
        return 0;
    }
    std::memcpy(dir, path, dlen);
    dir[dlen] = '\0';
    std::memcpy(file, path + dlen, flen + 1);
    return 1;
}

int SsFnMakePath(const char* dir, const char* file, char* out, std::size_t size)
{
    std::size_t dlen = std::strlen(dir);
    std::size_t flen = std::strlen(file);
    // Always counts room for a '/', even when none is added: "a/" and "b" need size 5 although
    // "a/b" fills 4 bytes.
    if (dlen + flen + 2 > size) {
        return 0;
    }
    // memmove lets dir be out itself, so a name can be appended in place.
    std::memmove(out, dir, dlen);
    std::size_t n = dlen;
    if (dlen > 0 && dir[dlen - 1] != '/') {
        out[n++] = '/';
    }
    std::memmove(out + n, file, flen);
    out[n + flen] = '\0';
    return 1;
}

int SsFnSplitExt(const char* path, char* dir, std::size_t dirsize, char* base, std::size_t basesize,
                 char* ext, std::size_t extsize)
{
    const char* slash = std::strrchr(path, '/');
    const char* file = slash == nullptr ? path : slash + 1;
    std::size_t dlen = (std::size_t)(file - path);
    // The first '.' of the file part decides: "d/a.tar.gz" gives "d/", "a", "tar.gz", and ".rc"
    // gives an empty base and "rc".
    const char* dot = std::strchr(file, '.');
    std::size_t blen = dot == nullptr ? std::strlen(file) : (std::size_t)(dot - file);
    const char* e = dot == nullptr ? "" : dot + 1;
    std::size_t elen = std::strlen(e);
    if (dlen + 1 > dirsize || blen + 1 > basesize || elen + 1 > extsize) {
        return 0;
    }
    std::memcpy(dir, path, dlen);
    dir[dlen] = '\0';
    std::memcpy(base, file, blen);
    base[blen] = '\0';
    std::memcpy(ext, e, elen + 1);
    return 1;
}

int SsFnMakeExt(const char* dir, const char* base, const char* ext, char* out, std::size_t size)
{
    if (!SsFnMakePath(dir, base, out, size)) {
        return 0;
    }
    if (ext[0] == '\0') {
        return 1;
    }
    std::size_t n = std::strlen(out);
    std::size_t elen = std::strlen(ext);
    // On this failure out already holds the joined dir and base.
    if (n + 1 + elen + 1 > size) {
        return 0;
    }
    out[n] = '.';
    std::memcpy(out + n + 1, ext, elen + 1);
    return 1;
}

void SsFnCharSet(char* table, const char* set)
{
    std::memset(table, 0, 256);
    for (; *set != '\0'; set++) {
        table[(unsigned char)*set] = 1;
    }
    // The terminator is always a stop, which keeps SsFnSkipTo inside its text.
    table[0] = 1;
}

const char* SsFnSkipTo(const char* text, const char* table)
{
    while (!table[(unsigned char)*text]) {
        text++;
    }
    return text;
}

int SsFnCopyTrim(const char* from, const char* to, char* out, std::size_t outsize)
{
    while (from < to && fn_isspace(*from)) {
        from++;
    }
    while (to > from && fn_isspace(to[-1])) {
        to--;
    }
    std::size_t n = (std::size_t)(to - from);
    if (n + 1 > outsize) {
        return 0;
    }
    std::memcpy(out, from, n);
    out[n] = '\0';
    return 1;
}

char* SsFnSearchPath(const char* name, const char* list)
{
    ss_assert(name != nullptr);
    if (list == nullptr) {
        list = "";
    }
    char sep[256];
    SsFnCharSet(sep, ":");
    std::size_t nlen = std::strlen(name);
    // Every entry is shorter than the list, so one buffer holds any candidate.
    std::size_t size = std::strlen(list) + nlen + 2;
    char* entry = static_cast<char*>(SsMemAlloc(size));
    char* cand = static_cast<char*>(SsMemAlloc(size));
    bool tried_bare = false;
    char* found = nullptr;
    const char* p = list;
    for (;;) {
        const char* q = SsFnSkipTo(p, sep);
        // The result can be ignored: size exceeds the length of the whole list by at least 2.
        SsFnCopyTrim(p, q, entry, size);
        bool skip = false;
        if (entry[0] == '\0') {
            // With ":/etc: " the first entry tries the bare name; the last trims to empty and is
            // skipped. An empty or null list still tries the bare name once.
            skip = tried_bare;
            tried_bare = true;
        }
        if (!skip && SsFnMakePath(entry, name, cand, size) && SsFExist(cand)) {
            found = SsMemStrdup(cand);
            break;
        }
        if (*q == '\0') {
            break;
        }
        p = q + 1;
    }
    SsMemFree(entry);
    SsMemFree(cand);
    return found;
}

char* SsFnNoPath(void)
{
    return nullptr;
}
