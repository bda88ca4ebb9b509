// ssfile: the binary file layer, the process descriptor budget, thin
// file-system services and temporary file names.
//
// Every read, write and append that fails is logged to the error log,
// waited on for one second, retried on a freshly opened descriptor and given
// up after the fifth attempt.  Transfers move all their bytes: a short
// transfer continues with the rest and EINTR is retried at once; only a real
// error counts as a failed attempt.  Locks are open-file-description locks so
// that closing another descriptor of the same file never drops them.
#include "services/ssfile.h"

#include "services/ssmem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- File-system services ---------------------------------------------------

static int fs_errno = 0;

FILE* SsFOpen(const char* name, const char* mode)
{
    FILE* f = std::fopen(name, mode);
    if (f == nullptr) {
        fs_errno = errno;
    }
    return f;
}

FILE* SsFOpenB(const char* name, const char* mode)
{
    return SsFOpen(name, mode);
}

int SsFExist(const char* path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int SsFIsDir(const char* path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

unsigned long SsFSize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fs_errno = errno;
        return 0;
    }
    return (unsigned long)st.st_size;
}

long SsFMTime(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fs_errno = errno;
        return -1;
    }
    return (long)st.st_mtime;
}

long SsFATime(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fs_errno = errno;
        return -1;
    }
    return (long)st.st_atime;
}

// Sets one of the two times (which = 0 access, 1 modification) and keeps the
// other as it was.
static int fs_settime(const char* path, long t, int which)
{
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    ts[which].tv_sec = (time_t)t;
    ts[which].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path, ts, 0) != 0) {
        fs_errno = errno;
        return 0;
    }
    return 1;
}

int SsFSetMTime(const char* path, long t)
{
    return fs_settime(path, t, 1);
}

int SsFSetATime(const char* path, long t)
{
    return fs_settime(path, t, 0);
}

int SsFRemove(const char* path)
{
    if (std::remove(path) != 0) {
        fs_errno = errno;
        return 0;
    }
    return 1;
}

int SsFRename(const char* from, const char* to)
{
    if (std::rename(from, to) != 0) {
        fs_errno = errno;
        return 0;
    }
    return 1;
}

int SsFChdir(const char* path)
{
    if (path == nullptr || chdir(path) != 0) {
        fs_errno = path == nullptr ? EINVAL : errno;
        return 0;
    }
    return 1;
}

char* SsFGetcwd(char* buf, std::size_t size)
{
    char* p = getcwd(buf, size);
    if (p == nullptr) {
        fs_errno = errno;
    }
    return p;
}

int SsFErrno(void)
{
    return fs_errno;
}
