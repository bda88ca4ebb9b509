// dbe0db (diagnostics half): the statistics print of the database object
// and the block checker and block reset tools, which read and write the
// database file directly through the configuration in tavro.ini (no
// database object).  Contracts in dbe0db.h.
//
// The checker's dump and node print never show a SYS_USERS row past its
// reference parts (key id and user id): the stored password transform
// stays out of the console and the message log.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0user.h"
#include "engine/dbe5imrg.h"
#include "engine/dbe5inde.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6bkey.h"
#include "engine/dbe6bnod.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/ssmsglog.h"
#include "services/sstime.h"
#include "types/rs0rbuf.h"
#include "types/uti0vtpb.h"

// ---- statistics print ------------------------------------------------------------------

void dbe_db_printinfo(std::FILE* fp, dbe_db_t* db) {
    const dbe_db_stat_t* st = &db->db_stat;
    dbe_finfo_t* fi = dbe_file_getfinfo(db->db_file, 0);
    long dbsize = dbe_db_getdbsize(db);
    long logsize = dbe_db_getlogsize(db);
    SsFPrintf(fp, "%-4s %-7s %-5s %-8s %-6s %-3s %-3s %-5s %-9s %-7s %-7s\n", "NSea", "AvgNSea", "BlkSz",
              "PoolSz", "ErlVld", "Mrg", "Bak", "RdOnl", "DbSize", "LogSize", "NBlbBlk");
    SsFPrintf(fp, "%-4d %-7.1lf %-5d %-8ld %-6d %-3d %-3d %-5d %-9ld %-7ld %-7ld\n",
              static_cast<int>(db->db_nsearches), db->db_avgnsearches, static_cast<int>(fi->fi_blocksize),
              db->db_cachesize / 1024, db->db_earlyvalidate ? 1 : 0, db->db_merge != nullptr ? 1 : 0,
              db->db_backup != nullptr ? 1 : 0, db->db_readonly ? 1 : 0, dbsize, logsize,
              dbe_blob_getnblocksinuse(fi));
    SsFPrintf(fp, "%-8s %-6s %-6s %-6s %-8s %-6s %-5s %-7s\n", "TotIdxWr", "NIdxWr", "NMrgWr", "MrgLim",
              "TotLogWr", "NLogWr", "CpLim", "QMrgLim");
    SsFPrintf(fp, "%-8ld %-6ld %-6ld %-6ld %-8ld %-6ld %-5ld %-7ld\n", st->st_totidxwrites, st->st_nidxwrites,
              dbe_db_getmergewrites(db), db->db_mergeinterval, st->st_totlogwrites, st->st_nlogwrites,
              db->db_cpinterval, st->st_quickmergeinterval);
    SsFPrintf(fp, "%-10s %-9s\n", "QMrgRounds", "MrgRounds");
    SsFPrintf(fp, "%-10ld %-9ld\n", st->st_qmrgrounds, st->st_mrgrounds);
    SsFPrintf(fp, "%-9s %-9s %-9s %-9s %-9s\n", "CommitCnt", "AbortCnt", "RollbCnt", "StmtCnt", "RdonlyCnt");
    SsFPrintf(fp, "%-9ld %-9ld %-9ld %-9ld %-9ld\n", st->st_commitcnt, st->st_abortcnt, st->st_rollbcnt,
              st->st_stmtcnt, st->st_rdonlycnt);
    SsFPrintf(fp, "USERS:\n");
    for (unsigned i = 0; i < su_pa_size(db->db_users); i++) {
        if (su_pa_indexinuse(db->db_users, i)) {
            dbe_user_print(fp, static_cast<dbe_user_t*>(su_pa_getdata(db->db_users, i)));
        }
    }
    SsFPrintf(fp, "RELATION BUFFER:\n");
    if (db->db_rbuf != nullptr) {
        rs_rbuf_printinfo(fp, db->db_rbuf);
    }
    SsFPrintf(fp, "INDEX:\n");
    dbe_index_print(fp, db->db_index);
    SsFPrintf(fp, "COUNTERS:\n");
    dbe_counter_print(fp, db->db_ctr);
    SsFPrintf(fp, "GLOBAL TRANSACTION STATE (gtrs):\n");
    dbe_gtrs_print(fp, db->db_gtrs);
    SsFPrintf(fp, "LOCK MANAGER:\n");
    dbe_lmgr_print(fp, db->db_lmgr);
}

// ---- tree print and check --------------------------------------------------------------

int dbe_db_printtrees(dbe_db_t* db) {
    // The print goes to the message log line by line through a scratch
    // stream, so a long print never sits in memory.
    std::FILE* tmp = std::tmpfile();
    if (tmp == nullptr) {
        return dbe_index_checktrees(db->db_index, SS_FPRINTF_DISCARD);
    }
    int ok = dbe_index_printtrees(db->db_index, tmp);
    SsMsgLogT* log = SsMsgLogTraceLog();
    std::rewind(tmp);
    char line[512];
    while (std::fgets(line, sizeof line, tmp) != nullptr) {
        SsMsgLogPuts(log, line);
    }
    std::fclose(tmp);
    SsMsgLogFlush(log);
    SsMsgLogClose(log);
    return ok;
}

int dbe_db_checktrees(dbe_db_t* db) {
    bool was = db->db_go.go_checkerrunning;
    db->db_go.go_checkerrunning = true;
    int ok = dbe_index_checktrees(db->db_index, nullptr);
    db->db_go.go_checkerrunning = was;
    return ok;
}

// ---- block checker and reset --------------------------------------------------------------

namespace {

constexpr int CK_NTYPES = DBE_BLOCK_BAD + 1;
constexpr int CK_DUMPLINE = 20;

// The configuration the tools read themselves.
struct toolcfg_t {
    su_inifile_t* ini;
    dbe_cfg_t* cfg;
    su_pa_t* specs;
    unsigned blocksize;
};

void toolcfg_init(toolcfg_t* tc) {
    int found = 0;
    tc->ini = su_inifile_init("tavro.ini", &found);
    tc->cfg = dbe_cfg_init(tc->ini);
    tc->specs = su_pa_init();
    (void)dbe_cfg_getindexfilespecs(tc->cfg, tc->specs);
    (void)dbe_cfg_getindexblocksize(tc->cfg, &tc->blocksize);
}

void toolcfg_done(toolcfg_t* tc) {
    for (unsigned i = 0; i < su_pa_size(tc->specs); i++) {
        if (su_pa_indexinuse(tc->specs, i)) {
            dbe_filespec_done(static_cast<dbe_filespec_t*>(su_pa_getdata(tc->specs, i)));
        }
    }
    su_pa_done(tc->specs);
    dbe_cfg_done(tc->cfg);
    su_inifile_done(tc->ini);
}

// The text goes to the message log (log set) or the console.
void out(SsMsgLogT* log, bool tolog, const char* fmt, ...) SS_PRINTF_FMT(3, 4);
void out(SsMsgLogT* log, bool tolog, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (tolog) {
        if (log != nullptr) {
            SsMsgLogPuts(log, buf);
        }
    } else {
        SsPrintf("%s", buf);
    }
}

// Calls fn(i, stored, full) for every key value of a node block that passes
// the node check (false when it does not).
template <class F>
bool walk_node(const ss_byte_t* block, unsigned bs, F fn) {
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, dbe_bnode_maxkeylen(bs));
    if (!dbe_bnode_checkblock(block, bs, dbe_bkeyinfo_getmaxkeylen(&ki), nullptr)) {
        return false;
    }
    dbe_gobj_t go{};
    go.go_blocksize = bs;
    go.go_bkeyinfo = &ki;
    dbe_bnode_t* n = dbe_bnode_initobj(nullptr, const_cast<ss_byte_t*>(block), DBE_DADDR_NULL, &go);
    dbe_bkey_t* full[2] = {dbe_bkey_init(&ki), dbe_bkey_init(&ki)};
    for (ss_uint4_t i = 0; i < dbe_bnode_getcount(n); i++) {
        const dbe_bkey_t* stored = dbe_bnode_keyat(n, i);
        dbe_bkey_t* cur = full[i % 2];
        if (i == 0) {
            dbe_bkey_copy(cur, stored);
        } else {
            dbe_bkey_expand(cur, full[(i + 1) % 2], stored);
        }
        fn(i, stored, cur);
    }
    dbe_bkey_done(full[0]);
    dbe_bkey_done(full[1]);
    dbe_bnode_freeobj(n);
    return true;
}

// Marks the bytes of a node block that a dump must not show: the stored
// fields of every SYS_USERS clustering key value after its reference parts
// (all of a compressed key value's fields when its stored part may begin
// inside them).  A block that does not pass the node check is dumped as is.
void mask_node(const ss_byte_t* block, unsigned bs, std::vector<bool>* mask) {
    (void)walk_node(block, bs, [&](ss_uint4_t, const dbe_bkey_t* stored, const dbe_bkey_t* full) {
        if (dbe_bkey_getkeyid(full) != DBE_BKEY_USERSKEYID) {
            return;
        }
        const vtpl_t* sv = dbe_bkey_getvtpl(stored);
        const ss_byte_t* from = vtpl_bytes(sv) + va_lenlen_h(vtpl_bytes(sv)[0]);
        if (dbe_bkey_getprefixlen(stored) == 0) {
            // Uncompressed: the reference fields are shown.
            const va_t* va = vtpl_firstva(sv);
            for (int f = 0; f < DBE_BKEY_USERSNREF && va != nullptr && va_bytes(va) < vtpl_end(sv); f++) {
                from = va_bytes(va) + va_grosslen(va);
                va = vtpl_nextva(sv, va);
            }
        }
        const ss_byte_t* end = dbe_bkey_bytes(stored) + dbe_bkey_getlength(stored);
        for (const ss_byte_t* p = from; p < end; p++) {
            (*mask)[static_cast<std::size_t>(p - block)] = true;
        }
    });
}

// The node print of the checker: the header line and every key value,
// SYS_USERS clustering key values masked.
void print_node(std::FILE* fp, const ss_byte_t* block, unsigned bs) {
    SsFPrintf(fp, "len: %d, count: %d, level: %d, seqinscount: %d\n", static_cast<int>(ss_le_load2(block + 5)),
              static_cast<int>(ss_le_load2(block + 7)), static_cast<int>(block[10]), static_cast<int>(block[9]));
    bool sound = walk_node(block, bs, [&](ss_uint4_t i, const dbe_bkey_t*, const dbe_bkey_t* full) {
        SsFPrintf(fp, "      %d:", static_cast<int>(i));
        dbe_bkey_fprintmasked(fp, full);
    });
    if (!sound) {
        SsFPrintf(fp, "      (node is damaged)\n");
    }
}

void dump_block(SsMsgLogT* log, bool tolog, const ss_byte_t* block, unsigned bs, long filepos) {
    std::vector<bool> mask(bs, false);
    if (block[0] == DBE_BLOCK_TREENODE) {
        mask_node(block, bs, &mask);
    }
    for (unsigned i = 0; i < bs; i += CK_DUMPLINE) {
        // Two positions of up to 20 digits each, the bytes twice, blanks.
        char line[48 + CK_DUMPLINE * 3 + 4];
        int len = std::snprintf(line, sizeof line, "%5ld %5lx ", filepos + static_cast<long>(i),
                                static_cast<unsigned long>(filepos) + i);
        unsigned n = bs - i < static_cast<unsigned>(CK_DUMPLINE) ? bs - i : CK_DUMPLINE;
        for (unsigned j = 0; j < n; j++) {
            len += mask[i + j] ? std::snprintf(line + len, sizeof line - len, "**")
                               : std::snprintf(line + len, sizeof line - len, "%02x", block[i + j]);
        }
        line[len++] = ' ';
        for (unsigned j = 0; j < n; j++) {
            ss_byte_t c = block[i + j];
            line[len++] = mask[i + j] ? '*' : (c < 128 && !std::isalnum(c)) ? '.' : static_cast<char>(c);
        }
        line[len] = '\0';
        out(log, tolog, "%s\n", line);
    }
}

}  // namespace

int dbe_db_checkblocks(long startblock, bool dump, bool errorsonly, bool printnodes, bool singleblock) {
    toolcfg_t tc;
    toolcfg_init(&tc);
    SsMsgLogT* log = SsMsgLogTraceLog();
    out(log, true, "--------------------\n");
    out(log, true, "%s", SsCtime(SsTime(nullptr)));
    out(log, true, "Checking database blocks:\n");
    unsigned bs = tc.blocksize;
    long counts[CK_NTYPES] = {};
    unsigned long long nodebytes = 0;
    long total = 0;
    int result = 1;
    std::vector<ss_byte_t> block(bs);
    for (unsigned f = 0; f < su_pa_size(tc.specs); f++) {
        if (!su_pa_indexinuse(tc.specs, f)) {
            continue;
        }
        const char* name = dbe_filespec_getname(static_cast<dbe_filespec_t*>(su_pa_getdata(tc.specs, f)));
        std::FILE* fp = SsFOpenB(name, "rb");
        if (fp == nullptr) {
            continue;
        }
        long addr = startblock * static_cast<long>(bs);
        if (std::fseek(fp, addr, SEEK_SET) != 0) {
            out(log, true, "TAVRO Fatal Error: Failed to seek to address %ld in file '%s'\n", addr, name);
            std::fclose(fp);
            result = 0;
            continue;
        }
        for (long b = startblock; std::fread(block.data(), 1, bs, fp) == bs; b++) {
            int type = block[0];
            bool bad = type >= DBE_BLOCK_BAD;
            if (bad) {
                type = DBE_BLOCK_BAD;
                result = 0;
            }
            counts[type]++;
            total++;
            if (type == DBE_BLOCK_TREENODE) {
                nodebytes += dbe_bnode_getusedbytes(block.data());
            }
            if (bad || !errorsonly) {
                char len[32] = "";
                if (type == DBE_BLOCK_TREENODE) {
                    std::snprintf(len, sizeof len, ", len: %ld", static_cast<long>(dbe_bnode_getusedbytes(block.data())));
                }
                out(log, bad, "Block: %4ld, cpnum: %4ld, type: %s (typenum: %d)%s\n", b,
                    static_cast<long>(ss_le_load4(block.data() + 1)), dbe_blocktype_name(block[0]),
                    static_cast<int>(block[0]), len);
                if (dump) {
                    dump_block(log, bad, block.data(), bs, b * static_cast<long>(bs));
                }
                if (printnodes && type == DBE_BLOCK_TREENODE) {
                    print_node(nullptr, block.data(), bs);
                }
            }
            if (singleblock) {
                break;
            }
        }
        std::fclose(fp);
    }
    if (total == 0) {
        result = 0;
    }
    out(log, true, "Report of database block types:\n%%     Count  Type:\n------ ------ ----\n");
    for (int t = 0; t < CK_NTYPES; t++) {
        double share = total > 0 ? 100.0 * static_cast<double>(counts[t]) / static_cast<double>(total) : 0.0;
        char fill[40] = "";
        if (t == DBE_BLOCK_TREENODE) {
            double filled = counts[t] > 0 ? static_cast<double>(nodebytes) * 100.0 /
                                                (static_cast<double>(bs) * static_cast<double>(counts[t]))
                                          : 0.0;
            std::snprintf(fill, sizeof fill, " (filled %.1lf%%)", filled);
        }
        out(log, true, "%5.1lf%% %6ld %s%s\n", share, counts[t], dbe_blocktype_name(t), fill);
    }
    out(log, true, "------ ------ ----\n%5.1lf%% %6ld  %s\n", 100.0, total, "Total");
    SsMsgLogFlush(log);
    SsMsgLogClose(log);
    toolcfg_done(&tc);
    return result;
}

int dbe_db_resetblock(const char* text) {
    SsMsgLogT* log = SsMsgLogTraceLog();
    int result = 0;
    toolcfg_t tc;
    toolcfg_init(&tc);
    const char* digits = std::strpbrk(text, "0123456789");
    long addr = digits != nullptr ? std::strtol(digits, nullptr, 10) : 0;
    if (text[0] != 'I' && text[0] != 'i') {
        out(log, true, "TAVRO Fatal Error: Unsupported type '%c'\n", text[0]);
    } else if (digits == nullptr) {
        out(log, true, "TAVRO Fatal Error: No address specified\n");
    } else if (addr == 0) {
        out(log, true, "TAVRO Fatal Error: No valid address specified\n");
    } else {
        unsigned bs = tc.blocksize;
        long left = addr;
        const char* name = nullptr;
        for (unsigned f = 0; f < su_pa_size(tc.specs) && name == nullptr; f++) {
            if (!su_pa_indexinuse(tc.specs, f)) {
                continue;
            }
            const char* fname = dbe_filespec_getname(static_cast<dbe_filespec_t*>(su_pa_getdata(tc.specs, f)));
            long nblocks = static_cast<long>(SsFSize(fname) / bs);
            if (nblocks == 0) {
                break;
            }
            if (left < nblocks) {
                name = fname;
            } else {
                left -= nblocks;
            }
        }
        ss_bfile_t* bf = name != nullptr ? SsBOpen(name, 0, 0) : nullptr;
        if (name == nullptr) {
            out(log, true, "TAVRO Fatal Error: Address %ld not found\n", addr);
        } else if (bf == nullptr) {
            out(log, true, "TAVRO Fatal Error: Failed to open file '%s'\n", name);
        } else {
            std::vector<ss_byte_t> block(bs, 0);
            dbe_bnode_initdummyblock(block.data(), bs);
            result = SsBWrite(bf, static_cast<unsigned long>(left) * bs, block.data(), bs) && SsBFlush(bf) ? 1 : 0;
            SsBClose(bf);
        }
    }
    toolcfg_done(&tc);
    SsMsgLogFlush(log);
    SsMsgLogClose(log);
    return result;
}
