// dbe0user: the engine user (see dbe0user.h).  The user owns its name and
// application info copies and the array of its open searches; the searches
// themselves belong to their callers and close through the interface table.
#include "engine/dbe0user.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0sysi.h"

namespace {

// Marks a live user: dbe_user_init stores it, dbe_user_done overwrites it with SS_CHK_FREED, and
// check() compares against it at the start of the calls that take a user.
constexpr ss_uint4_t USER_CHK = 0xf000f000u;

// Process-wide: the calls into the database object and the searches are
// code, the same for every database (each takes the user's database or
// search); the database object registers them, a test its stand-in.
const dbe_user_ifc_t* g_ifc = nullptr;

}  // namespace

// Allocated as raw memory, so no constructor or default value applies: a field added here must
// also be set in dbe_user_init.
struct dbe_user_t {
    dbe_db_t*   ur_db;
    int         ur_slot;      // in the database's user array
    rs_sysi_t*  ur_cd;
    char*       ur_name;
    char*       ur_appinfo;
    su_pa_t*    ur_searches;  // dbe_search_t*, by slot
    // Borrowed: dbe_user_done neither ends nor frees it.
    dbe_trx_t*  ur_trx;
    ss_uint4_t  ur_chk;
};

namespace {

void check(const dbe_user_t* user)
{
    ss_assert(user != nullptr && user->ur_chk == USER_CHK);
}

}  // namespace

// Keeps the pointer, not a copy, so the record must outlive its use here. It must be set before
// the first dbe_user_init, which asserts it.
void dbe_user_setifc(const dbe_user_ifc_t* ifc)
{
    g_ifc = ifc;
}

dbe_user_t* dbe_user_init(dbe_db_t* db, rs_sysi_t* cd, const char* name)
{
    ss_assert(g_ifc != nullptr && name != nullptr);
    auto* user = static_cast<dbe_user_t*>(SsMemAlloc(sizeof(dbe_user_t)));
    user->ur_db = db;
    user->ur_cd = cd;
    user->ur_name = SsMemStrdup(name);
    // An empty string rather than null, so printing and dbe_user_getappinfo need no null case.
    user->ur_appinfo = SsMemStrdup("");
    user->ur_searches = su_pa_init();
    user->ur_trx = nullptr;
    user->ur_chk = USER_CHK;
    // Registration comes last, so the database receives a user whose other fields are set and
    // which already passes check(); only ur_slot is still unset during this call.
    user->ur_slot = g_ifc->ui_adduser(db, user);
    return user;
}

void dbe_user_done(dbe_user_t* user)
{
    check(user);
    // The user leaves the database's array before its searches close, yet closing them still calls
    // into ur_db, so the database must stay alive until this function returns.
    g_ifc->ui_removeuser(user->ur_db, user->ur_slot);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        // The search's close comes back through dbe_user_removesearch, which needs ur_chk still
        // valid and the array still allocated; both are therefore given up only after the loop.
        g_ifc->ui_searchdone(s);
        // Closing a search gives its slot back (dbe_user_removesearch).
        ss_assert(!su_pa_indexinuse(user->ur_searches, i));
    }
    su_pa_done(user->ur_searches);
    SsMemFree(user->ur_name);
    SsMemFree(user->ur_appinfo);
    user->ur_chk = SS_CHK_FREED;
    SsMemFree(user);
}

void dbe_user_setappinfo(dbe_user_t* user, const char* appinfo)
{
    check(user);
    // Copied before the old string is freed, so passing the pointer got from dbe_user_getappinfo
    // works. Null is stored as an empty string.
    char* copy = SsMemStrdup(appinfo != nullptr ? appinfo : "");
    SsMemFree(user->ur_appinfo);
    user->ur_appinfo = copy;
}

// The string stays the user's and is valid until the next dbe_user_setappinfo or dbe_user_done.
const char* dbe_user_getappinfo(dbe_user_t* user)
{
    check(user);
    return user->ur_appinfo;
}

dbe_db_t* dbe_user_getdb(dbe_user_t* user)
{
    check(user);
    return user->ur_db;
}

rs_sysi_t* dbe_user_getcd(dbe_user_t* user)
{
    check(user);
    return user->ur_cd;
}

long dbe_user_getuserid(dbe_user_t* user)
{
    check(user);
    return rs_sysi_userid(user->ur_cd);
}

dbe_indmethods_t* dbe_user_getindmethods(dbe_user_t* user, int mmi)
{
    check(user);
    // Any nonzero mmi selects table 1: 5 is passed on as 1.
    return g_ifc->ui_getindmethods(user->ur_db, mmi != 0 ? 1 : 0);
}

dbe_index_t* dbe_user_getindexsys(dbe_user_t* user)
{
    check(user);
    return g_ifc->ui_getindexsys(user->ur_db);
}

dbe_mmi_t* dbe_user_getmmi(dbe_user_t* user)
{
    check(user);
    return g_ifc->ui_getmmi(user->ur_db);
}

// Only stores the pointer; open searches learn of a transaction through dbe_user_newtrx.
void dbe_user_settrx(dbe_user_t* user, dbe_trx_t* trx)
{
    check(user);
    user->ur_trx = trx;
}

dbe_trx_t* dbe_user_gettrx(dbe_user_t* user)
{
    check(user);
    return user->ur_trx;
}

// The caller must keep the returned slot, since dbe_user_removesearch finds the search by it
// alone.
unsigned int dbe_user_addsearch(dbe_user_t* user, dbe_search_t* search)
{
    check(user);
    ss_assert(search != nullptr);
    unsigned int slot = su_pa_insert(user->ur_searches, search);
    g_ifc->ui_searchopened(user->ur_db);
    return slot;
}

void dbe_user_removesearch(dbe_user_t* user, unsigned int slot)
{
    check(user);
    // Stops a second removal of the same slot before the database is told of another close.
    ss_assert(su_pa_indexinuse(user->ur_searches, slot));
    g_ifc->ui_searchclosed(user->ur_db);
    (void)su_pa_remove(user->ur_searches, slot);
}

// Hands out the live array, not a copy: later adds and removes show in it, and it ends with the
// user.
su_pa_t* dbe_user_getsearches(dbe_user_t* user)
{
    check(user);
    return user->ur_searches;
}

// Does not touch ur_trx, which dbe_user_settrx sets separately; with no open searches it does
// nothing.
void dbe_user_newtrx(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid)
{
    check(user);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchsettrx(s, trx, readlevel, trxid);
    }
}

void dbe_user_endtrx(dbe_user_t* user, ss_int4_t trxid)
{
    check(user);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchendtrx(s, trxid);
    }
}

void dbe_user_markrelation(dbe_user_t* user, long relid)
{
    check(user);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchmarkrelation(s, relid);
    }
}

void dbe_user_markkey(dbe_user_t* user, long keyid)
{
    check(user);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchmarkkey(s, keyid);
    }
}

void dbe_user_addreadsets(dbe_user_t* user, dbe_trx_t* trx)
{
    check(user);
    // This entry of the interface table is optional, unlike the others used here, which are called
    // without a test.
    if (g_ifc->ui_searchaddreadset == nullptr) {
        return;
    }
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchaddreadset(s, trx);
    }
}

void dbe_user_readsetdone(dbe_user_t* user)
{
    check(user);
}

void dbe_user_print(std::FILE* fp, dbe_user_t* user)
{
    check(user);
    std::fprintf(fp, "  User Id %d Name %s AppInfo %s\n", (int)rs_sysi_userid(user->ur_cd), user->ur_name,
                 user->ur_appinfo);
    std::fprintf(fp, "    USER SEARCHES:\n");
    g_ifc->ui_searchprintheader(fp);
    dbe_search_t* s;
    su_pa_do_get(user->ur_searches, i, s) {
        g_ifc->ui_searchprint(fp, s);
    }
}
