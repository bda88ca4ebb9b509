// tab0conn: the process's table-level database object (tb_db_t) and a
// user's table-level connection (tb_connect_t).  The database object
// embeds the system connection of the built-in user _SYSTEM; every cd of
// the process points at that connection (rs_sysi_tbcon), which is how the
// relation handle reaches the object's hooks and how internal cursor
// connections made from any cd run on it.
//
// A user connects by name and password, checked against the SYS_USERS
// rows; null name and password (table-level code only) give the system
// connection, never a caller's texts, empty ones included.  The database
// object is opened and closed by tab0db (its section at the end).
#pragma once

#include "services/ssc.h"
#include "types/rs0sysi.h"

struct rs_sqlcfg_t;
struct tb_trans_t;
struct dbe_db_t;
struct dbe_blobrefset_t;
struct su_prof_t;
struct xs_mgr_t;
struct tb_db_t;
struct va_t;
struct rs_auth_t;
struct su_err_t;

// A user's connection; the system connection lives inside tb_db_t.
struct tb_connect_t {
    rs_sysi_t* tc_cd;
    tb_trans_t* tc_trans;           // none for the system connection
    dbe_db_t* tc_db;
    su_prof_t* tc_prof;             // none for the system connection
    int tc_nlink;                   // 1 at creation
    int tc_nolog;                   // 1: internal connections made from it run no-logging transactions
    int tc_sysmark;                 // 1 for the system connection
    tb_db_t* tc_tdb;                // back pointer
    dbe_blobrefset_t* tc_blobrefs;
};

// Test seams of the table level, in the database object so that tests
// reach them through any cd and nothing global sits on the row's road.
struct tb_db_hooks_t {
    // Engine inserts still to be answered "wait for a lock" (1015) by the
    // relation handle instead of being run: the landed engine never makes
    // an insert wait, so the handle's call-again path is reached only so.
    int h_insertwaits;
};

typedef void (*tb_db_listhook_t)(void* arg1, void* list, void* arg3);

struct tb_db_t {
    dbe_db_t* tdb_db;
    tb_connect_t tdb_syscon;        // the embedded system connection
    rs_sqlcfg_t* tdb_sqlcfg;
    ss_uint4_t tdb_mutexword;       // 0xf000f000, also in every cd
    xs_mgr_t* tdb_xsmgr;            // none without a sort directory
    tb_db_listhook_t tdb_listhook;  // none at open
    ss_int4_t tdb_collation;        // 0 "ISO 8859-1", 1 "Fin"
    tb_db_hooks_t tdb_hooks;
};

// The database object of a cd's connection, none when the cd has none.
inline tb_db_t* tb_connect_tdbofcd(rs_sysi_t* cd) {
    tb_connect_t* con = rs_sysi_tbcon(cd);
    return con != nullptr ? con->tc_tdb : nullptr;
}

// ==== connections and login (tab0conn) ======================================================

// Kinds of tb_connect_bykind.  SYS_USERS PRIV bit 0 marks an
// administrator, bit 1 a console user.
enum {
    TB_CONNECT_ANY = 0,
    TB_CONNECT_ADMIN = 1,       // administrators only
    TB_CONNECT_CONSOLE = 2      // administrators or console users
};

// The process's open database object, none while closed.
tb_db_t* tb_db_current();
void tb_db_setcurrent(tb_db_t* tdb);

// The login's conversion of a clear name and password: both through the
// database's character set and upper case, the password then into its
// stored form.  *p_name is a new text (SsMemFree), *p_pwform a new dynva
// (dynva_free); the clear copies made on the way are wiped.
void tb_connect_scramblepw(tb_db_t* tdb, const char* name, const char* password, char** p_name,
                           va_t** p_pwform);

// The connection of the user of the converted name whose stored form
// matches pwform and who has the rights of kind (TB_CONNECT_*; any other
// is an assertion failure), or none; none says nothing of which part was
// wrong.  Null name and form give the system connection (no reference is
// added).  server is not used.
tb_connect_t* tb_connect_bykind(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform,
                                int kind);
// Converts a clear name and password and connects with kind 0.
tb_connect_t* tb_connect_password(tb_db_t* tdb, const char* server, const char* name, const char* password);
// tb_connect_password on the current database object, which must be open.
tb_connect_t* tb_connect_global(const char* server, const char* name, const char* password);
// Drops one reference; the last frees the connection, rolling back an
// open transaction.  The system connection is left alone.
void tb_disconnect(tb_connect_t* con);

// tb_connect_bykind with kinds TB_CONNECT_ANY, _ADMIN and _CONSOLE: the
// name and the stored form of the password are checked as there.
tb_connect_t* tb_connect_user(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform);
tb_connect_t* tb_connect_admin(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform);
tb_connect_t* tb_connect_console(tb_db_t* tdb, const char* server, const char* name, const va_t* pwform);
// One more reference: the connection outlives one more tb_disconnect.
void tb_connect_link(tb_connect_t* con);
// The test of a clear name and password against the users of con's
// database, without connecting: 1 when they match, with the user's
// administrator and console flags (either out may be null; cleared
// otherwise); 0 for a name or password that fails its form check.
[[nodiscard]] int tb_connect_checkuser(tb_connect_t* con, const char* name, const char* password,
                                       bool* p_admin, bool* p_console);
// 1 for "_SYSTEM" (exactly) or a user of the name, read in trans.
[[nodiscard]] int tb_connect_userexists(rs_sysi_t* cd, tb_trans_t* trans, const char* name);

rs_sysi_t* tb_connect_cd(tb_connect_t* con);
tb_trans_t* tb_connect_trans(tb_connect_t* con);
dbe_db_t* tb_connect_db(tb_connect_t* con);
int tb_connect_nolog(tb_connect_t* con);
// The application info text of the connection's engine user; none for no
// connection (the info of none is the empty text).
void tb_connect_setappinfo(tb_connect_t* con, const char* text);
const char* tb_connect_appinfo(tb_connect_t* con);
// Marks the connection as the system's (nothing reads the mark).
void tb_connect_setsystem(tb_connect_t* con);

// The list hook of the database object: a list of items (tb_connect_listitem_t,
// the second word a block of the item's own) that the hook fills.
struct su_list_t;
struct tb_connect_listitem_t {
    void* li_data;      // the hook's own word
    void* li_block;     // a block of the item's own (SsMemAlloc), or none
};
void tb_connect_setlisthook(tb_connect_t* con, tb_db_listhook_t hook);
// A new empty list whose items tb_connect_listitemfree frees.
su_list_t* tb_connect_newlist();
void tb_connect_listitemfree(void* item);
// A new list, handed to the hook (when set) as hook(arg1, list, arg3);
// the caller frees it with su_list_done.
su_list_t* tb_connect_calllisthook(void* arg1, tb_connect_t* con, void* arg3);

// The effective user of cd switched to the user of the name (known to
// the authorization already, or read in trans and then known): 1; 0 with
// 23018 for a name that is no user.  Back with tb_user_popcontext, which
// gives the entry now in effect (none when back at the login user).
[[nodiscard]] int tb_user_pushcontext(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
rs_auth_t* tb_user_popcontext(rs_sysi_t* cd);

// ==== the database object's open and close (tab0db) =========================================
//
// One database object per process, opened by the first tb_db_open and
// closed by the matching last tb_db_close.  A missing database is made
// after the console dialogue (the administrator's name and password);
// an existing one is rolled forward from its log when its last run did
// not end cleanly, and every open brings the catalog up to date and takes
// a checkpoint before any user work.

struct su_inifile_t;
struct rs_rbuf_t;
struct rs_auth_t;
struct su_rbt_t;

// 1 when there is an open database object afterwards (the first call
// opens it, later ones add a use), 0 when the open failed.
int tb_db_open(su_inifile_t* inifile);
// Drops one use; the last closes the object.
void tb_db_close();
// The open: none for a refused creation, a missing file without
// allowcreate, or an existing file with existfails.  A new database is
// built whole under its files' creation names and closed cleanly, which
// puts it in place; it is then opened as an existing one.  The out
// arguments (either may be null) are set to none: the typed password is
// never handed out.
tb_db_t* tb_db_init(su_inifile_t* inifile, int allowcreate, int forcerecovery, int existfails, char** p_adminname,
                    char** p_adminpassword);
// Saves the counts and closes the engine database; frees the object.
void tb_db_done(tb_db_t* tdb);
// Fills the system connection embedded in *tdb (its engine database set)
// and its cd (a new one): the _SYSTEM authorization (user id -1,
// administrator), the relation buffer, the engine user, the connection's
// fields, the blob-reference set, the SQL settings of inifile, the sorter
// manager (none without TmpDir_1), the mutex word and the cd's table
// connection, in the order the rest of the open relies on.
void tb_db_fillsystem(tb_db_t* tdb, rs_sysi_t* cd, su_inifile_t* inifile);
// Frees what tb_db_fillsystem made, the cd included; the engine database
// stays open.
void tb_db_freesystem(tb_db_t* tdb);
// [General] CollationSeq: 1 with the code when set (an unknown name is
// fatal), 0 with code 0 when not set.
int tb_db_inicollation(su_inifile_t* inifile, ss_int4_t* p_code);
// The SYS_CARDINAL counts into every buffered relation handle; the changed
// counts back, the rows of dropped relations deleted.
void tb_db_readcardinals(rs_sysi_t* cd, rs_rbuf_t* rbuf);
void tb_db_savecardinals(rs_sysi_t* cd, rs_rbuf_t* rbuf);
// Checkpoints on a connection's cd and engine database: the counts are
// saved first; the engine's result.
int tb_db_checkpoint(tb_connect_t* con);
int tb_db_cpbegin(tb_connect_t* con);
int tb_db_cpstep(tb_connect_t* con);
int tb_db_cpend(tb_connect_t* con);
// The dictionary rows of the engine's own tables and the catalog of a
// new database, committed.
void tb_db_createsystem(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, rs_auth_t* auth, ss_int4_t collation);
// The catalog's upgrade (tables, SYS_TYPES, the collation row when asked
// for, unique keys), committed: 1 when it created or changed something;
// *p_created gets the tree of created table names or none.
int tb_db_upgrade(rs_sysi_t* cd, tb_trans_t* trans, rs_rbuf_t* rbuf, su_rbt_t** p_created, int insertcollation,
                  ss_int4_t collation);
ss_int4_t tb_db_collation(tb_connect_t* con);
ss_int4_t tb_db_getcollation(tb_db_t* tdb);
void tb_db_printstats(tb_db_t* tdb, void* output);
