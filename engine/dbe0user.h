// dbe0user: the engine user (dbe_user_t), one connection's presence in the
// engine.  It holds the connection context (cd), the user's current
// transaction and its open relation searches, so that a new or ending
// transaction, a dropped relation or a dropped index reaches every search
// of the user; transactions, searches, tuple operations and roll-forward
// reach the database, its index method tables and the cd through it.
//
// The user reaches the database object (its user array, open-search count
// and index objects) and the searches only through the table of
// dbe_user_ifc_t, which the database object fills once with
// dbe_user_setifc before the first user is made.
#pragma once

#include <cstdio>

#include "services/ssc.h"
#include "services/su0parr.h"

struct dbe_db_t;
struct dbe_trx_t;
struct dbe_search_t;
struct dbe_indmethods_t;
struct dbe_index_t;
struct dbe_mmi_t;
struct dbe_user_t;
struct rs_sysi_t;

// What a user calls of its database object and of its searches.
struct dbe_user_ifc_t {
    // The database enters the user into its user array: the slot.
    int (*ui_adduser)(dbe_db_t* db, dbe_user_t* user);
    void (*ui_removeuser)(dbe_db_t* db, int slot);
    // The database's open-search count + 1 and - 1.
    void (*ui_searchopened)(dbe_db_t* db);
    void (*ui_searchclosed)(dbe_db_t* db);
    // The index method table: the main-memory index's for mmi 1, the index
    // system's for 0.
    dbe_indmethods_t* (*ui_getindmethods)(dbe_db_t* db, int mmi);
    dbe_index_t* (*ui_getindexsys)(dbe_db_t* db);
    dbe_mmi_t* (*ui_getmmi)(dbe_db_t* db);
    // Closes a search; the search gives its slot back with
    // dbe_user_removesearch.
    void (*ui_searchdone)(dbe_search_t* search);
    // Binds an open search to a new transaction.
    void (*ui_searchsettrx)(dbe_search_t* search, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid);
    // The search forgets that transaction when it belongs to it.
    void (*ui_searchendtrx)(dbe_search_t* search, ss_int4_t trxid);
    // The search is marked aborted when it runs over that relation or key.
    void (*ui_searchmarkrelation)(dbe_search_t* search, long relid);
    void (*ui_searchmarkkey)(dbe_search_t* search, long keyid);
    void (*ui_searchprintheader)(std::FILE* fp);
    void (*ui_searchprint)(std::FILE* fp, dbe_search_t* search);
    // The search hands the range it has covered to the transaction's read
    // set (nullptr: searches have none).
    void (*ui_searchaddreadset)(dbe_search_t* search, dbe_trx_t* trx);
};

// Installs the table every user calls through (nullptr: none).  The table
// is not copied; it must outlive the users.
void dbe_user_setifc(const dbe_user_ifc_t* ifc);

// A new user of db for the connection cd; the database gives it its user
// id (the slot in its user array).  The name is copied; the application
// info starts empty.
dbe_user_t* dbe_user_init(dbe_db_t* db, rs_sysi_t* cd, const char* name);
// The database drops the user, every open search is closed, the user is
// freed.
void dbe_user_done(dbe_user_t* user);

void dbe_user_setappinfo(dbe_user_t* user, const char* appinfo);
const char* dbe_user_getappinfo(dbe_user_t* user);
dbe_db_t* dbe_user_getdb(dbe_user_t* user);
rs_sysi_t* dbe_user_getcd(dbe_user_t* user);
// The connection's user id, from the cd.
long dbe_user_getuserid(dbe_user_t* user);
dbe_indmethods_t* dbe_user_getindmethods(dbe_user_t* user, int mmi);
dbe_index_t* dbe_user_getindexsys(dbe_user_t* user);
dbe_mmi_t* dbe_user_getmmi(dbe_user_t* user);

// The current transaction (nullptr when none).
void dbe_user_settrx(dbe_user_t* user, dbe_trx_t* trx);
dbe_trx_t* dbe_user_gettrx(dbe_user_t* user);

// Registers an open search: its slot (the first free one).  The database's
// open-search count grows by one.
unsigned int dbe_user_addsearch(dbe_user_t* user, dbe_search_t* search);
// Frees the slot of a closed search; the database's count drops by one.
void dbe_user_removesearch(dbe_user_t* user, unsigned int slot);
su_pa_t* dbe_user_getsearches(dbe_user_t* user);

// A new transaction: every open search is bound to it.
void dbe_user_newtrx(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid);
// The transaction ended: every open search forgets it.
void dbe_user_endtrx(dbe_user_t* user, ss_int4_t trxid);
// A relation or an index was dropped: the user's searches over it abort.
void dbe_user_markrelation(dbe_user_t* user, long relid);
void dbe_user_markkey(dbe_user_t* user, long keyid);
// Validation starts in check-reads mode: every open search hands over the
// range it has covered so far.
void dbe_user_addreadsets(dbe_user_t* user, dbe_trx_t* trx);
// The end of a read set (nothing to do for the user).
void dbe_user_readsetdone(dbe_user_t* user);

// "  User Id %d Name %s AppInfo %s", the searches' header and one line per
// open search.
void dbe_user_print(std::FILE* fp, dbe_user_t* user);
