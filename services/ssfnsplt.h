// ssfnsplt: file-name handling: splitting a path into directory, base name
// and extension, joining them again, and searching a ':'-separated
// directory list for the first existing file (the configuration search).
#pragma once

#include <cstddef>

// Splits at the last '/': dir gets everything up to and including it (empty
// when there is none), file the rest.  0 when a part does not fit.
int SsFnSplitPath(const char* path, char* dir, std::size_t dirsize, char* file, std::size_t filesize);
// out = dir, '/' when dir is not empty and does not end with '/', file.
// 0 when strlen(dir) + strlen(file) + 2 exceeds size.
int SsFnMakePath(const char* dir, const char* file, char* out, std::size_t size);
// SsFnSplitPath, then the file part cut at its first '.' into base and ext.
int SsFnSplitExt(const char* path, char* dir, std::size_t dirsize, char* base, std::size_t basesize,
                 char* ext, std::size_t extsize);
// SsFnMakePath(dir, base), then "." ext when ext is not empty.
int SsFnMakeExt(const char* dir, const char* base, const char* ext, char* out, std::size_t size);
// The first of the candidates dir/name, for each trimmed entry of the
// ':'-separated list, that exists as a regular file, as a new text
// (SsMemFree it); nullptr when none.  An empty entry stands for the bare name
// and is tried once.
char* SsFnSearchPath(const char* name, const char* list);
char* SsFnNoPath(void);

// Supporting routines.  table has 256 entries.
void SsFnCharSet(char* table, const char* set);
const char* SsFnSkipTo(const char* text, const char* table);
// Copies [from, to) without leading and trailing white space into out;
// 0 when it does not fit outsize with its terminator.
int SsFnCopyTrim(const char* from, const char* to, char* out, std::size_t outsize);
