// rs0sqli: the SQL settings of the [SQL] configuration section and the
// SQL-info log.  See rs0sqli.h.
#include "types/rs0sqli.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssmsglog.h"
#include "services/su0param.h"

namespace {

// Section name passed with every key that is read or registered here.
const char* const SECTION = "SQL";

// Defaults of the fifteen cost and selectivity doubles.
constexpr double DEF_EQUALSELECTIVITY = 0.05;
constexpr double DEF_NOTEQUALSELECTIVITY = 0.9;
constexpr double DEF_COMPARESELECTIVITY = 0.2;
constexpr double DEF_LIKESELECTIVITY = 1.0 / 30.0;
// The two null defaults add up to 1, but each has its own key, so configured values need not.
constexpr double DEF_ISNULLSELECTIVITY = 1.0 / 3.0;
constexpr double DEF_ISNOTNULLSELECTIVITY = 2.0 / 3.0;
constexpr double DEF_NOSELECTIVITY = 1.0;
constexpr double DEF_HITRATEFORINDEX = 0.8;
constexpr double DEF_HITRATEFORDATA = 0.8;
constexpr double DEF_DATASIZEPERINDEX = 4.0;
constexpr double DEF_MAXKEYENTRYSIZE = 30.0;
constexpr double DEF_PREJOINDENSITY = 1.0 / 3.0;
constexpr double DEF_TIMEFORINDEXSEARCH = 1000.0;
constexpr double DEF_TIMEPERINDEXENTRY = 300.0;
constexpr double DEF_BLOCKACCESSTIME = 25000.0;

// EqualSelectivity of the estimator's fixed-parameter mode.
constexpr double FIXED_EQUALSELECTIVITY = 0.01;

// Overwrites all fifteen doubles. Only the equality figure varies between the callers, so it is
// the one passed in.
void set_default_costs(rs_sqlcfg_t* c, double equalselectivity) {
    c->sc_equalselectivity = equalselectivity;
    c->sc_notequalselectivity = DEF_NOTEQUALSELECTIVITY;
    c->sc_compareselectivity = DEF_COMPARESELECTIVITY;
    c->sc_likeselectivity = DEF_LIKESELECTIVITY;
    c->sc_isnullselectivity = DEF_ISNULLSELECTIVITY;
    c->sc_isnotnullselectivity = DEF_ISNOTNULLSELECTIVITY;
    c->sc_noselectivity = DEF_NOSELECTIVITY;
    c->sc_hitrateforindex = DEF_HITRATEFORINDEX;
    c->sc_hitratefordata = DEF_HITRATEFORDATA;
    c->sc_datasizeperindex = DEF_DATASIZEPERINDEX;
    c->sc_maxkeyentrysize = DEF_MAXKEYENTRYSIZE;
    c->sc_prejoindensity = DEF_PREJOINDENSITY;
    c->sc_timeforindexsearch = DEF_TIMEFORINDEXSEARCH;
    c->sc_timeperindexentry = DEF_TIMEPERINDEXENTRY;
    c->sc_blockaccesstime = DEF_BLOCKACCESSTIME;
}

// The readers leave the default in place when the key is absent or its
// value cannot be read; a null configuration has no keys.
void read_long(su_inifile_t* ini, const char* key, long* value) {
    if (ini != nullptr) {
        su_inifile_getlong(ini, SECTION, key, value);
    }
}

void read_bool(su_inifile_t* ini, const char* key, bool* value) {
    if (ini != nullptr) {
        su_inifile_getbool(ini, SECTION, key, value);
    }
}

void read_double(su_inifile_t* ini, const char* key, double* value) {
    if (ini != nullptr) {
        su_inifile_getdouble(ini, SECTION, key, value);
    }
}

// An info level read as a long, clamped to 0..9 before it is narrowed.
int clamp_info(long value) {
    // Clamping has to precede the cast: where long has 64 bits, 4294967297 would otherwise narrow
    // to 1 instead of becoming 9.
    return rs_sqlcfg_clampinfo(value < 0 ? 0 : (value > 9 ? 9 : static_cast<int>(value)));
}

// Writes the two help lines that start every newly opened SQL-info log.
void write_help(SsMsgLogT* log) {
    SsMsgLogPrintf(log, "-- SQL info help:\n");
    SsMsgLogPrintf(log, "--   EST(lines, exact, c0, c1, order)\n");
}

}  // namespace

// Each setting gets its default first and is then overwritten by its reader, so a missing key or a
// null configuration leaves the default. The configuration pointer is stored but not freed by
// rs_sqlcfg_done.
rs_sqlcfg_t* rs_sqlcfg_init(su_inifile_t* inifile) {
    rs_sqlcfg_t* c = static_cast<rs_sqlcfg_t*>(SsMemCalloc(1, sizeof(rs_sqlcfg_t)));
    c->sc_inifile = inifile;

    long info = 0;
    read_long(inifile, "Info", &info);
    c->sc_info = clamp_info(info);
    // The already clamped general level is the default for the SQL level. Info = 12 without
    // SQLInfo gives 9 for both, while SQLInfo = 2 changes only the second.
    long sqlinfo = c->sc_info;
    read_long(inifile, "SQLInfo", &sqlinfo);
    c->sc_sqlinfo = clamp_info(sqlinfo);

    c->sc_infofilename = nullptr;
    if (inifile != nullptr) {
        char* fname = nullptr;
        if (su_inifile_getvalue(inifile, SECTION, "InfoFileName", &fname) && fname != nullptr) {
            // A non-empty name is kept and later freed by rs_sqlcfg_done. An empty one is freed at
            // once and the field stays null, which makes rs_sqlcfg_openinfolog use the trace log.
            if (fname[0] != '\0') {
                c->sc_infofilename = fname;
            } else {
                SsMemFree(fname);
            }
        }
    }
    c->sc_infofileflush = true;
    read_bool(inifile, "InfoFileFlush", &c->sc_infofileflush);
    // Handed to SsMsgLogOpen as the size argument, both for the shared log and for a connection's
    // own file.
    c->sc_infofilesize = 1000000;
    read_long(inifile, "InfoFileSize", &c->sc_infofilesize);
    c->sc_warning = false;
    read_bool(inifile, "Warning", &c->sc_warning);
    c->sc_sortarraysize = 2000;
    read_long(inifile, "SortArraySize", &c->sc_sortarraysize);
    c->sc_joinpathspan = 4;
    read_long(inifile, "JoinPathSpan", &c->sc_joinpathspan);

    // The switch itself is not stored; it only decides the count. When it is off the count is 0,
    // even if ConvertOrsToUnionsCount is set, and when it is on without a count the value is 10.
    bool convertorstounions = true;
    read_bool(inifile, "ConvertOrsToUnions", &convertorstounions);
    c->sc_convertorstounionscount = 10;
    if (convertorstounions) {
        read_long(inifile, "ConvertOrsToUnionsCount", &c->sc_convertorstounionscount);
    } else {
        c->sc_convertorstounionscount = 0;
    }

    c->sc_statementcache = 10;
    read_long(inifile, "StatementCache", &c->sc_statementcache);
    c->sc_procedurecache = 5;
    read_long(inifile, "ProcedureCache", &c->sc_procedurecache);
    c->sc_estsamplelimit = 500;
    read_long(inifile, "EstSampleLimit", &c->sc_estsamplelimit);
    c->sc_estsamplecount = 100;
    read_long(inifile, "EstSampleCount", &c->sc_estsamplecount);
    c->sc_estsamplemin = 10;
    read_long(inifile, "EstSampleMin", &c->sc_estsamplemin);
    c->sc_optimizerows = 1;
    read_long(inifile, "OptimizeRows", &c->sc_optimizerows);
    // No log is opened here. The first call of rs_sqlcfg_openinfolog without a file name fills
    // this field.
    c->sc_infolog = nullptr;
    c->sc_userangeestimates = true;
    read_bool(inifile, "UseRangeEstimates", &c->sc_userangeestimates);

    // Must come before the reads below, since it overwrites all the cost fields and would wipe out
    // configured values.
    set_default_costs(c, DEF_EQUALSELECTIVITY);
    read_double(inifile, "EqualSelectivity", &c->sc_equalselectivity);
    read_double(inifile, "NotequalSelectivity", &c->sc_notequalselectivity);
    read_double(inifile, "CompareSelectivity", &c->sc_compareselectivity);
    read_double(inifile, "LikeSelectivity", &c->sc_likeselectivity);
    read_double(inifile, "IsnullSelectivity", &c->sc_isnullselectivity);
    read_double(inifile, "IsnotnullSelectivity", &c->sc_isnotnullselectivity);
    read_double(inifile, "NoSelectivity", &c->sc_noselectivity);
    read_double(inifile, "HitRateForIndex", &c->sc_hitrateforindex);
    read_double(inifile, "HitRateForData", &c->sc_hitratefordata);
    read_double(inifile, "DataSizePerIndex", &c->sc_datasizeperindex);
    read_double(inifile, "MaxKeyEntrySize", &c->sc_maxkeyentrysize);
    read_double(inifile, "PrejoinDensity", &c->sc_prejoindensity);
    read_double(inifile, "TimeForIndexSearch", &c->sc_timeforindexsearch);
    read_double(inifile, "TimePerIndexEntry", &c->sc_timeperindexentry);
    read_double(inifile, "BlockAccessTime", &c->sc_blockaccesstime);
    return c;
}

void rs_sqlcfg_done(rs_sqlcfg_t* sqlcfg) {
    ss_assert(sqlcfg != nullptr);
    // Gives up only the reference held by the settings. Callers that got the shared log from
    // rs_sqlcfg_openinfolog hold their own and close them separately.
    rs_sqlcfg_releaseinfolog(sqlcfg, sqlcfg->sc_infolog);
    sqlcfg->sc_infolog = nullptr;
    SsMemFree(sqlcfg->sc_infofilename);
    SsMemFree(sqlcfg);
}

// Limits a level to 0..9, so -3 becomes 0 and 12 becomes 9. The configuration readers reach it
// through clamp_info, which has already limited the long.
int rs_sqlcfg_clampinfo(int value) {
    if (value < 0) {
        return 0;
    }
    if (value > 9) {
        return 9;
    }
    return value;
}

// The flag picks the SQL level; otherwise the general level is returned. The two differ only if
// SQLInfo was configured differently from Info.
int rs_sqlcfg_getinfo(rs_sqlcfg_t* sqlcfg, bool sqlflag) {
    return sqlflag ? sqlcfg->sc_sqlinfo : sqlcfg->sc_info;
}

// The getters from here on return the stored value as read, without a range check. The two bool
// settings, this one and the range-estimate switch, are turned into 1 or 0.
long rs_sqlcfg_getwarning(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_warning ? 1 : 0; }
long rs_sqlcfg_getsortarraysize(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_sortarraysize; }
long rs_sqlcfg_getjoinpathspan(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_joinpathspan; }
long rs_sqlcfg_getconvertorstounionscount(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_convertorstounionscount; }
long rs_sqlcfg_getstatementcache(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_statementcache; }
long rs_sqlcfg_getprocedurecache(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_procedurecache; }
long rs_sqlcfg_getestsamplelimit(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_estsamplelimit; }
long rs_sqlcfg_getestsamplecount(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_estsamplecount; }
long rs_sqlcfg_getestsamplemin(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_estsamplemin; }
long rs_sqlcfg_getoptimizerows(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_optimizerows; }
long rs_sqlcfg_getuserangeestimates(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_userangeestimates ? 1 : 0; }

double rs_sqlcfg_getequalselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_equalselectivity; }
double rs_sqlcfg_getnotequalselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_notequalselectivity; }
double rs_sqlcfg_getcompareselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_compareselectivity; }
double rs_sqlcfg_getlikeselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_likeselectivity; }
double rs_sqlcfg_getisnullselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_isnullselectivity; }
double rs_sqlcfg_getisnotnullselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_isnotnullselectivity; }
double rs_sqlcfg_getnoselectivity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_noselectivity; }
double rs_sqlcfg_gethitrateforindex(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_hitrateforindex; }
double rs_sqlcfg_gethitratefordata(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_hitratefordata; }
double rs_sqlcfg_getdatasizeperindex(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_datasizeperindex; }
double rs_sqlcfg_getmaxkeyentrysize(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_maxkeyentrysize; }
double rs_sqlcfg_getprejoindensity(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_prejoindensity; }
double rs_sqlcfg_gettimeforindexsearch(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_timeforindexsearch; }
double rs_sqlcfg_gettimeperindexentry(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_timeperindexentry; }
double rs_sqlcfg_getblockaccesstime(rs_sqlcfg_t* sqlcfg) { return sqlcfg->sc_blockaccesstime; }

void rs_sqlcfg_setdefaultcosts(rs_sqlcfg_t* sqlcfg) {
    set_default_costs(sqlcfg, FIXED_EQUALSELECTIVITY);
}

// Gives the caller a log reference to be closed with rs_sqlcfg_closeinfolog, or null if the open
// failed. A file name yields a separate log that the settings do not remember; a null name yields
// the log shared through sc_infolog.
SsMsgLogT* rs_sqlcfg_openinfolog(rs_sqlcfg_t* sqlcfg, const char* fname) {
    ss_assert(sqlcfg != nullptr);
    if (fname != nullptr) {
        // A connection's own SQL-info file: the caller owns the only reference.
        SsMsgLogT* log = SsMsgLogOpen(fname, sqlcfg->sc_infofilesize);
        if (log != nullptr) {
            write_help(log);
        }
        return log;
    }
    // Later callers share the open log and each gets a reference of its own. The help lines are
    // not written again, since the first open already wrote them.
    if (sqlcfg->sc_infolog != nullptr) {
        SsMsgLogLink(sqlcfg->sc_infolog);
        return sqlcfg->sc_infolog;
    }
    SsMsgLogT* log;
    if (sqlcfg->sc_infofilename != nullptr) {
        log = SsMsgLogOpen(sqlcfg->sc_infofilename, sqlcfg->sc_infofilesize);
    } else {
        log = SsMsgLogTraceLog();
    }
    // Nothing is stored on failure, so the next call tries to open the log again.
    if (log == nullptr) {
        return nullptr;
    }
    write_help(log);
    // The settings keep the reference the open gave; the caller gets another.
    sqlcfg->sc_infolog = log;
    // Without this extra link the first caller's close would release the reference that sc_infolog
    // still relies on. After two callers there are three references: one for the settings and one
    // for each caller.
    SsMsgLogLink(log);
    return log;
}

void rs_sqlcfg_closeinfolog(SsMsgLogT* log) {
    SsMsgLogClose(log);
}

// Accepts a null log, which lets rs_sqlcfg_done call it when no log was ever opened. It does not
// clear sc_infolog, so a caller that passes that field must reset it, as rs_sqlcfg_done does.
void rs_sqlcfg_releaseinfolog(rs_sqlcfg_t*, SsMsgLogT* log) {
    if (log != nullptr) {
        rs_sqlcfg_closeinfolog(log);
    }
}

// The level argument is ignored, so whether a text is wanted at this level has to be decided by
// the caller. A null log makes the call do nothing.
void rs_sqlcfg_writeinfo(rs_sqlcfg_t* sqlcfg, SsMsgLogT* log, int, const char* text) {
    if (log == nullptr) {
        return;
    }
    // The text is an argument and not the format, so a percent sign in an SQL statement is printed
    // as it is. The precision cuts texts longer than 3800 bytes.
    SsMsgLogPrintf(log, "%.3800s", text);
    // Flushing after each text is the default; turning InfoFileFlush off skips this step.
    if (sqlcfg->sc_infofileflush) {
        SsMsgLogFlush(log);
    }
}

// Covers four of the settings. The defaults 0, 2000, 4 and 5 repeat those in rs_sqlcfg_init, so a
// default changed in one place has to be changed in the other, or the listed value will differ
// from the one in use.
void rs_sqlcfg_adddefaults(su_inifile_t* inifile, su_list_t* params) {
    su_param_getlong(params, inifile, SECTION, "Info", 0, 0);
    su_param_getlong(params, inifile, SECTION, "SortArraySize", 2000, 0);
    su_param_getlong(params, inifile, SECTION, "JoinPathSpan", 4, 0);
    su_param_getlong(params, inifile, SECTION, "ProcedureCache", 5, 0);
}
