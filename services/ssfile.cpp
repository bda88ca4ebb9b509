// ssfile: the binary file layer, the process descriptor budget, thin
// file-system services and temporary file names.
//
// Every read, write and append that fails is logged to the error log,
// waited on for one second, retried on a freshly opened descriptor and given
// up after the fifth attempt.  Transfers move all their bytes: a short
// transfer continues with the rest and EINTR is retried at once; only a real
// error counts as a failed attempt.  Locks are open-file-description locks
// (F_OFD_SETLK), so closing another descriptor of the same file never drops
// them, and two descriptors of one process do conflict: the budget layer
// takes whole-file locks on a file's permanent handle only.
#include "services/ssfile.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BF_ATTEMPTS = 5;
constexpr long BF_WAIT_MS = 1000;
constexpr int FILES_MAX = 38;  // the process descriptor budget
constexpr mode_t NEW_FILE_MODE = 0600;

int raw_open(const char* path, int oflag, mode_t mode)
{
    return ::open(path, oflag, mode);
}

void raw_sleep(long ms)
{
    SsThrSleep(ms);
}

int raw_writehint(int fd, off_t off, off_t n)
{
    return ::sync_file_range(fd, off, n, SYNC_FILE_RANGE_WRITE);
}

constexpr ss_file_hooks_t default_hooks = {raw_open, ::pread, ::pwrite, raw_sleep, ::read, ::fsync};
// Process-wide: the system calls under every file of the process, and the
// test replacements of them, which no database or load sits between.
ss_file_hooks_t file_hooks = default_hooks;
ss_file_writehint_fn_t* writehint_fn = raw_writehint;

int open_handles = 0;   // handles with an open descriptor
int files_taken = 0;    // descriptors taken from the process budget
int fs_errno = 0;       // last error of the file-system services

// The last failure of a binary file's operation: what the engine's fatal
// report of a file error names on the console, since the error log it
// points to may sit on the disk that failed.  Written only on failures (and
// cleared by a retry that succeeds), never on the road of a sound
// operation.
ss_bfile_failure_t last_failure = {};

void note_failure(const ss_bfile_t* h)
{
    std::snprintf(last_failure.bf_name, sizeof last_failure.bf_name, "%s", h->name != nullptr ? h->name : "");
    last_failure.bf_err = h->err;
}

// A retry of h that succeeded: its earlier failure is no longer the news.
void clear_failure(const ss_bfile_t* h)
{
    if (h->name != nullptr && std::strcmp(last_failure.bf_name, h->name) == 0) {
        last_failure = {};
    }
}

bool trace_on(int level)
{
    return ss_debug_level >= level && SsDbgFileOk("ssfile.c");
}

const char* nn(const char* s)
{
    return s != nullptr ? s : "";
}

// --- Temporary files ----------------------------------------------------
// Names made by SsFTmpName.  Their files already exist, so opens never
// create them (and never follow a symbolic link planted under the name);
// after SsFRemove the next open re-creates the file exclusively.

struct tmp_entry {
    char*         name;
    unsigned long hash;
    bool          removed;
};

tmp_entry* tmp_tab = nullptr;
std::size_t tmp_count = 0;
std::size_t tmp_size = 0;

unsigned long tmp_hash(const char* s)
{
    unsigned long h = 5381;
    for (; *s != '\0'; s++) {
        h = h * 33 + (unsigned char)*s;
    }
    return h;
}

tmp_entry* tmp_find(const char* name)
{
    if (tmp_count == 0) {
        return nullptr;
    }
    unsigned long h = tmp_hash(name);
    for (std::size_t i = 0; i < tmp_count; i++) {
        if (tmp_tab[i].hash == h && std::strcmp(tmp_tab[i].name, name) == 0) {
            return &tmp_tab[i];
        }
    }
    return nullptr;
}

void tmp_add(const char* name)
{
    if (tmp_count == tmp_size) {
        std::size_t n = tmp_size == 0 ? 16 : tmp_size * 2;
        tmp_tab = static_cast<tmp_entry*>(SsMemRealloc(tmp_tab, n * sizeof(tmp_entry)));
        tmp_size = n;
    }
    tmp_tab[tmp_count].name = SsMemStrdup(name);
    tmp_tab[tmp_count].hash = tmp_hash(name);
    tmp_tab[tmp_count].removed = false;
    tmp_count++;
}

// The open(2) flags that may create a file: for a temporary file's name, no
// creation (or an exclusive one after a removal) and no symlink following.
int create_flags(const char* name, bool create, tmp_entry** tmp)
{
    *tmp = tmp_find(name);
    if (*tmp == nullptr) {
        return create ? O_CREAT : 0;
    }
    if (create && (*tmp)->removed) {
        return O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_NOFOLLOW;
}

// --- Mappings -----------------------------------------------------------------
// A read or write inside the file copies its bytes from or to a shared
// mapping of the whole file: the same page cache pages pread and pwrite
// copy from and to, without a system call per transfer.  A mapped write
// dirties the pages as pwrite does, and SsBFlush (fsync) makes them
// durable as it does pwrite's (having dropped the mapping's page table
// entries first, see there); a write that grows the file, and every
// append, stays a pwrite, and a read-only handle's mapping is read-only.
// As the file grows, the known end moves up to its size at the next
// transfer past it, and address space is taken MAP_STEP at a time beyond
// the size, so a growing file is mapped again seldom, and then grown with
// mremap, which keeps the pages mapped so far.  A fault while
// copying (SIGBUS: an I/O error paging in, a disk full when a page of a
// hole is first written, the file shortened by another process) ends the
// copy: the handle gives its mapping up and the transfer goes through pread
// or pwrite, which report what they find.  While a test hook replaces
// pread, nothing is read through the mapping, and while one replaces
// pwrite, nothing is written through it.  The write hook is no such
// replacement: it sees a mapped write's bytes before they are copied, and
// the copy lands what it answers, as the system-call path does.

constexpr unsigned long MAP_STEP = 64ul << 20;
unsigned long mapped_reads = 0;
unsigned long mapped_writes = 0;
ss_file_observe_fn_t* observe_fn = nullptr;
ss_file_write_fn_t* write_fn = nullptr;

// Asks the write hook about a write of n bytes at off: the count of them
// that land (at most n, with *buf pointed at the bytes to land), or -1 with
// errno set when the attempt fails.
long write_verdict(ss_file_write_kind_t kind, int fd, off_t off, const void** buf, std::size_t n)
{
    ss_file_write_t w{kind, fd, off, *buf, n};
    long k = write_fn(&w);
    if (k < 0) {
        return -1;
    }
    *buf = w.buf;
    return static_cast<std::size_t>(k) < n ? k : static_cast<long>(n);
}

struct map_guard_t {
    sigjmp_buf            env;
    const char*           lo;
    const char*           hi;
    volatile sig_atomic_t on;
};
thread_local map_guard_t map_guard;
struct sigaction prev_sigbus;

void on_sigbus(int sig, siginfo_t* si, void* uc)
{
    map_guard_t& g = map_guard;
    const char* a = static_cast<const char*>(si->si_addr);
    if (g.on != 0 && a >= g.lo && a < g.hi) {
        g.on = 0;
        siglongjmp(g.env, 1);
    }
    // Not a fault of a mapped transfer: what the signal did before.
    if ((prev_sigbus.sa_flags & SA_SIGINFO) != 0 && prev_sigbus.sa_sigaction != nullptr) {
        prev_sigbus.sa_sigaction(sig, si, uc);
        return;
    }
    if (prev_sigbus.sa_handler != SIG_DFL && prev_sigbus.sa_handler != SIG_IGN) {
        prev_sigbus.sa_handler(sig);
        return;
    }
    // The default action, which ends the program (the signal is not blocked
    // here).
    std::signal(SIGBUS, SIG_DFL);
    std::raise(SIGBUS);
}

bool install_sigbus()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;  // not blocked after the jump out
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGBUS, &sa, &prev_sigbus) == 0;
}

// Copies n bytes to or from a mapping (mapped: the mapped side); false when
// a page of it could not be read or written.
__attribute__((noinline)) bool map_copy(void* dst, const void* src, std::size_t n, const char* mapped)
{
    map_guard_t& g = map_guard;
    g.lo = mapped;
    g.hi = mapped + n;
    if (sigsetjmp(g.env, 0) != 0) {
        return false;
    }
    g.on = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g.on = 0;
    return true;
}

void map_drop(ss_bfile_t* h)
{
    if (h->map != nullptr) {
        (void)munmap(h->map, h->maplen);
    }
    h->map = nullptr;
    h->maplen = 0;
    h->mapend = 0;
}

// The mapped bytes [loc, loc + size) of the file, or nullptr when the
// transfer must go through a system call: it reaches past the file's end,
// or the file cannot be mapped.
char* map_reach(ss_bfile_t* h, unsigned long loc, std::size_t size)
{
    unsigned long end = loc + size;
    if (h->nomap || h->fd < 0 || end < loc) {
        return nullptr;
    }
    if (end > h->mapend) {
        struct stat st;
        if (fstat(h->fd, &st) != 0) {
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            h->nomap = true;
            return nullptr;
        }
        unsigned long fsize = static_cast<unsigned long>(st.st_size);
        if (end > fsize) {
            return nullptr;
        }
        if (fsize > h->maplen) {
            static const bool installed = install_sigbus();
            unsigned long len = (fsize / MAP_STEP + 1) * MAP_STEP;
            void* m = MAP_FAILED;
            if (h->map != nullptr) {
                // Grown in place or moved with its page table: the pages
                // mapped so far need no fault to be mapped again.
                m = mremap(h->map, h->maplen, len, MREMAP_MAYMOVE);
                if (m == MAP_FAILED) {
                    map_drop(h);
                }
            }
            if (m == MAP_FAILED) {
                int prot = (h->flags & SS_BF_READONLY) != 0 ? PROT_READ : PROT_READ | PROT_WRITE;
                m = installed ? mmap(nullptr, len, prot, MAP_SHARED, h->fd, 0) : MAP_FAILED;
            }
            if (m == MAP_FAILED) {
                h->nomap = true;
                return nullptr;
            }
            h->map = static_cast<char*>(m);
            h->maplen = len;
        }
        h->mapend = fsize;
    }
    return h->map + loc;
}

// A transfer through the mapping: MT_DONE when it was made (all size
// bytes copied, or as many of a write as the write hook let land);
// MT_SYSCALL when it must go through pread or pwrite (a hook replaces the
// call, map_reach refuses, or a fault; the handle maps nothing more then
// until it is opened again); MT_REFUSED when the write hook failed the
// attempt (errno set).
enum map_result { MT_DONE, MT_SYSCALL, MT_REFUSED };

map_result map_transfer(ss_bfile_t* h, bool write, unsigned long loc, const void* wbuf, void* rbuf,
                        std::size_t size)
{
    if (write ? (h->flags & SS_BF_READONLY) != 0 || file_hooks.pwrite_fn != default_hooks.pwrite_fn
              : file_hooks.pread_fn != default_hooks.pread_fn) {
        return MT_SYSCALL;
    }
    char* m = map_reach(h, loc, size);
    if (m == nullptr) {
        return MT_SYSCALL;
    }
    std::size_t n = size;
    if (write && write_fn != nullptr) {
        long k = write_verdict(SS_FW_MAPPED, h->fd, static_cast<off_t>(loc), &wbuf, size);
        if (k < 0) {
            return MT_REFUSED;
        }
        n = static_cast<std::size_t>(k);
    }
    if (n != 0 && !(write ? map_copy(m, wbuf, n, m) : map_copy(rbuf, m, n, m))) {
        map_drop(h);
        h->nomap = true;
        return MT_SYSCALL;
    }
    (write ? mapped_writes : mapped_reads)++;
    return MT_DONE;
}

void observe(const ss_bfile_t* h, bool write, std::size_t n)
{
    if (observe_fn != nullptr) {
        observe_fn(h->fd, write, n);
    }
}

// --- Binary file internals ------------------------------------------------

void bf_wait(void)
{
    file_hooks.sleep_fn(BF_WAIT_MS);
}

int bf_lockfd(const ss_bfile_t* h)
{
    return h->lockfd >= 0 ? h->lockfd : h->fd;
}

int bf_setlock(int fd, long start, long len, int type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_type = type == SS_BLOCK_READ ? F_RDLCK : type == SS_BLOCK_WRITE ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)start;
    fl.l_len = len == -1 ? 0 : (off_t)len;  // 0: to the end, however long it grows
    fl.l_pid = 0;
    return fcntl(fd, F_OFD_SETLK, &fl);
}

// One open with up to five attempts, one second apart.  create: a missing
// file may be created (first open only).
// Whether an open that failed with e may succeed when tried again: the
// process's or the system's descriptors or memory running out, a busy or
// failing device.  A refusal (no right, a read-only file system, a folder
// where the file should be, no such path) stays as it is, and waiting on
// it only delays its message.
bool bf_openmaypass(int e)
{
    switch (e) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
        case EIO:
        case ENOSPC:
            return true;
        default:
            return false;
    }
}

bool bf_openlocal(ss_bfile_t* h, bool create, bool lock)
{
    tmp_entry* tmp;
    int oflag = (h->flags & SS_BF_READONLY) ? O_RDONLY : O_RDWR;
    if (!(h->flags & SS_BF_READONLY)) {
        oflag |= create_flags(h->name, create, &tmp);
    } else {
        oflag |= create_flags(h->name, false, &tmp);
    }
    for (int retries = 0; retries < BF_ATTEMPTS; retries++) {
        int fd;
        do {
            fd = file_hooks.open_fn(h->name, oflag, NEW_FILE_MODE);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            h->fd = fd;
            if (tmp != nullptr) {
                tmp->removed = false;
            }
            if (lock && (h->flags & SS_BF_LOCK)) {
                // The lock's result does not change the open's: a refused
                // lock is logged, and callers that must keep a second process
                // out take their own range locks and check them.
                (void)SsBLock(h, 0, -1, (h->flags & SS_BF_READONLY) ? SS_BLOCK_READ : SS_BLOCK_WRITE);
            }
            h->err = 0;
            open_handles++;
            return true;
        }
        h->err = errno;
        note_failure(h);
        if (trace_on(2)) {
            SsDbgPrintf2("SsBOpenLocal failed, errno = %d, retries = %d, open files = %d\n",
                         h->err, retries, open_handles);
        }
        SsDbgErrorPrintf("SsBOpenLocal failed, file '%.80s', errno = %d, retries = %d, open files = %d\n",
                         h->name, h->err, retries, open_handles);
        if (!bf_openmaypass(h->err)) {
            break;
        }
        if (retries + 1 < BF_ATTEMPTS) {
            bf_wait();
        }
    }
    return false;
}

void bf_closefd(int* fd)
{
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
        open_handles--;
    }
}

// Reads or writes all n bytes at off; 0 bytes read means end of file.
// Returns the count moved, or -1 with errno set on an error.  A write the
// write hook cuts short moves the bytes it lets land and counts as whole.
long bf_transfer(int fd, bool write, const void* wbuf, void* rbuf, std::size_t n, off_t off, bool append = false)
{
    std::size_t done = 0;
    std::size_t want = n;
    if (write && write_fn != nullptr) {
        long k = write_verdict(append ? SS_FW_APPEND : SS_FW_PWRITE, fd, off, &wbuf, n);
        if (k < 0) {
            return -1;
        }
        want = static_cast<std::size_t>(k);
    }
    while (done < want) {
        ssize_t k;
        if (write) {
            k = file_hooks.pwrite_fn(fd, static_cast<const char*>(wbuf) + done, want - done, off + (off_t)done);
        } else {
            k = file_hooks.pread_fn(fd, static_cast<char*>(rbuf) + done, n - done, off + (off_t)done);
        }
        if (k < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (k == 0) {
            if (write) {
                errno = ENOSPC;  // a write that moves nothing would loop forever
                return -1;
            }
            break;
        }
        done += (std::size_t)k;
    }
    return write ? (long)n : (long)done;
}

enum bf_op { BF_READ, BF_WRITE, BF_APPEND };

// The shared attempt loop of reads, writes and appends.  failed: errno of
// a first attempt already made and failed (through the mapping), 0 none.
long bf_io(ss_bfile_t* h, bf_op op, unsigned long loc, const void* wbuf, void* rbuf, std::size_t size,
           int failed = 0)
{
    static const char* const trace_fail[] = {"SsBRead:errno = %d\n", "SsBWrite:errno = %d\n",
                                             "SsBAppend:errno = %d\n"};
    bool have_end = false;
    off_t end = 0;
    for (int retries = 0;; retries++) {
        const char* text = nullptr;
        long n = 0;
        if (failed != 0) {
            errno = failed;
            failed = 0;
            text = "File write failed";
        } else if (op == BF_APPEND) {
            // The end is recorded once: a retry writes at the same offset, so a
            // partial first attempt is overwritten, never duplicated.
            if (!have_end) {
                off_t e = h->fd >= 0 ? lseek(h->fd, 0, SEEK_END) : (errno = EBADF, (off_t)-1);
                if (e < 0) {
                    text = "File write end failed";
                } else {
                    end = e;
                    have_end = true;
                }
            }
            if (text == nullptr) {
                if (h->fd < 0) {
                    errno = EBADF;
                    text = "File write end failed";
                } else if (bf_transfer(h->fd, true, wbuf, nullptr, size, end, true) < 0) {
                    text = "File append write failed";
                }
            }
        } else if (h->fd < 0) {
            errno = EBADF;
            text = op == BF_READ ? "File read seek failed" : "File write seek failed";
        } else {
            n = bf_transfer(h->fd, op != BF_READ, wbuf, rbuf, size, (off_t)loc);
            if (n < 0) {
                text = op == BF_READ ? "File read failed" : "File write failed";
            }
        }
        if (text == nullptr) {
            h->err = 0;
            if (retries > 0) {
                clear_failure(h);
            }
            return op == BF_READ ? n : 1;
        }
        h->err = errno;
        note_failure(h);
        if (trace_on(2)) {
            SsDbgPrintf2(trace_fail[op], h->err);
        }
        SsBErrorLog(h, text, op == BF_APPEND ? 0 : (long)loc, retries);
        if (retries + 1 >= BF_ATTEMPTS) {
            return op == BF_READ ? -1 : 0;
        }
        bf_wait();
        // A failed reopen leaves the descriptor closed; the next attempt
        // then fails at positioning and is logged like any other failure.
        (void)SsBReopen(h);
    }
}

}  // namespace

void SsFSetTestHooks(const ss_file_hooks_t* hooks)
{
    const ss_file_hooks_t& def = default_hooks;
    if (hooks == nullptr) {
        file_hooks = def;
        writehint_fn = raw_writehint;
        observe_fn = nullptr;
        write_fn = nullptr;
        return;
    }
    file_hooks.open_fn = hooks->open_fn != nullptr ? hooks->open_fn : def.open_fn;
    file_hooks.pread_fn = hooks->pread_fn != nullptr ? hooks->pread_fn : def.pread_fn;
    file_hooks.pwrite_fn = hooks->pwrite_fn != nullptr ? hooks->pwrite_fn : def.pwrite_fn;
    file_hooks.sleep_fn = hooks->sleep_fn != nullptr ? hooks->sleep_fn : def.sleep_fn;
    file_hooks.read_fn = hooks->read_fn != nullptr ? hooks->read_fn : def.read_fn;
    file_hooks.fsync_fn = hooks->fsync_fn != nullptr ? hooks->fsync_fn : def.fsync_fn;
}

ssize_t SsFRawRead(int fd, void* buf, std::size_t n)
{
    return file_hooks.read_fn(fd, buf, n);
}

namespace {

// The sync through the write hook and the fsync hook.
int bf_fsync(int fd)
{
    if (write_fn != nullptr) {
        ss_file_write_t w{SS_FW_SYNC, fd, 0, nullptr, 0};
        if (write_fn(&w) < 0) {
            return -1;
        }
    }
    return file_hooks.fsync_fn(fd);
}

}  // namespace

int SsFRawFsync(int fd)
{
    return bf_fsync(fd);
}

unsigned long SsBMappedReads(void)
{
    return mapped_reads;
}

unsigned long SsBMappedWrites(void)
{
    return mapped_writes;
}

void SsFSetObserveHook(ss_file_observe_fn_t* fn)
{
    observe_fn = fn;
}

void SsFSetWriteHook(ss_file_write_fn_t* fn)
{
    write_fn = fn;
}

void SsFSetWriteHintHook(ss_file_writehint_fn_t* fn)
{
    writehint_fn = fn != nullptr ? fn : raw_writehint;
}

// --- Binary files -------------------------------------------------------------

ss_bfile_t* SsBOpen(const char* name, int flags, long extra)
{
    if (trace_on(2)) {
        SsDbgPrintf2("SsBOpen(\"%.80s\",flags=%d)\n", nn(name), flags);
    }
    if (name == nullptr) {
        return nullptr;
    }
    ss_stat[SS_STAT_FILEOPEN]++;
    ss_bfile_t* h = static_cast<ss_bfile_t*>(SsMemAlloc(sizeof(ss_bfile_t)));
    h->fd = -1;
    h->lockfd = -1;
    h->err = 0;
    h->name = SsMemStrdup(name);
    h->flags = flags;
    h->extra = extra;
    h->locked = false;
    h->map = nullptr;
    h->maplen = 0;
    h->mapend = 0;
    h->nomap = (flags & SS_BF_NOMAP) != 0;
    if (!bf_openlocal(h, true, true)) {
        SsMemFree(h->name);
        SsMemFree(h);
        return nullptr;
    }
    return h;
}

void SsBClose(ss_bfile_t* h)
{
    ss_assert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBClose(\"%.80s\")\n", h->name);
    }
    map_drop(h);
    bf_closefd(&h->fd);
    bf_closefd(&h->lockfd);
    SsMemFree(h->name);
    SsMemFree(h);
}

long SsBRead(ss_bfile_t* h, unsigned long loc, void* buf, std::size_t size)
{
    ss_dassert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBRead(\"%.80s\",loc=%lu,bsiz=%u)\n", h->name, loc, (unsigned)size);
    }
    ss_stat[SS_STAT_FILEREAD]++;
    if (size != 0 && map_transfer(h, false, loc, nullptr, buf, size) == MT_DONE) {
        h->err = 0;
        observe(h, false, size);
        return static_cast<long>(size);
    }
    long n = bf_io(h, BF_READ, loc, nullptr, buf, size);
    if (n >= 0) {
        observe(h, false, static_cast<std::size_t>(n));
    }
    return n;
}

int SsBWrite(ss_bfile_t* h, unsigned long loc, const void* buf, std::size_t size)
{
    ss_dassert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBWrite(\"%.80s\",loc=%lu,bsiz=%u)\n", h->name, loc, (unsigned)size);
    }
    ss_stat[SS_STAT_FILEWRITE]++;
    map_result m = size != 0 ? map_transfer(h, true, loc, buf, nullptr, size) : MT_SYSCALL;
    if (m == MT_DONE) {
        h->err = 0;
        observe(h, true, size);
        return 1;
    }
    int failed = m == MT_REFUSED ? (errno != 0 ? errno : EIO) : 0;
    int ok = (int)bf_io(h, BF_WRITE, loc, buf, nullptr, size, failed);
    if (ok != 0) {
        observe(h, true, size);
    }
    return ok;
}

int SsBAppend(ss_bfile_t* h, const void* buf, std::size_t size)
{
    ss_dassert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBAppend(\"%.80s\", bsiz=%u)\n", h->name, (unsigned)size);
    }
    ss_stat[SS_STAT_FILEAPPEND]++;
    int ok = (int)bf_io(h, BF_APPEND, 0, buf, nullptr, size);
    if (ok != 0) {
        observe(h, true, size);
    }
    return ok;
}

int SsBFlush(ss_bfile_t* h)
{
    ss_dassert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBFlush(\"%.80s\")\n", h->name);
    }
    ss_stat[SS_STAT_FILEFLUSH]++;
    if (h->map != nullptr && h->mapend > 0) {
        // The write-back of a page that is mapped write-protects it in every
        // mapping first, one page and one TLB flush at a time; pages no
        // mapping holds need none of it.  Dropping the mapping's page table
        // entries keeps every byte (a dirty entry marks its page dirty in
        // the page cache, which the sync then writes), and the next mapped
        // transfer maps the page again.  Transfers touch the mapping only
        // below mapend.
        (void)madvise(h->map, h->mapend, MADV_DONTNEED);
    }
    if (h->fd < 0 || bf_fsync(h->fd) != 0) {
        h->err = h->fd < 0 ? EBADF : errno;
        note_failure(h);
        SsDbgErrorPrintf("File flush failed, errno %d, file '%.80s'", h->err, h->name);
        return 0;
    }
    return 1;
}

void SsBWriteBehind(ss_bfile_t* h, unsigned long loc, std::size_t size)
{
    ss_dassert(h != nullptr);
    if (h->fd < 0 || size == 0) {
        return;
    }
    // A hint: whatever it answers, the next flush writes what is left.
    (void)writehint_fn(h->fd, static_cast<off_t>(loc), static_cast<off_t>(size));
}

int SsBLock(ss_bfile_t* h, long start, long len, int type)
{
    ss_dassert(h != nullptr);
    if (trace_on(2)) {
        SsDbgPrintf2("SsBLock(\"%.80s\", %ld, %ld, flags=%d)\n", h->name, start, len, type);
    }
    ss_stat[SS_STAT_FILELOCK]++;
    int fd = bf_lockfd(h);
    if (fd < 0 || bf_setlock(fd, start, len, type) != 0) {
        h->err = fd < 0 ? EBADF : errno;
        note_failure(h);
        if (trace_on(2)) {
            SsDbgPrintf2("SsBLock failed, errno = %d\n", h->err);
        }
        SsDbgErrorPrintf("SsBLock failed, file '%.80s', errno = %d, fd = %d\n", h->name, h->err, fd);
        return 0;
    }
    if (type != SS_BLOCK_UNLOCK) {
        h->locked = true;
    } else if (start == 0 && len == -1) {
        // Everything released: a descriptor kept only for its locks can go.
        h->locked = false;
        bf_closefd(&h->lockfd);
    }
    return 1;
}

unsigned long SsBSize(ss_bfile_t* h)
{
    ss_dassert(h != nullptr);
    struct stat st;
    if (h->fd < 0 || fstat(h->fd, &st) != 0) {
        h->err = h->fd < 0 ? EBADF : errno;
        SsDbgErrorPrintf("File size query failed, errno %d, file '%.80s'", h->err, h->name);
        return 0;
    }
    return (unsigned long)st.st_size;
}

int SsBExtend(ss_bfile_t* h, unsigned long size)
{
    static const char zero = 0;
    if (size == 0) {
        return 1;
    }
    return SsBWrite(h, size - 1, &zero, 1);
}

int SsBTruncate(ss_bfile_t* h, unsigned long size)
{
    (void)h;
    (void)size;
    return 0;
}

bool SsBLastFailure(ss_bfile_failure_t* out)
{
    if (last_failure.bf_name[0] == '\0') {
        return false;
    }
    *out = last_failure;
    return true;
}

int SsBGetErrno(ss_bfile_t* h)
{
    return h->err;
}

int SsBReopen(ss_bfile_t* h)
{
    ss_assert(h != nullptr);
    // The new descriptor is mapped again when it is read.
    map_drop(h);
    h->nomap = (h->flags & SS_BF_NOMAP) != 0;
    if (h->locked && h->lockfd < 0 && h->fd >= 0) {
        // The old open file description owns the locks: keep it open as the
        // lock holder (a new description could not take a conflicting lock
        // while it is held, and releasing first would let another process in).
        h->lockfd = h->fd;
        h->fd = -1;
    } else {
        bf_closefd(&h->fd);
    }
    return bf_openlocal(h, false, !h->locked) ? 1 : 0;
}

void SsBErrorLog(ss_bfile_t* h, const char* text, long loc, int retries)
{
    char line[256];  // the composed line fits: 80 + 80 characters and the numbers
    std::snprintf(line, sizeof(line), "%.80s, file '%.80s', location = %ld, retries = %d, errno = %d\n",
                  nn(text), h->name, loc, retries, h->err);
    SsDbgErrorPrintf("%s", line);
}

void SsFGlobalFlush(void)
{
    if (trace_on(1)) {
        SsDbgPrintf1("SsFGlobalFlush() called\n");
    }
}

// --- Process descriptor budget ------------------------------------------------

int SsFReserveFiles(int n, int* out)
{
    if (files_taken + n > FILES_MAX) {
        if (out != nullptr) {
            *out = files_taken;
        }
        return 0;
    }
    files_taken += n;
    if (files_taken < 0) {
        files_taken = 0;
    }
    if (out != nullptr) {
        *out = files_taken;
    }
    return 1;
}

int SsFSetMaxOpen(int n)
{
    if (n > FILES_MAX) {
        return 0;
    }
    files_taken = n;
    return 1;
}

// --- File-system services ---------------------------------------------------

// Streams are opened through open(2) so that new files get mode 0600 and a
// temporary file's name is never created anew or followed through a link.
static FILE* fs_fopen(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr) {
        fs_errno = EINVAL;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    int oflag;
    bool create;
    switch (mode[0]) {
        case 'r':
            oflag = plus ? O_RDWR : O_RDONLY;
            create = false;
            break;
        case 'w':
            oflag = (plus ? O_RDWR : O_WRONLY) | O_TRUNC;
            create = true;
            break;
        case 'a':
            oflag = (plus ? O_RDWR : O_WRONLY) | O_APPEND;
            create = true;
            break;
        default:
            fs_errno = EINVAL;
            return nullptr;
    }
    tmp_entry* tmp;
    oflag |= create_flags(name, create, &tmp);
    int fd;
    do {
        fd = ::open(name, oflag, NEW_FILE_MODE);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fs_errno = errno;
        return nullptr;
    }
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        fs_errno = errno;
        ::close(fd);
        return nullptr;
    }
    if (tmp != nullptr) {
        tmp->removed = false;
    }
    return f;
}

FILE* SsFOpen(const char* name, const char* mode)
{
    return fs_fopen(name, mode);
}

FILE* SsFOpenB(const char* name, const char* mode)
{
    return fs_fopen(name, mode);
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
    if (path == nullptr || std::remove(path) != 0) {
        fs_errno = path == nullptr ? EINVAL : errno;
        return 0;
    }
    tmp_entry* tmp = tmp_find(path);
    if (tmp != nullptr) {
        tmp->removed = true;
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

int SsFSyncDir(const char* path)
{
    if (path == nullptr) {
        fs_errno = EINVAL;
        return 0;
    }
    std::string dir(path);
    std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fs_errno = errno;
        return 0;
    }
    int rc = bf_fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0 && e != EINVAL) {
        fs_errno = e;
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

char* SsFTmpName(const char* prefix)
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') {
        dir = "/tmp";
    }
    if (prefix == nullptr || prefix[0] == '\0') {
        prefix = "ss";
    }
    std::size_t dlen = std::strlen(dir);
    std::size_t n = dlen + 1 + std::strlen(prefix) + 6 + 1;
    char* name = static_cast<char*>(SsMemAlloc(n));
    std::snprintf(name, n, "%s%s%sXXXXXX", dir, dir[dlen - 1] == '/' ? "" : "/", prefix);
    // mkstemp creates the file exclusively (O_CREAT|O_EXCL, mode 0600): the
    // name is never handed out before the file exists.
    int fd = mkstemp(name);
    if (fd < 0) {
        fs_errno = errno;
        SsMemFree(name);
        return nullptr;
    }
    ::close(fd);
    tmp_add(name);
    return name;
}

int SsFCreateTmp(const char* name)
{
    if (name == nullptr) {
        fs_errno = EINVAL;
        return 0;
    }
    int fd;
    do {
        fd = file_hooks.open_fn(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, NEW_FILE_MODE);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fs_errno = errno;
        return 0;
    }
    ::close(fd);
    tmp_entry* tmp = tmp_find(name);
    if (tmp != nullptr) {
        tmp->removed = false;
    } else {
        tmp_add(name);
    }
    return 1;
}

int SsFTruncateStream(FILE* f, unsigned long size)
{
    if (f == nullptr || std::fflush(f) != 0 || ftruncate(fileno(f), (off_t)size) != 0) {
        fs_errno = f == nullptr ? EINVAL : errno;
        return 0;
    }
    return 1;
}

int SsFPadStream(FILE* f, unsigned long size)
{
    if (f == nullptr) {
        fs_errno = EINVAL;
        return 0;
    }
    if (size == 0) {
        return 1;
    }
    if (std::fseek(f, (long)(size - 1), SEEK_SET) != 0 || std::fputc(0, f) == EOF) {
        fs_errno = errno;
        return 0;
    }
    return 1;
}

int SsFWriteChars(const char* text, std::size_t n, FILE* f)
{
    if (n > 0 && text[n - 1] == '\0') {
        n--;
    }
    for (std::size_t i = 0; i < n; i++) {
        if (std::fputc((unsigned char)text[i], f) == EOF) {
            fs_errno = errno;
            return -1;
        }
    }
    return (int)n;
}

int SsFTruncateSupported(void)
{
    return 1;
}

int SsFNoLock(void)
{
    return 0;
}
