// ssfile: the binary file layer (ss_bfile_t: positioned reads and writes,
// through a mapping of the file where they lie inside it, appends, advisory
// locks, flushes, with logged retries), the process descriptor budget, thin
// file-system services (SsF*) and temporary file names.  Every database,
// log and temporary file goes through here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

// Open flags of SsBOpen.
enum {
    SS_BF_LOCK     = 0x01,  // lock the whole file right after opening
    SS_BF_READONLY = 0x10,  // open read-only (otherwise read-write, created when missing)
    // Reads and writes by system call, never through a mapping: for a file
    // written once in whole pages and read back once, where a mapped write
    // would first fault the page in.
    SS_BF_NOMAP    = 0x20
};

// Lock types of SsBLock.
enum {
    SS_BLOCK_READ   = 0,
    SS_BLOCK_WRITE  = 1,
    SS_BLOCK_UNLOCK = 2
};

// A binary file handle.
struct ss_bfile_t {
    int   fd;       // -1 while closed
    int   err;      // last error number, 0 after a successful operation
    char* name;     // the handle's own copy of the file name
    int   flags;    // open flags
    long  extra;    // extra open argument, kept (block size of split files)
    int   lockfd;   // after a reopen while locks were held: the old descriptor,
                    // kept open because its open file description owns the
                    // locks (-1 otherwise)
    bool  locked;   // a lock taken through this handle may still be held
    // The mapping of the file (see SsBRead and SsBWrite): nullptr while
    // there is none; maplen bytes of address space, of which the first
    // mapend lie inside the file as far as the handle knows.
    char*         map;
    unsigned long maplen;
    unsigned long mapend;
    bool          nomap;    // transfers go through the system calls until the
                            // handle is opened again (no mapping, or a fault)
};

// --- Binary files -----------------------------------------------------------

// Opens name (five attempts, one second apart).  Returns the handle, or
// nullptr when no attempt succeeded.  A missing file is created (mode 0600)
// unless SS_BF_READONLY is given.
[[nodiscard]] ss_bfile_t* SsBOpen(const char* name, int flags, long extra);
// Closes the descriptor and frees the handle.
void SsBClose(ss_bfile_t* h);
// Reads up to size bytes at loc.  Returns the count (fewer only at the end
// of the file), or -1 after five failed attempts.  While no test hook
// replaces pread, the bytes inside the file are copied from a shared
// mapping of it (the same page cache pread reads, without a system call per
// read); a read past the file's end, a file that cannot be mapped, or a
// fault in the mapping (an I/O error, a file shortened from outside) goes
// through pread.
[[nodiscard]] long SsBRead(ss_bfile_t* h, unsigned long loc, void* buf, std::size_t size);
// Writes all size bytes at loc.  1, or 0 after five failed attempts.  While
// no test hook replaces pwrite (the write hook below does not count), bytes
// that lie inside the file are copied
// into its mapping (the pages pwrite would write, made durable by SsBFlush
// as pwrite's are); a write that grows the file, a file that cannot be
// mapped, or a fault in the mapping (an I/O error, a disk full when a hole
// is first written) goes through pwrite.
[[nodiscard]] int SsBWrite(ss_bfile_t* h, unsigned long loc, const void* buf, std::size_t size);
// Writes all size bytes at the end of the file.  1 or 0.
[[nodiscard]] int SsBAppend(ss_bfile_t* h, const void* buf, std::size_t size);
// fsync.  1, or 0 when it failed (logged, no retry).
[[nodiscard]] int SsBFlush(ss_bfile_t* h);
// Starts the write-back of the bytes [loc, loc + size) written to the file
// (sync_file_range with SYNC_FILE_RANGE_WRITE), so that a later SsBFlush
// finds less of them left to write.  A hint only: it waits for nothing,
// makes nothing durable (only SsBFlush does), and its failure is ignored.
void SsBWriteBehind(ss_bfile_t* h, unsigned long loc, std::size_t size);
// Non-waiting advisory lock of [start, start+len) (len -1: the whole file,
// however long it grows).  type: SS_BLOCK_READ / WRITE / UNLOCK.  1 or 0.
// The lock belongs to the open file description, so closing another
// descriptor of the same file does not drop it.
[[nodiscard]] int SsBLock(ss_bfile_t* h, long start, long len, int type);
// The file's current size, 0 on failure.
[[nodiscard]] unsigned long SsBSize(ss_bfile_t* h);
// Writes one zero byte at size - 1.
[[nodiscard]] int SsBExtend(ss_bfile_t* h, unsigned long size);
// Files are never shortened: always 0.
[[nodiscard]] int SsBTruncate(ss_bfile_t* h, unsigned long size);
int SsBGetErrno(ss_bfile_t* h);
// The file and the system's error number of the last operation that failed
// (an open, a read, write or append attempt, a sync, a lock), kept until a
// later attempt on the same file succeeds.  False when there is none.
struct ss_bfile_failure_t {
    char bf_name[256];
    int  bf_err;
};
bool SsBLastFailure(ss_bfile_failure_t* out);
// Closes the descriptor and opens the file again with the same flags
// (never creating it).  1 when a new descriptor was opened.
[[nodiscard]] int SsBReopen(ss_bfile_t* h);
// One error-log line: text, file name, location, attempt number, errno.
void SsBErrorLog(ss_bfile_t* h, const char* text, long loc, int retries);
void SsFGlobalFlush(void);

// --- Process descriptor budget ----------------------------------------------

[[nodiscard]] int SsFReserveFiles(int n, int* out);
[[nodiscard]] int SsFSetMaxOpen(int n);

// --- File-system services ---------------------------------------------------

[[nodiscard]] FILE* SsFOpen(const char* name, const char* mode);
[[nodiscard]] FILE* SsFOpenB(const char* name, const char* mode);
int SsFExist(const char* path);
int SsFIsDir(const char* path);
unsigned long SsFSize(const char* path);
long SsFMTime(const char* path);
long SsFATime(const char* path);
[[nodiscard]] int SsFSetMTime(const char* path, long t);
[[nodiscard]] int SsFSetATime(const char* path, long t);
[[nodiscard]] int SsFRemove(const char* path);
[[nodiscard]] int SsFRename(const char* from, const char* to);
// Syncs the folder that holds path (the current one for a bare name), so
// that a rename or creation in it survives a power loss.  The sync goes
// through the write hook and the fsync hook as SsFRawFsync's does.  1, or 0
// (SsFErrno tells why); a file system that cannot sync a folder (EINVAL)
// counts as success.
[[nodiscard]] int SsFSyncDir(const char* path);
[[nodiscard]] int SsFChdir(const char* path);
[[nodiscard]] char* SsFGetcwd(char* buf, std::size_t size);
int SsFErrno(void);
// Creates a new empty file (mode 0600, exclusive create) in TMPDIR (default
// /tmp) whose name begins with prefix ("ss" when none) and returns its name
// (SsMemFree it), or nullptr when no file could be created there (SsFErrno
// tells why).  Later opens of the name through this module never create it
// and never follow a symbolic link; once it was removed with SsFRemove, the
// next open creates it again exclusively.
[[nodiscard]] char* SsFTmpName(const char* prefix);
// Creates the new empty file name exclusively (mode 0600, never through a
// symbolic link) and treats it from then on as SsFTmpName treats its names:
// later opens never create it nor follow a link, and after SsFRemove the
// next open creates it again exclusively.  1, or 0 when it could not be
// created (SsFErrno tells why: EEXIST when something has that name).
[[nodiscard]] int SsFCreateTmp(const char* name);
[[nodiscard]] int SsFTruncateStream(FILE* f, unsigned long size);
[[nodiscard]] int SsFPadStream(FILE* f, unsigned long size);
[[nodiscard]] int SsFWriteChars(const char* text, std::size_t n, FILE* f);
int SsFTruncateSupported(void);
int SsFNoLock(void);

// --- Test hooks -------------------------------------------------------------
// Replace the raw system calls of the binary file layer and its one-second
// wait.  Only tests set these; a nullptr member keeps the default, and a
// nullptr table restores every default.  read_fn serves the sequential reads
// of streams that other layers make through SsFRawRead; fsync_fn serves
// SsBFlush and SsFRawFsync.
struct ss_file_hooks_t {
    int     (*open_fn)(const char* path, int oflag, mode_t mode);
    ssize_t (*pread_fn)(int fd, void* buf, std::size_t n, off_t off);
    ssize_t (*pwrite_fn)(int fd, const void* buf, std::size_t n, off_t off);
    void    (*sleep_fn)(long ms);
    ssize_t (*read_fn)(int fd, void* buf, std::size_t n);
    int     (*fsync_fn)(int fd);
};
void SsFSetTestHooks(const ss_file_hooks_t* hooks);
// Reads SsBRead and writes SsBWrite served from a file's mapping since the
// program started.
unsigned long SsBMappedReads(void);
unsigned long SsBMappedWrites(void);
// An observer of the binary file layer's transfers, for benches and tests:
// called after every successful SsBRead, SsBWrite and SsBAppend with the
// descriptor, whether it wrote, and the bytes moved, however they moved
// (system call or mapping).  nullptr: none (also after
// SsFSetTestHooks(nullptr)).
typedef void ss_file_observe_fn_t(int fd, bool write, std::size_t n);
void SsFSetObserveHook(ss_file_observe_fn_t* fn);
// The call SsBWriteBehind makes, for tests: nullptr restores the system's
// (kept under the hooks above, as it never changes a file's bytes).  A
// nullptr table given to SsFSetTestHooks restores it too.
typedef int ss_file_writehint_fn_t(int fd, off_t off, off_t n);
void SsFSetWriteHintHook(ss_file_writehint_fn_t* fn);

// The write hook, for crash tests: called before the bytes of every write
// attempt land, however they land (SS_FW_MAPPED: copied into the file's
// mapping; SS_FW_PWRITE: a positioned write through the system call, the
// pwrite hook included; SS_FW_APPEND: an append, off its end), and before
// every sync (SS_FW_SYNC, no bytes) of SsBFlush and SsFRawFsync.  Setting it
// keeps the mapping on.  Its answer for a write: how many of the n bytes
// land (n or more: all; k < n: only the first k; 0: none), the transfer
// answering as if all had; or -1 with errno set: the attempt fails as a
// failed system call does (logged, waited on, retried through pwrite).  The
// hook may point buf at bytes of its own, which land instead.  For a sync:
// -1 with errno set fails it (nothing is synced), any other answer lets it
// go on.  A mapped write that faults is offered again as the pwrite that
// replaces it.  nullptr: none (also after SsFSetTestHooks(nullptr)).
enum ss_file_write_kind_t { SS_FW_MAPPED, SS_FW_PWRITE, SS_FW_APPEND, SS_FW_SYNC };
struct ss_file_write_t {
    ss_file_write_kind_t kind;
    int                  fd;
    off_t                off;   // writes: the file offset of buf[0]
    const void*          buf;
    std::size_t          n;
};
typedef long ss_file_write_fn_t(ss_file_write_t* w);
void SsFSetWriteHook(ss_file_write_fn_t* fn);

// Sequential read(2) and fsync(2) through the test hooks: the raw calls for
// layers that read a descriptor of their own (the loader's control and data
// files) or sync one (the log).  Same results and errno as the system calls.
[[nodiscard]] ssize_t SsFRawRead(int fd, void* buf, std::size_t n);
[[nodiscard]] int SsFRawFsync(int fd);
