// tavchk: a read-only format checker of database files, used by the
// storage tests on every file they leave and by the tavcheck program.
//
// It reads the file (the parts of a split file in order) on its own, with
// no engine code, and checks: both header copies (type, block size, record
// word 0, tail counter, reserved bytes, fill, stamp), the header record's
// file size against the file, every list chain the header names (free list,
// change list, checkpoint list, transaction, statement, sequence and
// replication lists: type, count, next, chain length, period, entries,
// unused bytes zero), the two B-trees from their roots (node soundness,
// levels, key order, separators, the sentinel), and a block census.  In a
// cleanly closed file every
// block from 4 below the recorded file size is owned exactly once: by one of
// the header's structures, by the free list (its current-period chain blocks
// are free too) or by the change list.
//
// Every live checkpoint's record is checked and its image, the structures
// the record names, must be intact and owned exactly once within the
// record's file size; a change-list entry must still be needed by a live
// checkpoint written at or after it and before the entry's block.
// Blob chains are walked from the rows of the trees, the main-memory index
// image and the chains named in the options.
//
// A file whose header says the database is open (a crash left it), or
// whose header copies show an interrupted header write (one copy torn, or
// older than the other), needs recovery, which is no damage:
// needs_recovery is set, and what recovery starts from is checked: the
// header copy the open takes, the header's checkpoint list and the
// checkpoints' images in full.  The other copy, the header's trees and its
// other lists are not read by the recovery (it takes the last checkpoint's
// record in their place), so they are left out, and so is the census.  A
// piece of a block after the last whole one (a torn write that extended
// the file) is no damage: the engine reads whole blocks only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavchk {

struct options {
    std::vector<std::string> files;  // the parts of the database file, in order
    unsigned blocksize = 0;          // 0: take it from the header
    bool clean = true;               // the file must be cleanly closed (census)
    // First blocks of blob chains that no walked structure refers to yet
    // (row blobs of trees this checker does not walk, tests' own blobs).
    std::vector<unsigned> blobs;
};

struct result {
    std::vector<std::string> errors;  // each names the block it is about
    std::vector<std::string> notes;   // the census and what was checked
    bool needs_recovery = false;      // the header says open: not closed cleanly
    unsigned long nblocks = 0;        // blocks in the file
    unsigned long counts[18] = {};    // blocks per type byte (17: unknown)
    // Per live checkpoint: the blocks its image holds itself (its trees,
    // list blocks and record; free blocks and the old versions on its
    // change list left out).  No later period may write them.
    std::map<unsigned long, std::vector<unsigned long>> image_blocks;
    // Leaf fill of the trees the header names ("Tamsel tree", "storage
    // tree"; checkpoint images left out): the leaves,
    // the key data bytes they hold and the key data room they have.
    struct leafstat {
        unsigned long leaves = 0;
        unsigned long used = 0;
        unsigned long room = 0;
    };
    std::map<std::string, leafstat> leaf_fill;
};

// Checks the file; the number of errors.
int check(const options& opt, result* res);
// The errors, one a line ("" when there are none).
std::string errors_text(const result& res);

// ---- main-memory index image ----------------------------------------------------
// Checks the bytes of a main-memory index image (layout in engine/dbe6mmi.h):
// format word 2, entries whose record length holds exactly one leaf key
// value without words (prefix length 0, known info bits, a v-tuple that
// fills it and begins with a key id field), delete flags 0 or 1, nonzero
// 31-bit row ids, no key v-tuple twice, and the end mark closing the bytes;
// with maxkeylen (not 0) no key value longer.  Errors (appended to
// *errors) name the byte offset; the number of errors.
int check_mmiimage(const std::vector<unsigned char>& image, std::vector<std::string>* errors,
                   unsigned maxkeylen = 0);

// Blob chains.  A chain is checked block by block: list blocks (type 9)
// with their table, used count, unused entries -1, blob id, unused bytes
// zero and inline data; data blocks (type 10) with their length, full unless
// they hold the blob's last piece; the bytes together equal the first
// block's size.  check_blobchain walks one chain of a file that need not
// have headers (opt.files and opt.blocksize); *bytes gets the blob's bytes
// and *nblocks its block count.  The number of errors.
int check_blobchain(const options& opt, unsigned first, result* res, std::string* bytes,
                    unsigned long* nblocks);

}  // namespace tavchk
