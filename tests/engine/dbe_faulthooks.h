// File-layer fault injection for the engine's tests.  The binary file
// layer's write hook (SsFSetWriteHook), which sees every write before it
// lands, copied into a file's mapping or written by a system call, and
// every sync: it counts them, records them in order with their bytes,
// fails them from the n-th on (a full disk, a failed sync), and power-loss
// images are built from what was recorded: the image synced so far plus any
// subset of the later writes, the last one (or any of them) torn.  The
// hook keeps the mapping on, so the tests go the road a real load goes.  A
// recorded trace can be saved to a file, so that a child process that
// crashes or ends through the fatal exit hands it to its parent.
//
// One state serves the whole test executable (several test files include
// this header): a fixture calls install() in its set-up, which also resets
// the state, and uninstall() in its tear-down (dbe_faulthooks::fixture does
// both).  With nothing set the hooks only count.
#pragma once

#ifdef TAV_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dbe8msg.h"
#include "services/ssdebug_scratch.h"
#include "services/ssfile.h"
#include "services/su0vfil.h"

namespace dbe_faulthooks {

// One write or sync that reached the file (a failed one is counted, never
// recorded).
struct io_event {
    bool sync;
    int tag;    // state_t::tag when it was made
    off_t off;  // writes: the file offset
    std::string bytes;
};

struct state_t {
    bool record = false;  // append every write and sync to events
    ino_t only_ino = 0;   // nonzero: only this file is counted, recorded and failed
    int tag = 0;          // copied into each event (for example "made by the close")
    std::vector<io_event> events;
    long nwrites = 0;  // writes tried, failed ones included
    long nsyncs = 0;   // syncs tried, failed ones included
    bool fail_writes = false;
    long fail_write_at = 0;  // nonzero: the write counted as this one and every later one fail
    int write_errno = ENOSPC;
    bool fail_syncs = false;
    long fail_sync_at = 0;  // nonzero: the sync counted as this one and every later one fail
    int sync_errno = EIO;
};

inline state_t g;

inline bool watched(int fd)
{
    if (g.only_ino == 0) {
        return true;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_ino == g.only_ino;
}

// The write hook: counts, fails and records each write attempt and sync
// of a watched file, before it lands.
inline long hook_write(ss_file_write_t* w)
{
    if (!watched(w->fd)) {
        return static_cast<long>(w->n);
    }
    if (w->kind == SS_FW_SYNC) {
        g.nsyncs++;
        if (g.fail_syncs || (g.fail_sync_at != 0 && g.nsyncs >= g.fail_sync_at)) {
            errno = g.sync_errno;
            return -1;
        }
        if (g.record) {
            g.events.push_back({true, g.tag, 0, {}});
        }
        return 0;
    }
    g.nwrites++;
    if (g.fail_writes || (g.fail_write_at != 0 && g.nwrites >= g.fail_write_at)) {
        errno = g.write_errno;
        return -1;
    }
    if (g.record) {
        g.events.push_back({false, g.tag, w->off, std::string(static_cast<const char*>(w->buf), w->n)});
    }
    return static_cast<long>(w->n);
}

// The system calls, for a test that replaces pwrite or fsync itself and
// passes the rest on: the writes and syncs it passes on have been shown to
// hook_write already.
inline ssize_t hook_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    return ::pwrite(fd, buf, n, off);
}

inline int hook_fsync(int fd)
{
    return ::fsync(fd);
}

inline void hook_sleep(long) {}

// SsBMappedWrites() at the last install().
inline unsigned long g_mapped0 = 0;

// Resets the state and shows the file layer's writes and syncs to the hook
// (its one-second waits return at once).
inline void install()
{
    g = state_t();
    ss_file_hooks_t hooks{};
    hooks.sleep_fn = hook_sleep;
    SsFSetTestHooks(&hooks);
    SsFSetWriteHook(hook_write);
    g_mapped0 = SsBMappedWrites();
}

// Writes copied into a file's mapping since the last install(): a test of
// what a crash leaves checks that it went that road.
inline unsigned long mapped_writes()
{
    return SsBMappedWrites() - g_mapped0;
}

inline void uninstall()
{
    SsFSetTestHooks(nullptr);
    g = state_t();
}

// Watches only the file of this name from now on (it must exist).
inline bool watch_file(const char* name)
{
    struct stat st;
    if (stat(name, &st) != 0) {
        return false;
    }
    g.only_ino = st.st_ino;
    return true;
}

inline int count_writes(std::size_t from = 0)
{
    int n = 0;
    for (std::size_t i = from; i < g.events.size(); i++) {
        n += g.events[i].sync ? 0 : 1;
    }
    return n;
}

inline int count_syncs(std::size_t from = 0)
{
    int n = 0;
    for (std::size_t i = from; i < g.events.size(); i++) {
        n += g.events[i].sync ? 1 : 0;
    }
    return n;
}

// Block numbers (offset / bs) of the recorded writes from event `from` on; a
// write of several blocks gives its first.  With whole_only, only the writes
// of exactly one aligned block count (not the one-byte writes that extend a
// file).
inline std::vector<long> write_blocks(std::size_t bs, std::size_t from = 0, bool whole_only = false)
{
    std::vector<long> v;
    for (std::size_t i = from; i < g.events.size(); i++) {
        const io_event& e = g.events[i];
        if (!e.sync && (!whole_only || (e.bytes.size() == bs && e.off % static_cast<off_t>(bs) == 0))) {
            v.push_back(static_cast<long>(g.events[i].off / static_cast<off_t>(bs)));
        }
    }
    return v;
}

// Writes the first n bytes of a recorded write into an image of the file
// (a write of which nothing landed leaves its size too).
inline void apply_write(std::string* img, const io_event& e, std::size_t n)
{
    if (n == 0) {
        return;
    }
    std::size_t off = static_cast<std::size_t>(e.off);
    if (img->size() < off + n) {
        img->resize(off + n, '\0');
    }
    img->replace(off, n, e.bytes, 0, n);
}

// The file as power loss at event `end` may leave it: `base` (the file as
// last synced before events[0]), every write of events[0, end) up to the
// last sync among them whole, then the later writes for which keep(i)
// answers true, each cut to tear(i, its length) bytes (any of them may be
// torn, each where a sector boundary fell).  keep and tear are called in
// event order, so a seeded generator inside them gives the same image each
// run.
template <class Keep, class Tear>
std::string power_loss_image_each(std::string base, const std::vector<io_event>& ev, std::size_t end, Keep keep,
                                  Tear tear)
{
    std::size_t lastsync = 0;
    for (std::size_t i = 0; i < end; i++) {
        if (ev[i].sync) {
            lastsync = i + 1;
        }
    }
    for (std::size_t i = 0; i < lastsync; i++) {
        if (!ev[i].sync) {
            apply_write(&base, ev[i], ev[i].bytes.size());
        }
    }
    for (std::size_t i = lastsync; i < end; i++) {
        if (!ev[i].sync && keep(i)) {
            std::size_t n = tear(i, ev[i].bytes.size());
            apply_write(&base, ev[i], n < ev[i].bytes.size() ? n : ev[i].bytes.size());
        }
    }
    return base;
}

// The same with only the last kept write torn: tear(its length).
template <class Keep, class Tear>
std::string power_loss_image(std::string base, const std::vector<io_event>& ev, std::size_t end, Keep keep,
                             Tear tear)
{
    std::size_t lastsync = 0;
    for (std::size_t i = 0; i < end; i++) {
        lastsync = ev[i].sync ? i + 1 : lastsync;
    }
    std::size_t last = end;
    std::vector<bool> kept(end, false);
    for (std::size_t i = lastsync; i < end; i++) {
        kept[i] = !ev[i].sync && keep(i);
        last = kept[i] ? i : last;
    }
    return power_loss_image_each(
        std::move(base), ev, end, [&](std::size_t i) { return kept[i]; },
        [&](std::size_t i, std::size_t n) { return i == last ? tear(n) : n; });
}

// Saves a trace to a file and reads it back (a child hands its trace to the
// parent this way).  load_events answers false when the file is missing or
// cut short.
inline bool save_events(const char* name, const std::vector<io_event>& ev)
{
    std::FILE* t = std::fopen(name, "wb");
    if (t == nullptr) {
        return false;
    }
    bool ok = true;
    for (const io_event& e : ev) {
        long long hdr[4] = {e.sync ? 1 : 0, e.tag, static_cast<long long>(e.off),
                            static_cast<long long>(e.bytes.size())};
        ok = ok && std::fwrite(hdr, sizeof hdr, 1, t) == 1;
        ok = ok && std::fwrite(e.bytes.data(), 1, e.bytes.size(), t) == e.bytes.size();
    }
    return std::fclose(t) == 0 && ok;
}

inline bool load_events(const char* name, std::vector<io_event>* ev)
{
    std::FILE* t = std::fopen(name, "rb");
    if (t == nullptr) {
        return false;
    }
    bool ok = true;
    long long hdr[4];
    while (ok && std::fread(hdr, sizeof hdr, 1, t) == 1) {
        if (hdr[3] < 0 || hdr[2] < 0) {
            ok = false;
            break;
        }
        io_event e{hdr[0] == 1, static_cast<int>(hdr[1]), static_cast<off_t>(hdr[2]),
                   std::string(static_cast<std::size_t>(hdr[3]), '\0')};
        ok = std::fread(e.bytes.data(), 1, e.bytes.size(), t) == e.bytes.size();
        ev->push_back(std::move(e));
    }
    std::fclose(t);
    return ok;
}

// First statement of a death-test child: the console text goes to the
// standard error the test matches, and a child ending through the fatal
// exit with work still allocated reports no leak.
inline void death_setup()
{
    std::fflush(stdout);
    dup2(2, 1);
#ifdef TAV_SANITIZE
    __lsan_disable();
#endif
}

// A test in a scratch folder with the engine's messages, the virtual file
// handles and the hooks installed; a derived tear-down frees its files
// first, then calls this one.
class fixture : public ssdebug_scratch {
protected:
    void SetUp() override
    {
        ssdebug_scratch::SetUp();
        dbe_db_registermessages();
        ASSERT_EQ(su_vfh_globalinit(30), 1);
        install();
    }
    void TearDown() override
    {
        uninstall();
        su_vfh_globaldone();
        ssdebug_scratch::TearDown();
    }
};

}  // namespace dbe_faulthooks
