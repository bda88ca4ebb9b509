// dbe4rfwd: roll-forward recovery: the scan pass that finds the checkpoint's
// mark and the transactions' outcomes after it, the replay pass that re-does
// the committed work, and the dispatch of schema records (dbe4rfwd.h).
//
// Transaction ids in row records are statement ids: a row is replayed when
// its statement id resolves, through the transaction buffer, to a
// transaction committed after the mark.  The scan keeps its findings apart
// and enters them into the buffer only at its end, so that a later mark of
// the same checkpoint (the stale mark of a checkpoint that did not finish
// comes first) starts everything again from the later one.
#include "engine/dbe4rfwd.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0seq.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6finf.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0error.h"
#include "types/rs0key.h"
#include "types/rs0rbuf.h"
#include "types/rs0relh.h"
#include "types/uti0vtpb.h"

namespace {

// scan_record's answer for a PREPARETRX record: the pass ends with 10016
// and the log is not cut.
constexpr int SCAN_PREPARE = -1;

// Outcome of one transaction logged after the mark.
struct trxnote_t {
    bool committed = false;
    bool aborted = false;
};

// A relation the replay has a handle of, with the clustering key fields that
// hold the tuple id and version (-1 none).
struct relent_t {
    rs_relh_t* relh;
    int tidfield;
    int tverfield;
    int nparts;
};

// A blob a transaction wrote, rebuilt from its logged data: the logged
// reference (its id is what the row's blob value carries), the writer of
// the rebuilt copy (null until data arrives or once closed), the copy's
// reference, and whether a replayed row took it.
struct blobent_t {
    dbe_blobref_t logged;
    dbe_blob_t* writer;
    dbe_finfo_t* finfo;
    dbe_blobref_t made;
    bool used;
};

// A transaction's blobs while it is replayed, and the one being written.
struct blobtab_t {
    std::vector<blobent_t> ents;
    int cur = -1;
};

enum { PASS_CREATED = 0, PASS_SCANNED = 1, PASS_REPLAYED = 2 };

}  // namespace

struct dbe_rfwd_t {
    int rf_pass;
    dbe_db_t* rf_db;
    dbe_user_t* rf_user;
    rs_sysi_t* rf_cd;
    dbe_counter_t* rf_ctr;
    dbe_trxbuf_t* rf_trxbuf;
    dbe_seqset_t* rf_seqset;
    rs_rbuf_t* rf_rbuf;
    dbe_rfwd_relhfn_t rf_relhfn;
    dbe_logrd_t* rf_rd;
    ss_uint4_t rf_dbstamp;
    ss_uint4_t rf_cpts;
    int rf_hsbrole;
    dbe_rtrx_t* rf_rtrx;
    long rf_reptrxidmax;

    // Scan results.
    bool rf_found;
    dbe_logpos_t rf_markpos;   // the record that set found
    bool rf_tailcorrupt;
    dbe_logpos_t rf_endpos;
    long rf_ncommitted;
    bool rf_havecommit;
    ss_uint4_t rf_lastcommit;  // last commit number given out
    bool rf_havetrxid;
    ss_int4_t rf_maxtrxid;     // highest transaction or statement id seen

    // Per-transaction state of the scan since the mark.
    std::unordered_map<ss_int4_t, trxnote_t> rf_trxs;
    std::vector<ss_int4_t> rf_commits;                        // in commit order
    std::vector<std::pair<ss_int4_t, ss_int4_t>> rf_stmts;    // {statement, transaction}
    std::vector<ss_int4_t> rf_abortstmts;                     // any time
    bool rf_switchseen;

    // Replay state.
    std::unordered_map<long, relent_t> rf_rels;
    ss_int4_t rf_lastid;
    dbe_trxinfo_t* rf_lastinfo;
    bool rf_havelast;
    std::unordered_map<dbe_trxinfo_t*, blobtab_t> rf_blobs;
    std::vector<char> rf_blobbuf;   // logged blob data on its way to a writer
    dynvtpl_t rf_row;               // a row whose blob references are rewritten
};

namespace {

// Types whose transaction id counts for the highest id seen.
bool notes_trxid(int t) {
    return (t >= 2 && t <= 10) || (t >= 15 && t <= 25) || (t >= 27 && t <= 30) || t == 33 || t >= 38;
}

void note_id(dbe_rfwd_t* rf, ss_int4_t id) {
    if (!rf->rf_havetrxid || dbe_trxid_cmp(id, rf->rf_maxtrxid) > 0) {
        rf->rf_maxtrxid = id;
        rf->rf_havetrxid = true;
    }
}

// The record at pos is the mark: what the scan found before it belongs to
// the checkpoint's image, whose counters already lie past every id logged
// before its mark.  The ids before it are forgotten: after an id restart
// they are the old cycle's, and a plain compare would take them for the
// highest.
void set_found(dbe_rfwd_t* rf, const dbe_logpos_t& pos) {
    rf->rf_found = true;
    rf->rf_markpos = pos;
    rf->rf_havetrxid = false;
    rf->rf_trxs.clear();
    rf->rf_commits.clear();
    rf->rf_stmts.clear();
    rf->rf_switchseen = false;
    rf->rf_ncommitted = 0;
}

// Refuses the log at the reader's current block: the open's writes are put
// back and the program ends naming the log file.
[[noreturn]] __attribute__((format(printf, 3, 4))) void refuse_here(dbe_rfwd_t* rf, int code, const char* fmt, ...) {
    char why[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    unsigned long inblock = 0;
    char* name = dbe_logrd_blockfile(rf->rf_rd, dbe_logrd_getblockno(rf->rf_rd), &inblock);
    dbe_db_refuselog(code, name, "%s", why);
}

// One scanned record; 0 or the reader's error for it.
int scan_record(dbe_rfwd_t* rf, int type, std::uint32_t trxid, ss_uint4_t k, bool* p_repseen) {
    dbe_logrd_t* rd = rf->rf_rd;
    ss_int4_t id = static_cast<ss_int4_t>(trxid);
    int rc = 0;
    if (notes_trxid(type)) {
        note_id(rf, id);
    }
    switch (type) {
        case DBE_LOGREC_HEADER: {
            std::uint32_t fnum, cpnum, bsize, stamp;
            if ((rc = dbe_logrd_getheader(rd, &fnum, &cpnum, &bsize, &stamp)) != 0) {
                return rc;
            }
            if (stamp != rf->rf_dbstamp) {
                refuse_here(rf, DBE_ERR_WRONG_LOGFILE, "its stamp %08lx is not the database's %08lx",
                            static_cast<unsigned long>(stamp), static_cast<unsigned long>(rf->rf_dbstamp));
            }
            // A file of this database copied to another place of the series.
            unsigned long here = dbe_logrd_blockfilenum(rd, dbe_logrd_getblockno(rd));
            if (fnum != here) {
                refuse_here(rf, DBE_ERR_WRONG_LOGFILE, "it holds log file %lu in the place of log file %lu",
                            static_cast<unsigned long>(fnum), here);
            }
            if (!rf->rf_found) {
                if (cpnum == k + 1) {
                    dbe_logpos_t pos;
                    dbe_logrd_getpos(rd, &pos);
                    set_found(rf, pos);
                } else if (cpnum > k + 1) {
                    refuse_here(rf, DBE_ERR_WRONG_LOGFILE,
                                "it was begun at checkpoint %lu, after the database's last checkpoint %lu",
                                static_cast<unsigned long>(cpnum), static_cast<unsigned long>(k));
                }
            }
            return 0;
        }
        case DBE_LOGREC_CHECKPOINT_OLD:
        case DBE_LOGREC_SNAPSHOT_OLD: {
            std::uint32_t cpnum;
            if ((rc = dbe_logrd_getcpnum(rd, &cpnum)) != 0) {
                return rc;
            }
            if (!rf->rf_found && cpnum == k) {
                dbe_logpos_t pos;
                dbe_logrd_getpos(rd, &pos);
                set_found(rf, pos);
            } else if (rf->rf_found && cpnum <= k) {
                su_fatal_error("Checkpoint records are ambiguous");
            }
            return 0;
        }
        case DBE_LOGREC_CHECKPOINT_NEW:
        case DBE_LOGREC_SNAPSHOT_NEW: {
            std::uint32_t cpnum, ts;
            if ((rc = dbe_logrd_getcheckpoint(rd, &cpnum, &ts)) != 0) {
                return rc;
            }
            // A checkpoint number used again after a crash during that
            // checkpoint leaves two marks with the number: the later one is
            // the restored checkpoint's.
            if (cpnum == k && ts == rf->rf_cpts) {
                dbe_logpos_t pos;
                dbe_logrd_getpos(rd, &pos);
                set_found(rf, pos);
            }
            return 0;
        }
        case DBE_LOGREC_ABORTTRX:
            if (rf->rf_found) {
                rf->rf_trxs[id].aborted = true;
            }
            return 0;
        case DBE_LOGREC_ABORTSTMT:
            // Written under the statement id.
            rf->rf_abortstmts.push_back(id);
            return 0;
        case DBE_LOGREC_COMMITTRX:
            if (rf->rf_found) {
                trxnote_t& n = rf->rf_trxs[id];
                if (!n.committed) {
                    n.committed = true;
                    rf->rf_commits.push_back(id);
                    rf->rf_ncommitted++;
                }
            }
            return 0;
        case DBE_LOGREC_COMMITSTMT: {
            std::uint32_t stmt;
            if ((rc = dbe_logrd_getstmtid(rd, &stmt)) != 0) {
                return rc;
            }
            note_id(rf, static_cast<ss_int4_t>(stmt));
            if (rf->rf_found && static_cast<ss_int4_t>(stmt) != id) {
                rf->rf_stmts.push_back({static_cast<ss_int4_t>(stmt), id});
            }
            return 0;
        }
        case DBE_LOGREC_SWITCHTOMASTER:
        case DBE_LOGREC_SWITCHTOSLAVE:
            if (rf->rf_found) {
                rf->rf_switchseen = true;
            }
            return 0;
        case DBE_LOGREC_REPLICATRXSTART:
        case DBE_LOGREC_REPLICASTMTSTART:
            // The replica side is not built: such records are only noted.
            if (rf->rf_found) {
                *p_repseen = true;
            }
            return 0;
        case DBE_LOGREC_PREPARETRX:
            return SCAN_PREPARE;
        default:
            return 0;
    }
}

// Scans the records from the reader's place on until one answers other
// than 0 (the end, damage, a prepared transaction or another error): that
// answer.  With progress, the progress hook runs every 100 records.
int scan_records(dbe_rfwd_t* rf, ss_uint4_t k, bool* p_repseen, bool progress) {
    long nrec = 0;
    for (;;) {
        int type = 0;
        std::uint32_t trxid = 0;
        std::size_t len = 0;
        int rc = dbe_logrd_getnextrec(rf->rf_rd, &type, &trxid, &len);
        if (rc == 0) {
            rc = scan_record(rf, type, trxid, k, p_repseen);
        }
        if (rc != 0) {
            return rc;
        }
        if (progress && ++nrec % 100 == 0) {
            SsProgressHook();
        }
    }
}

// Enters the scan's findings into the transaction buffer: outcomes, then
// commits in commit order with new commit numbers, then the statements of
// committed transactions, then the rolled-back statements.
void apply_scan(dbe_rfwd_t* rf) {
    dbe_trxbuf_t* tb = rf->rf_trxbuf;
    if (rf->rf_switchseen) {
        dbe_trxbuf_keepcommitted(tb);
    }
    for (const auto& [id, n] : rf->rf_trxs) {
        if (n.aborted && !n.committed) {
            dbe_trxinfo_t* ti = dbe_trxbuf_find(tb, id);
            if (ti != nullptr) {
                ti->ti_state = DBE_TRXST_ABORT;
            }
        }
    }
    for (ss_int4_t id : rf->rf_commits) {
        dbe_trxinfo_t* ti = dbe_trxbuf_find(tb, id);
        if (ti == nullptr) {
            ti = dbe_trxinfo_init();
            ti->ti_trxid = id;
            dbe_trxbuf_add(tb, id, ti);
            dbe_trxinfo_unlink(ti);
        }
        ti->ti_state = DBE_TRXST_COMMIT;
        ti->ti_rfwdlink = nullptr;
        rf->rf_lastcommit = dbe_counter_newcommittrxnum(rf->rf_ctr);
        ti->ti_committrxnum = static_cast<ss_int4_t>(rf->rf_lastcommit);
        rf->rf_havecommit = true;
    }
    for (const auto& [stmt, id] : rf->rf_stmts) {
        auto it = rf->rf_trxs.find(id);
        if (it == rf->rf_trxs.end() || !it->second.committed || dbe_trxbuf_find(tb, stmt) != nullptr) {
            continue;
        }
        dbe_trxbuf_add(tb, stmt, dbe_trxbuf_find(tb, id));
    }
    for (ss_int4_t stmt : rf->rf_abortstmts) {
        if (dbe_trxbuf_find(tb, stmt) != nullptr) {
            dbe_trxbuf_setabortedstmt(tb, stmt);
        }
    }
    rf->rf_trxs.clear();
    rf->rf_stmts.clear();
    rf->rf_abortstmts.clear();
}

// ---- replay helpers --------------------------------------------------------------------

// The info of the writer of id, when it committed after the mark (the rows
// of one statement come together: the last answer is kept).
dbe_trxinfo_t* committed_info(dbe_rfwd_t* rf, ss_int4_t id) {
    if (!rf->rf_havelast || rf->rf_lastid != id) {
        rf->rf_lastid = id;
        rf->rf_lastinfo = dbe_trxbuf_find(rf->rf_trxbuf, id);
        rf->rf_havelast = true;
    }
    dbe_trxinfo_t* ti = rf->rf_lastinfo;
    return ti != nullptr && ti->ti_state == DBE_TRXST_COMMIT ? ti : nullptr;
}

relent_t* get_rel(dbe_rfwd_t* rf, long relid) {
    auto it = rf->rf_rels.find(relid);
    if (it != rf->rf_rels.end()) {
        return &it->second;
    }
    rs_sysi_t* cd = rf->rf_cd;
    rs_entname_t* name = nullptr;
    if (!rs_rbuf_relnamebyid(cd, rf->rf_rbuf, relid, &name)) {
        su_fatal_error("relid = %ld not found\n", relid);
    }
    void* priv = nullptr;
    rs_relh_t* relh = rf->rf_relhfn != nullptr ? rf->rf_relhfn(cd, name, &priv) : nullptr;
    if (relh == nullptr) {
        su_fatal_error("relname = %s not found\n", rs_entname_name(name));
    }
    rs_entname_free(name);
    relent_t e = {relh, -1, -1, 0};
    rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
    e.nparts = rs_key_nparts(cd, ckey);
    for (int i = 0; i < e.nparts; i++) {
        if (!rs_key_partasc(cd, ckey, i)) {
            continue;
        }
        int kind = rs_key_partkind(cd, ckey, i);
        if (kind == RS_ATTRKIND_TUPLEID) {
            e.tidfield = i;
        } else if (kind == RS_ATTRKIND_TUPLEVERSION) {
            e.tverfield = i;
        }
    }
    return &rf->rf_rels.emplace(relid, e).first->second;
}

// The 8-byte counter of a key-form field (a length byte and the significant
// bytes, most significant first); false for NULL or a field of another form.
bool field_ctr8(const vtpl_t* row, int field, dbe_ctr8_t* c) {
    if (field < 0) {
        return false;
    }
    const va_t* va = vtpl_getva_at(row, field);
    if (va == nullptr || va_isblob(va)) {
        return false;
    }
    va_index_t len = va_netlen(va);
    const ss_byte_t* p = static_cast<const ss_byte_t*>(va_getdataptr(va));
    if (len < 1 || p[0] != len - 1 || p[0] > 8) {
        return false;
    }
    dbe_ctr8_setzero(c);
    for (unsigned i = 0; i < p[0]; i++) {
        c->c8_bytes[8 - p[0] + i] = p[1 + i];
    }
    return true;
}

// The tuple position and version counters reach at least the row's own.
void raise_tuplectrs(dbe_rfwd_t* rf, const relent_t* e, const vtpl_t* row) {
    dbe_ctr8_t tid;
    dbe_ctr8_t tver;
    bool ht = field_ctr8(row, e->tidfield, &tid);
    bool hv = field_ctr8(row, e->tverfield, &tver);
    if (!ht) {
        dbe_ctr8_setzero(&tid);
    }
    if (!hv) {
        dbe_ctr8_setzero(&tver);
    }
    if (ht || hv) {
        dbe_counter_raiseids(rf->rf_ctr, 0, 0, 0, &tid, &tver);
    }
}

// ---- blobs -------------------------------------------------------------------------

// BLOBSTART of a transaction that takes part: a new entry becomes current.
int blob_start(dbe_rfwd_t* rf, dbe_trxinfo_t* ti) {
    ss_byte_t buf[DBE_BLOBREF_SIZE];
    std::size_t n = 0;
    int rc = dbe_logrd_readdata(rf->rf_rd, buf, sizeof buf, &n);
    if ((rc != 0 && rc != DBE_RC_CONT) || n != sizeof buf) {
        return rc == 0 || rc == DBE_RC_CONT || rc == DBE_RC_END ? DBE_ERR_LOGFILE_CORRUPT : rc;
    }
    blobent_t e{};
    dbe_blobref_loadbuf(&e.logged, buf);
    e.finfo = dbe_file_getfinfo(dbe_db_getfile(rf->rf_db), e.logged.br_fileindex);
    if (e.finfo == nullptr || e.logged.br_size > 0x7fffffffu) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    blobtab_t& tab = rf->rf_blobs[ti];
    tab.ents.push_back(e);
    tab.cur = static_cast<int>(tab.ents.size()) - 1;
    return 0;
}

// BLOBDATA and BLOBDATA_CONT: the data goes to the current blob's writer,
// opened on its first data with the logged size.
int blob_data(dbe_rfwd_t* rf, dbe_trxinfo_t* ti) {
    auto it = rf->rf_blobs.find(ti);
    if (it == rf->rf_blobs.end() || it->second.cur < 0) {
        return DBE_ERR_LOGFILE_CORRUPT;  // data without its start
    }
    blobent_t& e = it->second.ents[static_cast<std::size_t>(it->second.cur)];
    if (e.writer == nullptr) {
        if (e.made.br_firstaddr != 0 || e.used) {
            return DBE_ERR_LOGFILE_CORRUPT;  // more data after the blob was taken
        }
        e.writer = dbe_blob_initwrite(rf->rf_db->db_iomgr, e.finfo, rf->rf_ctr, static_cast<long>(e.logged.br_size), nullptr, false,
                                      0, &e.made.br_id);
    }
    if (rf->rf_blobbuf.empty()) {
        rf->rf_blobbuf.resize(8192);
    }
    int rc;
    do {
        std::size_t n = 0;
        rc = dbe_logrd_readdata(rf->rf_rd, rf->rf_blobbuf.data(), rf->rf_blobbuf.size(), &n);
        if (rc != 0 && rc != DBE_RC_CONT) {
            return rc == DBE_RC_END ? DBE_ERR_LOGFILE_CORRUPT : rc;
        }
        if (n > 0 && dbe_blob_write(e.writer, rf->rf_blobbuf.data(), n) != 0) {
            return DBE_ERR_FAILED;  // the writer gives no room
        }
    } while (rc == DBE_RC_CONT);
    return 0;
}

// Closes the writer of a blob: its copy's reference is complete.
void blob_close(blobent_t* e) {
    if (e->writer == nullptr) {
        return;
    }
    dbe_blob_closewrite(e->writer);
    e->made.br_size = static_cast<ss_uint4_t>(dbe_blob_getsize(e->writer));
    e->made.br_fileindex = e->logged.br_fileindex;
    e->made.br_firstaddr = dbe_blob_getfirstaddr(e->writer);
    dbe_blob_free(e->writer);
    e->writer = nullptr;
}

// A row of a transaction with rebuilt blobs: each blob value whose logged
// id names one of them takes the rebuilt copy's reference (in rf_row).
const vtpl_t* blob_relink(dbe_rfwd_t* rf, dbe_trxinfo_t* ti, const vtpl_t* row) {
    auto it = rf->rf_blobs.find(ti);
    if (it == rf->rf_blobs.end()) {
        return row;
    }
    vtpl_t* copy = dynvtpl_setvtpl(&rf->rf_row, row);
    int i = 0;
    for (const va_t* f = vtpl_firstva(copy); f != nullptr; f = vtpl_nextva(copy, f), i++) {
        if (!va_isblob(f)) {
            continue;
        }
        dbe_blobref_t ref;
        dbe_blobref_loadva(&ref, f);
        for (blobent_t& e : it->second.ents) {
            if (!e.used && e.logged.br_id == ref.br_id && e.logged.br_fileindex == ref.br_fileindex) {
                blob_close(&e);
                dbe_blobref_saveva(&e.made, vtpl_getva_at_w(copy, i));
                e.used = true;
                break;
            }
        }
    }
    return copy;
}

// COMMITTRX: the transaction's blobs that no replayed row took are deleted.
void blob_endtrx(dbe_rfwd_t* rf, dbe_trxinfo_t* ti) {
    auto it = rf->rf_blobs.find(ti);
    if (it == rf->rf_blobs.end()) {
        return;
    }
    for (blobent_t& e : it->second.ents) {
        if (e.writer != nullptr && !e.used) {
            dbe_blob_abortwrite(e.writer);
            e.writer = nullptr;
        } else if (!e.used && e.made.br_firstaddr != 0) {
            dbe_blob_delete(rf->rf_db->db_iomgr, e.finfo, rf->rf_ctr, e.made.br_firstaddr);
        }
    }
    rf->rf_blobs.erase(it);
}

int replay_tuple(dbe_rfwd_t* rf, int type, ss_int4_t stmtid) {
    const void* data = nullptr;
    std::uint32_t relid = 0;
    int rc = dbe_logrd_getvtpl(rf->rf_rd, &data, &relid);
    if (rc != 0) {
        return rc;
    }
    const vtpl_t* row = static_cast<const vtpl_t*>(data);
    if (type != DBE_LOGREC_DELTUPLE) {
        (void)dbe_counter_newtupleposition(rf->rf_ctr);
        (void)dbe_counter_newtupleversion(rf->rf_ctr);
    }
    dbe_trxinfo_t* ti = committed_info(rf, stmtid);
    if (ti == nullptr) {
        return 0;
    }
    if (!vtpl_consistent(row)) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    relent_t* e = get_rel(rf, static_cast<long>(relid));
    if (type == DBE_LOGREC_DELTUPLE) {
        rc = dbe_tuple_recovdelete(rf->rf_user, dbe_trx_notrx(), ti->ti_committrxnum, stmtid, e->relh, row);
        // The row a committed delete names is in the database the log
        // rebuilds; when it is missing, or its keys do not stand in the
        // trees as the log wrote them (a node of the checkpoint written
        // over by another), the log and the file disagree: the recovery
        // stops and leaves the files as they were.
        if (rc == DBE_ERR_NOTFOUND || rc == DBE_ERR_UNIQUE || rc == DBE_ERR_FAILED) {
            return DBE_ERR_LOGFILE_CORRUPT;
        }
        ss_rc_assert(rc == 0, rc);
        return 0;
    }
    raise_tuplectrs(rf, e, row);
    bool hasblobs = type == DBE_LOGREC_INSTUPLEWITHBLOBS;
    if (type == DBE_LOGREC_INSTUPLE) {
        int n = 0;
        for (const va_t* f = vtpl_firstva(row); f != nullptr; f = vtpl_nextva(row, f)) {
            n++;
        }
        hasblobs = n > e->nparts;
    }
    if (hasblobs) {
        row = blob_relink(rf, ti, row);
    }
    rc = dbe_tuple_recovinsert(rf->rf_user, dbe_trx_notrx(), ti->ti_committrxnum, stmtid, e->relh, row, hasblobs);
    // A key value the log inserts already standing in a tree: the same
    // disagreement of log and file as for a delete.
    if (rc == DBE_ERR_UNIQUE) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    ss_rc_assert(rc == 0, rc);
    return 0;
}

// Sequence records: INCCTR and SETCTR whatever the transaction, SETSEQ for a
// committed one.  A sequence missing from the set (dropped later) is passed.
int replay_seq(dbe_rfwd_t* rf, int type, ss_int4_t trxid) {
    std::uint32_t seqid = 0;
    std::uint64_t value = 0;
    int rc;
    su_err_t* err = nullptr;
    switch (type) {
        case DBE_LOGREC_INCCTR:
            if ((rc = dbe_logrd_getincctr(rf->rf_rd, &seqid)) != 0) {
                return rc;
            }
            (void)dbe_seqset_incvalue(rf->rf_seqset, static_cast<ss_int4_t>(seqid), &err);
            break;
        case DBE_LOGREC_SETCTR:
        case DBE_LOGREC_SETSEQ: {
            rc = type == DBE_LOGREC_SETCTR ? dbe_logrd_getsetctr(rf->rf_rd, &seqid, &value)
                                           : dbe_logrd_getsetseq(rf->rf_rd, &seqid, &value);
            if (rc != 0) {
                return rc;
            }
            if (type == DBE_LOGREC_SETSEQ && committed_info(rf, trxid) == nullptr) {
                return 0;
            }
            dbe_ctr8_t v = dbe_seq_int8toctr8(static_cast<ss_int8_t>(value));
            (void)dbe_seqset_setvalue(rf->rf_seqset, static_cast<ss_int4_t>(seqid), &v, &err);
            break;
        }
        default:
            ss_rc_error(type);
    }
    su_err_done(err);
    return 0;
}

bool is_schema(int t) {
    return (t >= DBE_LOGREC_CREATETABLE && t <= DBE_LOGREC_ALTERTABLE && t != DBE_LOGREC_CREATEUSER) ||
           (t >= DBE_LOGREC_CREATECTR && t <= DBE_LOGREC_DROPSEQ) || t >= DBE_LOGREC_CREATETABLE_NEW;
}

int replay_record(dbe_rfwd_t* rf, int type, std::uint32_t trxid) {
    ss_int4_t id = static_cast<ss_int4_t>(trxid);
    switch (type) {
        case DBE_LOGREC_INSTUPLE:
        case DBE_LOGREC_INSTUPLEWITHBLOBS:
        case DBE_LOGREC_INSTUPLENOBLOBS:
        case DBE_LOGREC_DELTUPLE:
            return replay_tuple(rf, type, id);
        case DBE_LOGREC_BLOBSTART:
        case DBE_LOGREC_BLOBDATA:
        case DBE_LOGREC_BLOBDATA_CONT: {
            dbe_trxinfo_t* ti = committed_info(rf, id);
            if (ti == nullptr) {
                return 0;
            }
            return type == DBE_LOGREC_BLOBSTART ? blob_start(rf, ti) : blob_data(rf, ti);
        }
        case DBE_LOGREC_COMMITTRX: {
            dbe_trxinfo_t* ti = committed_info(rf, id);
            if (ti != nullptr) {
                blob_endtrx(rf, ti);
            }
            return 0;
        }
        case DBE_LOGREC_BLOBALLOCLIST:
        case DBE_LOGREC_BLOBALLOCLIST_CONT:
        case DBE_LOGREC_PREPARETRX:
            return DBE_ERR_LOGFILE_CORRUPT;  // never written by this engine
        case DBE_LOGREC_CREATEUSER:
            (void)dbe_counter_newuserid(rf->rf_ctr);
            return 0;
        case DBE_LOGREC_INCSYSCTR: {
            int kind = 0;
            int rc = dbe_logrd_getincsysctr(rf->rf_rd, &kind);
            if (rc != 0) {
                return rc;
            }
            if (kind < DBE_CTR_TRXID || kind > DBE_CTR_TUPLEVERSION) {
                return DBE_ERR_LOGFILE_CORRUPT;
            }
            dbe_counter_incbykind(rf->rf_ctr, kind);
            return 0;
        }
        case DBE_LOGREC_INCCTR:
        case DBE_LOGREC_SETCTR:
        case DBE_LOGREC_SETSEQ:
            return replay_seq(rf, type, id);
        case DBE_LOGREC_SWITCHTOMASTER:
            rf->rf_hsbrole = 1;
            return 0;
        case DBE_LOGREC_SWITCHTOSLAVE:
            rf->rf_hsbrole = 2;
            return 0;
        default:
            break;
    }
    if (is_schema(type)) {
        dbe_rfwd_schemactx_t sc = {rf->rf_db, rf->rf_user, rf->rf_cd, rf->rf_rd, rf->rf_relhfn, type, id,
                                   nullptr, false};
        sc.sc_info = dbe_trxbuf_find(rf->rf_trxbuf, id);
        sc.sc_committed = sc.sc_info != nullptr && sc.sc_info->ti_state == DBE_TRXST_COMMIT;
        return dbe_rfwd_replayschema(rf, &sc);
    }
    return 0;
}

}  // namespace

dbe_rfwd_t* dbe_rfwd_init(dbe_db_t* db, dbe_user_t* user, dbe_rfwd_relhfn_t relhfn, ss_uint4_t dbstamp,
                          ss_uint4_t cpts, int hsbrole, dbe_rtrx_t* rtrx) {
    dbe_rfwd_t* rf = new dbe_rfwd_t();
    rf->rf_pass = PASS_CREATED;
    rf->rf_db = db;
    rf->rf_user = user;
    rf->rf_cd = dbe_user_getcd(user);
    rf->rf_ctr = dbe_db_getcounter(db);
    rf->rf_trxbuf = dbe_db_gettrxbuf(db);
    rf->rf_seqset = dbe_db_getseqset(db);
    rf->rf_rbuf = dbe_db_getrbuf(db);
    rf->rf_relhfn = relhfn;
    rf->rf_dbstamp = dbstamp;
    rf->rf_cpts = cpts;
    rf->rf_hsbrole = hsbrole;
    rf->rf_rtrx = rtrx;
    rf->rf_rd = dbe_logrd_init(dbe_db_getcfg(db), rf->rf_ctr, dbe_bnode_maxkeylen(dbe_db_getblocksize(db)));
    return rf;
}

void dbe_rfwd_done(dbe_rfwd_t* rf) {
    for (auto& [ti, tab] : rf->rf_blobs) {
        for (blobent_t& e : tab.ents) {
            if (e.writer != nullptr) {
                dbe_blob_abortwrite(e.writer);
            }
        }
    }
    dynvtpl_free(&rf->rf_row);
    for (auto& [relid, e] : rf->rf_rels) {
        rs_relh_done(rf->rf_cd, e.relh);
    }
    dbe_logrd_done(rf->rf_rd);
    delete rf;
}

namespace {

// Log files probed past the end of the series for one that comes after a
// gap.
constexpr unsigned long GAPPROBE = 1000;

[[noreturn]] __attribute__((format(printf, 4, 5))) void refuse_file(dbe_logrd_t* rd, int code, unsigned long num,
                                                                  const char* fmt, ...) {
    char why[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    char* name = dbe_logrd_filename(rd, num);
    dbe_db_refuselog(code, name, "%s", why);
}

}  // namespace

void dbe_rfwd_checklog(dbe_cfg_t* cfg, const dbe_hdrrec_t* rec, unsigned long lastfnum, ss_uint4_t dbstamp,
                       ss_uint4_t cpts, std::size_t maxkeylen) {
    bool enabled = true;
    (void)dbe_cfg_getlogenabled(cfg, &enabled);
    if (!enabled) {
        return;  // no log to recover from
    }
    dbe_counter_t* ctr = dbe_counter_init();
    dbe_counter_loadhdr(ctr, rec);
    const unsigned long first = dbe_counter_getlogfnum(ctr);
    dbe_rfwd_t* rf = new dbe_rfwd_t();
    rf->rf_pass = PASS_CREATED;
    rf->rf_ctr = ctr;
    rf->rf_dbstamp = dbstamp;
    rf->rf_cpts = cpts;
    rf->rf_rd = dbe_logrd_init(cfg, ctr, maxkeylen);
    dbe_logrd_t* rd = rf->rf_rd;
    dbe_logrd_setdry(rd);

    // The files: the checkpoint's own (or the next one, when the mark
    // went to a new file and the old one was deleted after), then every
    // later one up to the last, none missing, none cut to a part of a
    // block while a later one follows.
    unsigned long rest = 0;
    unsigned long n = first;
    std::uint32_t cp = 0;
    std::uint32_t stamp = 0;
    // Another database's file first: that is what is wrong, whatever else.
    for (unsigned long m = first; m <= first + GAPPROBE; m++) {
        if (dbe_logrd_fileheader(rd, m, &cp, &stamp) && stamp != dbstamp) {
            refuse_file(rd, DBE_ERR_WRONG_LOGFILE, m, "its stamp %08lx is not the database's %08lx",
                        static_cast<unsigned long>(stamp), static_cast<unsigned long>(dbstamp));
        }
    }
    if (dbe_logrd_fileblocks(rd, n, &rest) == 0) {
        // Only the file the checkpoint's own mark began may follow the
        // checkpoint's file when that one is gone (deleted after the
        // checkpoint, which needs nothing of it).
        if (!dbe_logrd_fileheader(rd, n + 1, &cp, &stamp) || cp != dbe_counter_getcpnum(ctr) - 1) {
            refuse_file(rd, DBE_ERR_LOGFILE_CORRUPT, n,
                        "it is missing, and the recovery of the database starts in it");
        }
        n++;
    }
    for (; dbe_logrd_fileblocks(rd, n, &rest) > 0; n++) {
        unsigned long nextrest = 0;
        if (rest != 0 && dbe_logrd_fileblocks(rd, n + 1, &nextrest) > 0) {
            refuse_file(rd, DBE_ERR_LOGFILE_CORRUPT, n, "it is cut short, and a later log file follows it");
        }
    }
    for (unsigned long m = n + 1; m <= n + GAPPROBE; m++) {
        if (dbe_logrd_fileblocks(rd, m, &rest) > 0) {
            char* later = dbe_logrd_filename(rd, m);
            char why[200];
            std::snprintf(why, sizeof why, "it is missing, and the later log file '%.150s' is there", later);
            SsMemFree(later);
            refuse_file(rd, DBE_ERR_LOGFILE_CORRUPT, n, "%s", why);
        }
    }

    // The records, as the scan reads them, with nothing written.
    int rc = 0;
    bool repseen = false;
    if (dbe_logrd_getnblocks(rd) > 0) {
        ss_uint4_t k = dbe_counter_getcpnum(ctr) - 1;
        rc = scan_records(rf, k, &repseen, false);
        // A prepared transaction the scan answers with 10016, writing
        // nothing (the open's writes put back).
        if (rc == DBE_RC_END || rc == DBE_ERR_LOGFILE_CORRUPT) {
            if (!rf->rf_found) {
                if (rc == DBE_RC_END && n <= lastfnum) {
                    // The mark is in the file after the last one there,
                    // a file the header knew.
                    refuse_file(rd, DBE_ERR_LOGFILE_CORRUPT, n,
                                "it is missing, and the mark of checkpoint %lu, where the recovery of the "
                                "database starts, is in none of the log files before it",
                                static_cast<unsigned long>(k));
                }
                // Damage before the mark the scan answers with 10016, writing
                // nothing.
            }
            unsigned long at = dbe_logrd_getblockno(rd);
            if (rf->rf_found && rc == DBE_ERR_LOGFILE_CORRUPT && dbe_logrd_syncedafter(rd, at)) {
                unsigned long inblock = 0;
                char* name = dbe_logrd_blockfile(rd, at, &inblock);
                dbe_db_refuselog(DBE_ERR_LOGFILE_CORRUPT, name,
                                 "block %lu is damaged in the middle of the log (blocks written after it "
                                 "was synced follow it), restore the log file from a backup",
                                 inblock);
            }
        }
        // Any other reader error the recovery meets again and reports.
    }
    dbe_logrd_done(rd);
    delete rf;
    dbe_counter_done(ctr);
}

int dbe_rfwd_scan(dbe_rfwd_t* rf, long* p_ncommitted, bool* p_repseen) {
    ss_assert(rf->rf_pass == PASS_CREATED);
    *p_ncommitted = 0;
    *p_repseen = false;
    dbe_logrd_t* rd = rf->rf_rd;
    if (dbe_logrd_getnblocks(rd) == 0) {
        // No log at all: nothing to roll forward.
        rf->rf_pass = PASS_SCANNED;
        return 0;
    }
    ss_uint4_t k = dbe_counter_getcpnum(rf->rf_ctr) - 1;
    // Until the mark is found and the log known to be this database's,
    // the tail's repairs stay in memory: a scan that fails writes nothing.
    dbe_logrd_setdry(rd);
    int rc = scan_records(rf, k, p_repseen, true);
    if (rc == SCAN_PREPARE) {
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    if (rc != DBE_RC_END && rc != DBE_ERR_LOGFILE_CORRUPT) {
        return rc;
    }
    dbe_logrd_getpos(rd, &rf->rf_endpos);
    if (!rf->rf_found) {
        // Damage or the end before the mark: the log stays as it is, so
        // that nothing logged after the mark is lost.
        return DBE_ERR_LOGFILE_CORRUPT;
    }
    rf->rf_tailcorrupt = rc == DBE_ERR_LOGFILE_CORRUPT;
    // The log is the recovery's: the repairs of its tail go to the files.
    dbe_logrd_writedry(rd);
    if ((rc = dbe_logrd_erasetail(rd, &rf->rf_endpos)) != 0) {
        return rc;
    }
    apply_scan(rf);
    *p_ncommitted = rf->rf_ncommitted;
    rf->rf_pass = PASS_SCANNED;
    return rf->rf_tailcorrupt ? DBE_RC_LOGFILE_TAIL_CORRUPT : 0;
}

int dbe_rfwd_replay(dbe_rfwd_t* rf) {
    ss_assert(rf->rf_pass == PASS_SCANNED);
    int tail = rf->rf_tailcorrupt ? DBE_RC_LOGFILE_TAIL_CORRUPT : 0;
    if (rf->rf_havecommit) {
        dbe_counter_setmaxtrxnum(rf->rf_ctr, rf->rf_lastcommit);
        dbe_counter_setmergetrxnum(rf->rf_ctr, rf->rf_lastcommit);
    }
    if (rf->rf_havetrxid) {
        ss_int4_t next = rf->rf_maxtrxid + 1;
        if (dbe_trxid_cmp(next, static_cast<ss_int4_t>(dbe_counter_gettrxid(rf->rf_ctr))) > 0) {
            dbe_counter_settrxid(rf->rf_ctr, static_cast<ss_uint4_t>(next));
        }
    }
    if (rf->rf_ncommitted == 0) {
        rf->rf_pass = PASS_REPLAYED;
        return tail;
    }
    dbe_logrd_t* rd = rf->rf_rd;
    int rc = dbe_logrd_setpos(rd, &rf->rf_markpos);
    if (rc != 0) {
        return rc;
    }
    int type = 0;
    std::uint32_t trxid = 0;
    std::size_t len = 0;
    // The mark itself.
    if ((rc = dbe_logrd_getnextrec(rd, &type, &trxid, &len)) != 0) {
        return rc;
    }
    long nrec = 0;
    for (;;) {
        rc = dbe_logrd_getnextrec(rd, &type, &trxid, &len);
        if (rc == 0) {
            rc = replay_record(rf, type, trxid);
        }
        if (rc != 0) {
            break;
        }
        if (++nrec % 100 == 0) {
            SsProgressHook();
        }
    }
    if (rc != DBE_RC_END) {
        return rc;
    }
    dbe_trxbuf_sweepremoved(rf->rf_trxbuf);
    rf->rf_pass = PASS_REPLAYED;
    return tail;
}

int dbe_rfwd_gethsbrole(dbe_rfwd_t* rf) { return rf->rf_hsbrole; }
long dbe_rfwd_getreptrxidmax(dbe_rfwd_t* rf) { return rf->rf_reptrxidmax; }

void dbe_rfwd_forgetrel(dbe_rfwd_t* rf, long relid) {
    auto it = rf->rf_rels.find(relid);
    if (it != rf->rf_rels.end()) {
        rs_relh_done(rf->rf_cd, it->second.relh);
        rf->rf_rels.erase(it);
    }
}

// ---- schema records ----------------------------------------------------------------------
//
// Each record is replayed for a transaction that committed after the mark;
// the id counters advance whatever the outcome.  The key values of a
// created index are built again, those of a dropped index or table
// deleted, as committed key values of the transaction.  A relation whose
// description changed is entered again in the relation buffer and its
// handle forgotten, so that the next record loads it anew.

namespace {

// The name of relation relid in the relation buffer (a copy for the
// caller); an id the buffer does not know ends the program.
rs_entname_t* schema_relname(dbe_rfwd_t* rf, long relid) {
    rs_entname_t* name = nullptr;
    if (!rs_rbuf_relnamebyid(rf->rf_cd, rf->rf_rbuf, relid, &name)) {
        su_fatal_error("relid = %ld not found\n", relid);
    }
    return name;
}

// The relation's entry is removed and entered again with its id, so that
// its handle is loaded anew; the handle the replay held is forgotten.
void schema_reloadrel(dbe_rfwd_t* rf, long relid) {
    dbe_rfwd_forgetrel(rf, relid);
    rs_entname_t* name = schema_relname(rf, relid);
    (void)rs_rbuf_removerel(rf->rf_cd, rf->rf_rbuf, name);
    (void)rs_rbuf_addrelname(rf->rf_cd, rf->rf_rbuf, name, relid);
    rs_entname_free(name);
}

int schema_create(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    std::uint32_t id = 0;
    const char* schema = nullptr;
    const char* name = nullptr;
    unsigned nkeys = 0;
    unsigned nattrs = 0;
    int rc = dbe_logrd_getcreaterel(rf->rf_rd, &id, &schema, &name, &nkeys, &nattrs);
    if (rc != 0) {
        return rc;
    }
    (void)dbe_counter_newrelid(rf->rf_ctr);
    for (unsigned i = 0; i < nattrs; i++) {
        (void)dbe_counter_newattrid(rf->rf_ctr);
    }
    for (unsigned i = 0; i < nkeys; i++) {
        (void)dbe_counter_newkeyid(rf->rf_ctr);
    }
    if (sc->sc_committed) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        bool view = sc->sc_type == DBE_LOGREC_CREATEVIEW || sc->sc_type == DBE_LOGREC_CREATEVIEW_NEW;
        int ok = view ? rs_rbuf_addviewname(rf->rf_cd, rf->rf_rbuf, &en, static_cast<long>(id))
                      : rs_rbuf_addrelname(rf->rf_cd, rf->rf_rbuf, &en, static_cast<long>(id));
        ss_rc_assert(ok != 0, DBE_ERR_REDEFINITION);
    }
    return 0;
}

// CREATEINDEX and DROPINDEX: the key's values are built again, or deleted,
// as committed key values of the transaction.
int schema_index(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    std::uint32_t relid = 0;
    std::uint32_t keyid = 0;
    const char* name = nullptr;
    int rc = dbe_logrd_getindexrec(rf->rf_rd, &relid, &keyid, &name);
    if (rc != 0) {
        return rc;
    }
    bool create = sc->sc_type == DBE_LOGREC_CREATEINDEX;
    if (create) {
        (void)dbe_counter_newkeyid(rf->rf_ctr);
    }
    if (!sc->sc_committed) {
        return 0;
    }
    ss_int4_t trxid = sc->sc_info->ti_trxid;
    ss_int4_t cnum = sc->sc_info->ti_committrxnum;
    if (create) {
        // The handle is loaded anew, with the new key.
        schema_reloadrel(rf, static_cast<long>(relid));
        relent_t* e = get_rel(rf, static_cast<long>(relid));
        rc = dbe_tuple_rebuildindex(rf->rf_user, trxid, cnum, e->relh, static_cast<long>(keyid));
    } else {
        relent_t* e = get_rel(rf, static_cast<long>(relid));
        rc = dbe_tuple_dropkeyvalues(rf->rf_user, trxid, cnum, e->relh, static_cast<long>(keyid));
        schema_reloadrel(rf, static_cast<long>(relid));
    }
    ss_rc_assert(rc == 0, rc);
    return 0;
}

int schema_droprel(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    std::uint32_t id = 0;
    const char* name = nullptr;
    int rc = dbe_logrd_getdroprel(rf->rf_rd, &id, &name);
    if (rc != 0 || !sc->sc_committed) {
        return rc;
    }
    rs_sysi_t* cd = rf->rf_cd;
    long lid = static_cast<long>(id);
    if (sc->sc_type == DBE_LOGREC_DROPVIEW) {
        rs_entname_t* vname = nullptr;
        if (!rs_rbuf_viewnamebyid(cd, rf->rf_rbuf, lid, &vname)) {
            su_fatal_error("viewid = %ld not found\n", lid);
        }
        (void)rs_rbuf_removeview(cd, rf->rf_rbuf, vname);
        rs_entname_free(vname);
        return 0;
    }
    relent_t* e = get_rel(rf, lid);
    rc = dbe_tuple_dropallkeys(rf->rf_user, sc->sc_info->ti_trxid, sc->sc_info->ti_committrxnum, e->relh);
    ss_rc_assert(rc == 0, rc);
    dbe_rfwd_forgetrel(rf, lid);
    rs_entname_t* rname = schema_relname(rf, lid);
    (void)rs_rbuf_removerel(cd, rf->rf_rbuf, rname);
    rs_entname_free(rname);
    dbe_db_adddroppedrelid(rf->rf_db, lid);
    return 0;
}

int schema_alter(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    rs_sysi_t* cd = rf->rf_cd;
    std::uint32_t relid = 0;
    const char* schema = nullptr;
    const char* name = nullptr;
    if (sc->sc_type == DBE_LOGREC_ALTERTABLE) {
        unsigned flag = 0;
        int rc = dbe_logrd_getaltertable(rf->rf_rd, &relid, &name, &flag);
        if (rc != 0) {
            return rc;
        }
        if (flag != 0) {
            (void)dbe_counter_newattrid(rf->rf_ctr);
        }
        if (sc->sc_committed) {
            schema_reloadrel(rf, static_cast<long>(relid));
        }
        return 0;
    }
    int rc = dbe_logrd_getrenametable(rf->rf_rd, &relid, &schema, &name);
    if (rc != 0 || !sc->sc_committed) {
        return rc;
    }
    dbe_rfwd_forgetrel(rf, static_cast<long>(relid));
    rs_entname_t* old = schema_relname(rf, static_cast<long>(relid));
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, name);
    int ok = rs_rbuf_renamerel(cd, rf->rf_rbuf, old, &en);
    rs_entname_free(old);
    ss_rc_assert(ok != 0, DBE_ERR_REDEFINITION);
    return 0;
}

int schema_seq(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    std::uint32_t id = 0;
    const char* name = nullptr;
    bool create = sc->sc_type == DBE_LOGREC_CREATECTR || sc->sc_type == DBE_LOGREC_CREATESEQ;
    int rc = create ? dbe_logrd_getcreatectr(rf->rf_rd, &id, &name) : dbe_logrd_getdropctr(rf->rf_rd, &id, &name);
    if (rc != 0) {
        return rc;
    }
    if (create) {
        (void)dbe_counter_newkeyid(rf->rf_ctr);
    }
    if (sc->sc_committed) {
        su_err_t* err = nullptr;
        ss_int4_t seqid = static_cast<ss_int4_t>(id);
        (void)(create ? dbe_seqset_insert(rf->rf_seqset, seqid, &err) : dbe_seqset_delete(rf->rf_seqset, seqid, &err));
        su_err_done(err);
    }
    return 0;
}

}  // namespace

int dbe_rfwd_replayschema(dbe_rfwd_t* rf, const dbe_rfwd_schemactx_t* sc) {
    switch (sc->sc_type) {
        case DBE_LOGREC_CREATETABLE:
        case DBE_LOGREC_CREATETABLE_NEW:
        case DBE_LOGREC_CREATEVIEW:
        case DBE_LOGREC_CREATEVIEW_NEW:
            return schema_create(rf, sc);
        case DBE_LOGREC_CREATEINDEX:
        case DBE_LOGREC_DROPINDEX:
            return schema_index(rf, sc);
        case DBE_LOGREC_DROPTABLE:
        case DBE_LOGREC_DROPVIEW:
            return schema_droprel(rf, sc);
        case DBE_LOGREC_ALTERTABLE:
        case DBE_LOGREC_RENAMETABLE:
            return schema_alter(rf, sc);
        case DBE_LOGREC_CREATECTR:
        case DBE_LOGREC_CREATESEQ:
        case DBE_LOGREC_DROPCTR:
        case DBE_LOGREC_DROPSEQ:
            return schema_seq(rf, sc);
        default:
            ss_rc_error(sc->sc_type);
            return 0;
    }
}
