// xs2cfg: the [Sorter] settings reader (see xs2cfg.h).
#include "table/xs2cfg.h"

#include <cstdio>

#include "services/ssmem.h"
#include "services/su0param.h"

namespace {

// The getters, xs_cfg_save and xs_cfg_tmpdir share this section name, so what is saved comes from
// the same place as what is read.
constexpr const char* SECTION = "Sorter";

// Fills *value on both paths, so a caller may use it without testing the result, which only tells
// whether the key was present. No range is checked here.
int getlong(xs_cfg_t* cfg, const char* key, ss_uint4_t dflt, ss_uint4_t* value)
{
    long v;
    if (su_inifile_getlong(cfg->c_ini, SECTION, key, &v)) {
        *value = (ss_uint4_t)v;
        return 1;
    }
    *value = dflt;
    return 0;
}

// A size word: decimal digits and an optional K or M, in 64 bits; false
// when it holds no number.
bool scan_size(const char* p, unsigned long long* out)
{
    // A word such as "big" stops here, and xs_cfg_tmpdir then keeps its full cap as the size.
    if (*p < '0' || *p > '9') {
        return false;
    }
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (unsigned)(*p - '0');
        if (v > 0xffffffffull) {
            // Each further digit takes v past the cap again and back to 2^32, so a digit string of
            // any length cannot overflow. Even with M the product is 2^52, which fits in 64 bits.
            v = 0x100000000ull;  // already past the cap; keep it bounded
        }
    }
    if (*p == 'K' || *p == 'k') {
        v *= 1024;
    } else if (*p == 'M' || *p == 'm') {
        v *= 1048576;
    }
    *out = v;
    return true;
}

}  // namespace

xs_cfg_t* xs_cfg_create(su_inifile_t* ini)
{
    xs_cfg_t* cfg = static_cast<xs_cfg_t*>(SsMemAlloc(sizeof(xs_cfg_t)));
    // This reference keeps the ini file usable for the life of the record; xs_cfg_free gives it
    // back.
    su_inifile_link(ini);
    cfg->c_ini = ini;
    // Starting at 1 makes xs_cfg_save record TmpDir_1 even when no directory was ever read.
    cfg->c_maxtmpdir = 1;
    return cfg;
}

void xs_cfg_free(xs_cfg_t* cfg)
{
    su_inifile_done(cfg->c_ini);
    SsMemFree(cfg);
}

int xs_cfg_maxcacheusepercent(xs_cfg_t* cfg, ss_uint4_t* value)
{
    return getlong(cfg, "MaxCacheUsePercent", 25, value);
}

int xs_cfg_maxmempersort(xs_cfg_t* cfg, ss_uint4_t* value)
{
    return getlong(cfg, "MaxMemPerSort", 57344, value);
}

int xs_cfg_maxfilespersort(xs_cfg_t* cfg, ss_uint4_t* value)
{
    return getlong(cfg, "MaxFilesPerSort", 7, value);
}

int xs_cfg_maxfilestotal(xs_cfg_t* cfg, ss_uint4_t* value)
{
    int found = getlong(cfg, "MaxFilesTotal", 100, value);
    // The cap holds for a configured value and for the default alike, and the found flag is left
    // as it was.
    if (*value > XS_TF_MAXFILES) {
        *value = XS_TF_MAXFILES;
    }
    return found;
}

int xs_cfg_maxbytesperstep(xs_cfg_t* cfg, ss_uint4_t* value)
{
    return getlong(cfg, "MaxBytesPerStep", 8192, value);
}

int xs_cfg_maxrowsperstep(xs_cfg_t* cfg, ss_uint4_t* value)
{
    return getlong(cfg, "MaxRowsPerStep", 30, value);
}

void xs_cfg_save(xs_cfg_t* cfg, su_list_t* params)
{
    // A caller's mark of the parameter list (a bit above its own flags):
    // on every setting but TmpDir_1.
    constexpr int MORE = 16;
    // The defaults here repeat those in the getters above; change both together.
    su_param_getlong(params, cfg->c_ini, SECTION, "MaxCacheUsePercent", 25, MORE);
    su_param_getlong(params, cfg->c_ini, SECTION, "MaxMemPerSort", 57344, MORE);
    su_param_getlong(params, cfg->c_ini, SECTION, "MaxFilesPerSort", 7, MORE);
    su_param_getlong(params, cfg->c_ini, SECTION, "MaxFilesTotal", 100, MORE);
    // The bound grows only through xs_cfg_tmpdir, so read the directories before saving. If 1 and
    // 3 were found, TmpDir_2 is passed as well.
    for (int n = 1; n <= cfg->c_maxtmpdir; n++) {
        char key[32];
        std::snprintf(key, sizeof(key), "TmpDir_%d", n);
        su_param_getstr(params, cfg->c_ini, SECTION, key, "", n == 1 ? 0 : MORE);
    }
}

int xs_cfg_tmpdir(xs_cfg_t* cfg, int n, char** path, ss_uint4_t* size)
{
    char key[32];
    std::snprintf(key, sizeof(key), "TmpDir_%d", n);
    // The position carries over between the two scans: the first takes the directory, the second
    // goes on behind it to the size.
    unsigned pos = 0;
    *path = nullptr;
    *size = 0;
    if (!su_inifile_scanvalue(cfg->c_ini, SECTION, key, " \t,", &pos, path)) {
        return 0;
    }
    if (n > cfg->c_maxtmpdir) {
        cfg->c_maxtmpdir = n;
    }
    unsigned long long bytes = 0xffffffffull;
    char* word = nullptr;
    if (su_inifile_scanvalue(cfg->c_ini, SECTION, key, " \t,", &pos, &word)) {
        unsigned long long v;
        if (scan_size(word, &v)) {
            // "512K" gives 524288, while "4096M" is 4294967296, one too many for 32 bits, and
            // becomes 4294967295.
            bytes = v < 0xffffffffull ? v : 0xffffffffull;
        }
        // Only the size word is freed here; the path goes to the caller.
        SsMemFree(word);
    }
    *size = (ss_uint4_t)bytes;
    return 1;
}
