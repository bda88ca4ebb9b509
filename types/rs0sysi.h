// rs0sysi: the per-connection context rs_sysi_t ("cd") that almost every
// operation above the services takes first, the authorization record
// rs_auth_t with its stack of user switches, and the thin error wrappers
// over su_err_t through which the layers above the engine report errors.
// The context only holds references to things later layers own (relation
// buffer, engine user and database, table connection and transaction,
// sorter manager, blob-reference set); they are opaque here.  The module
// also names the table-level error codes 13001-13114 that the value model
// and the layers above raise (their texts are the table level's message
// table).
#pragma once

#include <cstdarg>

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0rbtr.h"
#include "types/rs0sqli.h"

// Owned by later layers; only referenced here.
struct rs_rbuf_t;        // relation buffer of the database
struct dbe_user_t;       // engine user of the connection
struct dbe_db_t;         // engine database
struct tb_connect_t;     // table-level connection that owns the context
struct tb_trans_t;       // table-level transaction
struct xs_mgr_t;         // external sorter manager
struct dbe_blobrefset_t; // the connection's blob-reference set
struct su_prof_t;        // profiling block
struct SsMsgLogT;

// Error codes of the table level and the interpreter's host (component
// "Table").  Suffixes _S, _SS, _SSS, _SD tell the message arguments.
enum {
    E_ILLCHARCONST_S = 13001,
    E_NOCHARARITH = 13002,
    E_AGGRNOTORD_S = 13003,
    E_ILLAGGRPRM_S = 13004,
    E_NOSUMAVGCHAR = 13005,
    E_NOSUMAVGDATE = 13006,
    E_FUNCNODEF_S = 13007,
    E_ILLADDPRM_S = 13008,
    E_DIVBYZERO = 13009,
    E_RELNOTEXIST_S = 13011,
    E_RELEXIST_S = 13013,
    E_KEYNOTEXIST_S = 13014,
    E_ATTRNOTEXISTONREL_SS = 13015,
    E_JOINRELNOSUP = 13018,
    E_TRXSPNOSUP = 13019,
    E_DEFNOSUP = 13020,
    E_DESCKEYNOSUP = 13022,
    E_SCHEMANOSUP = 13023,
    E_UPDNOCUR = 13025,
    E_DELNOCUR = 13026,
    E_VIEWNOTEXIST_S = 13028,
    E_VIEWEXIST_S = 13029,
    E_INSNOTVAL_S = 13030,
    E_DDOP = 13031,
    E_ILLTYPE_S = 13032,
    E_ILLTYPEPARAM_SS = 13033,
    E_ILLCONST_S = 13034,
    E_ILLINTCONST_S = 13035,
    E_ILLDECCONST_S = 13036,
    E_ILLDBLCONST_S = 13037,
    E_ILLREALCONST_S = 13038,
    E_ILLASSIGN_SS = 13039,
    E_AGGRNODEF_S = 13040,
    E_NODATEARITH = 13041,
    E_NODFLPOWARITH = 13042,
    E_ILLDATECONST_S = 13043,
    E_ILLUSERNAME_S = 13046,
    E_NOPRIV = 13047,
    E_NOGRANTOPTONTAB_S = 13048,
    E_COLGRANTOPTNOSUP = 13049,
    E_TOOLONGCONSTR_S = 13050,
    E_ILLCOLNAME_S = 13051,
    E_ILLPSEUDOCOLRELOP = 13052,
    E_ILLPSEUDOCOLDATATYPE = 13053,
    E_ILLPSEUDOCOLDATA = 13054,
    E_NOUPDPSEUDOCOL = 13055,
    E_NOINSPSEUDOCOL = 13056,
    E_KEYNAMEEXIST_S = 13057,
    E_CONSTRCHECKFAIL_S = 13058,
    E_SYSNAME_S = 13059,
    E_USERNOTFOUND_S = 13060,
    E_ROLENOTFOUND_S = 13061,
    E_ADMINOPTNOSUP = 13062,
    E_NAMEEXISTS_S = 13063,
    E_NOTUSER_S = 13064,
    E_NOTROLE_S = 13065,
    E_USERNOTFOUNDINROLE_SS = 13066,
    E_TOOSHORTPASSWORD = 13067,
    E_SHUTDOWNINPROGRESS = 13068,
    E_NUMERICOVERFLOW = 13070,
    E_NUMERICUNDERFLOW = 13071,
    E_NUMERICOUTOFRANGE = 13072,
    E_MATHERR = 13073,
    E_ILLPASSWORD = 13074,
    E_ILLROLENAME_S = 13075,
    E_ILLNULLALLOWED_S = 13076,
    E_LASTCOLUMN = 13077,
    E_ATTREXISTONREL_SS = 13078,
    E_ILLCONSTR = 13079,
    E_INCOMPATMODIFY_SSS = 13080,
    E_DESCBINARYNOSUP = 13081,
    E_FUNPARAMASTERISKNOSUP_S = 13082,
    E_FUNPARAMTOOFEW_S = 13083,
    E_FUNPARAMTOOMANY_S = 13084,
    E_FUNCFAILED_S = 13085,
    E_FUNPARAMTYPEMISMATCH_SD = 13086,
    E_FUNPARAMILLVALUE_SD = 13087,
    E_FORKINCOMPATDTYPE_S = 13090,
    E_FORKNOTUNQK_S = 13091,
    E_EVENTEXISTS_S = 13092,
    E_EVENTNOTEXIST_S = 13093,
    E_PRIMKDUPCOL_S = 13094,
    E_UNQKDUPCOL_S = 13095,
    E_INDEXDUPCOL_S = 13096,
    E_PRIMKCOLNOTNULL = 13097,
    E_UNQKCOLNOTNULL = 13098,
    E_NOREFERENCESPRIV_S = 13099,
    E_ILLTABMODECOMB = 13100,
    E_PROCONLYEXECUTE = 13101,
    E_EXECUTEONLYPROC = 13102,
    E_ILLGRANTORREVOKE = 13103,
    E_SEQEXISTS_S = 13104,
    E_SEQNOTEXIST_S = 13105,
    E_FORKEYREFEXIST_S = 13106,
    E_ILLSETOPER = 13107,
    E_CMPTYPECLASH_SS = 13108,
    E_SCHEMAOBJECTS = 13109,
    E_NULLNOTALLOWED_S = 13110,
    E_AMBIGUOUS_S = 13111,
    E_MMINOFORKEY = 13112,
    E_ILLEGAL_ARITH_SSS = 13113,
    E_NOBLOBARITH = 13114
};

// Authorization of a connection.  The effective user is the entry switched
// to while a switch is active, else the login user.
struct rs_auth_t {
    char* a_username;       // owned copy of the login user's name
    long a_userid;          // login user's id
    char* a_schema;         // owned current schema or NULL
    int a_isadmin;          // SYS_USERS PRIV bit 0
    int a_isprivileged;     // PRIV bit 1 (set at connect)
    su_rbt_t* a_privcache;  // the table level's per-user privilege tree, owned once attached
    rs_auth_t* a_effective; // entry switched to, or NULL
    su_list_t* a_switchstack; // entries switched to, newest first (not owned)
    su_rbt_t* a_knownusers; // rs_auth_t entries by user name; owned
};

typedef void (*rs_sysi_callbacka_t)(void* userdata);          // lock request must wait
typedef int (*rs_sysi_callbackb_t)(void* userdata);           // waiting lock granted
typedef int (*rs_sysi_callbackc_t)(long userid, int flag);    // end of DD work

#define RS_SYSI_CHK 0xf000f000u

// The connection context.  Reference-counted: rs_sysi_link adds one,
// rs_sysi_done drops one and frees at 0.
struct rs_sysi_t {
    int si_nlink;
    ss_uint4_t si_chk;
    rs_auth_t* si_auth;           // owned
    rs_rbuf_t* si_rbuf;
    dbe_user_t* si_user;
    tb_connect_t* si_tbcon;
    tb_trans_t* si_trx;
    su_prof_t* si_prof;
    dbe_db_t* si_db;
    rs_sqlcfg_t* si_sqlcfg;
    ss_uint4_t si_mutexword;
    void* si_cbuserdata;
    rs_sysi_callbacka_t si_callbacka;
    rs_sysi_callbackb_t si_callbackb;
    rs_sysi_callbackc_t si_callbackc;
    long si_userid;
    char* si_dateformat;          // owned masks
    char* si_timeformat;
    char* si_timestampformat;
    xs_mgr_t* si_xsmgr;
    int si_sqlinfolevel;          // -1: use the SQL settings
    char* si_sqlinfofname;        // owned
    SsMsgLogT* si_sqlinfolog;     // owned reference
    su_rbt_t* si_names;           // owned set of used relation and view names
    long si_sortarraysize;        // overrides; -1: use the SQL settings
    long si_joinpathspan;
    long si_convertorstounionscount;
    long si_optimizerows;
    int si_suspendcount;
    dbe_blobrefset_t* si_blobrefs;
    long si_spareword;
};

// --- context ----------------------------------------------------------------

rs_sysi_t* rs_sysi_init();
void rs_sysi_link(rs_sysi_t* cd);
void rs_sysi_done(rs_sysi_t* cd);

void rs_sysi_setauth(rs_sysi_t* cd, rs_auth_t* auth);
rs_auth_t* rs_sysi_auth(rs_sysi_t* cd);
void rs_sysi_setrbuf(rs_sysi_t* cd, rs_rbuf_t* rbuf);
rs_rbuf_t* rs_sysi_rbuf(rs_sysi_t* cd);
void rs_sysi_setuser(rs_sysi_t* cd, dbe_user_t* user);
dbe_user_t* rs_sysi_user(rs_sysi_t* cd);
void rs_sysi_settbcon(rs_sysi_t* cd, tb_connect_t* tbcon);
tb_connect_t* rs_sysi_tbcon(rs_sysi_t* cd);
void rs_sysi_settrx(rs_sysi_t* cd, tb_trans_t* trx);
tb_trans_t* rs_sysi_trx(rs_sysi_t* cd);
void rs_sysi_setprof(rs_sysi_t* cd, su_prof_t* prof);
su_prof_t* rs_sysi_prof(rs_sysi_t* cd);             // NULL for a NULL context
void rs_sysi_setdb(rs_sysi_t* cd, dbe_db_t* db);
dbe_db_t* rs_sysi_db(rs_sysi_t* cd);
void rs_sysi_setsqlcfg(rs_sysi_t* cd, rs_sqlcfg_t* sqlcfg);
rs_sqlcfg_t* rs_sysi_sqlcfg(rs_sysi_t* cd);         // NULL for a NULL context
void rs_sysi_setmutexword(rs_sysi_t* cd, ss_uint4_t word);
void rs_sysi_setuserid(rs_sysi_t* cd, long userid);
long rs_sysi_userid(rs_sysi_t* cd);                 // -1 for a NULL context
void rs_sysi_setxsmgr(rs_sysi_t* cd, xs_mgr_t* xsmgr);  // ignores a NULL context
xs_mgr_t* rs_sysi_xsmgr(rs_sysi_t* cd);             // NULL for a NULL context
void rs_sysi_setblobrefs(rs_sysi_t* cd, dbe_blobrefset_t* blobrefs);
dbe_blobrefset_t* rs_sysi_blobrefs(rs_sysi_t* cd);

// Bracket every reference-count change of the value model's records; empty
// in this single-threaded system.
inline void rs_sysi_mutexenter(rs_sysi_t*) {}
inline void rs_sysi_mutexexit(rs_sysi_t*) {}

// Date masks: the setters store a copy (NULL clears) and ignore a NULL
// context; the getters return the mask or NULL (also for a NULL context).
void rs_sysi_setdateformat(rs_sysi_t* cd, const char* mask);
void rs_sysi_settimeformat(rs_sysi_t* cd, const char* mask);
void rs_sysi_settimestampformat(rs_sysi_t* cd, const char* mask);
const char* rs_sysi_dateformat(rs_sysi_t* cd);
const char* rs_sysi_timeformat(rs_sysi_t* cd);
const char* rs_sysi_timestampformat(rs_sysi_t* cd);

// Callback user data and the three host callbacks.
void rs_sysi_setcbuserdata(rs_sysi_t* cd, void* data);
void rs_sysi_clearcbuserdata(rs_sysi_t* cd, void* data);  // only when it is the stored one
void* rs_sysi_cbuserdata(rs_sysi_t* cd);                   // 0 for a NULL context
void rs_sysi_setcallbacka(rs_sysi_t* cd, rs_sysi_callbacka_t fn);
void rs_sysi_setcallbackb(rs_sysi_t* cd, rs_sysi_callbackb_t fn);
void rs_sysi_setcallbackc(rs_sysi_t* cd, rs_sysi_callbackc_t fn);
void rs_sysi_callcallbacka(rs_sysi_t* cd);
int rs_sysi_callcallbackb(rs_sysi_t* cd);
int rs_sysi_callcallbackc(rs_sysi_t* cd, int n);

// SQL-info state of the connection.
void rs_sysi_setsqlinfo(rs_sysi_t* cd, int level, const char* fname);
void rs_sysi_suspendinfo(rs_sysi_t* cd, bool flag);
int rs_sysi_sqlinfolevel(rs_sysi_t* cd, bool sqlflag);
void rs_sysi_writesqlinfo(rs_sysi_t* cd, int level, const char* text);
void rs_sysi_printsqlinfo(rs_sysi_t* cd, int level, const char* text);

// Per-connection overrides of SQL settings (-1 removes the override).
void rs_sysi_setsortarraysize(rs_sysi_t* cd, long n);
void rs_sysi_setjoinpathspan(rs_sysi_t* cd, long n);
void rs_sysi_setconvertorstounionscount(rs_sysi_t* cd, long n);
void rs_sysi_setoptimizerows(rs_sysi_t* cd, long n);
long rs_sysi_sortarraysize(rs_sysi_t* cd);
long rs_sysi_joinpathspan(rs_sysi_t* cd);
long rs_sysi_convertorstounionscount(rs_sysi_t* cd);
long rs_sysi_optimizerows(rs_sysi_t* cd);

// The set of relation and view names used by statements.
void rs_sysi_initnames(rs_sysi_t* cd);
void rs_sysi_donenames(rs_sysi_t* cd);
su_rbt_t* rs_sysi_names(rs_sysi_t* cd);
void rs_sysi_addusedname(rs_sysi_t* cd, const char* name);
int rs_sysi_namecmp(void* a, void* b);
void rs_sysi_namefree(void* name);

long rs_sysi_spareword(rs_sysi_t* cd);
void rs_sysi_setspareword(rs_sysi_t* cd, long word);

// --- authorization ------------------------------------------------------------

rs_auth_t* rs_auth_create(rs_sysi_t* cd, const char* username, long userid, int isadmin);
void rs_auth_free(rs_sysi_t* cd, rs_auth_t* auth);
void rs_auth_setprivcache(rs_sysi_t* cd, rs_auth_t* auth, su_rbt_t* privcache);
su_rbt_t* rs_auth_privcache(rs_sysi_t* cd, rs_auth_t* auth);
const char* rs_auth_username(rs_sysi_t* cd, rs_auth_t* auth);
long rs_auth_userid(rs_sysi_t* cd, rs_auth_t* auth);
long rs_auth_loginuserid(rs_sysi_t* cd, rs_auth_t* auth);
void rs_auth_setschema(rs_sysi_t* cd, rs_auth_t* auth, const char* schema);
const char* rs_auth_schema(rs_sysi_t* cd, rs_auth_t* auth);
int rs_auth_isadmin(rs_sysi_t* cd, rs_auth_t* auth);
int rs_auth_isprivileged(rs_sysi_t* cd, rs_auth_t* auth);
void rs_auth_setprivflag(rs_sysi_t* cd, rs_auth_t* auth);
// Adds an entry (ownership passes to auth).
void rs_auth_addknown(rs_sysi_t* cd, rs_auth_t* auth, rs_auth_t* entry);
int rs_auth_switchto(rs_sysi_t* cd, rs_auth_t* auth, const char* username);
rs_auth_t* rs_auth_switchback(rs_sysi_t* cd, rs_auth_t* auth);
int rs_auth_isswitched(rs_sysi_t* cd, rs_auth_t* auth);
int rs_auth_entrycmp(void* a, void* b);
int rs_auth_namecmp(void* name, void* entry);
void rs_auth_entrydelete(void* entry);

// --- error wrappers -------------------------------------------------------------

// An error object for the code with its text formatted with the message
// arguments; nothing when p_errh is NULL.
void rs_error_create(su_err_t** p_errh, int code, ...);
void rs_error_vcreate(su_err_t** p_errh, int code, va_list args);
void rs_error_createtext(su_err_t** p_errh, int code, const char* text);
void rs_error_free(rs_sysi_t* cd, su_err_t* errh);
// The code (when p_code is given) and a new copy of the text (SsMemFree).
void rs_error_info(rs_sysi_t* cd, su_err_t* errh, int* p_code, char** p_text);
const char* rs_error_text(rs_sysi_t* cd, su_err_t* errh);
int rs_error_code(rs_sysi_t* cd, su_err_t* errh);
void rs_error_copy(su_err_t** p_errh, su_err_t* errh);
