// su0inifi: the configuration file reader (tavro.ini).
//
// su_inifile_init finds the file (the TAVRODIR directory list, the current
// directory, the bare name), reads it once and keeps every line in file
// order; sections and keys are indexed in red-black trees by name, ASCII
// letter case ignored.  Lookups return 1 when the key exists and its value
// could be read as the requested type, else 0 with the out value untouched,
// so each reader's own default applies.  The object is shared by reference
// count.
//
// Syntax: "[Name]" starts a section (blanks inside the brackets belong to the
// name); "Key = value" lines belong to the current section (the first of two
// equal keys wins; keys before any header are ignored); ';' starts a comment;
// a backslash just before the line end joins the next line; "\r\n" ends a line
// like "\n".  Numbers are 32-bit with optional K (x1024) or M (x1048576); a
// number that does not fit is unreadable.
#pragma once

#include <cstddef>

struct su_inifile_t;

// Reads the configuration file.  *found = 1 when a file was read; else the
// object is empty (every lookup reports not found).
su_inifile_t* su_inifile_init(const char* name, int* found);
// Reading from memory is not available: an empty object, *found = 0.
su_inifile_t* su_inifile_initbuf(const char* text, std::size_t len, int* found);
void su_inifile_link(su_inifile_t* ini);
void su_inifile_done(su_inifile_t* ini);
// The name the object was read from, or the default name when none was found.
const char* su_inifile_filename(su_inifile_t* ini);
void su_inifile_noop1(void);
void su_inifile_noop2(void);

// Typed lookups of the first value of a key.
int su_inifile_getlong(su_inifile_t* ini, const char* section, const char* key, long* value);
int su_inifile_getdouble(su_inifile_t* ini, const char* section, const char* key, double* value);
// 1 in *value when the first word begins with 'Y' or 'y', else 0.
int su_inifile_getbool(su_inifile_t* ini, const char* section, const char* key, bool* value);
// The first word as a new text (SsMemFree it); *value nullptr when not found.
int su_inifile_getvalue(su_inifile_t* ini, const char* section, const char* key, char** value);
// A copy of the whole stored text after the first '=' (leading blanks,
// comment and line end included); *value nullptr when not found.
int su_inifile_getstring(su_inifile_t* ini, const char* section, const char* key, char** value);

// Read the next value at byte position *pos of the key's value text and move
// *pos past it and the separators after it.  seps nullptr: blank, tab and
// comma; "" means no separators.
int su_inifile_scanlong(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                        unsigned* pos, long* value);
int su_inifile_scandouble(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                          unsigned* pos, double* value);
int su_inifile_scanvalue(su_inifile_t* ini, const char* section, const char* key, const char* seps,
                         unsigned* pos, char** value);

// The value text (after the first '=') of the key's stored line.
int su_inifile_findkeyvalue(su_inifile_t* ini, const char* section, const char* key, const char** value);
// The key's stored line, or nullptr.
const char* su_inifile_findkeyline(su_inifile_t* ini, const char* section, const char* key);
// A new text with the name of the n-th key line (from 1) of the section's
// header, or nullptr.
char* su_inifile_nthkey(su_inifile_t* ini, const char* section, unsigned n);

// --- Writers (the lines are changed in memory; save writes them) -----------

// Sets key = value in section (both made when missing; a new key is placed
// right after its section's header).
void su_inifile_putstring(su_inifile_t* ini, const char* section, const char* key, const char* value);
void su_inifile_putlong(su_inifile_t* ini, const char* section, const char* key, long value);
void su_inifile_putdouble(su_inifile_t* ini, const char* section, const char* key, double value);
int su_inifile_deletekey(su_inifile_t* ini, const char* section, const char* key);
int su_inifile_deletesection(su_inifile_t* ini, const char* section);
// Writes the file to its own name when it was changed: 1 when nothing had to
// be written or the write succeeded.
int su_inifile_save(su_inifile_t* ini);
// Writes the lines to name; lines longer than 79 characters are continued
// with a backslash.  0 when the file could not be written.
int su_inifile_saveas(su_inifile_t* ini, const char* name);
