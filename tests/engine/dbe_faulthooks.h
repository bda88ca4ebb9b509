// File-layer fault injection for the engine's tests.  Hooks for the binary
// file layer (SsFSetTestHooks) that count every write and sync, record them
// in order with their bytes, fail them from the n-th on (a full disk, a
// failed sync), and build power-loss images from what was recorded: the
// image synced so far plus any subset of the later writes, the last one
// torn.  A recorded trace can be saved to a file, so that a child process
// that crashes or ends through the fatal exit hands it to its parent.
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

inline ssize_t hook_pwrite(int fd, const void* buf, std::size_t n, off_t off)
{
    if (!watched(fd)) {
        return ::pwrite(fd, buf, n, off);
    }
    g.nwrites++;
    if (g.fail_writes || (g.fail_write_at != 0 && g.nwrites >= g.fail_write_at)) {
        errno = g.write_errno;
        return -1;
    }
    if (g.record) {
        g.events.push_back({false, g.tag, off, std::string(static_cast<const char*>(buf), n)});
    }
    return ::pwrite(fd, buf, n, off);
}

inline int hook_fsync(int fd)
{
    if (!watched(fd)) {
        return ::fsync(fd);
    }
    g.nsyncs++;
    if (g.fail_syncs || (g.fail_sync_at != 0 && g.nsyncs >= g.fail_sync_at)) {
        errno = g.sync_errno;
        return -1;
    }
    if (g.record) {
        g.events.push_back({true, g.tag, 0, {}});
    }
    return ::fsync(fd);
}

inline void hook_sleep(long) {}

// Resets the state and routes the file layer's writes and syncs through the
// hooks (its one-second waits return at once).
inline void install()
{
    g = state_t();
    ss_file_hooks_t hooks{};
    hooks.pwrite_fn = hook_pwrite;
    hooks.sleep_fn = hook_sleep;
    hooks.fsync_fn = hook_fsync;
    SsFSetTestHooks(&hooks);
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

// Writes the first n bytes of a recorded write into an image of the file.
inline void apply_write(std::string* img, const io_event& e, std::size_t n)
{
    std::size_t off = static_cast<std::size_t>(e.off);
    if (img->size() < off + n) {
        img->resize(off + n, '\0');
    }
    img->replace(off, n, e.bytes, 0, n);
}

// The file as power loss at event `end` may leave it: `base` (the file when
// recording began), every write of events[0, end) up to the last sync among
// them whole, then the later writes for which keep(i) answers true, the last
// of those cut to tear(its length) bytes.  keep and tear are called in event
// order, so a seeded generator inside them gives the same image each run.
template <class Keep, class Tear>
std::string power_loss_image(std::string base, const std::vector<io_event>& ev, std::size_t end, Keep keep,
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
    std::vector<std::size_t> later;
    for (std::size_t i = lastsync; i < end; i++) {
        if (!ev[i].sync && keep(i)) {
            later.push_back(i);
        }
    }
    for (std::size_t j = 0; j < later.size(); j++) {
        const io_event& e = ev[later[j]];
        std::size_t n = e.bytes.size();
        if (j + 1 == later.size()) {
            n = tear(n);
        }
        apply_write(&base, e, n);
    }
    return base;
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
