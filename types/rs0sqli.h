// rs0sqli: the SQL settings rs_sqlcfg_t, the values of the [SQL] section of
// the configuration (info levels and file, interpreter sizes, sampling
// parameters, selectivities and cost constants), and the SQL-info log into
// which the estimator and the interpreter write their trace lines.  The
// settings own the shared SQL-info log.
#pragma once

#include "services/su0inifi.h"
#include "services/su0list.h"

struct SsMsgLogT;

struct rs_sqlcfg_t {
    su_inifile_t* sc_inifile;         // the configuration it was read from (borrowed)
    int sc_info;                      // 0..9
    int sc_sqlinfo;                   // 0..9
    char* sc_infofilename;            // owned or NULL
    bool sc_infofileflush;
    long sc_infofilesize;
    bool sc_warning;
    long sc_sortarraysize;
    long sc_joinpathspan;
    long sc_convertorstounionscount;
    long sc_statementcache;
    long sc_procedurecache;
    long sc_estsamplelimit;
    long sc_estsamplecount;
    long sc_estsamplemin;
    long sc_optimizerows;
    SsMsgLogT* sc_infolog;            // shared SQL-info log (one reference of its own)
    bool sc_userangeestimates;
    double sc_equalselectivity;
    double sc_notequalselectivity;
    double sc_compareselectivity;
    double sc_likeselectivity;
    double sc_isnullselectivity;
    double sc_isnotnullselectivity;
    double sc_noselectivity;
    double sc_hitrateforindex;
    double sc_hitratefordata;
    double sc_datasizeperindex;
    double sc_maxkeyentrysize;
    double sc_prejoindensity;
    double sc_timeforindexsearch;
    double sc_timeperindexentry;
    double sc_blockaccesstime;
};

// New settings read from the [SQL] section of inifile (NULL: all defaults).
rs_sqlcfg_t* rs_sqlcfg_init(su_inifile_t* inifile);
// Releases the shared SQL-info log, frees the file name and the record.
void rs_sqlcfg_done(rs_sqlcfg_t* sqlcfg);

int rs_sqlcfg_clampinfo(int value);
// SQLInfo for a true flag, Info otherwise.
int rs_sqlcfg_getinfo(rs_sqlcfg_t* sqlcfg, bool sqlflag);
long rs_sqlcfg_getwarning(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getsortarraysize(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getjoinpathspan(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getconvertorstounionscount(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getstatementcache(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getprocedurecache(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getestsamplelimit(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getestsamplecount(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getestsamplemin(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getoptimizerows(rs_sqlcfg_t* sqlcfg);
long rs_sqlcfg_getuserangeestimates(rs_sqlcfg_t* sqlcfg);

double rs_sqlcfg_getequalselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getnotequalselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getcompareselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getlikeselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getisnullselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getisnotnullselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getnoselectivity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_gethitrateforindex(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_gethitratefordata(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getdatasizeperindex(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getmaxkeyentrysize(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getprejoindensity(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_gettimeforindexsearch(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_gettimeperindexentry(rs_sqlcfg_t* sqlcfg);
double rs_sqlcfg_getblockaccesstime(rs_sqlcfg_t* sqlcfg);

// Resets the fifteen doubles to their defaults, except EqualSelectivity,
// which becomes 0.01 (the estimator's fixed-parameter mode).
void rs_sqlcfg_setdefaultcosts(rs_sqlcfg_t* sqlcfg);

// An SQL-info log: with a file name a new log of the caller's on that file;
// without one the shared log, opened on first use (InfoFileName, else the
// shared trace log) and linked for the caller.  NULL when it cannot be
// opened.  A newly opened log starts with two help lines.
SsMsgLogT* rs_sqlcfg_openinfolog(rs_sqlcfg_t* sqlcfg, const char* fname);
// Drops one reference of the log (closed at 0).
void rs_sqlcfg_closeinfolog(SsMsgLogT* log);
void rs_sqlcfg_releaseinfolog(rs_sqlcfg_t* sqlcfg, SsMsgLogT* log);
// Writes at most 3800 characters of text; flushes when InfoFileFlush is set.
void rs_sqlcfg_writeinfo(rs_sqlcfg_t* sqlcfg, SsMsgLogT* log, int level, const char* text);
// Records Info, SortArraySize, JoinPathSpan and ProcedureCache of [SQL] with
// their defaults in a parameter list.
void rs_sqlcfg_adddefaults(su_inifile_t* inifile, su_list_t* params);
