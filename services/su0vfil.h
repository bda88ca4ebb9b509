// su0vfil: virtual file handles under the process descriptor budget.
//
// A virtual file (su_vfh_t) opens binary file descriptors on demand; an
// operation borrows one (su_vfh_beginaccess) and gives it back
// (su_vfh_endaccess).  Returned descriptors stay open and idle; when the
// budget (MaxOpenFiles) is used up the least recently used idle descriptor of
// any file is closed.  A file may keep one permanent descriptor that the
// budget never closes: it alone takes the file's lock-on-open (SS_BF_LOCK),
// so the process's own descriptors never conflict with its locks.  Streams
// opened through su_vfh_fopen count against the same budget.
//
// The handle manager exists from su_vfh_globalinit (the engine's database
// open) to su_vfh_globaldone.  Before it exists su_vfh_fopen and
// su_vfh_reserve behave as plain opens.
#pragma once

#include <cstdio>

#include "services/ssfile.h"

struct su_vfh_t;
struct su_vfhandle_t;

// --- Manager ----------------------------------------------------------------

// Takes n descriptors from the process budget: 1.  When that is not possible
// 30 are taken instead (budget 30) and the result is 0.
[[nodiscard]] int su_vfh_globalinit(int n);
void su_vfh_globaldone(void);
void su_vfh_setmaxopen(int n);
int su_vfh_getmaxopen(void);
int su_vfh_getreserved(void);
int su_vfh_getpinned(void);
int su_vfh_getidle(void);
int su_vfh_getopen(void);

// --- Virtual files -------------------------------------------------------------

// flags and extra are passed to SsBOpen.  With keepopen the permanent
// descriptor is opened at once; nullptr when that failed.
[[nodiscard]] su_vfh_t* su_vfh_init(const char* name, bool keepopen, int flags, long extra);
// Closes the idle descriptors and frees the file; none may be lent out.
void su_vfh_done(su_vfh_t* file);
// A descriptor of the file for one operation, or nullptr (*h nullptr) when
// none can be had.  Give it back with su_vfh_endaccess.
[[nodiscard]] ss_bfile_t* su_vfh_beginaccess(su_vfh_t* file, su_vfhandle_t** h);
void su_vfh_endaccess(su_vfh_t* file, su_vfhandle_t* h);
// The file's permanent descriptor, or nullptr when it has none or it is lent
// out.
[[nodiscard]] ss_bfile_t* su_vfh_beginaccesspers(su_vfh_t* file, su_vfhandle_t** h);
// fsync of every idle descriptor of the file; 1 when all succeeded.
[[nodiscard]] int su_vfh_flush(su_vfh_t* file);
// The file's current size in bytes through a borrowed descriptor: true, or
// false when no descriptor can be had or the size cannot be read (*size is
// then not to be trusted).
[[nodiscard]] bool su_vfh_size(su_vfh_t* file, unsigned long* size);
// Closes every idle descriptor of a file without a permanent one.
void su_vfh_closeall(su_vfh_t* file);
const char* su_vfh_filename(su_vfh_t* file);
bool su_vfh_getflag(su_vfh_t* file);

// --- Streams under the budget ----------------------------------------------

[[nodiscard]] FILE* su_vfh_fopen(const char* name, const char* mode);
[[nodiscard]] FILE* su_vfh_fopen2(const char* name, const char* mode);
[[nodiscard]] int su_vfh_fclose(FILE* f);
FILE* su_vfh_fileaddr(FILE* f);

// Reserves one descriptor place (closing idle descriptors as needed): 1, or
// 0 when the budget is full and nothing is idle.  Without a manager: 1.
[[nodiscard]] int su_vfh_reserve(void);
void su_vfh_unreserve(void);
