// dbe8cfg: the engine's configuration readers (see dbe8cfg.h).
#include "engine/dbe8cfg.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "services/ssmem.h"
#include "services/su0con.h"
#include "services/su0error.h"
#include "services/su0param.h"

namespace {

// Answers the engine's parameters from the ini file that a dbe_cfg_t points to, with a built-in
// default for a missing key. Readers mostly go through the get_long, get_bool and get_word
// helpers, then some cap, raise or replace the value before handing it on. The result usually
// tells whether the key was present, so it stays true when a bad value was replaced by its
// default. Some defaults are computed: the merge interval from block and cache size, the
// transaction hash size from the merge interval. The [BLOBFile_n] readers take the ini file
// directly, and the listing at the end puts the parameters with their defaults into a parameter
// list.
const char* const SEC_GENERAL = "General";
const char* const SEC_INDEX = "IndexFile";
const char* const SEC_LOG = "Logging";

// Console warning of a value replaced by its default.
void warn_illegal(const char* section, const char* key, long value, long defval)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), "Illegal value %u for parameter [%s]%s, using default value %u",
                  (unsigned)value, section, key, (unsigned)defval);
    su_con_warning(buf);
}

// Fills *value on both paths, so callers may use it without looking at the result. No range is
// checked here: zero and negative numbers pass through, and a caller that needs a limit applies it
// afterwards.
bool get_long(dbe_cfg_t* cfg, const char* section, const char* key, long defval, long* value)
{
    long v;
    if (su_inifile_getlong(cfg->cfg_ini, section, key, &v)) {
        *value = v;
        return true;
    }
    *value = defval;
    return false;
}

bool get_bool(dbe_cfg_t* cfg, const char* section, const char* key, bool defval, bool* value)
{
    bool v;
    if (su_inifile_getbool(cfg->cfg_ini, section, key, &v)) {
        *value = v;
        return true;
    }
    *value = defval;
    return false;
}

// Either way *value becomes a heap string that the caller owns: the default is duplicated rather
// than returned as the literal, so that one SsMemFree fits both cases.
bool get_word(dbe_cfg_t* cfg, const char* section, const char* key, const char* defval, char** value)
{
    char* v = nullptr;
    // A key that is found but yields no string counts as missing and gets the default.
    if (su_inifile_getvalue(cfg->cfg_ini, section, key, &v) && v != nullptr) {
        *value = v;
        return true;
    }
    *value = SsMemStrdup(defval);
    return false;
}

// Both ends are inclusive and lo must not exceed hi: with 0 and 50, 75 becomes 50, -1 becomes 0
// and 50 stays.
long clamp(long v, long lo, long hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// MergeInterval as configured (found) or computed; warn decides whether a
// value at 0 or below is reported.
bool read_mergeinterval(dbe_cfg_t* cfg, long* value, bool warn)
{
    long v;
    // A missing key is the normal case and is not reported, whatever warn says.
    if (!su_inifile_getlong(cfg->cfg_ini, SEC_GENERAL, "MergeInterval", &v)) {
        *value = dbe_cfg_defaultmergeinterval(cfg);
        return false;
    }
    // Only the lower end is checked: a configured interval may exceed the 10000 at which the
    // computed default stops.
    if (v <= 0) {
        long def = dbe_cfg_defaultmergeinterval(cfg);
        // dbe_cfg_defaulttrxhashsize reads the interval with warn off, so deriving the hash size
        // does not report the same bad value again.
        if (warn) {
            warn_illegal(SEC_GENERAL, "MergeInterval", v, def);
        }
        v = def;
    }
    *value = v;
    // Still true after a replacement, because the key was present.
    return true;
}

// Number 1 gives "BLOBFile_1". The longest name, with a ten-digit number, takes 20 bytes with its
// terminator, so the callers' 32-byte buffers hold it.
void blob_section(char* buf, std::size_t size, unsigned blobno)
{
    std::snprintf(buf, size, "BLOBFile_%u", blobno);
}

// Reads FileSpec_1 ... of section into specs.  With warn, an invalid entry
// is reported as the index file reader does.  Answers the number read.
unsigned read_filespecs(su_inifile_t* ini, const char* section, su_pa_t* specs, bool warn)
{
    unsigned nread = 0;
    char key[32];
    // Entries count from 1 without gaps: the first missing number ends the list, so with
    // FileSpec_1 and FileSpec_3 present only the first is read.
    for (unsigned i = 1; i <= 32766; i++) {
        std::snprintf(key, sizeof(key), "FileSpec_%u", i);
        // The scan position is shared by the three scans below, which take the name, the maximum
        // size and the device from one value in that order. It must start at 0 for each key.
        unsigned pos = 0;
        char* name = nullptr;
        if (!su_inifile_scanvalue(ini, section, key, nullptr, &pos, &name)) {
            break;
        }
        long maxsize;
        // The size is mandatory. The name has already been allocated at this point, so it must be
        // freed before leaving the loop.
        if (!su_inifile_scanlong(ini, section, key, nullptr, &pos, &maxsize)) {
            SsMemFree(name);
            if (warn) {
                char buf[512];
                // The message depends on what the index file reader does next: with nothing read
                // it falls back to the default file, otherwise it goes on with the entries already
                // in specs.
                if (nread == 0) {
                    std::snprintf(buf, sizeof(buf),
                                  "Value for index file specification [%s]%s is invalid, using default "
                                  "file %s and max size %ld",
                                  section, key, DBE_CFG_DEFAULT_FILENAME, DBE_CFG_DEFAULT_FILEMAXSIZE);
                } else {
                    std::snprintf(buf, sizeof(buf),
                                  "Value for index file specification [%s]%s is invalid, all following "
                                  "index file specifications are ignored",
                                  section, key);
                }
                su_con_warning(buf);
            }
            // Entries inserted before the invalid one stay in specs and are counted in the result.
            break;
        }
        long device = 0;
        // The device is optional: an entry with just a name and a size is valid and gets device 0.
        if (!su_inifile_scanlong(ini, section, key, nullptr, &pos, &device)) {
            device = 0;
        }
        // dbe_filespec_init copies the name, which is why the scanned string can be freed right
        // after. The new record is left to whoever owns specs, to be ended with dbe_filespec_done.
        su_pa_insert(specs, dbe_filespec_init(name, maxsize, device));
        SsMemFree(name);
        nread++;
    }
    return nread;
}

}  // namespace

// Keeps the pointer to the ini file, not a copy. Values are looked up at each call, so ini must
// outlive the configuration object.
dbe_cfg_t* dbe_cfg_init(su_inifile_t* ini)
{
    dbe_cfg_t* cfg = static_cast<dbe_cfg_t*>(SsMemAlloc(sizeof(dbe_cfg_t)));
    cfg->cfg_ini = ini;
    return cfg;
}

// Frees the wrapper only; the ini file remains the caller's.
void dbe_cfg_done(dbe_cfg_t* cfg)
{
    SsMemFree(cfg);
}

su_inifile_t* dbe_cfg_getinifile(dbe_cfg_t* cfg)
{
    return cfg->cfg_ini;
}

// The record holds its own copy of name, so the caller keeps ownership of the string passed in.
dbe_filespec_t* dbe_filespec_init(const char* name, long maxsize, long device)
{
    dbe_filespec_t* fs = static_cast<dbe_filespec_t*>(SsMemAlloc(sizeof(dbe_filespec_t)));
    fs->fs_name = SsMemStrdup(name);
    fs->fs_maxsize = maxsize;
    fs->fs_device = device;
    return fs;
}

void dbe_filespec_done(dbe_filespec_t* fs)
{
    // The name goes first, since its pointer is read from the record freed next.
    SsMemFree(fs->fs_name);
    SsMemFree(fs);
}

// The string belongs to the record and is valid until dbe_filespec_done.
const char* dbe_filespec_getname(dbe_filespec_t* fs) { return fs->fs_name; }
long dbe_filespec_getmaxsize(dbe_filespec_t* fs) { return fs->fs_maxsize; }
long dbe_filespec_getdevice(dbe_filespec_t* fs) { return fs->fs_device; }

// ---- [General] -------------------------------------------------------------

bool dbe_cfg_getmaxopenfiles(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "MaxOpenFiles", 30, value);
}
bool dbe_cfg_getbackupdir(dbe_cfg_t* cfg, char** value)
{
    // The caller frees the string, also when it is the default.
    return get_word(cfg, SEC_GENERAL, "BackupDirectory", "backup", value);
}
bool dbe_cfg_getbackupcopylog(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "BackupCopyLog", true, value);
}
bool dbe_cfg_getbackupdeletelog(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "BackupDeleteLog", true, value);
}
bool dbe_cfg_getbackupcopyinifile(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "BackupCopyIniFile", true, value);
}
bool dbe_cfg_getreadonly(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "ReadOnly", false, value);
}
bool dbe_cfg_getcheckescalatelimit(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "CheckEscalateLimit", 500, value);
}
bool dbe_cfg_getreadescalatelimit(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "ReadEscalateLimit", 500, value);
}
bool dbe_cfg_getlockescalatelimit(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "LockEscalateLimit", 1000, value);
}
bool dbe_cfg_getallowlockbounce(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "AllowLockBounce", true, value);
}
bool dbe_cfg_getcheckpointinterval(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "CheckpointInterval", 5000, value);
}
bool dbe_cfg_getmergeinterval(dbe_cfg_t* cfg, long* value)
{
    return read_mergeinterval(cfg, value, true);
}
bool dbe_cfg_getquickmergeinterval(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "QuickMergeInterval", 4000, value);
}
bool dbe_cfg_getfakemerge(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "FakeMerge", false, value);
}
bool dbe_cfg_getlongseqsearchlimit(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_GENERAL, "LongSequentialSearchLimit", 500, value);
}
bool dbe_cfg_getsearchbufferlimit(dbe_cfg_t* cfg, long* value)
{
    // The parameter is a percentage of the cache, but the answer is a number of blocks. A cache of
    // 1000000 bytes with 8192-byte blocks has 122 whole blocks, so 50 percent gives 61.
    long percent;
    bool found = get_long(cfg, SEC_GENERAL, "SearchBufferLimit", 50, &percent);
    unsigned bs;
    // Read without warnings: the block size is just an input here, and dbe_cfg_getindexblocksize
    // reports a bad one.
    dbe_cfg_readindexblocksize(cfg, &bs, false);
    long cachesize;
    dbe_cfg_getcachesize(cfg, &cachesize);
    *value = (cachesize / (long)bs) * percent / 100;
    // Tells about the percentage alone, not about whether the block or cache size was configured.
    return found;
}
bool dbe_cfg_gettrxhashsize(dbe_cfg_t* cfg, long* value)
{
    long v;
    // A missing key takes the computed default, which itself depends on the merge interval and so
    // on the block and cache sizes.
    if (!su_inifile_getlong(cfg->cfg_ini, SEC_GENERAL, "TransactionHashSize", &v)) {
        *value = dbe_cfg_defaulttrxhashsize(cfg);
        return false;
    }
    // The two ends are treated differently: zero or less is reported and replaced by the computed
    // default, while a value above the maximum is cut to it without a warning.
    if (v <= 0) {
        long def = dbe_cfg_defaulttrxhashsize(cfg);
        warn_illegal(SEC_GENERAL, "TransactionHashSize", v, def);
        v = def;
    } else if (v > DBE_CFG_MAX_TRXHASHSIZE) {
        v = DBE_CFG_MAX_TRXHASHSIZE;
    }
    *value = v;
    return true;
}
bool dbe_cfg_gettrxearlyvalidate(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "TransactionEarlyValidate", true, value);
}
bool dbe_cfg_getuseiothreads(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "UseIOThreads", false, value);
}
bool dbe_cfg_getpessimistic(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "Pessimistic", false, value);
}
bool dbe_cfg_getlockwaittimeouts(dbe_cfg_t* cfg, long* pessimistic, long* optimistic)
{
    // Both reads are done before the results are combined. Written as one || expression, a found
    // first key would skip the second read and leave *optimistic unset.
    bool f1 = get_long(cfg, SEC_GENERAL, "LockWaitTimeOut", 30, pessimistic);
    bool f2 = get_long(cfg, SEC_GENERAL, "OptimisticLockWaitTimeOut", 0, optimistic);
    return f1 || f2;
}
bool dbe_cfg_getlockhashsize(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_GENERAL, "LockHashSize", 1000, value);
    // Replaced without a console warning, and the result still says the key was found.
    if (*value <= 0) {
        *value = 1000;
    }
    return found;
}
bool dbe_cfg_gettablebuffersize(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_GENERAL, "TableBufferSize", 1000, value);
    // Zero must be tested first, as it means practically no limit and would otherwise fall under
    // the minimum below. So 0 gives INT_MAX, while -3 and 4 both give 5.
    if (*value == 0) {
        *value = INT_MAX;
    } else if (*value <= 4) {
        *value = 5;
    }
    return found;
}
bool dbe_cfg_getcheckpointdeletelog(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_GENERAL, "CheckpointDeleteLog", false, value);
}

// ---- [IndexFile] -----------------------------------------------------------

unsigned dbe_cfg_checkblocksize(const char* section, const char* key, long value, unsigned defval,
                                bool warn)
{
    // Checked as read: a negative or over-wide value is no block size, not
    // one it would wrap to in 32 bits.
    if (value > 511 && value <= static_cast<long>(UINT_MAX) && value % 512 == 0) {
        // The smallest size accepted is 512. For example, 2048 is returned as it is, while 1000
        // and 0 lead to the default.
        return static_cast<unsigned>(value);
    }
    if (warn) {
        char buf[256];
        std::snprintf(buf, sizeof(buf),
                      "Value %ld for parameter [%s]%s is not multiple of 512, using default value %u", value,
                      section, key, defval);
        su_con_warning(buf);
    }
    // The default is returned without being checked, so the caller has to pass a usable one.
    return defval;
}

// The warn switch lets code that needs the size for a calculation read it quietly, while
// dbe_cfg_getindexblocksize reports a bad value.
bool dbe_cfg_readindexblocksize(dbe_cfg_t* cfg, unsigned* value, bool warn)
{
    long v;
    if (!su_inifile_getlong(cfg->cfg_ini, SEC_INDEX, "BlockSize", &v)) {
        *value = DBE_CFG_DEFAULT_INDEXBLOCKSIZE;
        return false;
    }
    unsigned bs = dbe_cfg_checkblocksize(SEC_INDEX, "BlockSize", v, DBE_CFG_DEFAULT_INDEXBLOCKSIZE,
                                         warn);
    // dbe_cfg_checkblocksize knows no index-specific maximum, so a larger multiple of 512 gets
    // here and is cut without a warning.
    if (bs > DBE_CFG_MAX_INDEXBLOCKSIZE) {
        bs = DBE_CFG_MAX_INDEXBLOCKSIZE;
    }
    *value = bs;
    return true;
}

bool dbe_cfg_getindexblocksize(dbe_cfg_t* cfg, unsigned* value)
{
    return dbe_cfg_readindexblocksize(cfg, value, true);
}
bool dbe_cfg_getextendincrement(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_INDEX, "ExtendIncrement", DBE_CFG_DEFAULT_EXTENDINCR, value);
    // Only a configured value is checked and reported; a missing key already has the default.
    if (found && *value <= 0) {
        warn_illegal(SEC_INDEX, "ExtendIncrement", *value, DBE_CFG_DEFAULT_EXTENDINCR);
        *value = DBE_CFG_DEFAULT_EXTENDINCR;
    }
    return found;
}
bool dbe_cfg_getmaxseqalloc(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_INDEX, "MaxSequentialAllocation", 4, value);
}
bool dbe_cfg_getusebtreegate(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_INDEX, "UseBtreeGate", false, value);
}
bool dbe_cfg_getcachesize(dbe_cfg_t* cfg, long* value)
{
    // Handed on as configured, even when negative or tiny. dbe_cfg_checkindexsizes is the check
    // that rejects such a size.
    return get_long(cfg, SEC_INDEX, "CacheSize", DBE_CFG_DEFAULT_CACHESIZE, value);
}
bool dbe_cfg_getindexfilespecs(dbe_cfg_t* cfg, su_pa_t* specs)
{
    // False here covers both a missing FileSpec_1 and an invalid one. In either case specs then
    // gets the default file, so at least one entry is added by every call.
    if (read_filespecs(cfg->cfg_ini, SEC_INDEX, specs, true) > 0) {
        return true;
    }
    su_pa_insert(specs, dbe_filespec_init(DBE_CFG_DEFAULT_FILENAME, DBE_CFG_DEFAULT_FILEMAXSIZE, 0));
    return false;
}
bool dbe_cfg_getreadahead(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_INDEX, "ReadAhead", 4, value);
}
bool dbe_cfg_getpreflushpercent(dbe_cfg_t* cfg, long* value)
{
    // The upper limit of 50 matches dbe_cache_setpreflush, which refuses a higher percentage and
    // changes nothing.
    bool found = get_long(cfg, SEC_INDEX, "PreFlushPercent", 5, value);
    *value = clamp(*value, 0, 50);
    return found;
}
bool dbe_cfg_getpreflushsamplesize(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_INDEX, "PreFlushSampleSize", 10, value);
    *value = clamp(*value, 0, 1000);
    return found;
}
bool dbe_cfg_getpreflushdirtypercent(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_INDEX, "PreFlushDirtyPercent", 50, value);
    *value = clamp(*value, 0, 90);
    return found;
}
bool dbe_cfg_getcleanpagesearchlimit(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_INDEX, "CleanPageSearchLimit", 100, value);
    // At least one page is searched: zero and negative values become 1 without a warning.
    if (*value <= 0) {
        *value = 1;
    }
    return found;
}
bool dbe_cfg_getmaxpagesemaphores(dbe_cfg_t* cfg, long* value)
{
    // The minimum is 10 and a missing key gives INT_MAX. dbe_cache_init accepts the number but
    // ignores it.
    bool found = get_long(cfg, SEC_INDEX, "MaxPageSemaphores", INT_MAX, value);
    if (*value <= 9) {
        *value = 10;
    }
    return found;
}

// ---- [Logging] -------------------------------------------------------------

bool dbe_cfg_getlogenabled(dbe_cfg_t* cfg, bool* value)
{
    return get_bool(cfg, SEC_LOG, "LogEnabled", true, value);
}
bool dbe_cfg_getlogblocksize(dbe_cfg_t* cfg, unsigned* value)
{
    long v;
    // Unlike the index block size, a valid log block size is not cut to a maximum.
    if (!su_inifile_getlong(cfg->cfg_ini, SEC_LOG, "BlockSize", &v)) {
        *value = DBE_CFG_DEFAULT_LOGBLOCKSIZE;
        return false;
    }
    *value = dbe_cfg_checkblocksize(SEC_LOG, "BlockSize", v, DBE_CFG_DEFAULT_LOGBLOCKSIZE, true);
    return true;
}
bool dbe_cfg_getlognametemplate(dbe_cfg_t* cfg, char** value)
{
    return get_word(cfg, SEC_LOG, "FileNameTemplate", "tav#####.log", value);
}
bool dbe_cfg_getlogdigitchar(dbe_cfg_t* cfg, char* value)
{
    char* w = nullptr;
    // Just the first character of the word counts. The word is a heap string and is freed here,
    // once that character has been copied.
    if (su_inifile_getvalue(cfg->cfg_ini, SEC_LOG, "DigitTemplateChar", &w) && w != nullptr) {
        *value = w[0];
        SsMemFree(w);
        return true;
    }
    *value = '#';
    return false;
}
bool dbe_cfg_getlogminsplitsize(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_LOG, "MinSplitSize", 0x100000, value);
}
bool dbe_cfg_getcommitmaxwait(dbe_cfg_t* cfg, long* value)
{
    return get_long(cfg, SEC_LOG, "CommitMaxWait", 200, value);
}
bool dbe_cfg_getlogwritemode(dbe_cfg_t* cfg, long* value)
{
    bool found = get_long(cfg, SEC_LOG, "LogWriteMode", 0, value);
    // Modes 0 to 3 are accepted. A mode of 5 is reported and becomes 0, with the result still
    // true.
    if (*value < 0 || *value > 3) {
        warn_illegal(SEC_LOG, "LogWriteMode", *value, 0);
        *value = 0;
    }
    return found;
}

// ---- [BLOBFile_n] ----------------------------------------------------------

bool dbe_cfg_getblobextendincrement(su_inifile_t* ini, unsigned blobno, long* value)
{
    char sec[32];
    blob_section(sec, sizeof(sec), blobno);
    long v;
    // Taken as configured: unlike the index file's ExtendIncrement, zero or a negative number is
    // neither reported nor replaced.
    if (su_inifile_getlong(ini, sec, "ExtendIncrement", &v)) {
        *value = v;
        return true;
    }
    *value = 50;
    return false;
}
bool dbe_cfg_getblobblocksize(su_inifile_t* ini, unsigned blobno, unsigned* value)
{
    char sec[32];
    blob_section(sec, sizeof(sec), blobno);
    long v;
    // The section name is passed on, so a warning names the BLOB file concerned. As with the log,
    // there is no maximum beyond the common check.
    if (su_inifile_getlong(ini, sec, "BlockSize", &v)) {
        *value = dbe_cfg_checkblocksize(sec, "BlockSize", v, 8192, true);
        return true;
    }
    *value = 8192;
    return false;
}
bool dbe_cfg_getblobcachesize(su_inifile_t* ini, unsigned blobno, long* value)
{
    char sec[32];
    blob_section(sec, sizeof(sec), blobno);
    long v;
    if (su_inifile_getlong(ini, sec, "CacheSize", &v)) {
        *value = v;
        return true;
    }
    *value = 0x80000;
    return false;
}
bool dbe_cfg_getblobfilespecs(su_inifile_t* ini, unsigned blobno, su_pa_t* specs)
{
    char sec[32];
    blob_section(sec, sizeof(sec), blobno);
    // No warning is given and no default file is inserted: on false, specs is as the caller passed
    // it, and the caller has to handle having no file.
    return read_filespecs(ini, sec, specs, false) > 0;
}

// ---- Computed defaults, open-time checks, listing ---------------------------

long dbe_cfg_defaultmergeinterval(dbe_cfg_t* cfg)
{
    unsigned b;
    // Uses the quiet reader, so computing a default never reports a bad block size.
    dbe_cfg_readindexblocksize(cfg, &b, false);
    long s;
    dbe_cfg_getcachesize(cfg, &s);
    // The calculation is done in unsigned 32-bit arithmetic, so the cache size is reduced to 32
    // bits first.
    ss_uint4_t us = (ss_uint4_t)s;
    // Block size in whole KB, times a fifth of the cache's blocks, times 51. With 2048-byte blocks
    // and a cache of 1000000 bytes: 488 blocks, a fifth is 97, times 2 is 194, times 51 is 9894.
    // Each division drops its remainder, so the order matters; a block below 1024 bytes makes the
    // product 0 and the result 1000.
    ss_uint4_t m = (b / 1024u) * ((us / b) / 5u) * 51u;
    if (m < 1000u) {
        m = 1000u;
    } else if (m > 10000u) {
        m = 10000u;
    }
    return (long)m;
}

long dbe_cfg_defaulttrxhashsize(dbe_cfg_t* cfg)
{
    long mi;
    // The configured interval is used when there is one, otherwise the computed one.
    read_mergeinterval(cfg, &mi, false);
    // Half the merge interval, kept within 1000 and 20000: 9894 gives 4947. A computed interval is
    // at most 10000 and so gives at most 5000; the upper limit matters only for a configured
    // interval above 40000.
    long h = mi / 2;
    if (h < 1000) {
        h = 1000;
    }
    if (h > 20000) {
        h = 20000;
    }
    return h;
}

void dbe_cfg_checkindexsizes(unsigned blocksize, long cachesize)
{
    // The format takes two strings and two unsigned longs, hence the casts at both calls.
    const char* fmt = "Too small parameter value specified:\n[%s]\n%s=%lu\n(Absolute minimum is %lu)\n";
    // Tested before the cache size, because the test below divides by the block size.
    if (blocksize < DBE_CFG_MIN_INDEXBLOCKSIZE) {
        su_fatal_error(fmt, SEC_INDEX, "BlockSize", (unsigned long)blocksize,
                       (unsigned long)DBE_CFG_MIN_INDEXBLOCKSIZE);
    }
    // The minimum is a number of blocks, not bytes. The sign is tested first, since a negative
    // size turned into unsigned long would look like a huge cache and pass.
    if (cachesize < 0 || (unsigned long)cachesize / blocksize < DBE_CFG_MIN_CACHEBLOCKS) {
        // The minimum is multiplied by the block size, so that the message states it in bytes, the
        // unit of CacheSize.
        su_fatal_error(fmt, SEC_INDEX, "CacheSize", (unsigned long)(ss_uint4_t)cachesize,
                       (unsigned long)DBE_CFG_MIN_CACHEBLOCKS * blocksize);
    }
}

// Lists the entries as text, without parsing them. An entry that read_filespecs would reject as
// invalid is therefore still listed, and so are those after it. The numbering rule is the same:
// the first missing number ends the list.
void dbe_cfg_writefilespecs(dbe_cfg_t* cfg, su_list_t* params)
{
    char key[32];
    unsigned n = 0;
    for (unsigned i = 1; i <= 32766; i++) {
        std::snprintf(key, sizeof(key), "FileSpec_%u", i);
        const char* text = nullptr;
        if (!su_inifile_findkeyvalue(cfg->cfg_ini, SEC_INDEX, key, &text) || text == nullptr) {
            break;
        }
        // The stored text up to its comment or line end, without the blanks
        // around it.
        while (*text == ' ' || *text == '\t') {
            text++;
        }
        // A semicolon starts a comment. From "  a.db 100 ; x" the leading blanks are skipped, the
        // cut leaves "a.db 100 " and the loop below drops the last blank.
        std::size_t len = std::strcspn(text, ";\r\n");
        // The length test stops the loop at a value made of nothing but a comment, which is listed
        // as an empty string.
        while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) {
            len--;
        }
        // The stored text is const and not terminated where the value ends, so a terminated copy
        // is made for the call and freed after it.
        char* copy = static_cast<char*>(SsMemAlloc(len + 1));
        std::memcpy(copy, text, len);
        copy[len] = '\0';
        su_param_addstr(params, SEC_INDEX, key, copy, "", 0);
        SsMemFree(copy);
        n++;
    }
    // With no entry at all, the default file is listed as FileSpec_1 in the form an entry would
    // have, name and size, and flagged as a default.
    if (n == 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%s %ld", DBE_CFG_DEFAULT_FILENAME, DBE_CFG_DEFAULT_FILEMAXSIZE);
        su_param_addstr(params, SEC_INDEX, "FileSpec_1", buf, buf, SU_PARAM_FLAG_DEFAULT);
    }
}

// The literal defaults repeat those of the readers above. When a default changes there it must
// change here too, or the listing shows a value the engine does not use.
void dbe_cfg_writedefaults(dbe_cfg_t* cfg, su_list_t* params)
{
    su_inifile_t* ini = cfg->cfg_ini;
    const int M = 0x10;
    su_param_getlong(params, ini, SEC_GENERAL, "MaxOpenFiles", 30, M);
    su_param_getstr(params, ini, SEC_GENERAL, "BackupDirectory", "backup", 0);
    su_param_getbool(params, ini, SEC_GENERAL, "BackupCopyLog", true, M);
    su_param_getbool(params, ini, SEC_GENERAL, "BackupDeleteLog", true, M);
    su_param_getbool(params, ini, SEC_GENERAL, "BackupCopyIniFile", true, M);
    su_param_getbool(params, ini, SEC_GENERAL, "ReadOnly", false, M);
    su_param_getlong(params, ini, SEC_GENERAL, "CheckpointInterval", 5000, M);
    // The default depends on the block and cache sizes in effect, so it is computed at listing
    // time rather than given as a constant.
    su_param_getlong(params, ini, SEC_GENERAL, "MergeInterval", dbe_cfg_defaultmergeinterval(cfg), M);
    su_param_getlong(params, ini, SEC_GENERAL, "LongSequentialSearchLimit", 500, M);
    // Listed as the percentage found in the ini file, not as the number of blocks that
    // dbe_cfg_getsearchbufferlimit answers.
    su_param_getlong(params, ini, SEC_GENERAL, "SearchBufferLimit", 50, M);
    su_param_getlong(params, ini, SEC_GENERAL, "TransactionHashSize", dbe_cfg_defaulttrxhashsize(cfg), M);
    su_param_getlong(params, ini, SEC_GENERAL, "LockWaitTimeOut", 30, M);
    su_param_getlong(params, ini, SEC_GENERAL, "TableBufferSize", 1000, M);
    su_param_getlong(params, ini, SEC_INDEX, "BlockSize", DBE_CFG_DEFAULT_INDEXBLOCKSIZE, 0x30);
    su_param_getlong(params, ini, SEC_INDEX, "ExtendIncrement", DBE_CFG_DEFAULT_EXTENDINCR, M);
    su_param_getlong(params, ini, SEC_INDEX, "CacheSize", DBE_CFG_DEFAULT_CACHESIZE, 0);
    dbe_cfg_writefilespecs(cfg, params);
    su_param_getlong(params, ini, SEC_INDEX, "ReadAhead", 4, M);
    su_param_getlong(params, ini, SEC_INDEX, "PreFlushPercent", 5, M);
    su_param_getlong(params, ini, SEC_INDEX, "MaxPageSemaphores", 0x7fffffff, M);
    su_param_getbool(params, ini, SEC_LOG, "LogEnabled", true, M);
    su_param_getlong(params, ini, SEC_LOG, "BlockSize", DBE_CFG_DEFAULT_LOGBLOCKSIZE, 0x30);
    su_param_getstr(params, ini, SEC_LOG, "FileNameTemplate", "tav#####.log", M);
    su_param_getstr(params, ini, SEC_LOG, "DigitTemplateChar", "#", M);
    su_param_getlong(params, ini, SEC_LOG, "MinSplitSize", 0x100000, M);
    su_param_getlong(params, ini, SEC_LOG, "LogWriteMode", 0, M);
}
