// su0svfil: split virtual files: the block address map over the parts,
// transfers that cross parts, growth, the disk-full cut, range locks and the
// backup copy set-up.  The map's invariants are stated in su0svfil.h.
#include "services/su0svfil.h"

#include "services/ssdebug.h"
#include "services/ssfnsplt.h"
#include "services/ssmem.h"

#include <cstring>
#include <vector>

// What a write replaced: the bytes at block on before it.
struct su_svf_undoentry_t {
    // Address in the split file, not in a part, so su_svf_undo can hand it straight back to
    // su_svf_writeimpl.
    unsigned long ue_block;
    std::vector<char> ue_bytes;
};

// Entries stand in the order of the writes, which su_svf_undo relies on to walk them backwards.
// The struct holds a vector, so it is made with new and freed with delete, unlike the parts and
// the file.
struct su_svf_undo_t {
    std::vector<su_svf_undoentry_t> u_entries;
    std::size_t u_kept;                      // bytes kept so far
    std::size_t u_max;
    // Once set it stays set until su_svf_undobegin makes a new record; the entries are dropped at
    // that moment.
    bool u_gaveup;
};

namespace {

// Mark written by su_svf_init and cleared by su_svf_done; svf_check compares it on entry to the
// public calls.
constexpr unsigned SVF_CHK = 0xf000f000u;
constexpr int SVF_FIRSTROOM = 16;
constexpr long SVF_COPY_LASTMAX = 2147483647L;

// Which descriptor a transfer borrows.
enum svf_access { SVF_ANY, SVF_PERS };

// With SVF_PERS the result is nullptr for a part without a permanent descriptor, even if one could
// be borrowed. Each descriptor obtained here has to go back through su_vfh_endaccess with the same
// h.
ss_bfile_t* svf_begin(su_svf_part_t* p, svf_access acc, su_vfhandle_t** h)
{
    return acc == SVF_PERS ? su_vfh_beginaccesspers(p->sp_vfh, h) : su_vfh_beginaccess(p->sp_vfh, h);
}

// With 4096-byte blocks 10000 becomes 12288, while 8192 stays 8192.
unsigned long svf_roundup(unsigned long bytes, std::size_t bs)
{
    return (bytes + bs - 1) / bs * bs;
}

void svf_check(const su_svf_t* svf)
{
    ss_assert(svf != nullptr && svf->svf_chk == SVF_CHK);
}

// --- Parts ---------------------------------------------------------------------

// A new part for name, or nullptr (*rc set) when its file cannot be opened or
// its maximum holds no block.
su_svf_part_t* su_svf_newpart(su_svf_t* svf, const char* name, long maxbytes, bool keepopen, long device,
                              int* rc)
{
    ss_assert(svf->svf_blocksize > 0);
    // The sign is tested first because a negative maximum would turn into a huge value in the
    // unsigned comparison.
    if (maxbytes <= 0 || (unsigned long)maxbytes < svf->svf_blocksize) {
        *rc = SU_ERR_FILE_WRITE_CFG_EXCEEDED;
        return nullptr;
    }
    su_vfh_t* vfh = su_vfh_init(name, keepopen, svf->svf_flags, (long)svf->svf_blocksize);
    if (vfh == nullptr) {
        *rc = SU_ERR_FILE_OPEN_FAILURE;
        return nullptr;
    }
    unsigned long size;
    if (!su_vfh_size(vfh, &size)) {
        su_vfh_done(vfh);
        *rc = SU_ERR_FILE_OPEN_FAILURE;
        return nullptr;
    }
    su_svf_part_t* p = static_cast<su_svf_part_t*>(SsMemAlloc(sizeof(su_svf_part_t)));
    p->sp_vfh = vfh;
    p->sp_maxsize = (unsigned long)maxbytes;
    // Division drops the tail of the maximum: 10000 bytes at 4096 per block give 2 blocks.
    p->sp_capacity = p->sp_maxsize / svf->svf_blocksize;
    // Right only for the first part; su_svf_addfile2 sets the real address when other parts come
    // before it.
    p->sp_first = 0;
    // A file larger than its configured maximum counts only up to that maximum.
    p->sp_size = size < p->sp_maxsize ? size : p->sp_maxsize;
    p->sp_device = device;
    p->sp_unsynced = false;
    *rc = 0;
    return p;
}

void su_svf_freepart(su_svf_part_t* p)
{
    su_vfh_done(p->sp_vfh);
    SsMemFree(p);
}

// Bytes of part i that hold the file's data.
unsigned long svf_partbytes(const su_svf_t* svf, int i)
{
    const su_svf_part_t* p = svf->svf_parts[i];
    unsigned long cap = p->sp_capacity * svf->svf_blocksize;
    // Only the last part in use may be partly filled. The parts before it count as full to their
    // capacity, since the addresses of later parts are built on those capacities.
    if (i == svf->svf_nused - 1) {
        return p->sp_size < cap ? p->sp_size : cap;
    }
    return cap;
}

// Orders a block against a part's range [first, first + capacity):
// -1 below, 0 inside, 1 at or above its end.
int su_svf_cmpblock(const su_svf_part_t* p, unsigned long block)
{
    // Testing this first keeps the unsigned subtraction below from wrapping. With first 10 and
    // capacity 5, block 14 gives 0 and block 15 gives 1; a part of capacity 0 gives 1 even for its
    // own first block.
    if (block < p->sp_first) {
        return -1;
    }
    return block - p->sp_first < p->sp_capacity ? 0 : 1;
}

// The index of the part holding block in *idx: 0, or 11002 when the block
// lies inside the last part's maximum but beyond its cut capacity, 11003
// when it lies beyond every part.
int su_svf_findpart(const su_svf_t* svf, unsigned long block, int* idx)
{
    // The ends of the ranges never decrease (parts cut to nothing have empty
    // ranges), so the first part whose end lies above block is the only
    // candidate.
    int lo = 0;
    // The search keeps the answer within [lo, hi], where svf_nparts means no part. With capacities
    // 4, 0 and 6 the first blocks are 0, 4 and 4; for block 4 the middle part compares as above,
    // lo becomes 2, and the third part is found.
    int hi = svf->svf_nparts;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (su_svf_cmpblock(svf->svf_parts[mid], block) > 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < svf->svf_nparts && su_svf_cmpblock(svf->svf_parts[lo], block) == 0) {
        *idx = lo;
        return 0;
    }
    *idx = -1;
    // Reached only when there are no parts, because the first part starts at block 0 and no block
    // lies below it.
    if (lo == 0) {
        return SU_ERR_FILE_WRITE_CFG_EXCEEDED;
    }
    const su_svf_part_t* prev = svf->svf_parts[lo - 1];
    // The configured maximum, not the cut capacity, decides the error. If the last part starts at
    // 0, has room for 10 blocks by its maximum and was cut to 7, block 8 gives 11002 and block 12
    // gives 11003.
    if (block - prev->sp_first < prev->sp_maxsize / svf->svf_blocksize) {
        return SU_ERR_FILE_WRITE_DISK_FULL;
    }
    return SU_ERR_FILE_WRITE_CFG_EXCEEDED;
}

// Recomputes the first blocks of the parts after part i.
void su_svf_renumber(su_svf_t* svf, int i)
{
    // Must run upwards: each step reads the first block that the step before it has just set.
    for (int k = i + 1; k < svf->svf_nparts; k++) {
        const su_svf_part_t* prev = svf->svf_parts[k - 1];
        svf->svf_parts[k]->sp_first = prev->sp_first + prev->sp_capacity;
    }
}

// Part i is closed at whole blocks of the size it really has: its capacity is
// cut, the later parts move down, and the file ends at the part's end.
void svf_cutpart(su_svf_t* svf, int i, unsigned long realbytes)
{
    su_svf_part_t* p = svf->svf_parts[i];
    unsigned long blocks = realbytes / svf->svf_blocksize;
    // Capacity is only lowered here, never raised. A part starting at 100 with capacity 50, closed
    // at 30 blocks, puts the next part's first block and the file size at 130, so the next search
    // for the end of the file lands in a later part.
    if (blocks < p->sp_capacity) {
        p->sp_capacity = blocks;
    }
    su_svf_renumber(svf, i);
    p->sp_size = realbytes;
    svf->svf_size = p->sp_first + p->sp_capacity;
}

// SsBExtend of part p to bytes: 1, 0 when it failed, -1 without a
// descriptor.
int svf_extendpart(su_svf_part_t* p, unsigned long bytes)
{
    su_vfhandle_t* h;
    ss_bfile_t* bf = su_vfh_beginaccess(p->sp_vfh, &h);
    if (bf == nullptr) {
        return -1;
    }
    // Set before the call because an extension that fails may still have lengthened the file, and
    // su_svf_flush must then sync it.
    p->sp_unsynced = true;
    int ok = SsBExtend(bf, bytes);
    su_vfh_endaccess(p->sp_vfh, h);
    return ok ? 1 : 0;
}

// Each turn looks up the part holding the first missing block and either grows or closes that
// part. With two parts of 10 blocks, size 8 and n 15, the first turn fills part one to 10 and the
// second gives part two 5 blocks. An n at or below the current size changes nothing, and growth
// made before an error remains.
int su_svf_extendto(su_svf_t* svf, unsigned long n)
{
    std::size_t bs = svf->svf_blocksize;
    while (svf->svf_size < n) {
        int i;
        int rc = su_svf_findpart(svf, svf->svf_size, &i);
        if (rc != 0) {
            return rc;
        }
        if (i >= svf->svf_nused) {
            svf->svf_nused = i + 1;
        }
        su_svf_part_t* p = svf->svf_parts[i];
        // Counted in blocks of this part. The subtraction cannot wrap, since n is above svf_size
        // and svf_size is at or above sp_first.
        unsigned long target = n - p->sp_first < p->sp_capacity ? n - p->sp_first : p->sp_capacity;
        unsigned long before = p->sp_size;
        int ok = svf_extendpart(p, target * bs);
        if (ok < 0) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        if (ok) {
            p->sp_size = target * bs;
            svf->svf_size = p->sp_first + target;
            continue;
        }
        unsigned long real;
        if (!su_vfh_size(p->sp_vfh, &real)) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        // A file never shrinks: a smaller size means the size could not be
        // read, and cutting the part there would move live blocks.
        if (real < before) {
            return SU_ERR_FILE_WRITE_DISK_FULL;
        }
        // The file reached the wanted length although the call reported failure, so the step
        // counts as done.
        if (real >= target * bs) {
            p->sp_size = target * bs;
            svf->svf_size = p->sp_first + target;
            continue;
        }
        // The disk gave out on a block boundary: the part is closed there and the loop asks the
        // next part for the rest. Since n is an address and not a count, it needs no adjustment.
        if (real % bs == 0) {
            svf_cutpart(svf, i, real);
            continue;
        }
        // The part ends inside a block: try once to complete that block so
        // the part can be closed on a block boundary.
        unsigned long up = svf_roundup(real, bs);
        // Tried only when the failed extension added nothing. For a part stuck at 10000 bytes with
        // 4096-byte blocks, up is 12288; if that succeeds the part is closed at 3 blocks.
        if (real == before && up < target * bs) {
            ok = svf_extendpart(p, up);
            if (ok < 0) {
                return SU_ERR_FILE_OPEN_FAILURE;
            }
            if (ok) {
                svf_cutpart(svf, i, up);
                continue;
            }
        }
        return SU_ERR_FILE_WRITE_DISK_FULL;
    }
    return 0;
}

// Each turn serves the share that one part holds. With parts of 4 blocks of 4096 bytes, reading
// 12288 bytes from block 3 takes 4096 bytes at offset 12288 of the first part, then 8192 at offset
// 0 of the second.
int su_svf_readimpl(su_svf_t* svf, unsigned long block, void* buf, std::size_t nbytes, std::size_t* nread,
                    svf_access acc)
{
    svf_check(svf);
    std::size_t bs = svf->svf_blocksize;
    *nread = 0;
    if (block >= svf->svf_size) {
        return SU_ERR_FILE_READ_ILLEGAL_ADDR;
    }
    std::size_t done = 0;
    while (done < nbytes) {
        unsigned long b = block + done / bs;
        int i;
        int rc = su_svf_findpart(svf, b, &i);
        if (rc != 0) {
            return rc;
        }
        // The address map also covers parts that hold no data yet; for reading, the file ends
        // before them.
        if (i >= svf->svf_nused) {
            return SU_ERR_FILE_READ_EOF;
        }
        su_svf_part_t* p = svf->svf_parts[i];
        unsigned long pos = (b - p->sp_first) * bs;
        unsigned long avail = svf_partbytes(svf, i);
        if (pos >= avail) {
            return SU_ERR_FILE_READ_EOF;
        }
        std::size_t count = avail - pos;
        if (count > nbytes - done) {
            count = nbytes - done;
        }
        su_vfhandle_t* h;
        ss_bfile_t* bf = svf_begin(p, acc, &h);
        if (bf == nullptr) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        long got = SsBRead(bf, pos, static_cast<char*>(buf) + done, count);
        su_vfh_endaccess(p->sp_vfh, h);
        if (got < 0) {
            return SU_ERR_FILE_READ_FAILURE;
        }
        // Both counts advance before the short-read test, so the caller sees the bytes that
        // arrived even when the result is 11005.
        done += (std::size_t)got;
        *nread = done;
        if ((std::size_t)got < count) {
            return SU_ERR_FILE_READ_EOF;
        }
    }
    return 0;
}

// Keeps the bytes a write of nbytes from block on replaces: those inside
// the file as it is now (behind its end there is nothing to put back).
void svf_keepreplaced(su_svf_t* svf, unsigned long block, std::size_t nbytes, svf_access acc)
{
    // The caller has checked that a record exists; this function does not test for nullptr.
    su_svf_undo_t* u = svf->svf_undo;
    if (u->u_gaveup || block >= svf->svf_size) {
        return;
    }
    std::size_t bs = svf->svf_blocksize;
    std::size_t n = nbytes;
    // Cuts the range at the end of the file. With 10 blocks in the file, a 3-block write from
    // block 8 keeps only 2 blocks; a write that stays inside keeps exactly nbytes.
    if ((svf->svf_size - block) < (n + bs - 1) / bs) {
        n = (svf->svf_size - block) * bs;
    }
    // One write over the limit ends the whole record, because undoing only some of the writes
    // would give a state that never existed. The swap releases the memory, which clear would not
    // have to do.
    if (u->u_kept + n > u->u_max) {
        u->u_gaveup = true;
        std::vector<su_svf_undoentry_t>().swap(u->u_entries);
        return;
    }
    su_svf_undoentry_t e;
    e.ue_block = block;
    e.ue_bytes.resize(n);
    std::size_t nread = 0;
    // A part that ends inside the range keeps what it holds.
    (void)su_svf_readimpl(svf, block, e.ue_bytes.data(), n, &nread, acc);
    // The entry holds just what was read, possibly nothing; su_svf_undo writes nothing back for an
    // empty entry.
    e.ue_bytes.resize(nread);
    u->u_kept += nread;
    u->u_entries.push_back(std::move(e));
}

int su_svf_writeimpl(su_svf_t* svf, unsigned long block, const void* buf, std::size_t nbytes, svf_access acc)
{
    svf_check(svf);
    std::size_t bs = svf->svf_blocksize;
    // Has to come before the extension, which raises svf_size: afterwards the new blocks would
    // pass for old content worth keeping.
    if (svf->svf_undo != nullptr) {
        svf_keepreplaced(svf, block, nbytes, acc);
    }
    // Rounds up to whole blocks: 5000 bytes at 4096 per block cover 2 blocks, so the file grows by
    // full blocks even when the data ends inside one.
    unsigned long end = block + (nbytes + bs - 1) / bs;
    if (end > svf->svf_size) {
        int rc = su_svf_extendto(svf, end);
        if (rc != 0) {
            return rc;
        }
    }
    std::size_t done = 0;
    while (done < nbytes) {
        unsigned long b = block + done / bs;
        int i;
        int rc = su_svf_findpart(svf, b, &i);
        if (rc != 0) {
            return rc;
        }
        su_svf_part_t* p = svf->svf_parts[i];
        unsigned long pos = (b - p->sp_first) * bs;
        // A part beyond the ones in use holds no bytes, whatever its capacity.
        unsigned long avail = i < svf->svf_nused ? svf_partbytes(svf, i) : 0;
        if (pos >= avail) {
            // The extension covered every block written.
            return SU_ERR_FILE_WRITE_FAILURE;
        }
        std::size_t count = avail - pos;
        if (count > nbytes - done) {
            count = nbytes - done;
        }
        su_vfhandle_t* h;
        ss_bfile_t* bf = svf_begin(p, acc, &h);
        if (bf == nullptr) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        // Marked before the outcome is known, since a failed write may have changed part of the
        // range.
        p->sp_unsynced = true;
        int ok = SsBWrite(bf, pos, static_cast<const char*>(buf) + done, count);
        su_vfh_endaccess(p->sp_vfh, h);
        if (!ok) {
            return SU_ERR_FILE_WRITE_FAILURE;
        }
        done += count;
    }
    return 0;
}

// Locks and unlocks share this walk; type picks the operation and failrc the code to report. It
// stops at the first part that fails and leaves the parts already handled as they are.
int svf_lockrange(su_svf_t* svf, unsigned long block, unsigned long nblocks, int type, int failrc)
{
    svf_check(svf);
    std::size_t bs = svf->svf_blocksize;
    while (nblocks > 0) {
        int i;
        int rc = su_svf_findpart(svf, block, &i);
        if (rc != 0) {
            return rc;
        }
        su_svf_part_t* p = svf->svf_parts[i];
        // At least 1, because su_svf_findpart placed block inside this part, so the loop always
        // advances. With parts of 4 and 6 blocks, 5 blocks from block 2 become 2 in the first part
        // and 3 in the second.
        unsigned long covered = p->sp_first + p->sp_capacity - block;
        if (covered > nblocks) {
            covered = nblocks;
        }
        su_vfhandle_t* h;
        // A lock needs a descriptor that stays open; a borrowed one may be closed by the
        // descriptor budget.
        ss_bfile_t* bf = su_vfh_beginaccesspers(p->sp_vfh, &h);
        if (bf == nullptr) {
            return failrc;
        }
        int ok = SsBLock(bf, (long)((block - p->sp_first) * bs), (long)(covered * bs), type);
        su_vfh_endaccess(p->sp_vfh, h);
        if (!ok) {
            return failrc;
        }
        block += covered;
        nblocks -= covered;
    }
    return 0;
}

}  // namespace

// --- Life ------------------------------------------------------------------------

su_svf_t* su_svf_init(std::size_t blocksize, int flags)
{
    // The block size is a divisor throughout the address map, so zero is refused here once for all
    // later calls.
    ss_assert(blocksize > 0);
    su_svf_t* svf = static_cast<su_svf_t*>(SsMemAlloc(sizeof(su_svf_t)));
    svf->svf_room = SVF_FIRSTROOM;
    svf->svf_parts = static_cast<su_svf_part_t**>(SsMemAlloc(sizeof(su_svf_part_t*) * SVF_FIRSTROOM));
    svf->svf_nparts = 0;
    svf->svf_nused = 0;
    svf->svf_chk = SVF_CHK;
    svf->svf_blocksize = blocksize;
    svf->svf_size = 0;
    svf->svf_flags = flags;
    svf->svf_undo = nullptr;
    return svf;
}

void su_svf_done(su_svf_t* svf)
{
    svf_check(svf);
    // Frees a record still being kept; the writes it covered stay.
    su_svf_undoend(svf);
    for (int i = 0; i < svf->svf_nparts; i++) {
        su_svf_freepart(svf->svf_parts[i]);
    }
    SsMemFree(svf->svf_parts);
    svf->svf_chk = 0;
    SsMemFree(svf);
}

int su_svf_addfile(su_svf_t* svf, const char* name, long maxbytes, bool keepopen)
{
    return su_svf_addfile2(svf, name, maxbytes, keepopen, 0);
}

int su_svf_addfile2(su_svf_t* svf, const char* name, long maxbytes, bool keepopen, long device)
{
    svf_check(svf);
    ss_assert(name != nullptr);
    // Checked before the part is made, so a refused duplicate opens no file.
    for (int i = 0; i < svf->svf_nparts; i++) {
        if (std::strcmp(su_vfh_filename(svf->svf_parts[i]->sp_vfh), name) == 0) {
            return SU_ERR_DUPLICATE_FILENAME;
        }
    }
    int rc;
    // Nothing in svf has changed up to here, so a failure leaves the file as it was.
    su_svf_part_t* p = su_svf_newpart(svf, name, maxbytes, keepopen, device, &rc);
    if (p == nullptr) {
        return rc;
    }
    int n = svf->svf_nparts;
    if (n > 0) {
        const su_svf_part_t* prev = svf->svf_parts[n - 1];
        p->sp_first = prev->sp_first + prev->sp_capacity;
    }
    if (n == svf->svf_room) {
        svf->svf_room *= 2;
        svf->svf_parts = static_cast<su_svf_part_t**>(
            SsMemRealloc(svf->svf_parts, sizeof(su_svf_part_t*) * (std::size_t)svf->svf_room));
    }
    svf->svf_parts[n] = p;
    svf->svf_nparts = n + 1;
    // An empty part only adds address space: svf_nused and svf_size stay. A part with data has to
    // follow directly on the data before it. If the previous part has room for 10 blocks but holds
    // 6, its capacity drops to 6, the new part's first block moves from 10 to 6, and with 3 blocks
    // in it the file size is 9.
    if (p->sp_size > 0) {
        if (n > 0) {
            su_svf_part_t* prev = svf->svf_parts[n - 1];
            unsigned long held = prev->sp_size / svf->svf_blocksize;
            if (held < prev->sp_capacity) {
                prev->sp_capacity = held;
            }
            p->sp_first = prev->sp_first + prev->sp_capacity;
        }
        svf->svf_nused = n + 1;
        // Whole blocks only; bytes of an unfinished last block are in sp_size but not in svf_size.
        unsigned long blocks = p->sp_size / svf->svf_blocksize;
        if (blocks > p->sp_capacity) {
            blocks = p->sp_capacity;
        }
        svf->svf_size = p->sp_first + blocks;
    }
    return 0;
}

// --- Transfers -------------------------------------------------------------------

int su_svf_read(su_svf_t* svf, unsigned long block, void* buf, std::size_t nbytes, std::size_t* nread)
{
    return su_svf_readimpl(svf, block, buf, nbytes, nread, SVF_ANY);
}

int su_svf_write(su_svf_t* svf, unsigned long block, const void* buf, std::size_t nbytes)
{
    return su_svf_writeimpl(svf, block, buf, nbytes, SVF_ANY);
}

int su_svf_readlocked(su_svf_t* svf, unsigned long block, void* buf, std::size_t nbytes, std::size_t* nread)
{
    return su_svf_readimpl(svf, block, buf, nbytes, nread, SVF_PERS);
}

int su_svf_writelocked(su_svf_t* svf, unsigned long block, const void* buf, std::size_t nbytes)
{
    return su_svf_writeimpl(svf, block, buf, nbytes, SVF_PERS);
}

// Works in bytes, not blocks, so the data may begin and end inside a block. Each turn fills one
// part or closes it after a failed append.
int su_svf_append(su_svf_t* svf, const void* buf, std::size_t nbytes)
{
    svf_check(svf);
    std::size_t bs = svf->svf_blocksize;
    const char* data = static_cast<const char*>(buf);
    while (nbytes > 0) {
        int i;
        int rc = su_svf_findpart(svf, svf->svf_size, &i);
        if (rc != 0) {
            return rc;
        }
        if (i >= svf->svf_nused) {
            svf->svf_nused = i + 1;
        }
        su_svf_part_t* p = svf->svf_parts[i];
        // For a capacity of 10 blocks of 4096 bytes and 40000 bytes held, 960 bytes still fit.
        unsigned long room = p->sp_capacity * bs - p->sp_size;
        std::size_t count = room < nbytes ? (std::size_t)room : nbytes;
        su_vfhandle_t* h;
        ss_bfile_t* bf = su_vfh_beginaccess(p->sp_vfh, &h);
        if (bf == nullptr) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        p->sp_unsynced = true;
        int ok = SsBAppend(bf, data, count);
        su_vfh_endaccess(p->sp_vfh, h);
        if (ok) {
            p->sp_size += count;
            data += count;
            nbytes -= count;
            // Rounding down keeps svf_size on the unfinished block, so the next append finds this
            // same part; once the part is full, svf_size is its end and the search moves on.
            svf->svf_size = p->sp_first + p->sp_size / bs;
            continue;
        }
        unsigned long real;
        if (!su_vfh_size(p->sp_vfh, &real)) {
            return SU_ERR_FILE_OPEN_FAILURE;
        }
        // The part can be closed and the rest sent on only if its real size is credible and ends
        // on a block boundary.
        if (real < p->sp_size || real % bs != 0) {
            return SU_ERR_FILE_WRITE_DISK_FULL;
        }
        // The bytes that did reach the file stay written.
        unsigned long reached = real - p->sp_size;
        if (reached > count) {
            reached = count;
        }
        // Skips what arrived so it is not written twice. If 8192 bytes were held, 12288 were sent
        // and the file is now 12288 long, 4096 arrived and the other 8192 go to the next part.
        data += reached;
        nbytes -= (std::size_t)reached;
        svf_cutpart(svf, i, real);
    }
    return 0;
}

int su_svf_extendsize(su_svf_t* svf, unsigned long nblocks)
{
    svf_check(svf);
    return su_svf_extendto(svf, nblocks);
}

// --- Locks and flushes ------------------------------------------------------------

int su_svf_lock(su_svf_t* svf, unsigned long block, unsigned long nblocks)
{
    // A descriptor opened read-only cannot hold a write lock; a read lock
    // keeps every writer out just the same.
    int type = (svf->svf_flags & SU_SVF_READONLY) != 0 ? SS_BLOCK_READ : SS_BLOCK_WRITE;
    return svf_lockrange(svf, block, nblocks, type, SU_ERR_FILE_LOCK_FAILURE);
}

int su_svf_unlock(su_svf_t* svf, unsigned long block, unsigned long nblocks)
{
    return svf_lockrange(svf, block, nblocks, SS_BLOCK_UNLOCK, SU_ERR_FILE_UNLOCK_FAILURE);
}

// A part that fails does not stop the others from being synced. A failed sync replaces an earlier
// 11000 in the result, while a missing descriptor is reported only if nothing failed before it.
int su_svf_flush(su_svf_t* svf)
{
    svf_check(svf);
    // One fsync of any descriptor syncs the whole file, so each written
    // part needs exactly one, whichever descriptors did the writing.
    int rc = 0;
    for (int i = 0; i < svf->svf_nparts; i++) {
        su_svf_part_t* p = svf->svf_parts[i];
        if (!p->sp_unsynced) {
            continue;
        }
        su_vfhandle_t* h;
        ss_bfile_t* bf = su_vfh_beginaccess(p->sp_vfh, &h);
        if (bf == nullptr) {
            if (rc == 0) {
                rc = SU_ERR_FILE_OPEN_FAILURE;
            }
            continue;
        }
        int ok = SsBFlush(bf);
        su_vfh_endaccess(p->sp_vfh, h);
        if (ok) {
            p->sp_unsynced = false;
        } else {
            rc = SU_ERR_FILE_WRITE_FAILURE;
        }
    }
    return rc;
}

// --- The undo record ------------------------------------------------------------------

void su_svf_undobegin(su_svf_t* svf, std::size_t maxbytes)
{
    svf_check(svf);
    su_svf_undoend(svf);
    su_svf_undo_t* u = new su_svf_undo_t();
    u->u_kept = 0;
    u->u_max = maxbytes;
    u->u_gaveup = false;
    svf->svf_undo = u;
}

void su_svf_undoend(su_svf_t* svf)
{
    // Deleting nullptr does nothing, so this may be called with no record kept.
    delete svf->svf_undo;
    svf->svf_undo = nullptr;
}

int su_svf_undo(su_svf_t* svf)
{
    svf_check(svf);
    su_svf_undo_t* u = svf->svf_undo;
    if (u == nullptr || u->u_gaveup) {
        su_svf_undoend(svf);
        return SU_ERR_FILE_WRITE_FAILURE;
    }
    // Detached first so that the writes below are not themselves recorded; from here this function
    // owns u and deletes it.
    svf->svf_undo = nullptr;
    int rc = 0;
    // Backwards order matters when one block was written twice: for A overwritten by B and then C,
    // the entries are A and B, and putting back B and then A ends at A. The first failure stops
    // the walk before k is touched.
    for (std::size_t k = u->u_entries.size(); rc == 0 && k-- > 0;) {
        const su_svf_undoentry_t& e = u->u_entries[k];
        if (!e.ue_bytes.empty()) {
            rc = su_svf_writeimpl(svf, e.ue_block, e.ue_bytes.data(), e.ue_bytes.size(), SVF_ANY);
        }
        if (rc == 0) {
            rc = su_svf_flush(svf);
        }
    }
    // Callers get a single code, whichever error the write or the sync returned.
    if (rc != 0) {
        rc = SU_ERR_FILE_WRITE_FAILURE;
    }
    delete u;
    return rc;
}

// --- Queries -------------------------------------------------------------------------

unsigned long su_svf_getsize(su_svf_t* svf)
{
    svf_check(svf);
    return svf->svf_size;
}

std::size_t su_svf_getblocksize(su_svf_t* svf)
{
    svf_check(svf);
    return svf->svf_blocksize;
}

int su_svf_readonly(su_svf_t* svf)
{
    svf_check(svf);
    return (svf->svf_flags & SU_SVF_READONLY) != 0;
}

su_svf_part_t* su_svf_blockpart(su_svf_t* svf, unsigned long block)
{
    svf_check(svf);
    int i;
    return su_svf_findpart(svf, block, &i) == 0 ? svf->svf_parts[i] : nullptr;
}

const char* su_svf_partname(su_svf_t* svf, unsigned long block)
{
    su_svf_part_t* p = su_svf_blockpart(svf, block);
    return p != nullptr ? su_vfh_filename(p->sp_vfh) : nullptr;
}

long su_svf_partdevice(su_svf_t* svf, unsigned long block)
{
    su_svf_part_t* p = su_svf_blockpart(svf, block);
    return p != nullptr ? p->sp_device : -1;
}

int su_svf_partindex(su_svf_t* svf, unsigned long block)
{
    svf_check(svf);
    int i;
    return su_svf_findpart(svf, block, &i) == 0 ? i + 1 : -1;
}

// --- Backup copy -----------------------------------------------------------------------

su_svf_t* su_svf_initcopy(const char* dir, su_svf_t* svf, unsigned long* size, int flags, int* rc)
{
    svf_check(svf);
    ss_assert(dir != nullptr);
    *size = svf->svf_size;
    *rc = 0;
    su_svf_t* copy = su_svf_init(svf->svf_blocksize, flags);
    std::size_t dlen = std::strlen(dir);
    for (int i = 0; i < svf->svf_nused && *rc == 0; i++) {
        su_svf_part_t* p = svf->svf_parts[i];
        bool last = i == svf->svf_nused - 1;
        // An earlier part of size 0 would pass a maximum of 0, which su_svf_newpart refuses with
        // 11003.
        if (!last && p->sp_size == 0) {
            continue;
        }
        const char* name = su_vfh_filename(p->sp_vfh);
        std::size_t n = std::strlen(name) + 1;
        char* pdir = static_cast<char*>(SsMemAlloc(n));
        char* base = static_cast<char*>(SsMemAlloc(n));
        // Room for dir, a separator, the longest possible base name and the terminator. With a
        // 7-character dir and a 9-character name, n is 10 and plen is 18.
        std::size_t plen = dlen + n + 1;
        char* path = static_cast<char*>(SsMemAlloc(plen));
        if (!SsFnSplitPath(name, pdir, n, base, n) || dlen > SU_SVF_MAXDIRLEN
            || std::strlen(base) > SU_SVF_MAXBASELEN || !SsFnMakePath(dir, base, path, plen)
            || std::strlen(path) > SU_SVF_MAXPATHLEN) {
            *rc = SU_ERR_TOO_LONG_FILENAME;
        } else {
            // An earlier part's maximum is its present size, so its capacity in the copy is the
            // whole blocks it holds: 24576 bytes at 4096 give 6. The last part gets the large
            // limit so the copy can still grow. Parts are added with keepopen false, so they get
            // no permanent descriptor.
            long max = last ? SVF_COPY_LASTMAX : (long)p->sp_size;
            *rc = su_svf_addfile2(copy, path, max, false, p->sp_device);
        }
        SsMemFree(path);
        SsMemFree(base);
        SsMemFree(pdir);
    }
    if (*rc != 0) {
        // Also closes and frees the parts already added before the failure.
        su_svf_done(copy);
        return nullptr;
    }
    return copy;
}
