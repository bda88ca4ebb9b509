// dbe6log: the log file format, the log writer (dbe_log_t) and the log
// reader (dbe_logrd_t).
//
// The log is a series of files named from a template with a digit field
// ("tav#####.log": file 1 is tav00001.log).  Each file is an array of log
// blocks of [Logging] BlockSize bytes:
//
//   offset 0      block sequence byte (one more, mod 256, than the block before)
//   offset 1      write sequence byte (one more at every write of this block)
//   offset 2      data area, B - 4 bytes
//   offset B - 2  copy of bytes 0 and 1 (differs after a torn write)
//
// The data areas of consecutive blocks form one byte stream of records:
// type byte (0..43), a 4-byte transaction id for the types that have one, a
// 4-byte length (the relation id for the tuple types 2, 3, 23, 24, whose data
// is a v-tuple carrying its own length), then the data; integers are 32-bit
// little-endian.  A zero byte where a record would start is a one-byte NOP,
// so zeroed data areas read as NOPs.  A long record's data of whole blocks is
// written straight from the caller's memory as raw, unframed blocks; the
// reader knows them from the record's length.
//
// Durability by LogWriteMode:
//   0 ping-pong (default): the versions of a partly filled block that forced
//     records make the writer write alternate between the block's own place
//     and the place after it, so the last complete version is never
//     overwritten by the next; a forced record returns after its block is
//     synced.  Nothing acknowledged is lost.
//   1 a partly filled block is written and synced once and the writer moves
//     on (the rest of that block stays empty).  Nothing acknowledged is lost;
//     the log grows by a block per commit.
//   2 a partly filled block is rewritten in place and synced.  A crash during
//     that rewrite can tear the block and lose the records that were already
//     acknowledged in it: the loss window is the last block.
//   3 as 2, and a commit record neither forces a write nor a sync: it reaches
//     the disk at the next flush (dbe_log_flushlazy, a full block, a forced
//     record).  Commits acknowledged since the last flush are lost in a crash.
//
// One thread writes the log; the writer keeps one block buffer and writes a
// block only when it is full, forced or the file switches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/su0vfil.h"
#include "services/su0svfil.h"

struct dbe_cfg_t;
struct dbe_counter_t;

// Record types.
enum dbe_logrectype_t {
    DBE_LOGREC_NOP = 0,
    DBE_LOGREC_HEADER = 1,
    DBE_LOGREC_INSTUPLE = 2,
    DBE_LOGREC_DELTUPLE = 3,
    DBE_LOGREC_BLOBSTART = 4,
    DBE_LOGREC_BLOBALLOCLIST = 5,
    DBE_LOGREC_BLOBALLOCLIST_CONT = 6,
    DBE_LOGREC_BLOBDATA = 7,
    DBE_LOGREC_BLOBDATA_CONT = 8,
    DBE_LOGREC_ABORTTRX = 9,
    DBE_LOGREC_COMMITTRX = 10,
    DBE_LOGREC_PREPARETRX = 11,
    DBE_LOGREC_CHECKPOINT_OLD = 12,
    DBE_LOGREC_SNAPSHOT_OLD = 13,
    DBE_LOGREC_DELSNAPSHOT = 14,
    DBE_LOGREC_CREATETABLE = 15,
    DBE_LOGREC_CREATEINDEX = 16,
    DBE_LOGREC_DROPTABLE = 17,
    DBE_LOGREC_DROPINDEX = 18,
    DBE_LOGREC_CREATEVIEW = 19,
    DBE_LOGREC_DROPVIEW = 20,
    DBE_LOGREC_CREATEUSER = 21,
    DBE_LOGREC_ALTERTABLE = 22,
    DBE_LOGREC_INSTUPLEWITHBLOBS = 23,
    DBE_LOGREC_INSTUPLENOBLOBS = 24,
    DBE_LOGREC_COMMITSTMT = 25,
    DBE_LOGREC_INCSYSCTR = 26,
    DBE_LOGREC_CREATECTR = 27,
    DBE_LOGREC_CREATESEQ = 28,
    DBE_LOGREC_DROPCTR = 29,
    DBE_LOGREC_DROPSEQ = 30,
    DBE_LOGREC_INCCTR = 31,
    DBE_LOGREC_SETCTR = 32,
    DBE_LOGREC_SETSEQ = 33,
    DBE_LOGREC_CHECKPOINT_NEW = 34,
    DBE_LOGREC_SNAPSHOT_NEW = 35,
    DBE_LOGREC_SWITCHTOMASTER = 36,
    DBE_LOGREC_SWITCHTOSLAVE = 37,
    DBE_LOGREC_REPLICATRXSTART = 38,
    DBE_LOGREC_REPLICASTMTSTART = 39,
    DBE_LOGREC_ABORTSTMT = 40,
    DBE_LOGREC_CREATETABLE_NEW = 41,
    DBE_LOGREC_CREATEVIEW_NEW = 42,
    DBE_LOGREC_RENAMETABLE = 43
};
constexpr int DBE_LOGREC_MAXTYPE = 43;

// How a record type is laid out after its type byte.
struct dbe_logrec_layout_t {
    bool hastrx;     // a 4-byte transaction id follows the type byte
    bool haslen;     // a 4-byte length follows (the relation id for tuples)
    bool istuple;    // the data is a v-tuple giving its own length
    int  fixedlen;   // data bytes of a fixed layout (-1: variable)
};
// The layout of type t (0 <= t <= DBE_LOGREC_MAXTYPE).
const dbe_logrec_layout_t& dbe_logrec_layout(int t);

// The record type's name, or "Rectype = %d" (in a static buffer).
const char* dbe_log_rectypename(int type);

// A new file name: the number's lowest decimal digits replace the digit
// characters of the template, the leftmost occurrence taking the highest
// digit used.  nullptr when the template has fewer than 4 or more than 10
// digit characters.  SsMemFree the result.
char* dbe_log_makefilename(const char* templ, unsigned long number, char digitchar);

// ---- Block buffers ---------------------------------------------------------
// A block of bsize bytes, zeroed, with block and write sequence bytes 1 and
// the trailer set to the same two bytes.
std::uint8_t* dbe_log_allocblockbuf(std::size_t bsize);
void dbe_log_freeblockbuf(std::uint8_t* buf);
// Copies the two sequence bytes into the block's trailer.
inline void dbe_log_settrailer(std::uint8_t* b, std::size_t bsize)
{
    b[bsize - 2] = b[0];
    b[bsize - 1] = b[1];
}

// ---- Writer ------------------------------------------------------------------
struct dbe_log_t;

// Called instead of the fatal message when a block cannot be written or the
// log cannot be synced.  Without one the program ends with "Log file %s
// write failure at offset: %lu" and a line with the system's error text and
// number (the error log may sit on the disk that failed).
typedef void (*dbe_log_failurefn_t)(void* arg);

// Opens the writer on the counters' log file number, or answers nullptr when
// [Logging] LogEnabled is off.  Ends the program on a bad template, a file
// that cannot be opened or locked, or an old non-empty file for a new
// database.
dbe_log_t* dbe_log_init(dbe_cfg_t* cfg, dbe_counter_t* ctr, bool newdb, std::uint32_t dbstamp);
// Before a new database is created: ends the program with the message of
// dbe_log_init when the log file a new database starts with (number 1)
// holds a block already, so that the refusal comes before any file exists.
// Nothing is created or opened.
void dbe_log_checknewdb(dbe_cfg_t* cfg);
// Writes a partly filled block as final, closes the file, frees the writer.
void dbe_log_done(dbe_log_t* log);

// The generic record append.  len is the data length; for the tuple types
// it is the relation id and data is the v-tuple.  0; 11001 after a failed
// write; 10040 when this append's write failed.  *nbytes (may be nullptr)
// receives the record's total length.
[[nodiscard]] int dbe_log_put(dbe_log_t* log, int type, std::uint32_t trxid, const void* data,
                              std::uint32_t len, std::size_t* nbytes);

[[nodiscard]] int dbe_log_puttrxend(dbe_log_t* log, int type, std::uint32_t trxid);
[[nodiscard]] int dbe_log_putcheckpoint(dbe_log_t* log, int type, std::uint32_t cpnum, std::uint32_t ts);
[[nodiscard]] int dbe_log_puttuple(dbe_log_t* log, int type, std::uint32_t trxid, const void* vtpl,
                                   std::uint32_t relid);
[[nodiscard]] int dbe_log_putcreaterel(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                       const char* schema, const char* name, unsigned nkeys,
                                       unsigned nattrs);
[[nodiscard]] int dbe_log_putrenametable(dbe_log_t* log, std::uint32_t trxid, std::uint32_t relid,
                                         const char* schema, const char* name);
[[nodiscard]] int dbe_log_putaltertable(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t relid,
                                        const char* name, unsigned flag);
[[nodiscard]] int dbe_log_putdroprel(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                     const char* name);
[[nodiscard]] int dbe_log_putindex(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t relid,
                                   std::uint32_t keyid, const char* name);
[[nodiscard]] int dbe_log_putempty(dbe_log_t* log, int type);
[[nodiscard]] int dbe_log_putstmt(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t stmtid);
[[nodiscard]] int dbe_log_putincsysctr(dbe_log_t* log, int type, int kind);
[[nodiscard]] int dbe_log_putidname(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                    const char* name);
[[nodiscard]] int dbe_log_putcreatectr(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                       const char* name);
[[nodiscard]] int dbe_log_putdropctr(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                     const char* name);
[[nodiscard]] int dbe_log_putincctr(dbe_log_t* log, int type, std::uint32_t id);
[[nodiscard]] int dbe_log_putsetctr(dbe_log_t* log, int type, std::uint32_t id, std::uint64_t value);
[[nodiscard]] int dbe_log_putsetseq(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t id,
                                    std::uint64_t value);
[[nodiscard]] int dbe_log_putswitchrole(dbe_log_t* log, int type, std::uint32_t trxid);
[[nodiscard]] int dbe_log_putreplicatrxstart(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t w);
[[nodiscard]] int dbe_log_putreplicastmtstart(dbe_log_t* log, int type, std::uint32_t trxid, std::uint32_t w1,
                                              std::uint32_t w2);
// The HEADER record: {log file number, cpnum (the counters' when 0), B, stamp}.
[[nodiscard]] int dbe_log_putheader(dbe_log_t* log, std::uint32_t cpnum);

// Writes the current block.  sync: sync after the write, and before it
// when the write replaces a version of the block on the disk (in modes 0
// and 1 a block written for the first time needs no sync before it); final:
// write a partly filled block as complete and move on.  0 or 10040.
[[nodiscard]] int dbe_log_flush(dbe_log_t* log, bool sync, bool final);
[[nodiscard]] int dbe_log_flushall(dbe_log_t* log);
// In mode 3 with a commit waiting for its sync: writes and syncs its block.
[[nodiscard]] int dbe_log_flushlazy(dbe_log_t* log);
// Closes the current file and starts the next one with a HEADER record.
[[nodiscard]] int dbe_log_newfile(dbe_log_t* log, std::uint32_t cpnum);

// Size of the log in KB: the current file's blocks in use plus the older
// files down from the current number minus 1 to the first missing one.
unsigned long dbe_log_getsizekb(dbe_log_t* log);
void dbe_log_setfailurecallback(dbe_log_t* log, dbe_log_failurefn_t fn, void* arg);
unsigned long dbe_log_getwritecount(dbe_log_t* log);
// Current place of the writer: block number in the file and data position.
unsigned long dbe_log_getblockno(dbe_log_t* log);
std::size_t dbe_log_getdatapos(dbe_log_t* log);
const char* dbe_log_getfilename(dbe_log_t* log);

// Block I/O on the writer's file.  Complete blocks the writer holds back
// to write several at once go to the file before each of these.
[[nodiscard]] int dbe_log_writeblock(dbe_log_t* log, unsigned long blockno, const void* data, std::size_t nbytes);
[[nodiscard]] int dbe_log_readblock(dbe_log_t* log, unsigned long blockno, void* buf, std::size_t nbytes,
                                    std::size_t* nread);
unsigned long dbe_log_getnblocks(dbe_log_t* log);

// ---- Reader ------------------------------------------------------------------
// The reader opens every consecutive log file from the counters' log file
// number on as one block-addressed file, walks the records from the start
// block, repairs the tail that the ping-pong writes leave after a crash and
// cuts the log after the last usable record.  Every length read from the log
// is checked before it is trusted: a record that claims more data than any
// record of this engine has and than the log holds, a type above 43, a name
// without its NUL inside the record or a fixed layout cut short answers
// DBE_ERR_LOGFILE_CORRUPT (a record of a possible length that runs past the
// end is the one the crash cut: DBE_RC_END at its start).  So does a framed
// block before the last one that is torn or out of the block sequence (a
// stale copy or a never-written block that power loss left in the middle),
// and the first block of any log file that is torn or does not begin with
// its HEADER, wherever it lies (the reader writes nothing for it).
struct dbe_logrd_t;

// A record position: the block and data-area offset of its type byte.
struct dbe_logpos_t {
    unsigned long lp_block;
    std::size_t   lp_offset;
};

// maxkeylen: the longest v-tuple a tuple record may carry (the index block
// size's maximum key length); the data buffer starts at that size and grows
// for longer records of other types.
dbe_logrd_t* dbe_logrd_init(dbe_cfg_t* cfg, dbe_counter_t* ctr, std::size_t maxkeylen);
void dbe_logrd_done(dbe_logrd_t* rd);
// From now on the reader writes nothing: the repairs of the tail it would
// write are kept in memory and read back from there (a check of the log
// before an open writes anything).
void dbe_logrd_setdry(dbe_logrd_t* rd);
// The repairs a dry reading kept written to the files (each synced), and
// the reader writes again from now on.
void dbe_logrd_writedry(dbe_logrd_t* rd);
// The current block (where the last error was met).
unsigned long dbe_logrd_getblockno(dbe_logrd_t* rd);
// The name of log file num of the reader's template (a new string), and
// its size in log blocks (missing: 0) with the bytes past its last whole
// block in *p_rest.
char* dbe_logrd_filename(dbe_logrd_t* rd, unsigned long num);
unsigned long dbe_logrd_fileblocks(dbe_logrd_t* rd, unsigned long num, unsigned long* p_rest);
// The name of the log file that holds block k of the log read (a new
// string) and k's place in it.
char* dbe_logrd_blockfile(dbe_logrd_t* rd, unsigned long k, unsigned long* p_inblock);
// The checkpoint number and stamp of the HEADER of log file num: false
// when the file is missing or empty or its first block is damaged.
bool dbe_logrd_fileheader(dbe_logrd_t* rd, unsigned long num, std::uint32_t* p_cpnum, std::uint32_t* p_stamp);
// The log file number of the file that holds block k.
unsigned long dbe_logrd_blockfilenum(dbe_logrd_t* rd, unsigned long k);
// Whether the log shows, after damaged block k, writes made after a sync
// that followed k's last write: then k is damage in the middle of the log,
// no torn tail (which is only what the writes after the last sync left).
bool dbe_logrd_syncedafter(dbe_logrd_t* rd, unsigned long k);
// Total number of blocks of the files read, and the first block to read.
unsigned long dbe_logrd_getnblocks(dbe_logrd_t* rd);
unsigned long dbe_logrd_getstartblock(dbe_logrd_t* rd);
void dbe_logrd_rewind(dbe_logrd_t* rd);

// The next record: 0, DBE_RC_END, DBE_ERR_LOGFILE_CORRUPT or a file error.
[[nodiscard]] int dbe_logrd_getnextrec(dbe_logrd_t* rd, int* type, std::uint32_t* trxid, std::size_t* datalen);
// Copies up to n bytes of the current record's data: 0 when it was the
// rest, DBE_RC_CONT when more remains, DBE_RC_END at the end of the log.
[[nodiscard]] int dbe_logrd_readdata(dbe_logrd_t* rd, void* buf, std::size_t n, std::size_t* ncopied);

// Typed readers of the record just returned.  Strings and v-tuples point
// into the reader and stay valid until the next record.
[[nodiscard]] int dbe_logrd_getvtpl(dbe_logrd_t* rd, const void** vtpl, std::uint32_t* relid);
[[nodiscard]] int dbe_logrd_getheader(dbe_logrd_t* rd, std::uint32_t* logfnum, std::uint32_t* cpnum,
                                      std::uint32_t* bsize, std::uint32_t* stamp);
[[nodiscard]] int dbe_logrd_getcpnum(dbe_logrd_t* rd, std::uint32_t* cpnum);
[[nodiscard]] int dbe_logrd_getcheckpoint(dbe_logrd_t* rd, std::uint32_t* cpnum, std::uint32_t* ts);
[[nodiscard]] int dbe_logrd_getcreaterel(dbe_logrd_t* rd, std::uint32_t* id, const char** schema,
                                         const char** name, unsigned* nkeys, unsigned* nattrs);
[[nodiscard]] int dbe_logrd_getrenametable(dbe_logrd_t* rd, std::uint32_t* relid, const char** schema,
                                           const char** name);
[[nodiscard]] int dbe_logrd_getdroprel(dbe_logrd_t* rd, std::uint32_t* id, const char** name);
[[nodiscard]] int dbe_logrd_getaltertable(dbe_logrd_t* rd, std::uint32_t* relid, const char** name,
                                          unsigned* flag);
[[nodiscard]] int dbe_logrd_getindexrec(dbe_logrd_t* rd, std::uint32_t* relid, std::uint32_t* keyid,
                                        const char** name);
[[nodiscard]] int dbe_logrd_getstmtid(dbe_logrd_t* rd, std::uint32_t* stmtid);
[[nodiscard]] int dbe_logrd_getreplicatrxstart(dbe_logrd_t* rd, std::uint32_t* w);
[[nodiscard]] int dbe_logrd_getreplicastmtstart(dbe_logrd_t* rd, std::uint32_t* w1, std::uint32_t* w2);
[[nodiscard]] int dbe_logrd_getincsysctr(dbe_logrd_t* rd, int* kind);
[[nodiscard]] int dbe_logrd_getidname(dbe_logrd_t* rd, std::uint32_t* id, const char** name);
[[nodiscard]] int dbe_logrd_getcreatectr(dbe_logrd_t* rd, std::uint32_t* id, const char** name);
[[nodiscard]] int dbe_logrd_getdropctr(dbe_logrd_t* rd, std::uint32_t* id, const char** name);
[[nodiscard]] int dbe_logrd_getincctr(dbe_logrd_t* rd, std::uint32_t* id);
[[nodiscard]] int dbe_logrd_getidctr8(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value);
[[nodiscard]] int dbe_logrd_getsetctr(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value);
[[nodiscard]] int dbe_logrd_getsetseq(dbe_logrd_t* rd, std::uint32_t* id, std::uint64_t* value);

void dbe_logrd_getpos(dbe_logrd_t* rd, dbe_logpos_t* pos);
// Goes back to a saved record position; a failed read is a file error.
[[nodiscard]] int dbe_logrd_setpos(dbe_logrd_t* rd, const dbe_logpos_t* pos);
// Cuts the log at pos: the data before it stays, everything after reads as
// NOP records, then the end.  0 or a file error.
[[nodiscard]] int dbe_logrd_erasetail(dbe_logrd_t* rd, const dbe_logpos_t* pos);

// The number of the first log file that checkpoint cpnum still needs,
// searching from firstnum up; a file whose first block is torn or zeroed
// is never the answer (its checkpoint number is unknown).  0 or a read error.
[[nodiscard]] int dbe_log_findstartfile(const char* templ, char digitchar, std::size_t bsize,
                                        std::uint32_t cpnum, unsigned long firstnum, unsigned long* num);
