// dbe0db: the engine's database object: creation over the file set, the
// write gate, the fatal-error latch, statistics, ids, the user interface
// table, getters; and the index merge entry points the loader calls
// (until the merge exists no merge is ever due and a started merge ends at
// once).
#include "engine/dbe0db.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/dbe0bstr.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe1trdd.h"
#include "engine/dbe2back.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe4srch.h"
#include "engine/dbe4srli.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6cpm.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe7rtrx.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "services/su0con.h"
#include "services/su0crc32.h"
#include "services/su0msgs.h"
#include "services/su0vfil.h"
#include "types/rs0rbuf.h"

namespace {

constexpr ss_uint4_t DB_CHK = 0xf000f000u;
constexpr ss_uint4_t DB_FREED = 0xdeadbeefu;

// The four chains the header keeps from the last close: dropped at the
// first change, since the lists they hold live in memory from then on.
// none is what the header then holds: the replication list's word is 0
// when there is none (older files hold -1, which reads as none too).
struct headerlist_t {
    dbe_daddr_t (*get)(dbe_header_t*);
    void (*set)(dbe_header_t*, dbe_daddr_t);
    int type;
    dbe_daddr_t none;
};
const headerlist_t header_lists[] = {
    {dbe_header_getreptrxlistaddr, dbe_header_setreptrxlistaddr, DBE_BLOCK_RTRXLIST, 0},
    {dbe_header_gettrxlistaddr, dbe_header_settrxlistaddr, DBE_BLOCK_TRXLIST, DBE_DADDR_NULL},
    {dbe_header_getstmttrxlistaddr, dbe_header_setstmttrxlistaddr, DBE_BLOCK_STMTTRXLIST, DBE_DADDR_NULL},
    {dbe_header_getseqlistaddr, dbe_header_setseqlistaddr, DBE_BLOCK_SEQLIST, DBE_DADDR_NULL},
};

// A header word naming a chain or the image: 0 and -1 both mean none.
bool names_block(dbe_daddr_t a) { return a != 0 && a != DBE_DADDR_NULL; }

dbe_finfo_t* indexfile(dbe_db_t* db) { return dbe_file_getfinfo(db->db_file, 0); }
dbe_header_t* header(dbe_db_t* db) { return indexfile(db)->fi_header; }

// Bytes the open of a crashed database keeps of what it overwrites until
// its recovery has run: enough for the restore's own writes and a short
// replay.
constexpr std::size_t DB_UNDOMAX = 16u << 20;

// The files' undo records of a recovering open: begun before its first
// write, so that a recovery that fails (a log damaged before the mark) can
// leave the files as they were; ended, keeping the writes, once the
// recovery has run or the database goes on without it.
void db_undo(dbe_db_t* db);
void db_undohook(void* ctx) { db_undo(static_cast<dbe_db_t*>(ctx)); }

// Damage met while the record is kept (a node the replay reaches, a list
// the open loads) ends the program through the file-error report, which
// puts the files back first.
void db_undobegin(dbe_db_t* db) {
    for (int n = 0; dbe_file_getfinfo(db->db_file, n) != nullptr; n++) {
        su_svf_undobegin(dbe_file_getfinfo(db->db_file, n)->fi_svf, DB_UNDOMAX);
    }
    dbe_db_setfileerrorhook(db_undohook, db);
}

void db_undoend(dbe_db_t* db) {
    dbe_db_setfileerrorhook(nullptr, nullptr);
    for (int n = 0; dbe_file_getfinfo(db->db_file, n) != nullptr; n++) {
        su_svf_undoend(dbe_file_getfinfo(db->db_file, n)->fi_svf);
    }
}

// Puts back what the recovering open wrote.  When a file cannot be put
// back it stays as the open made it, which a later open recovers from just
// as well.
void db_undo(dbe_db_t* db) {
    dbe_db_setfileerrorhook(nullptr, nullptr);
    for (int n = 0; dbe_file_getfinfo(db->db_file, n) != nullptr; n++) {
        (void)su_svf_undo(dbe_file_getfinfo(db->db_file, n)->fi_svf);
    }
}

// Steps of the open of an existing database and of the open-file budget
// (defined with the open, create and close below).
void db_takebudget(dbe_db_t* db);
void db_openexisting(dbe_db_t* db, int asked);
void db_endrestore(dbe_db_t* db);

// ---- the engine user's interface table ------------------------------------------------

void ui_searchopened(dbe_db_t* db) { dbe_db_searchopened(db); }
void ui_searchclosed(dbe_db_t* db) { dbe_db_searchclosed(db); }
dbe_indmethods_t* ui_getindmethods(dbe_db_t* db, int mmi) { return dbe_db_getindmethods(db, mmi); }
dbe_index_t* ui_getindexsys(dbe_db_t* db) { return db->db_index; }
dbe_mmi_t* ui_getmmi(dbe_db_t* db) { return db->db_mmi; }
const dbe_user_ifc_t user_ifc = {
    dbe_db_adduser,    dbe_db_removeuser,     ui_searchopened,          ui_searchclosed,       ui_getindmethods,
    ui_getindexsys,    ui_getmmi,         dbe_search_ifcsearchdone, dbe_search_settrx,     dbe_search_endtrx,
    dbe_search_markrelation, dbe_search_markkey, dbe_search_printheader, dbe_search_print,
    dbe_search_addreadset,
};

// The index build and drop that the data-dictionary commit drives.
const dbe_trdd_keyifc_t trdd_keyifc = {
    dbe_tuple_createindexinit, dbe_tuple_keybuildstep, dbe_tuple_keybuilddone,
    dbe_tuple_dropindexinit,   dbe_tuple_keydropstep,  dbe_tuple_keydropdone,
};

void readsettings(dbe_db_t* db) {
    dbe_cfg_t* cfg = db->db_cfg;
    (void)dbe_cfg_getmergeinterval(cfg, &db->db_mergeinterval);
    (void)dbe_cfg_getcheckpointinterval(cfg, &db->db_cpinterval);
    db->db_savedcpinterval = db->db_cpinterval;
    (void)dbe_cfg_getcachesize(cfg, &db->db_cachesize);
    (void)dbe_cfg_gettrxearlyvalidate(cfg, &db->db_earlyvalidate);
    (void)dbe_cfg_getreadonly(cfg, &db->db_readonly);
    (void)dbe_cfg_getcheckescalatelimit(cfg, &db->db_esclimits.esc_checklimit);
    (void)dbe_cfg_getreadescalatelimit(cfg, &db->db_esclimits.esc_readlimit);
    (void)dbe_cfg_getlockescalatelimit(cfg, &db->db_esclimits.esc_locklimit);
    (void)dbe_cfg_getallowlockbounce(cfg, &db->db_esclimits.esc_allowlockbounce);
    (void)dbe_cfg_getpessimistic(cfg, &db->db_pessimistic);
    (void)dbe_cfg_getlockwaittimeouts(cfg, &db->db_lockwaittimeout, &db->db_optlockwaittimeout);
    (void)dbe_cfg_getquickmergeinterval(cfg, &db->db_stat.st_quickmergeinterval);
}

void fillgobj(dbe_db_t* db) {
    dbe_finfo_t* fi = indexfile(db);
    dbe_gobj_t* go = &db->db_go;
    go->go_blocksize = fi->fi_blocksize;
    dbe_bnode_setcache(go, fi->fi_cache);
    go->go_freelist = fi->fi_freelist;
    go->go_chlist = fi->fi_chlist;
    go->go_ctr = db->db_ctr;
    go->go_cpnum = dbe_header_getcpnum(fi->fi_header);
    go->go_trxbuf = db->db_trxbuf;
    go->go_iomgr = db->db_iomgr;
    go->go_bkeyinfo = &db->db_bkeyinfo;
}

}  // namespace

// ---- creation --------------------------------------------------------------------

namespace {

int db_bstr_markchanged(dbe_db_t* db) { return dbe_db_markchanged(db, nullptr) ? 0 : DBE_ERR_DBREADONLY; }
ss_uint4_t db_bstr_trxid(dbe_trx_t* trx) { return static_cast<ss_uint4_t>(dbe_trx_gettrxid(trx)); }

// whole: the whole open of dbe_db_init, which takes the open-file budget.
dbe_db_t* db_create(su_inifile_t* ini, int asked, bool whole, bool creating, int* p_state) {
    dbe_db_registermessages();
    dbe_user_setifc(&user_ifc);
    dbe_tuple_setsearchifc(&dbe_search_tupleifc);
    dbe_trdd_setkeyifc(&trdd_keyifc);
    dbe_db_t* db = static_cast<dbe_db_t*>(SsMemCalloc(1, sizeof(dbe_db_t)));
    db->db_chk1 = DB_CHK;
    db->db_chk2 = DB_CHK;
    db->db_ini = ini;
    db->db_tuplebufs = dbe_tuple_initbufs();
    db->db_cfg = dbe_cfg_init(ini);
    readsettings(db);
    if (db->db_readonly && !dbe_file_dbexists(db->db_cfg)) {
        // A new database would be created: refused before any file is made.
        su_fatal_code(DBE_ERR_DBREADONLY);
    }
    if (creating) {
        dbe_log_checknewdb(db->db_cfg);
    }
    if (whole) {
        db_takebudget(db);
    }
    db->db_creating = creating;
    db->db_file = dbe_file_init2(db->db_cfg, creating);
    db->db_iomgr = dbe_iomgr_init(db->db_file, db->db_cfg);
    db->db_ctr = dbe_counter_init();
    db->db_cpm = dbe_cpm_init(db->db_file);
    db->db_seqset = dbe_seqset_init();
    db->db_users = su_pa_init();
    db->db_avgnsearches = 3.0;
    db->db_logsizetime = -1;

    dbe_finfo_t* fi = indexfile(db);
    dbe_bkey_initbkeyinfo(&db->db_bkeyinfo, dbe_bnode_maxkeylen(fi->fi_blocksize));
    long lockhash;
    (void)dbe_cfg_getlockhashsize(db->db_cfg, &lockhash);
    db->db_lmgr = dbe_lmgr_init(lockhash, db->db_esclimits.esc_locklimit);

    dbe_header_t* h = fi->fi_header;
    if (fi->fi_newfile) {
        db->db_openstate = DBE_DB_OPEN_NEW;
        if (db->db_readonly) {
            su_fatal_code(DBE_ERR_DBREADONLY);
        }
        db->db_changed = true;
        dbe_counter_savehdr(db->db_ctr, dbe_header_getrec(h));
        dbe_header_setstate(h, DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(db->db_file);
    } else {
        db_openexisting(db, asked);
    }

    long nbuckets;
    (void)dbe_cfg_gettrxhashsize(db->db_cfg, &nbuckets);
    db->db_trxbuf = dbe_trxbuf_init(static_cast<ss_uint4_t>(nbuckets),
                                    static_cast<ss_int4_t>(dbe_counter_gettrxid(db->db_ctr)));
    db->db_go.go_nmergewrites = static_cast<long>(dbe_counter_getmergectr(db->db_ctr));
    db->db_gtrs = dbe_gtrs_init(&db->db_go, db->db_trxbuf, db->db_ctr);
    dbe_file_initlists(db->db_file, db->db_cfg, db->db_openstate == DBE_DB_OPEN_RECOVERY);
    fillgobj(db);
    // The blob manager: blob streams and the index's removal of a row's
    // blobs (a merge dropping an inserted-and-deleted row) reach it here.
    db->db_go.go_blobmgr = dbe_blobmgr_init(db->db_iomgr, db->db_file, db->db_ctr, DBE_BLOB_MAXSIZE);
    static const dbe_bstr_dbif_t bstr_dbif = {dbe_db_getblobmgr, db_bstr_markchanged, db_bstr_trxid};
    dbe_bstr_setdbif(&bstr_dbif);
    if (db->db_openstate == DBE_DB_OPEN_RECOVERY) {
        db_endrestore(db);
    }

    h = fi->fi_header;
    db->db_index = dbe_index_init(&db->db_go, db->db_cfg, dbe_header_gettamselroot(h), dbe_header_getstorageroot(h));
    dbe_index_initmethods(db->db_index, &db->db_indmethods);
    db->db_mmi = dbe_mmi_init(&db->db_go);
    dbe_mmi_imageio_t imageio;
    dbe_blobmgr_mmiimageio(dbe_db_getblobmgr(db), &imageio);
    dbe_mmi_setimageio(db->db_mmi, &imageio);
    dbe_mmi_initmethods(&db->db_mmimethods);
    db->db_mmimethods.im_index = db->db_mmi;

    *p_state = db->db_openstate;
    return db;
}

}  // namespace

dbe_db_t* dbe_db_initbase(su_inifile_t* ini, int* p_state) {
    return db_create(ini, DBE_DB_OPEN_NORMAL, false, false, p_state);
}

void dbe_db_donebase(dbe_db_t* db) {
    ss_assert(db->db_chk1 == DB_CHK && db->db_chk2 == DB_CHK);
    db_undoend(db);
    bool write = db->db_changed && dbe_db_getfatalerror(db) == 0;
    dbe_bstr_setdbif(nullptr);
    dbe_blobmgr_done(dbe_db_getblobmgr(db));
    db->db_go.go_blobmgr = nullptr;
    dbe_mmi_done(db->db_mmi);
    dbe_daddr_t tamselroot;
    dbe_daddr_t storageroot;
    dbe_index_done(db->db_index, &tamselroot, &storageroot);
    // The log is closed before the header says closed cleanly: its last
    // flush may still clear a ping-pong copy behind the last block, and an
    // open that finds the database clean repairs nothing, so the writer
    // would go on behind that copy and leave it in the middle of the log.
    if (db->db_file->f_log != nullptr) {
        dbe_log_done(db->db_file->f_log);
        db->db_file->f_log = nullptr;
    }
    if (write) {
        dbe_counter_setmergectr(db->db_ctr, static_cast<ss_uint4_t>(db->db_go.go_nmergewrites));
        dbe_header_t* h = header(db);
        dbe_counter_savehdr(db->db_ctr, dbe_header_getrec(h));
        dbe_header_settamselroot(h, tamselroot);
        dbe_header_setstorageroot(h, storageroot);
        dbe_file_flushclean(db->db_file);
        if (db->db_creating) {
            // Every block is written and synced, and the lock is still
            // held: the whole database takes its names.
            dbe_file_publish(db->db_cfg);
        }
    }
    dbe_cpm_done(db->db_cpm);
    dbe_seqset_done(db->db_seqset);
    dbe_iomgr_done(db->db_iomgr);
    dbe_file_done(db->db_file);
    dbe_cfg_done(db->db_cfg);
    dbe_lmgr_done(db->db_lmgr);
    dbe_gtrs_done(db->db_gtrs);
    dbe_trxbuf_done(db->db_trxbuf);
    if (db->db_rtrx != nullptr) {
        dbe_rtrx_done(db->db_rtrx);
    }
    dbe_counter_done(db->db_ctr);
    su_pa_done(db->db_users);
    dbe_relidlist_done(db->db_droppedrelids);
    dbe_trxpool_done(db->db_trxpool);
    dbe_tuple_donebufs(db->db_tuplebufs);
    db->db_chk1 = DB_FREED;
    db->db_chk2 = DB_FREED;
    SsMemFree(db);
}

int dbe_db_openlog(dbe_db_t* db) {
    db_undoend(db);
    if (db->db_changed && db->db_file->f_log == nullptr) {
        // A new database's id counters start once, with its log writer: a
        // later call must not hand out the ids given since once more.
        if (db->db_openstate == DBE_DB_OPEN_NEW) {
            dbe_counter_setnewdbids(db->db_ctr);
        }
        if (db->db_creating) {
            return DBE_RC_SUCC;
        }
        db->db_file->f_log = dbe_log_init(db->db_cfg, db->db_ctr, db->db_openstate == DBE_DB_OPEN_NEW,
                                          dbe_header_getdbstamp(header(db)));
    }
    return DBE_RC_SUCC;
}

// ---- the write gate and the fatal error -------------------------------------------

int dbe_db_markchanged(dbe_db_t* db, su_err_t** p_errh) {
    ss_dassert(db->db_chk1 == DB_CHK);
    if (db->db_readonly) {
        su_err_init(p_errh, DBE_ERR_DBREADONLY);
        return 0;
    }
    if (db->db_changed) {
        return 1;
    }
    dbe_finfo_t* fi = indexfile(db);
    dbe_header_t* h = fi->fi_header;
    db->db_file->f_log = dbe_log_init(db->db_cfg, db->db_ctr, db->db_openstate == DBE_DB_OPEN_NEW,
                                      dbe_header_getdbstamp(h));
    for (const headerlist_t& l : header_lists) {
        int rc = dbe_list_freechain(fi->fi_cache, fi->fi_freelist, fi->fi_chlist, dbe_header_getcpnum(h),
                                    l.get(h), l.type);
        ss_rc_assert(rc == 0, rc);
        l.set(h, l.none);
    }
    dbe_header_setdbversion(h, 0x103);
    dbe_header_setfileformat(h, 0x102);
    dbe_header_setstate(h, DBE_HEADER_STATE_OPEN);
    dbe_file_writeheaders(db->db_file);
    db->db_changed = true;
    return 1;
}

void dbe_db_setfatalerror(dbe_db_t* db, int code) {
    if (db->db_fatalerrcode != 0) {
        return;
    }
    db->db_fatalerrcode = code;
    dbe_gobj_setfatalerror(&db->db_go, code);
    char* text = su_err_msgtext(code);
    su_con_errormsg(text);
    SsMemFree(text);
}

int dbe_db_getfatalerror(dbe_db_t* db) {
    return db->db_fatalerrcode != 0 ? db->db_fatalerrcode : db->db_go.go_fatalerrcode;
}

// ---- statistics ------------------------------------------------------------------

void dbe_db_addindexwrites(dbe_db_t* db, long n) {
    db->db_stat.st_nidxwrites += n;
    db->db_stat.st_totidxwrites += n;
}

void dbe_db_addmergewrites(dbe_db_t* db, long n) { db->db_go.go_nmergewrites += n; }

void dbe_db_addlogwrites(dbe_db_t* db, long n) {
    db->db_stat.st_nlogwrites += n;
    db->db_stat.st_totlogwrites += n;
}

void dbe_db_trxended(dbe_db_t* db, int kind, bool readonly, long nstmts) {
    dbe_db_stat_t* st = &db->db_stat;
    switch (kind) {
        case DBE_DB_TRXEND_COMMIT:
            st->st_commitcnt++;
            break;
        case DBE_DB_TRXEND_ABORT:
            st->st_abortcnt++;
            break;
        case DBE_DB_TRXEND_ROLLBACK:
            st->st_rollbcnt++;
            break;
        default:
            ss_rc_error(kind);
    }
    if (readonly) {
        st->st_rdonlycnt++;
    } else {
        st->st_stmtcnt += nstmts;
        st->st_stmtsincequickmerge += nstmts;
    }
}

const dbe_db_stat_t* dbe_db_getstat(dbe_db_t* db) { return &db->db_stat; }
long dbe_db_getmergewrites(dbe_db_t* db) { return db->db_go.go_nmergewrites; }

// ---- ids -------------------------------------------------------------------------

long dbe_db_newrelid(dbe_db_t* db) { return static_cast<long>(dbe_counter_newrelid(db->db_ctr)); }
long dbe_db_newkeyid(dbe_db_t* db) { return static_cast<long>(dbe_counter_newkeyid(db->db_ctr)); }
long dbe_db_newattrid(dbe_db_t* db) { return static_cast<long>(dbe_counter_newattrid(db->db_ctr)); }
long dbe_db_newuserid(dbe_db_t* db) { return static_cast<long>(dbe_counter_newuserid(db->db_ctr)); }
dbe_ctr8_t dbe_db_newtupleposition(dbe_db_t* db) { return dbe_counter_newtupleposition(db->db_ctr); }
dbe_ctr8_t dbe_db_newtupleversion(dbe_db_t* db) { return dbe_counter_newtupleversion(db->db_ctr); }

// ---- users and searches ------------------------------------------------------------

void dbe_db_searchopened(dbe_db_t* db) { db->db_nsearches++; }

void dbe_db_searchclosed(dbe_db_t* db) {
    ss_dassert(db->db_nsearches > 0);
    db->db_nsearches--;
}

long dbe_db_getcachepersearch(dbe_db_t* db) {
    db->db_avgnsearches = 0.01 * static_cast<double>(db->db_nsearches + 1) + 0.99 * db->db_avgnsearches;
    return static_cast<long>(static_cast<double>(db->db_cachesize) / (db->db_avgnsearches + 1.0));
}

void dbe_db_ddopcount(dbe_db_t* db, bool inc) {
    if (inc) {
        db->db_ddopcount++;
    } else {
        ss_dassert(db->db_ddopcount > 0);
        db->db_ddopcount--;
    }
}

long dbe_db_getddopcount(dbe_db_t* db) { return db->db_ddopcount; }

void dbe_db_markrelation(dbe_db_t* db, long relid) {
    for (unsigned int i = 0; i < su_pa_size(db->db_users); i++) {
        if (su_pa_indexinuse(db->db_users, i)) {
            dbe_user_markrelation(static_cast<dbe_user_t*>(su_pa_getdata(db->db_users, i)), relid);
        }
    }
}

void dbe_db_markkey(dbe_db_t* db, long keyid) {
    for (unsigned int i = 0; i < su_pa_size(db->db_users); i++) {
        if (su_pa_indexinuse(db->db_users, i)) {
            dbe_user_markkey(static_cast<dbe_user_t*>(su_pa_getdata(db->db_users, i)), keyid);
        }
    }
}

// ---- dropped relations ---------------------------------------------------------------

void dbe_db_adddroppedrelid(dbe_db_t* db, long relid) {
    dbe_relidlist_t* l = db->db_droppedrelids;
    if (l == nullptr) {
        l = static_cast<dbe_relidlist_t*>(SsMemCalloc(1, sizeof(dbe_relidlist_t)));
        db->db_droppedrelids = l;
    }
    if (l->rl_n == l->rl_cap) {
        l->rl_cap = l->rl_cap == 0 ? 8 : 2 * l->rl_cap;
        l->rl_ids = static_cast<long*>(SsMemRealloc(l->rl_ids, static_cast<std::size_t>(l->rl_cap) * sizeof(long)));
    }
    l->rl_ids[l->rl_n++] = relid;
}

dbe_relidlist_t* dbe_db_takedroppedrelids(dbe_db_t* db) {
    dbe_relidlist_t* l = db->db_droppedrelids;
    db->db_droppedrelids = nullptr;
    return l;
}

void dbe_relidlist_done(dbe_relidlist_t* list) {
    if (list != nullptr) {
        SsMemFree(list->rl_ids);
        SsMemFree(list);
    }
}

// ---- getters and setters -------------------------------------------------------------

int dbe_db_getopenstate(dbe_db_t* db) { return db->db_openstate; }
ss_uint4_t dbe_db_getcurtrxid(dbe_db_t* db) { return dbe_counter_gettrxid(db->db_ctr); }
ss_uint4_t dbe_db_getblocksize(dbe_db_t* db) { return indexfile(db)->fi_blocksize; }
long dbe_db_getcachesize(dbe_db_t* db) { return db->db_cachesize; }
dbe_cache_t* dbe_db_getcache(dbe_db_t* db) { return indexfile(db)->fi_cache; }
dbe_file_t* dbe_db_getfile(dbe_db_t* db) { return db->db_file; }
dbe_blobmgr_t* dbe_db_getblobmgr(dbe_db_t* db) { return static_cast<dbe_blobmgr_t*>(db->db_go.go_blobmgr); }
dbe_cfg_t* dbe_db_getcfg(dbe_db_t* db) { return db->db_cfg; }
su_inifile_t* dbe_db_getinifile(dbe_db_t* db) { return db->db_ini; }
dbe_index_t* dbe_db_getindex(dbe_db_t* db) { return db->db_index; }
dbe_mmi_t* dbe_db_getmmi(dbe_db_t* db) { return db->db_mmi; }

dbe_indmethods_t* dbe_db_getindmethods(dbe_db_t* db, int mmi) {
    return mmi != 0 ? &db->db_mmimethods : &db->db_indmethods;
}

dbe_gobj_t* dbe_db_getgobj(dbe_db_t* db) { return &db->db_go; }
dbe_tuple_bufs_t* dbe_db_gettuplebufs(dbe_db_t* db) { return db->db_tuplebufs; }
dbe_bkeyinfo_t* dbe_db_getbkeyinfo(dbe_db_t* db) { return &db->db_bkeyinfo; }
dbe_trxbuf_t* dbe_db_gettrxbuf(dbe_db_t* db) { return db->db_trxbuf; }
dbe_gtrs_t* dbe_db_getgtrs(dbe_db_t* db) { return db->db_gtrs; }
dbe_counter_t* dbe_db_getcounter(dbe_db_t* db) { return db->db_ctr; }
dbe_lmgr_t* dbe_db_getlockmgr(dbe_db_t* db) { return db->db_lmgr; }
dbe_log_t* dbe_db_getlog(dbe_db_t* db) { return db->db_file->f_log; }
dbe_rtrx_t* dbe_db_getrtrx(dbe_db_t* db) { return db->db_rtrx; }
const dbe_escalatelimits_t* dbe_db_getescalatelimits(dbe_db_t* db) { return &db->db_esclimits; }

void dbe_db_getlockwaittimeouts(dbe_db_t* db, long* p_pessimistic, long* p_optimistic) {
    *p_pessimistic = db->db_lockwaittimeout;
    *p_optimistic = db->db_optlockwaittimeout;
}

bool dbe_db_ispessimistic(dbe_db_t* db) { return db->db_pessimistic; }
bool dbe_db_isearlyvalidate(dbe_db_t* db) { return db->db_earlyvalidate; }
bool dbe_db_isreadonly(dbe_db_t* db) { return db->db_readonly; }
void dbe_db_setreadonly(dbe_db_t* db, bool readonly) { db->db_readonly = readonly; }
bool dbe_db_ischanged(dbe_db_t* db) { return db->db_changed; }
ss_uint4_t dbe_db_getstamp(dbe_db_t* db) { return dbe_header_getcreatime(header(db)); }
int dbe_db_gethsbrole(dbe_db_t* db) { return db->db_hsbrole; }

void dbe_db_sethsbrole(dbe_db_t* db, int role) {
    ss_rc_assert(role >= 0 && role <= 2, role);
    db->db_hsbrole = role;
}

long dbe_db_getreptrxidmax(dbe_db_t* db) { return db->db_reptrxidmax; }
void dbe_db_setreptrxidmax(dbe_db_t* db, long v) { db->db_reptrxidmax = v; }
long dbe_db_getrepopcount(dbe_db_t* db) { return db->db_repopcount; }
void dbe_db_setrepopcount(dbe_db_t* db, long v) { db->db_repopcount = v; }
void dbe_db_increpopcount(dbe_db_t* db) { db->db_repopcount++; }

// ---- users -------------------------------------------------------------------------

int dbe_db_adduser(dbe_db_t* db, dbe_user_t* user) {
    db->db_avgnsearches += 2.0;
    return static_cast<int>(su_pa_insert(db->db_users, user));
}

void dbe_db_removeuser(dbe_db_t* db, int slot) {
    (void)su_pa_remove(db->db_users, static_cast<unsigned int>(slot));
}

// ---- sizes -------------------------------------------------------------------------

namespace {

// The log size is read again only after this many seconds: reading it
// looks at every log file.
constexpr long DB_LOGSIZE_INTERVAL = 60;
long db_now(const dbe_db_t* db) {
    return db->db_timefn != nullptr ? db->db_timefn() : static_cast<long>(SsTime(nullptr));
}

long blocks_kb(unsigned long long nblocks, ss_uint4_t blocksize) {
    return static_cast<long>(nblocks * blocksize / 1024);
}

}  // namespace

void dbe_db_settimefn(dbe_db_t* db, dbe_db_timefn_t* fn) { db->db_timefn = fn; }

long dbe_db_getdbsize(dbe_db_t* db) {
    dbe_finfo_t* fi = indexfile(db);
    return blocks_kb(su_svf_getsize(fi->fi_svf), fi->fi_blocksize);
}

long dbe_db_getfreespace(dbe_db_t* db) {
    dbe_finfo_t* fi = indexfile(db);
    if (fi->fi_freelist == nullptr) {
        return 0;
    }
    return blocks_kb(dbe_freelist_count(fi->fi_freelist), fi->fi_blocksize);
}

long dbe_db_getlogsize(dbe_db_t* db) {
    dbe_log_t* log = db->db_file->f_log;
    if (log == nullptr) {
        return 0;
    }
    long now = db_now(db);
    if (db->db_logsizetime < 0 || now - db->db_logsizetime >= DB_LOGSIZE_INTERVAL ||
        now < db->db_logsizetime) {
        db->db_logsizekb = static_cast<long>(dbe_log_getsizekb(log));
        db->db_logsizetime = now;
    }
    return db->db_logsizekb;
}

void dbe_db_getmonstat(dbe_db_t* db, dbe_db_monstat_t* p_stat) {
    p_stat->ms_stat = db->db_stat;
    p_stat->ms_nmergewrites = db->db_go.go_nmergewrites;
    p_stat->ms_nsearches = db->db_nsearches;
    p_stat->ms_avgnsearches = db->db_avgnsearches;
    p_stat->ms_dbsizekb = dbe_db_getdbsize(db);
    p_stat->ms_freespacekb = dbe_db_getfreespace(db);
    p_stat->ms_logsizekb = dbe_db_getlogsize(db);
    p_stat->ms_mergeactive = db->db_merge != nullptr;
    p_stat->ms_backupactive = db->db_backup != nullptr;
}

// ---- id record -----------------------------------------------------------------------

void dbe_db_getidsrecord(dbe_db_t* db, ss_byte_t* buf, std::size_t* p_len) {
    ss_uint4_t keyid;
    ss_uint4_t attrid;
    ss_uint4_t userid;
    dbe_ctr8_t tpos;
    dbe_ctr8_t tver;
    dbe_counter_getids(db->db_ctr, &keyid, &attrid, &userid, &tpos, &tver);
    const ss_uint4_t words[7] = {keyid,
                                 attrid,
                                 userid,
                                 dbe_ctr8_gethi(&tpos),
                                 dbe_ctr8_getlo(&tpos),
                                 dbe_ctr8_gethi(&tver),
                                 dbe_ctr8_getlo(&tver)};
    for (int i = 0; i < 7; i++) {
        ss_le_store4(buf + 4 * i, words[i]);
    }
    *p_len = DBE_DB_IDSRECORD_LEN;
}

void dbe_db_raiseids(dbe_db_t* db, const ss_byte_t* rec) {
    dbe_ctr8_t tpos;
    dbe_ctr8_t tver;
    dbe_ctr8_set(&tpos, ss_le_load4(rec + 12), ss_le_load4(rec + 16));
    dbe_ctr8_set(&tver, ss_le_load4(rec + 20), ss_le_load4(rec + 24));
    dbe_counter_raiseids(db->db_ctr, ss_le_load4(rec), ss_le_load4(rec + 4), ss_le_load4(rec + 8), &tpos,
                         &tver);
}

// ---- key samples -----------------------------------------------------------------------

void dbe_db_samplekeys(dbe_db_t* db, const vtpl_t* begin, const vtpl_t* end, dynvtpl_t* holders, int n) {
    dbe_btree_samplekeys(dbe_index_getstorage(db->db_index), begin, end, holders, n);
    for (int i = 0; i < n; i++) {
        if (holders[i] != nullptr) {
            return;
        }
    }
    dbe_btree_samplekeys(dbe_index_gettamsel(db->db_index), begin, end, holders, n);
}

// ==== sorter pages =====================================================================

void dbe_db_releasesortmem(dbe_db_t*, dbe_cache_t*) {}

dbe_cache_slot_t* dbe_db_sortreserveslot(dbe_cache_t* cache, char** p_buf) {
    return dbe_cache_reserveslot(cache, p_buf);
}

void dbe_db_sortfreeslot(dbe_cache_t* cache, dbe_cache_slot_t* slot) { dbe_cache_freeslot(cache, slot); }

char* dbe_db_sortslotbuf(dbe_cache_slot_t* slot) { return dbe_cache_slotbuf(slot); }

// ==== index merge ======================================================================
//
// The schedule counts the key values waiting in the Tamsel tree (NMrgWr,
// handed over by the global transaction state once no older transaction
// can still need their versions) and the statements since the last quick
// merge; the programs' merge loop (table/tab0imrg) asks for the rounds due
// (the loader every 100 rows, tavsql after every commit) and drives a due
// merge to its end.  A merge that fails latches the database's fatal
// error, so the close writes no checkpoint over it and the program reports
// the failure.

namespace {

dbe_indmerge_t* running_merge(dbe_db_t* db) { return static_cast<dbe_indmerge_t*>(db->db_merge); }

long floored_sub(long a, long b) { return a > b ? a - b : 0; }

}  // namespace

int dbe_db_fullmergerounds(dbe_db_t* db) {
    if (!db->db_changed || db->db_cpsuppress > 0) {
        return 0;
    }
    long interval = db->db_mergeinterval > 0 ? db->db_mergeinterval : 1;
    long r = db->db_go.go_nmergewrites / interval;
    return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

int dbe_db_forcemerge(rs_sysi_t* cd, dbe_db_t* db) {
    if (db->db_merge != nullptr) {
        return 0;
    }
    db->db_forcemerge = true;
    dbe_db_mergestart(cd, db);
    db->db_forcemerge = false;
    db->db_mergeisforced = db->db_merge != nullptr;
    return db->db_mergeisforced ? 1 : 0;
}

void dbe_db_stopforcedmerge(dbe_db_t* db) {
    if (db->db_mergeisforced) {
        dbe_db_mergestop(db);
    }
}

int dbe_db_getmergerounds(dbe_db_t* db) {
    if (!db->db_changed || db->db_cpsuppress > 0) {
        return 0;
    }
    long r = dbe_db_fullmergerounds(db);
    long quick = db->db_stat.st_quickmergeinterval;
    // Entries of transactions still open stay in the buffer through any
    // merge: a load of one statement per row keeps more than the interval
    // there for most of each batch, and a round due by the buffer's size
    // alone would walk the whole Tamsel tree at every check and purge
    // nothing.  The buffer counts as grown past the interval once it holds
    // that many entries more than the last merge run to its end left.
    long count = static_cast<long>(dbe_trxbuf_getcount(db->db_trxbuf));
    db->db_trxbufleft = std::min(db->db_trxbufleft, count);
    if (db->db_stat.st_stmtsincequickmerge > quick || count - db->db_trxbufleft > quick) {
        r++;
    }
    return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

void dbe_db_mergestart(rs_sysi_t* cd, dbe_db_t* db) {
    if (db->db_merge != nullptr || !dbe_db_markchanged(db, nullptr)) {
        return;
    }
    long blocksize = static_cast<long>(dbe_db_getblocksize(db));
    long readahead = dbe_db_getcachepersearch(db) / blocksize;
    long interval = db->db_mergeinterval > 0 ? db->db_mergeinterval : 1;
    dbe_indmerge_t* m;
    if (db->db_forcemerge || db->db_go.go_nmergewrites / interval > 0) {
        ss_int4_t level = static_cast<ss_int4_t>(dbe_counter_getmergetrxnum(db->db_ctr));
        ss_int4_t bound = static_cast<ss_int4_t>(dbe_counter_getmaxtrxnum(db->db_ctr));
        m = dbe_indmerge_init(cd, db->db_index, level, bound, readahead);
        db->db_stat.st_mrgrounds++;
    } else {
        m = dbe_indmerge_init(cd, db->db_index, 0, 0, readahead);
        db->db_stat.st_qmrgrounds++;
        db->db_stat.st_stmtsincequickmerge = 0;
    }
    db->db_forcemerge = false;
    db->db_merge = m;
}

int dbe_db_mergeadvance(dbe_db_t* db, unsigned int n) {
    dbe_indmerge_t* m = running_merge(db);
    if (m == nullptr) {
        return 0;
    }
    int rc = dbe_indmerge_advance(m, n);
    if (dbe_indmerge_getfailcode(m) != 0) {
        dbe_db_setfatalerror(db, dbe_indmerge_getfailcode(m));
    }
    return rc;
}

void dbe_db_mergestop(dbe_db_t* db) {
    dbe_indmerge_t* m = running_merge(db);
    if (m == nullptr) {
        return;
    }
    long nkeys;
    long nwrites;
    dbe_indmerge_getprogress(m, &nkeys, &nwrites);
    db->db_stat.st_nidxwrites = floored_sub(db->db_stat.st_nidxwrites, nkeys);
    db->db_go.go_nmergewrites = floored_sub(db->db_go.go_nmergewrites, nwrites);
    bool ended = dbe_indmerge_isended(m) && dbe_indmerge_getfailcode(m) == 0;
    dbe_indmerge_done(m);
    if (ended) {
        // What its purge left (the done step purges an ended merge).
        db->db_trxbufleft = static_cast<long>(dbe_trxbuf_getcount(db->db_trxbuf));
    }
    db->db_merge = nullptr;
    db->db_mergeisforced = false;
}

int dbe_db_mergetoend(rs_sysi_t* cd, dbe_db_t* db) {
    dbe_db_mergestop(db);
    db->db_forcemerge = true;
    dbe_db_mergestart(cd, db);
    db->db_forcemerge = false;
    dbe_indmerge_t* m = running_merge(db);
    if (m == nullptr) {
        int code = dbe_db_getfatalerror(db);
        return code != 0 ? code : DBE_ERR_DBREADONLY;
    }
    while (dbe_db_mergeadvance(db, 100) != 0) {
    }
    bool ended = dbe_indmerge_isended(m) && dbe_indmerge_getfailcode(m) == 0;
    dbe_db_mergestop(db);
    if (!ended) {
        int code = dbe_db_getfatalerror(db);
        return code != 0 ? code : DBE_ERR_FAILED;
    }
    return 0;
}

// ==== open, create and close ==========================================================
//
// dbe_db_init is the whole open: the open-file budget, the object and its
// components (db_create, shared with dbe_db_initbase), the header checks of
// an existing database with the restore of its latest checkpoint after a
// crash, the relation buffer with the built-in system relations, the lists
// the last close saved, and for a new database its first checkpoint, so
// that roll-forward always has a checkpoint to start from.  dbe_db_done
// closes with a checkpoint when the database has changed.

namespace {

// Highest database version and file format this engine opens.
constexpr ss_uint2_t DB_MAXDBVERSION = 0x103;
constexpr ss_uint2_t DB_MAXFILEFORMAT = 0x102;
constexpr int DB_DEFAULTMAXOPEN = 30;

void db_takebudget(dbe_db_t* db) {
    long maxopen;
    (void)dbe_cfg_getmaxopenfiles(db->db_cfg, &maxopen);
    if (!su_vfh_globalinit(static_cast<int>(maxopen))) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Failed to set the maximum number of open files to %d, using default %d",
                      static_cast<int>(maxopen), DB_DEFAULTMAXOPEN);
        su_con_errormsg(text);
    }
    db->db_ownbudget = true;
}

// Whether log file n of the configuration's template exists.
bool db_logexists(dbe_db_t* db, unsigned long n) {
    char* templ = nullptr;
    char digitchar = '#';
    (void)dbe_cfg_getlognametemplate(db->db_cfg, &templ);
    (void)dbe_cfg_getlogdigitchar(db->db_cfg, &digitchar);
    char* name = templ != nullptr ? dbe_log_makefilename(templ, n, digitchar) : nullptr;
    bool e = name != nullptr && SsFExist(name) != 0;
    SsMemFree(name);
    SsMemFree(templ);
    return e;
}

// A read-only database refuses an open that must rewrite its headers.
void db_needwrite(dbe_db_t* db) {
    if (db->db_readonly) {
        su_fatal_code(DBE_ERR_DBREADONLY);
    }
    db->db_changed = true;
}

// The open of an existing database up to its counters: header check,
// versions, the restore after a crash, the creation-time fill of an old
// database, the counters, the tuple-version fix of version 0x101.
void db_openexisting(dbe_db_t* db, int asked) {
    db->db_openstate = asked == DBE_DB_OPEN_RECOVERY ? DBE_DB_OPEN_RECOVERY : DBE_DB_OPEN_NORMAL;
    int rc = dbe_file_checkheaders(db->db_file);
    switch (rc) {
        case 0:
            break;
        case DBE_WARN_HEADERSINCONSISTENT:
        case DBE_WARN_DATABASECRASHED:
            db->db_openstate = DBE_DB_OPEN_RECOVERY;
            break;
        case DBE_ERR_HEADERSCORRUPT:
        case DBE_ERR_WRONGBLOCKSIZE:
            // A damaged or foreign file is the user's problem, not an
            // internal error: its own fatal message.
            su_fatal_code(rc);
        default:
            su_err_assertrc(SS_SRC_FILE, __LINE__, "dbe_file_checkheaders", rc);
    }
    dbe_header_t* h = header(db);
    if (dbe_header_getdbversion(h) > DB_MAXDBVERSION) {
        su_fatal_error("Wrong database header version %04X\n", dbe_header_getdbversion(h));
    }
    if (dbe_header_getfileformat(h) > DB_MAXFILEFORMAT) {
        su_fatal_error("Wrong database file format version %04X\n", dbe_header_getfileformat(h));
    }
    if (db->db_openstate == DBE_DB_OPEN_RECOVERY) {
        db_needwrite(db);
        db_undobegin(db);
        // The header was written at the restored checkpoint's end or
        // later, and the log file number only grows: a checkpoint record
        // naming a later log file than the header is damaged, and its
        // recovery would find no log and replay nothing without a word.
        ss_uint4_t hdrlogfnum = dbe_header_getrec(h)->hr_logfnum;
        rc = dbe_cpm_restorelatest(db->db_cpm);
        if (rc == DBE_ERR_NOCHECKPOINT) {
            su_fatal_code(rc);
        }
        ss_rc_assert(rc == 0, rc);
        h = header(db);
        ss_uint4_t cplogfnum = dbe_header_getrec(h)->hr_logfnum;
        if (cplogfnum > hdrlogfnum) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "checkpoint record of checkpoint %lu: log file number %lu above the header's %lu",
                          static_cast<unsigned long>(db->db_cpm->cpm_cpnum), static_cast<unsigned long>(cplogfnum),
                          static_cast<unsigned long>(hdrlogfnum));
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
        }
        // The recovery reads from the record's log file (or the next one,
        // when the mark went to a new file and the old one was deleted):
        // none of them there while the header's is, the record names a
        // log the damage moved, and nothing of it would be replayed.
        if (cplogfnum != hdrlogfnum && !db_logexists(db, cplogfnum) && !db_logexists(db, cplogfnum + 1) &&
            db_logexists(db, hdrlogfnum)) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "checkpoint record of checkpoint %lu: log file number %lu names no log file, "
                          "the header's %lu does",
                          static_cast<unsigned long>(db->db_cpm->cpm_cpnum), static_cast<unsigned long>(cplogfnum),
                          static_cast<unsigned long>(hdrlogfnum));
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
        }
        // The log the recovery reads is checked before the open writes a
        // byte: a refusal leaves every file as it was.
        dbe_rfwd_checklog(db->db_cfg, dbe_header_getrec(h), hdrlogfnum, dbe_header_getdbstamp(h),
                          dbe_cpm_gettimestamp(db->db_cpm), dbe_bnode_maxkeylen(indexfile(db)->fi_blocksize));
        dbe_header_setfileformat(h, DB_MAXFILEFORMAT);
        dbe_header_setstate(h, DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(db->db_file);
    }
    h = header(db);
    if (dbe_header_getcreatime(h) == 0) {
        db_needwrite(db);
        ss_uint4_t now = static_cast<ss_uint4_t>(SsTime(nullptr));
        dbe_header_setcreatime(h, now);
        dbe_header_setdbstamp(h, dbe_header_newstamp(now));
        dbe_header_setstate(h, DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(db->db_file);
    }
    dbe_counter_loadhdr(db->db_ctr, dbe_header_getrec(h));
    if (dbe_header_getdbversion(h) == 0x101) {
        dbe_ctr8_t v = dbe_counter_newtupleversion(db->db_ctr);
        dbe_counter_settupleversion(db->db_ctr, 0, dbe_ctr8_getlo(&v));
        dbe_header_setdbversion(h, DB_MAXDBVERSION);
        db_needwrite(db);
        dbe_file_writeheaders(db->db_file);
    }
}

// After the lists of a recovering open: the checkpoint list reconciled
// with the restored one, the restored checkpoint's predecessor deleted
// (unless a snapshot), the checkpoint data released.
void db_endrestore(dbe_db_t* db) {
    dbe_cpm_reconcilecplist(db->db_cpm);
    ss_uint4_t q = dbe_cpm_getprevcheckpoint(db->db_cpm, db->db_go.go_cpnum - 1);
    if (q != 0) {
        dbe_cpm_deletecp(db->db_cpm, q);
    }
    dbe_cpm_releasecpdata(db->db_cpm);
}

// The lists an existing database's last close (or the restored checkpoint)
// left: transactions, sequences, replication table, main-memory image.
void db_loadlists(dbe_db_t* db) {
    dbe_finfo_t* fi = indexfile(db);
    dbe_header_t* h = fi->fi_header;
    // An id above the counters would read as a transaction still running
    // (its rows undone), a commit number above them as one not yet seen:
    // damage, not a state the file can have been left in.
    // Every list the header names was written at one time, in one period:
    // at the last close, after the checkpoint that gave the header its
    // number, or (a recovering open) at the start of the restored
    // checkpoint, one period below the number the restore gave the
    // header.  A list block of another period is an older copy put where
    // the list lies, and its entries would undo what came since.
    bool recovery = db->db_openstate == DBE_DB_OPEN_RECOVERY;
    ss_uint4_t period = recovery ? db->db_cpm->cpm_cpnum : dbe_header_getcpnum(h);
    ss_dassert(!recovery || period + 1 == dbe_header_getcpnum(h));
    dbe_trxbuf_limits_t lim{dbe_counter_gettrxid(db->db_ctr), db->db_ctr->ctr_committrxnum, period};
    char why[192];
    if (!dbe_trxbuf_loadwithin(db->db_trxbuf, fi->fi_cache, dbe_header_gettrxlistaddr(h),
                               dbe_header_getstmttrxlistaddr(h), &lim, why, sizeof why)) {
        // (A recovering open's writes are put back by the report.)
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, why);
    }
    dbe_seqset_load(db->db_seqset, fi->fi_cache, dbe_header_getseqlistaddr(h), period);
    if (names_block(dbe_header_getreptrxlistaddr(h))) {
        db->db_rtrx = dbe_rtrx_init();
        dbe_rtrx_setorder(db->db_rtrx, recovery ? DBE_RTRX_ORDER_LOCAL : DBE_RTRX_ORDER_REMOTE);
        int rc = dbe_rtrx_load(db->db_rtrx, fi->fi_cache, dbe_header_getreptrxlistaddr(h), period);
        ss_rc_assert(rc == 0, rc);
    }
    if (recovery) {
        // The restored checkpoint's lists were released with its data.
        dbe_header_setreptrxlistaddr(h, 0);
        dbe_header_settrxlistaddr(h, DBE_DADDR_NULL);
        dbe_header_setstmttrxlistaddr(h, DBE_DADDR_NULL);
        dbe_header_setseqlistaddr(h, DBE_DADDR_NULL);
    }
    dbe_daddr_t mmiaddr = dbe_header_getmmiaddr(h);
    if (names_block(mmiaddr)) {
        // The image's blocks are checked as they are read; an image that
        // does not parse is damage of the file as well.
        int rc = dbe_mmi_load(db->db_mmi, &db->db_go, mmiaddr);
        if (rc != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "main-memory index image block %ld: the image does not read",
                          static_cast<long>(mmiaddr));
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
        }
    }
}

// The roots of the two trees as they stand now.
void db_treeroots(dbe_db_t* db, dbe_daddr_t* p_tamsel, dbe_daddr_t* p_storage) {
    dbe_index_getroots(db->db_index, p_tamsel, p_storage);
}

// The checkpoint's trace lines (trace level 2 and up, file filter "dbe0db.c").
void cp_trace(const char* line) {
    if (ss_debug_level > 1 && SsDbgFileOk("dbe0db.c")) {
        SsDbgPrintf("%s", line);
    }
}

}  // namespace

// Checkpoint start (kind 6 or 7): counters, main-memory image, roots and
// lists into the checkpoint records, then the next period; the mark in the
// log.
int db_createcp_start(dbe_db_t* db, int type) {
    int rc = dbe_db_getfatalerror(db);
    if (rc != 0) {
        return rc;
    }
    if (db->db_backup != nullptr) {
        return DBE_ERR_BACKUPACT;
    }
    if (db->db_ddopcount > 0) {
        return DBE_ERR_DDOPACT;
    }
    db_undoend(db);
    db->db_cpactive = true;
    cp_trace("db_createcp_start\n");
    ss_uint4_t n = db->db_go.go_cpnum;
    db->db_mergewasrunning = db->db_merge != nullptr;
    bool wasforced = db->db_mergeisforced;
    dbe_db_mergestop(db);
    ss_uint4_t t = static_cast<ss_uint4_t>(SsTime(nullptr));
    dbe_cpm_newcprecords(db->db_cpm, n, type, t);
    dbe_counter_setcpnum(db->db_ctr, n);
    dbe_counter_setmergectr(db->db_ctr, static_cast<ss_uint4_t>(db->db_go.go_nmergewrites));
    dbe_counter_savehdr(db->db_ctr, dbe_cpm_recordarea(indexfile(db)->fi_cprec));
    dbe_daddr_t mmiaddr = 0;
    rc = dbe_mmi_save(db->db_mmi, &db->db_go, &mmiaddr);
    ss_rc_assert(rc == 0, rc);
    dbe_daddr_t tamsel;
    dbe_daddr_t storage;
    db_treeroots(db, &tamsel, &storage);
    dbe_finfo_t* fi = indexfile(db);
    dbe_daddr_t seqaddr = dbe_seqset_save(db->db_seqset, fi->fi_cache, fi->fi_freelist, n);
    // The image's address is 0 when nothing was saved.
    dbe_cpm_savecpdata(db->db_cpm, db->db_trxbuf, db->db_rtrx, seqaddr, tamsel, storage, mmiaddr);
    db->db_go.go_cpnum = n + 1;
    dbe_counter_setcpnum(db->db_ctr, n + 1);
    dbe_log_t* log = db->db_file->f_log;
    if (log != nullptr) {
        ss_rc_assert(type == DBE_BLOCK_CPRECORD || type == DBE_BLOCK_SSRECORD, type);
        rc = dbe_log_putcheckpoint(log,
                                   type == DBE_BLOCK_CPRECORD ? DBE_LOGREC_CHECKPOINT_NEW
                                                              : DBE_LOGREC_SNAPSHOT_NEW,
                                   n, t);
        ss_rc_assert(rc == 0, rc);
    }
    db->db_stat.st_nlogwrites = 0;
    if (db->db_mergewasrunning) {
        // A forced merge is started again as a forced one.
        db->db_forcemerge = db->db_forcemerge || wasforced;
        dbe_db_mergestart(nullptr, db);
        db->db_mergeisforced = wasforced && db->db_merge != nullptr;
    }
    return 0;
}

namespace {

// Checkpoint end: the headers name the new checkpoint, its predecessor
// goes, the checkpoint data is released.
void db_createcp_end(dbe_db_t* db) {
    dbe_log_t* log = db->db_file->f_log;
    if (log != nullptr) {
        // The mark reaches the disk before any header names its checkpoint,
        // so roll-forward from this checkpoint always finds its start.
        int rc = dbe_log_flush(log, true, false);
        ss_rc_assert(rc == 0, rc);
    }
    dbe_cpm_updateheaders(db->db_cpm);
    dbe_file_writeheaders(db->db_file);
    ss_uint4_t q = dbe_cpm_getprevcheckpoint(db->db_cpm, db->db_cpm->cpm_cpnum);
    if (q != 0) {
        dbe_cpm_deletecp(db->db_cpm, q);
    }
    dbe_cpm_releasecpdata(db->db_cpm);
    if (log != nullptr) {
        // The log files before the one holding the new mark are no longer
        // needed by any recovery (only with CheckpointDeleteLog).
        su_err_t* errh = nullptr;
        if (dbe_backup_deletelogsaftercp(db->db_ctr, db->db_cfg, &errh) != 0) {
            su_con_errormsg(su_err_geterrstr(errh));
            su_err_done(errh);
        }
    }
}

}  // namespace

bool dbe_db_exists(su_inifile_t* ini) {
    dbe_cfg_t* cfg = dbe_cfg_init(ini);
    bool exists = dbe_file_dbexists(cfg);
    dbe_cfg_done(cfg);
    return exists;
}

namespace {

dbe_db_t* db_init(su_inifile_t* ini, bool creating, int* p_state) {
    dbe_db_t* db = db_create(ini, *p_state, true, creating, p_state);
    db->db_rbuf = rs_rbuf_init(nullptr);
    long tbufsize;
    (void)dbe_cfg_gettablebuffersize(db->db_cfg, &tbufsize);
    rs_rbuf_setmaxbuffered(nullptr, db->db_rbuf, tbufsize);
    dbe_srli_initsysrels(nullptr, db->db_rbuf);
    if (db->db_openstate == DBE_DB_OPEN_NEW) {
        // The new database's first checkpoint, with its mark in the log.
        int rc = dbe_db_openlog(db);
        ss_rc_assert(rc == 0, rc);
        rc = dbe_db_createcp(db);
        ss_rc_assert(rc == 0, rc);
    } else {
        db_loadlists(db);
    }
    *p_state = db->db_openstate;
    return db;
}

}  // namespace

dbe_db_t* dbe_db_init(su_inifile_t* ini, int* p_state) { return db_init(ini, false, p_state); }

dbe_db_t* dbe_db_initnew(su_inifile_t* ini) {
    int state = DBE_DB_OPEN_NORMAL;
    dbe_db_t* db = db_init(ini, true, &state);
    ss_rc_assert(state == DBE_DB_OPEN_NEW, state);
    return db;
}

int dbe_db_createcp(dbe_db_t* db) {
    if (!db->db_changed) {
        return 0;
    }
    int rc = db_createcp_start(db, DBE_BLOCK_CPRECORD);
    if (rc != 0) {
        return rc;
    }
    do {
        rc = dbe_db_createcp_step(db);
    } while (rc == DBE_RC_CONT);
    ss_rc_assert(rc == DBE_RC_END, rc);
    rc = dbe_db_createcp_end(db);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    return 0;
}

int dbe_db_createcp_begin(dbe_db_t* db) {
    return db->db_changed ? db_createcp_start(db, DBE_BLOCK_CPRECORD) : 0;
}

int dbe_db_createcp_step(dbe_db_t* db) {
    return db->db_changed && dbe_cpm_flushstep(db->db_cpm) != 0 ? DBE_RC_CONT : DBE_RC_END;
}

int dbe_db_createcp_end(dbe_db_t* db) {
    if (db->db_changed) {
        db_createcp_end(db);
    }
    db->db_cpactive = false;
    cp_trace("dbe_db_createcp_end\n");
    return 0;
}

void dbe_db_suppresscp(dbe_db_t* db) {
    if (db->db_cpsuppress++ == 0) {
        db->db_savedcpinterval = db->db_cpinterval;
        db->db_cpinterval = INT_MAX;
    }
}

void dbe_db_allowcp(dbe_db_t* db) {
    ss_dassert(db->db_cpsuppress > 0);
    if (db->db_cpsuppress > 0 && --db->db_cpsuppress == 0) {
        db->db_cpinterval = db->db_savedcpinterval;
    }
}

bool dbe_db_iscpdue(dbe_db_t* db) { return db->db_stat.st_nlogwrites > db->db_cpinterval; }

void dbe_db_flushlazylog(dbe_db_t* db) {
    dbe_log_t* log = db->db_file->f_log;
    if (log != nullptr) {
        int rc = dbe_log_flushlazy(log);
        ss_rc_assert(rc == DBE_RC_SUCC, rc);
    }
}

void dbe_db_done(dbe_db_t* db) {
    ss_assert(db->db_chk1 == DB_CHK && db->db_chk2 == DB_CHK);
    dbe_db_mergestop(db);
    dbe_db_backupstop(db);
    if (db->db_changed && dbe_db_getfatalerror(db) == 0) {
        int rc = dbe_db_createcp(db);
        ss_rc_assert(rc == 0, rc);
        dbe_finfo_t* fi = indexfile(db);
        dbe_header_t* h = fi->fi_header;
        ss_uint4_t cpnum = db->db_go.go_cpnum;
        // No image: its word is 0.  No replication table: its word is -1,
        // as in a new header (a checkpoint record holds 0 there, and an
        // open reads both as none).
        dbe_header_setmmiaddr(h, dbe_mmi_getblobaddr(db->db_mmi));
        dbe_daddr_t addr = DBE_DADDR_NULL;
        if (db->db_rtrx != nullptr) {
            rc = dbe_rtrx_save(db->db_rtrx, fi->fi_cache, fi->fi_freelist, cpnum, &addr);
            ss_rc_assert(rc == 0, rc);
        }
        dbe_header_setreptrxlistaddr(h, addr);
        dbe_daddr_t first5;
        dbe_daddr_t first13;
        dbe_trxbuf_save(db->db_trxbuf, fi->fi_cache, fi->fi_freelist, cpnum, &first5, &first13);
        dbe_header_settrxlistaddr(h, first5);
        dbe_header_setstmttrxlistaddr(h, first13);
        dbe_header_setseqlistaddr(h, dbe_seqset_save(db->db_seqset, fi->fi_cache, fi->fi_freelist,
                                                     cpnum));
    }
    // A recovering open closed without a checkpoint (a latched fatal
    // error) leaves no hook on the freed object.
    dbe_db_setfileerrorhook(nullptr, nullptr);
    rs_rbuf_t* rbuf = db->db_rbuf;
    bool ownbudget = db->db_ownbudget;
    // The counters, roots and the clean close (or nothing after a fatal
    // error), and the components.
    dbe_db_donebase(db);
    if (rbuf != nullptr) {
        rs_rbuf_done(nullptr, rbuf);
    }
    if (ownbudget) {
        su_vfh_globaldone();
    }
}

int dbe_db_recover(dbe_db_t* db, dbe_user_t* user, dbe_rfwd_relhfn_t relhfn, unsigned long* p_count) {
    ss_assert(db->db_chk1 == DB_CHK && db->db_openstate == DBE_DB_OPEN_RECOVERY);
    // The log writer must not have opened a log file yet.
    ss_assert(db->db_file->f_log == nullptr);
    *p_count = 0;
    bool ownrtrx = db->db_rtrx == nullptr;
    if (ownrtrx) {
        db->db_rtrx = dbe_rtrx_init();
        dbe_rtrx_setorder(db->db_rtrx, DBE_RTRX_ORDER_LOCAL);
    }
    dbe_rfwd_t* rf = dbe_rfwd_init(db, user, relhfn, dbe_header_getdbstamp(header(db)),
                                   dbe_cpm_gettimestamp(db->db_cpm), db->db_hsbrole, db->db_rtrx);
    long ncommitted = 0;
    bool repseen = false;
    int rc = dbe_rfwd_scan(rf, &ncommitted, &repseen);
    if (rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) {
        rc = dbe_rfwd_replay(rf);
        db->db_hsbrole = dbe_rfwd_gethsbrole(rf);
        db->db_reptrxidmax = dbe_rfwd_getreptrxidmax(rf);
        db->db_repopcount = 0;
        dbe_rtrx_purgeended(db->db_rtrx, db->db_trxbuf);
        dbe_rtrx_setorder(db->db_rtrx, DBE_RTRX_ORDER_REMOTE);
        if (db->db_hsbrole != 2) {
            dbe_trxbuf_keepcommitted(db->db_trxbuf);
        }
        *p_count = static_cast<unsigned long>(ncommitted);
    }
    dbe_rfwd_done(rf);
    if (ownrtrx && dbe_rtrx_count(db->db_rtrx) == 0) {
        // Nothing replicated: the database keeps no replication list, as
        // before.
        dbe_rtrx_done(db->db_rtrx);
        db->db_rtrx = nullptr;
    }
    if (rc == 0 || rc == DBE_RC_LOGFILE_TAIL_CORRUPT) {
        db_undoend(db);
    } else {
        // A failed recovery leaves the files as the crash left them: the
        // open's restore and any replayed blocks are put back, and nothing
        // is written from here on (a close writes nothing, the next open
        // recovers again).
        db_undo(db);
        db->db_changed = false;
    }
    return rc;
}

rs_rbuf_t* dbe_db_getrbuf(dbe_db_t* db) { return db->db_rbuf; }
dbe_cpm_t* dbe_db_getcpm(dbe_db_t* db) { return db->db_cpm; }
dbe_seqset_t* dbe_db_getseqset(dbe_db_t* db) { return db->db_seqset; }

// ==== online backup ==================================================================
//
// Nothing in the loader starts a backup; the close stops one that runs.
// While it runs no checkpoint completes (10019), so the checkpoint image the
// copied header names stays intact until every block is copied.

namespace {

// 10020 while a checkpoint is being created, 10019 while a backup runs.
int backup_refused(dbe_db_t* db, su_err_t** p_errh) {
    int code = db->db_cpactive ? DBE_ERR_CPACT : db->db_backup != nullptr ? DBE_ERR_BACKUPACT : 0;
    if (code != 0) {
        su_err_init(p_errh, code);
    }
    return code;
}

}  // namespace

int dbe_db_backupstart(dbe_db_t* db, const char* dir, bool dbfilesonly, su_err_t** p_errh) {
    int rc = backup_refused(db, p_errh);
    if (rc != 0) {
        return rc;
    }
    db->db_backup = dbe_backup_init(db->db_cfg, db->db_file, db->db_ctr, dir, dbfilesonly, &rc, p_errh);
    return rc;
}

int dbe_db_backupstartcallback(dbe_db_t* db, dbe_backup_callback_t* callback, void* ctx, bool dbfilesonly,
                               su_err_t** p_errh) {
    int rc = backup_refused(db, p_errh);
    if (rc != 0) {
        return rc;
    }
    db->db_backup = dbe_backup_initcallback(db->db_cfg, db->db_file, db->db_ctr, callback, ctx, dbfilesonly, &rc,
                                            p_errh);
    return rc;
}

int dbe_db_backupstep(dbe_db_t* db, su_err_t** p_errh) {
    if (db->db_backup == nullptr) {
        return DBE_RC_END;
    }
    return dbe_backup_step(static_cast<dbe_backup_t*>(db->db_backup), p_errh);
}

void dbe_db_backupstop(dbe_db_t* db) {
    if (db->db_backup != nullptr) {
        dbe_backup_done(static_cast<dbe_backup_t*>(db->db_backup));
        db->db_backup = nullptr;
    }
}

bool dbe_db_isbackupactive(dbe_db_t* db) { return db->db_backup != nullptr; }

char* dbe_db_getbackupdir(dbe_db_t* db) {
    char* dir = nullptr;
    (void)dbe_cfg_getbackupdir(db->db_cfg, &dir);
    return dir;
}

int dbe_db_backupcheckdir(dbe_db_t* db, const char* dir, su_err_t** p_errh) {
    char* d = dir == nullptr ? dbe_db_getbackupdir(db) : nullptr;
    int rc = dbe_backup_checkdir(db->db_cfg, dir != nullptr ? dir : d, p_errh);
    SsMemFree(d);
    return rc;
}

// ==== replication hook ================================================================

void dbe_db_setrephook(dbe_db_t* db, dbe_rephook_t* hook, void* userdata) {
    db->db_rephook = hook;
    db->db_rephookdata = userdata;
}

int dbe_db_callrephook(dbe_db_t* db, int event, const dbe_rephookrec_t* rec) {
    ss_rc_assert(event >= DBE_REP_INSERT && event <= DBE_REP_PREPARE, event);
    if (db->db_rephook == nullptr) {
        return DBE_RC_NOREP;
    }
    return db->db_rephook(db->db_rephookdata, event, rec);
}
