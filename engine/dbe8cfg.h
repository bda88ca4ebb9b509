// dbe8cfg: the engine's configuration readers.  Every engine key of the
// sections [General], [IndexFile], [Logging] and [BLOBFile_n] of tavro.ini
// has one reader here.  A reader answers whether the key was found and
// always hands back a usable value: the default when the key is missing or
// unreadable, a clamped value when it is out of range.  Only the block-size
// check, LogWriteMode, the divisor and growth keys (MergeInterval,
// TransactionHashSize, ExtendIncrement at 0 or below) and the file
// specifications warn on the console; every other clamp is silent.
//
// The module sits at the bottom of the engine (level 8) so that the file
// set, the cache and the free list can read their keys.  It also holds the
// open-time refusal of an index block size or cache size too small to run.
#pragma once

#include "services/su0inifi.h"
#include "services/su0list.h"
#include "services/su0parr.h"

// Defaults that other modules share.
enum {
    DBE_CFG_DEFAULT_INDEXBLOCKSIZE = 8192,
    DBE_CFG_MAX_INDEXBLOCKSIZE = 32768,
    DBE_CFG_MIN_INDEXBLOCKSIZE = 1024,  // a header block needs 520 bytes
    DBE_CFG_DEFAULT_CACHESIZE = 0x400000,
    DBE_CFG_DEFAULT_EXTENDINCR = 50,
    DBE_CFG_DEFAULT_LOGBLOCKSIZE = 2048,
    DBE_CFG_MIN_CACHEBLOCKS = 21  // CacheSize / BlockSize must exceed 20
};
// The largest transaction hash size: the bucket array of the transaction
// buffer stays within 0x20000000 bytes of pointers.
constexpr long DBE_CFG_MAX_TRXHASHSIZE = 0x20000000L / (long)sizeof(void*);
// The default index file when no specification is configured.
#define DBE_CFG_DEFAULT_FILENAME "tavro.db"
constexpr long DBE_CFG_DEFAULT_FILEMAXSIZE = 2147483647L;

// Configuration object: a view of the ini file (not owned).
struct dbe_cfg_t {
    su_inifile_t* cfg_ini;
};

dbe_cfg_t* dbe_cfg_init(su_inifile_t* ini);
// Frees the object only (the ini file stays the caller's).
void dbe_cfg_done(dbe_cfg_t* cfg);
su_inifile_t* dbe_cfg_getinifile(dbe_cfg_t* cfg);

// One index (or blob) file specification.
struct dbe_filespec_t {
    char* fs_name;     // own copy
    long  fs_maxsize;  // bytes
    long  fs_device;
};
dbe_filespec_t* dbe_filespec_init(const char* name, long maxsize, long device);
// Frees the name and the record.
void dbe_filespec_done(dbe_filespec_t* fs);
const char* dbe_filespec_getname(dbe_filespec_t* fs);
long dbe_filespec_getmaxsize(dbe_filespec_t* fs);
long dbe_filespec_getdevice(dbe_filespec_t* fs);

// ---- [General] -------------------------------------------------------------
bool dbe_cfg_getmaxopenfiles(dbe_cfg_t* cfg, long* value);
// A heap copy of the first word (SsMemFree it).
bool dbe_cfg_getbackupdir(dbe_cfg_t* cfg, char** value);
bool dbe_cfg_getbackupcopylog(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getbackupdeletelog(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getbackupcopyinifile(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getreadonly(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getcheckescalatelimit(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getreadescalatelimit(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getlockescalatelimit(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getallowlockbounce(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getcheckpointinterval(dbe_cfg_t* cfg, long* value);
// Computed default; a configured value of 0 or below is a divisor that
// cannot work: it takes the default with a warning.
bool dbe_cfg_getmergeinterval(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getquickmergeinterval(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getfakemerge(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getlongseqsearchlimit(dbe_cfg_t* cfg, long* value);
// A number of cache blocks: (CacheSize / BlockSize) * percent / 100.
bool dbe_cfg_getsearchbufferlimit(dbe_cfg_t* cfg, long* value);
// Computed default; 0 or below takes the default with a warning, a value
// above DBE_CFG_MAX_TRXHASHSIZE is clamped to it silently.
bool dbe_cfg_gettrxhashsize(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_gettrxearlyvalidate(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getuseiothreads(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getpessimistic(dbe_cfg_t* cfg, bool* value);
// LockWaitTimeOut and OptimisticLockWaitTimeOut (seconds); found when
// either key is.
bool dbe_cfg_getlockwaittimeouts(dbe_cfg_t* cfg, long* pessimistic, long* optimistic);
bool dbe_cfg_getlockhashsize(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_gettablebuffersize(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getcheckpointdeletelog(dbe_cfg_t* cfg, bool* value);

// ---- [IndexFile] -----------------------------------------------------------
bool dbe_cfg_getindexblocksize(dbe_cfg_t* cfg, unsigned* value);
// Growth in blocks; 0 or below would never grow the file: the default with
// a warning.
bool dbe_cfg_getextendincrement(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getmaxseqalloc(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getusebtreegate(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getcachesize(dbe_cfg_t* cfg, long* value);
// Appends a dbe_filespec_t per valid FileSpec_i to specs (the caller frees
// them); the default file when none is valid (result false).
bool dbe_cfg_getindexfilespecs(dbe_cfg_t* cfg, su_pa_t* specs);
bool dbe_cfg_getreadahead(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getpreflushpercent(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getpreflushsamplesize(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getpreflushdirtypercent(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getcleanpagesearchlimit(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getmaxpagesemaphores(dbe_cfg_t* cfg, long* value);

// ---- [Logging] -------------------------------------------------------------
bool dbe_cfg_getlogenabled(dbe_cfg_t* cfg, bool* value);
bool dbe_cfg_getlogblocksize(dbe_cfg_t* cfg, unsigned* value);
// A heap copy (SsMemFree it).
bool dbe_cfg_getlognametemplate(dbe_cfg_t* cfg, char** value);
bool dbe_cfg_getlogdigitchar(dbe_cfg_t* cfg, char* value);
bool dbe_cfg_getlogminsplitsize(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getcommitmaxwait(dbe_cfg_t* cfg, long* value);
bool dbe_cfg_getlogwritemode(dbe_cfg_t* cfg, long* value);

// ---- [BLOBFile_n] ----------------------------------------------------------
bool dbe_cfg_getblobextendincrement(su_inifile_t* ini, unsigned blobno, long* value);
bool dbe_cfg_getblobblocksize(su_inifile_t* ini, unsigned blobno, unsigned* value);
bool dbe_cfg_getblobcachesize(su_inifile_t* ini, unsigned blobno, long* value);
// True when at least one specification was read (no default, no warnings).
bool dbe_cfg_getblobfilespecs(su_inifile_t* ini, unsigned blobno, su_pa_t* specs);

// ---- Internal readers, open-time checks and the settings listing ----------
// The block-size check: value (as read) must be a multiple of 512 above
// 511 that fits 32 bits, else defval, with the console warning when warn is
// set.
unsigned dbe_cfg_checkblocksize(const char* section, const char* key, long value,
                                unsigned defval, bool warn);
bool dbe_cfg_readindexblocksize(dbe_cfg_t* cfg, unsigned* value, bool warn);
long dbe_cfg_defaultmergeinterval(dbe_cfg_t* cfg);
long dbe_cfg_defaulttrxhashsize(dbe_cfg_t* cfg);
// Open-time refusal of sizes the engine cannot run with: a block size below
// 1024 (a header block needs 520 bytes) and a cache of at most 20 blocks end
// the program with "Too small parameter value specified:..." naming the key,
// the configured value and the least accepted value (1024, 21 x BlockSize).
void dbe_cfg_checkindexsizes(unsigned blocksize, long cachesize);
void dbe_cfg_writedefaults(dbe_cfg_t* cfg, su_list_t* params);
void dbe_cfg_writefilespecs(dbe_cfg_t* cfg, su_list_t* params);
