// est1est: selectivities, key costs and the key choice of one relation
// search (see est1est.h for what the estimate holds and where its parts
// come from).
#include "table/est1est.h"

#include <cmath>
#include <cstdio>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/su0prof.h"
#include "services/su0slike.h"
#include "table/est1pla.h"
#include "types/rs0samp.h"
#include "types/rs0sqli.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"

// The relation size of a search counts its own transaction's uncommitted
// rows once the connection's transaction handle has begun its engine
// transaction.
#include "table/tab0tran.h"

namespace {

// Process-wide estimator state.
struct est_state_t {
    // Replaces the database's row count, byte count, cache share and block size with the test
    // values below, and makes est_likesel return its setting without looking at the pattern's
    // length.
    bool testmode = false;
    // Makes est_free hold on to the last estimate, as testmode does, while the costs still come
    // from the real database.
    bool keep = false;
    long testcache = 1000000;
    long testblocksize = 8192;
    ss_uint4_t testnrows = 0;
    ss_uint4_t testnbytes = 0;
    // The newest estimate. Its caller owns it until est_free; in the test or keep mode ownership
    // then passes to this state, and lastreleased records that.
    est_estimate_t* last = nullptr;
    bool lastreleased = false;  // est_free was called on the last estimate
};

est_state_t& state() {
    static est_state_t s;
    return s;
}

// The floor also keeps selectivities usable as divisors: est_keycost divides by the range
// selectivity for a single-row key.
constexpr double EST_MINSEL = 1e-20;
// The least value a time or a size setting is taken as.
constexpr double EST_MINPOS = 1e-6;

// Settings taken into their ranges where they are used.
double clampsel(double x) {
    // Written as a negated comparison so that a NaN, for which each comparison is false, lands on
    // the floor too.
    if (!(x > EST_MINSEL)) {
        return EST_MINSEL;
    }
    return x > 1.0 ? 1.0 : x;
}
double clamphit(double x) {
    // Unlike a selectivity, a hit rate may be exactly 0, meaning that every block access is a
    // miss.
    if (!(x > 0.0)) {
        return 0.0;
    }
    return x > 1.0 ? 1.0 : x;
}
double clamppos(double x) { return x > EST_MINPOS ? x : EST_MINPOS; }

rs_sqlcfg_t* cfg(rs_sysi_t* cd) {
    rs_sqlcfg_t* c = rs_sysi_sqlcfg(cd);
    ss_assert(c != nullptr);
    return c;
}
double equalsel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getequalselectivity(cfg(cd))); }
double notequalsel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getnotequalselectivity(cfg(cd))); }
double comparesel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getcompareselectivity(cfg(cd))); }
double likesel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getlikeselectivity(cfg(cd))); }
double isnullsel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getisnullselectivity(cfg(cd))); }
double isnotnullsel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getisnotnullselectivity(cfg(cd))); }
double nosel(rs_sysi_t* cd) { return clampsel(rs_sqlcfg_getnoselectivity(cfg(cd))); }

// The level-8 SQL-info lines of the estimator.
void est_printline(rs_sysi_t* cd, const char* text) { rs_sysi_printsqlinfo(cd, 8, text); }

// The engine transaction of the connection, when its handle has begun one.
dbe_trx_t* est_dbetrx(rs_sysi_t* cd) {
    tb_trans_t* trans = rs_sysi_trx(cd);
    if (trans != nullptr && tb_trans_isbegun(cd, trans)) {
        return tb_trans_dbetrx(cd, trans);
    }
    return nullptr;
}

su_list_t* colcons(est_ctx_t* ctx, int ano) {
    // A negative column number, which a key part may carry, has no list; the test keeps it from
    // being cast to a huge unsigned index.
    return ano < 0 ? nullptr : static_cast<su_list_t*>(su_pa_getdata(ctx->ec_colcons, static_cast<unsigned>(ano)));
}

// Takes back the estimated marks of a column when no common range factor was pushed for it. A mark
// left set would make the caller's loop skip that constraint, and its selectivity would be lost.
void clearmarks(rs_sysi_t* cd, su_list_t* list) {
    su_list_do(list, n) {
        rs_cons_setestimated(cd, static_cast<rs_cons_t*>(su_listnode_getdata(n)), false);
    }
}

// The pattern's bytes (character data without its NUL).
const ss_byte_t* patternbytes(va_t* pattern, va_index_t* p_len) {
    va_index_t n = 0;
    const ss_byte_t* p = va_getdata(pattern, &n);
    *p_len = n > 0 ? n - 1 : 0;
    return p;
}

// Reads the pattern without testing for a missing or NULL value, so likehaspattern must have said
// yes first, as onesel arranges.
bool likestartswild(rs_sysi_t* cd, rs_cons_t* cons) {
    va_index_t n = 0;
    const ss_byte_t* p = patternbytes(rs_aval_va(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)), &n);
    return n > 0 && (p[0] == '%' || p[0] == '_');
}

bool likehaspattern(rs_sysi_t* cd, rs_cons_t* cons) {
    rs_aval_t* v = rs_cons_aval(cd, cons);
    return v != nullptr && !rs_aval_isnull(cd, rs_cons_atype(cd, cons), v);
}

// The selectivity of one constraint; asbound: as a key-range bound.
double onesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons, bool asbound) {
    // Common source of est_rangeconstrsel and est_constrsel. Column samples are asked first and
    // the configured selectivity is the fallback; asbound changes the answer only for <> and for
    // LIKE with a leading wildcard, which cannot narrow a key range.
    double s = 0.0;
    int relop = rs_cons_relop(cd, cons);
    switch (relop) {
        case RS_RELOP_EQUAL:
            // An equality whose value is not known yet adds nothing when the same column also has
            // an equality with a known value; counting both would reduce the estimate twice for
            // one column.
            if (rs_cons_aval(cd, cons) == nullptr && est_colhaseq(cd, ctx, rs_cons_ano(cd, cons), true)) {
                return nosel(cd);
            }
            return est_samplesel(cd, relh, ctx, cons, relop, nullptr, &s) ? s : equalsel(cd);
        case RS_RELOP_NOTEQUAL:
            if (asbound) {
                return nosel(cd);
            }
            return est_samplesel(cd, relh, ctx, cons, relop, nullptr, &s) ? s : notequalsel(cd);
        case RS_RELOP_LT:
        case RS_RELOP_GT:
        case RS_RELOP_LE:
        case RS_RELOP_GE:
        case RS_RELOP_GT_VECTOR:
        case RS_RELOP_GE_VECTOR:
            return est_samplesel(cd, relh, ctx, cons, relop, nullptr, &s) ? s : comparesel(cd);
        case RS_RELOP_LIKE:
            if (!likehaspattern(cd, cons)) {
                return likesel(cd);
            }
            // A pattern such as '%abc' gives no first character to position on, so as a bound it
            // gets the no-selectivity setting, though as a filter it still goes through
            // est_likesel.
            if (asbound && likestartswild(cd, cons)) {
                return nosel(cd);
            }
            return est_likesel(cd, relh, ctx, cons,
                               rs_aval_va(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons)));
        case RS_RELOP_ISNULL:
            // The samples know no IS NULL operator here: the question is put as equality with the
            // NULL value, and IS NOT NULL below as inequality with it.
            return est_samplesel(cd, relh, ctx, cons, RS_RELOP_EQUAL, const_cast<va_t*>(va_null), &s) ? s
                                                                                                     : isnullsel(cd);
        case RS_RELOP_ISNOTNULL:
            return est_samplesel(cd, relh, ctx, cons, RS_RELOP_NOTEQUAL, const_cast<va_t*>(va_null), &s)
                       ? s
                       : isnotnullsel(cd);
        default:
            ss_rc_error(relop);
    }
}

// The first field of a v-tuple, or NULL for none.
va_t* firstfield(vtpl_t* t) {
    // The samples are kept per column, so of a range bound only the first field matters; NULL
    // stands for a side without a bound.
    return t == nullptr ? nullptr : const_cast<va_t*>(vtpl_getva_at(t, 0));
}

est_estimate_t* newestimate() {
    est_estimate_t* e = static_cast<est_estimate_t*>(SsMemAlloc(sizeof(est_estimate_t)));
    *e = est_estimate_t{};
    return e;
}

// A delay in microseconds as stored: units of 100, at most one hour.
ss_int4_t storedelay(double x) {
    // 3600000000 microseconds are one hour. The negated test sends a NaN to the maximum as well,
    // and keeps the cast below within 32 bits. Rounding up keeps a short delay from vanishing: 250
    // microseconds become ceil(2.5) = 3 units.
    if (!(x < 3600000000.0)) {
        return EST_MAXDELAY;
    }
    return static_cast<ss_int4_t>(std::ceil(x / 100.0));
}

ss_int4_t storerows(double x) {
    // Rounds up so that a fraction of a row counts as one: 0.3 becomes 1. Values from 2147483647
    // upwards, and a NaN, are stored as 2147483647, since casting them would be undefined.
    double r = std::ceil(x);
    if (!(r < 2147483647.0)) {
        return 2147483647;
    }
    return r > 0.0 ? static_cast<ss_int4_t>(r) : 0;
}

}  // namespace

// ==== selectivities ========================================================

est_ctx_t* est_ctx_init(rs_sysi_t* cd, rs_relh_t* relh, su_list_t* conslist) {
    // Groups the constraints by column number so that the key walks can find a part's constraints
    // directly. The context keeps the caller's list and relation handle by pointer, so both must
    // outlive it; est_ctx_done ends it.
    ss_assert(conslist != nullptr);
    rs_sqlcfg_t* c = cfg(cd);
    est_ctx_t* ctx = static_cast<est_ctx_t*>(SsMemAlloc(sizeof(est_ctx_t)));
    ctx->ec_conslist = conslist;
    ctx->ec_relh = relh;
    ctx->ec_colcons = su_pa_init();
    su_list_do(conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        int ano = rs_cons_ano(cd, cons);
        // The number becomes an unsigned array index below, so a negative one must not get
        // through.
        ss_assert(ano >= 0);
        su_list_t* l = colcons(ctx, ano);
        if (l == nullptr) {
            l = su_list_init(nullptr);
            su_pa_insertat(ctx->ec_colcons, static_cast<unsigned>(ano), l);
        }
        su_list_insertlast(l, cons);
    }
    // Below the sample limit est_samplesel and est_rangesel give up at once, and the configured
    // selectivities are used instead of samples.
    ctx->ec_smalltable = rs_relh_ntuples(cd, relh) < rs_sqlcfg_getestsamplelimit(c) ? 1 : 0;
    ctx->ec_userangeest = rs_sqlcfg_getuserangeestimates(c) != 0 ? 1 : 0;
    std::size_t n = su_list_length(conslist);
    // Room for one factor per constraint, and at least one so that the later allocation is never
    // of size 0; est_sel_push enlarges it when needed.
    ctx->ec_selcap = n > 0 ? static_cast<unsigned>(n) : 1;
    ctx->ec_sel = static_cast<double*>(SsMemAlloc(ctx->ec_selcap * sizeof(double)));
    ctx->ec_nsel = 0;
    return ctx;
}

void est_ctx_done(rs_sysi_t*, est_ctx_t* ctx) {
    su_list_t* l;
    // Ends the per-column lists before the array that holds them. The constraint list and the
    // relation handle given to est_ctx_init stay with the caller.
    su_pa_do_get(ctx->ec_colcons, i, l) { su_list_done(l); }
    su_pa_done(ctx->ec_colcons);
    SsMemFree(ctx->ec_sel);
    SsMemFree(ctx);
}

// Collects one factor for the next est_sel_combine. The array is shared by the three selectivity
// walks, so each must combine its factors before another one starts pushing.
void est_sel_push(rs_sysi_t*, est_ctx_t* ctx, double factor) {
    if (ctx->ec_nsel == ctx->ec_selcap) {
        ctx->ec_selcap += 10;
        ctx->ec_sel = static_cast<double*>(SsMemRealloc(ctx->ec_sel, ctx->ec_selcap * sizeof(double)));
    }
    ctx->ec_sel[ctx->ec_nsel++] = factor;
}

double est_sel_combine(rs_sysi_t*, est_ctx_t* ctx) {
    // Multiplies the factors, but lets no step fall below half of the smaller operand, because
    // constraints are seldom fully independent. For 0.5, 0.1 and 0.01 the result goes 0.5, then
    // 0.05, then max(0.0005, 0.005) = 0.005. Without factors it is 1.0.
    unsigned n = ctx->ec_nsel;
    double* f = ctx->ec_sel;
    // Largest first; the arrays are a handful of factors.
    for (unsigned i = 1; i < n; i++) {
        // Insertion sort. The order matters because of the half rule: taken smallest first, 0.01,
        // 0.5 and 0.1 would give 0.0025 instead of 0.005, so sorting makes the result independent
        // of how the constraints were written.
        double x = f[i];
        unsigned j = i;
        for (; j > 0 && f[j - 1] < x; j--) {
            f[j] = f[j - 1];
        }
        f[j] = x;
    }
    double s = 1.0;
    for (unsigned i = 0; i < n; i++) {
        double x = f[i];
        double prod = s * x;
        double half = (s < x ? s : x) / 2.0;
        s = prod > half ? prod : half;
        if (s < EST_MINSEL) {
            s = EST_MINSEL;
        }
    }
    // Empties the array for the next walk; factors left behind would leak into the next key's
    // selectivity.
    ctx->ec_nsel = 0;
    return s;
}

double est_rangeconstrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons) {
    return onesel(cd, relh, ctx, cons, true);
}

double est_constrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons) {
    return onesel(cd, relh, ctx, cons, false);
}

double est_likesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons, va_t* pattern) {
    // Samples decide when they can. Otherwise LikeSelectivity is adjusted by the pattern's shape:
    // leading wildcards raise it towards the no-selectivity setting, further literals lower it
    // towards the equality setting.
    double s = 0.0;
    if (est_samplesel(cd, relh, ctx, cons, RS_RELOP_LIKE, pattern, &s)) {
        return s;
    }
    s = likesel(cd);
    if (state().testmode) {
        return s;
    }
    double none = nosel(cd);
    double eq = equalsel(cd);
    va_index_t n = 0;
    const ss_byte_t* p = patternbytes(pattern, &n);
    if (n == 0) {
        return none;
    }
    if (p[0] == '%' || p[0] == '_') {
        // Each leading wildcard weakens the filter by 1.9 until a literal is met. With a setting
        // of 0.1, '%a' gives 0.19 and '%_a' gives 0.361, if the no-selectivity setting is higher.
        // A pattern of wildcards alone gives that setting itself.
        for (va_index_t i = 0; i < n; i++) {
            if (p[i] != '%' && p[i] != '_') {
                return s;
            }
            s *= 1.9;
            if (s >= none) {
                return none;
            }
        }
        return none;
    }
    // The first literal character is what LikeSelectivity stands for.
    for (va_index_t i = 1; i < n; i++) {
        if (p[i] == '%' || p[i] == '_') {
            return s;
        }
        // Each literal after the first, up to the next wildcard, takes a quarter off. With a
        // setting of 0.1, 'abc%' gives 0.1 * 0.75 * 0.75 = 0.05625, unless the equality
        // selectivity is reached first, as LIKE is not held to be sharper than an equality.
        s *= 0.75;
        if (s <= eq) {
            return eq;
        }
    }
    return s;
}

int est_samplesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons, int relop, va_t* va,
                  double* p_sel) {
    // Returns 1 with the selectivity set, or 0 with *p_sel untouched, on which the callers fall
    // back to a setting. The operator is a parameter because it may differ from the constraint's
    // own, as for IS NULL.
    if (ctx->ec_smalltable) {
        return 0;
    }
    // No explicit value means the constraint's own. If that is not known yet either, only = and <>
    // can still be put to the samples, since a comparison needs a point to compare with.
    if (va == nullptr) {
        rs_aval_t* v = rs_cons_aval(cd, cons);
        if (v != nullptr) {
            va = rs_aval_va(cd, rs_cons_atype(cd, cons), v);
        } else if (relop != RS_RELOP_EQUAL && relop != RS_RELOP_NOTEQUAL) {
            return 0;
        }
    }
    long ntuples = rs_relh_ntuples(cd, relh);
    // The row count is the divisor below, so an empty relation gets no sample estimate.
    if (ntuples <= 0) {
        return 0;
    }
    int ano = rs_cons_ano(cd, cons);
    // Samples are read at the first question that needs them and then stay with the relation
    // handle.
    if (!rs_relh_hassamples(cd, relh, ano) && !est_loadsamples(cd, relh, ctx)) {
        return 0;
    }
    // An escape character has a meaning only for LIKE; a negative one from the constraint is taken
    // below as none.
    int esc = relop == RS_RELOP_LIKE ? rs_cons_escchar(cd, cons) : SU_LIKE_NOESCAPE;
    long rows = 0;
    if (!rs_relh_estconstr(cd, relh, ano, relop, va, esc < 0 ? SU_LIKE_NOESCAPE : esc, &rows)) {
        return 0;
    }
    *p_sel = clampsel(static_cast<double>(rows) / static_cast<double>(ntuples));
    return 1;
}

int est_samplerangesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, int ano, vtpl_t* begin, bool begininc,
                       vtpl_t* end, bool endinc, bool point, double* p_sel) {
    // Like est_samplesel, but for the whole range a column's constraints form together. It does
    // not test for a small table itself; est_rangesel has done so before the call.
    long ntuples = rs_relh_ntuples(cd, relh);
    if (ntuples <= 0) {
        return 0;
    }
    if (!rs_relh_hassamples(cd, relh, ano) && !est_loadsamples(cd, relh, ctx)) {
        return 0;
    }
    long rows = 0;
    if (!rs_relh_estrangeconstr(cd, relh, ano, firstfield(begin), begininc, firstfield(end), endinc, point,
                                &rows)) {
        return 0;
    }
    *p_sel = clampsel(static_cast<double>(rows) / static_cast<double>(ntuples));
    return 1;
}

int est_loadsamples(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx) {
    // One attempt per relation handle: once it is marked as sampled, a column still without
    // samples stays so, and the callers use the settings.
    if (rs_relh_issampled(cd, relh)) {
        return 0;
    }
    rs_sqlcfg_t* c = cfg(cd);
    long want = rs_sqlcfg_getestsamplecount(c);
    long least = rs_sqlcfg_getestsamplemin(c);
    // With a minimum of 0 an empty sample would pass as a success, so at least one row is
    // required.
    if (least < 1) {
        least = 1;
    }
    // Limits the request to 100000 rows, which bounds the array below and fits an int; a setting
    // of 0 or less reads no samples at all.
    int n = want > 0 ? static_cast<int>(want > 100000 ? 100000 : want) : 0;
    rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
    dbe_db_t* db = rs_sysi_db(cd);
    dynvtpl_t* holders = nullptr;
    int got = 0;
    if (n > 0 && ckey != nullptr && db != nullptr) {
        holders = static_cast<dynvtpl_t*>(SsMemAlloc(static_cast<std::size_t>(n) * sizeof(dynvtpl_t)));
        for (int i = 0; i < n; i++) {
            // The slots start empty so that those the sampling does not fill can be told apart
            // afterwards.
            holders[i] = nullptr;
        }
        ss_byte_t b[VA_LONGBUFSIZE];
        dynvtpl_t lo = nullptr;
        dynvtpl_t hi = nullptr;
        long keyid = rs_key_id(cd, ckey);
        // The bounds are the clustering key's id and that id plus 1, which frames the entries that
        // start with this id. The clustering key is used because its entries carry the rows, so
        // one sample serves all columns.
        dynvtpl_appva(&lo, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
        dynvtpl_appva(&hi, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid + 1)));
        dbe_db_samplekeys(db, lo, hi, holders, n);
        dynvtpl_free(&lo);
        dynvtpl_free(&hi);
        for (int i = 0; i < n; i++) {
            // Closes the gaps so that the first got slots are filled. Slots behind them may still
            // hold copies of moved pointers: {A, empty, B} becomes {A, B, B} with got = 2.
            if (holders[i] != nullptr) {
                holders[got++] = holders[i];
            }
        }
    }
    int ok = 0;
    if (got < least) {
        // Too few rows to judge by. The mark prevents repeating the sampling for each further
        // constraint.
        rs_relh_setsampled(cd, relh);
    } else {
        vtpl_t** rows = reinterpret_cast<vtpl_t**>(holders);
        // Hands the one set of rows to every constrained column, then to the user columns among
        // the reference parts of all keys. Columns that already have samples keep them.
        su_list_do(ctx->ec_conslist, node) {
            int ano = rs_cons_ano(cd, static_cast<rs_cons_t*>(su_listnode_getdata(node)));
            if (!rs_relh_hassamples(cd, relh, ano)) {
                rs_relh_setsamples(cd, relh, ano, rows, got);
            }
        }
        rs_key_t* key;
        su_pa_do_get(rs_relh_keys(cd, relh), k, key) {
            for (int i = 0; i < rs_key_nref(cd, key) && i < rs_key_nparts(cd, key); i++) {
                int ano = rs_key_partano(cd, key, i);
                if (ano >= 0 && rs_key_partkind(cd, key, i) == RS_ATTRKIND_USER &&
                    !rs_relh_hassamples(cd, relh, ano)) {
                    rs_relh_setsamples(cd, relh, ano, rows, got);
                }
            }
        }
        ok = 1;
    }
    // Frees just the first got tuples, also when they were too few to use. Going on to n would
    // free a tuple twice wherever the gaps were closed.
    for (int i = 0; i < got; i++) {
        dynvtpl_free(&holders[i]);
    }
    SsMemFree(holders);
    return ok;
}

void est_rangesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, int ano, su_list_t* colconslist, int* p_isscan,
                  int* p_fixed) {
    // Tries to replace a column's separate constraints by one factor for the range they form, as a
    // lower and an upper limit are not independent. On success the constraints covered stay marked
    // as estimated, and the caller must skip them and clear the marks. The output flags are
    // written only on success and may be null.
    if (ctx->ec_smalltable || !ctx->ec_userangeest) {
        return;
    }
    dynvtpl_t begin = nullptr;
    dynvtpl_t end = nullptr;
    bool begininc = false;
    bool endinc = false;
    bool point = false;
    if (!est_plan_rangeforcol(cd, ano, colconslist, &begin, &begininc, &end, &endinc, &point)) {
        // No range could be formed, so each constraint must be estimated singly by the caller.
        clearmarks(cd, colconslist);
        return;
    }
    double s = 0.0;
    if (est_samplerangesel(cd, relh, ctx, ano, begin, begininc, end, endinc, point, &s)) {
        est_sel_push(cd, ctx, s);
        if (p_isscan != nullptr) {
            *p_isscan = 0;
        }
        // A range of a single value fixes the column like an equality, so est_keyrangesel may go
        // on to the next key part.
        if (point && p_fixed != nullptr) {
            *p_fixed = 1;
        }
    } else {
        clearmarks(cd, colconslist);
    }
    dynvtpl_free(&begin);
    if (end != nullptr) {
        dynvtpl_free(&end);
    }
}

double est_keyrangesel(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, int* p_singlerow,
                       int* p_isscan) {
    *p_isscan = 1;
    *p_singlerow = 0;
    // Selectivity of the key range to be read. Parts are used from the front as long as each is
    // fixed to one value; the first part that is not still adds its constraints, then the walk
    // ends. For key (a, b, c) with a = 1, b > 5 and c = 3, a and b count but c does not.
    int nparts = rs_key_nparts(cd, key);
    int npassed = 0;
    for (int i = 0; i < nparts; i++) {
        // A constant part has the same value in all of the key's entries, so it counts as passed
        // without any constraint.
        if (rs_key_partisconst(cd, key, i)) {
            npassed++;
            continue;
        }
        su_list_t* l = colcons(ctx, rs_key_partano(cd, key, i));
        int fixed = 0;
        if (l != nullptr) {
            est_rangesel(cd, relh, ctx, rs_key_partano(cd, key, i), l, p_isscan, &fixed);
            su_list_do(l, n) {
                rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
                if (rs_cons_isestimated(cd, cons)) {
                    // Already covered by the common range factor. The mark is cleared at once
                    // because the next walk over the same constraints must start without marks.
                    rs_cons_setestimated(cd, cons, false);
                    continue;
                }
                est_sel_push(cd, ctx, est_rangeconstrsel(cd, relh, ctx, cons));
                switch (rs_cons_relop(cd, cons)) {
                    case RS_RELOP_EQUAL:
                    case RS_RELOP_ISNULL:
                        // Equality and IS NULL leave one value for the part, so the following part
                        // can narrow the range further.
                        fixed = 1;
                        *p_isscan = 0;
                        break;
                    case RS_RELOP_NOTEQUAL:
                    case RS_RELOP_ISNOTNULL:
                        // These two leave *p_isscan as it was: they exclude values but do not
                        // limit the range.
                        break;
                    default:
                        *p_isscan = 0;
                        break;
                }
            }
        }
        if (!fixed) {
            break;
        }
        npassed++;
    }
    // lastrefpart is an index and npassed a count, so greater means that all parts up to that
    // index are fixed. With index 1, parts 0 and 1 must have passed, giving 2 > 1. On a unique key
    // that leaves at most one row.
    if (rs_key_isunique(cd, key) && npassed > rs_key_lastrefpart(cd, key)) {
        *p_singlerow = 1;
    }
    return est_sel_combine(cd, ctx);
}

double est_keyconstrsel(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, int* p_ncons) {
    // Selectivity of all constraints that can be tested on the key entry alone. Unlike
    // est_keyrangesel it does not stop at a part that is not fixed, so in the example there c = 3
    // counts as well.
    int count = 0;
    int nparts = rs_key_nparts(cd, key);
    for (int i = 0; i < nparts; i++) {
        if (rs_key_partisconst(cd, key, i)) {
            continue;
        }
        int ano = rs_key_partano(cd, key, i);
        su_list_t* l = colcons(ctx, ano);
        if (l == nullptr) {
            continue;
        }
        est_rangesel(cd, relh, ctx, ano, l, nullptr, nullptr);
        su_list_do(l, n) {
            rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
            // Counted whether or not a range factor covers it, since est_keycost compares the
            // count with the length of the whole constraint list.
            count++;
            if (rs_cons_isestimated(cd, cons)) {
                rs_cons_setestimated(cd, cons, false);
            } else {
                est_sel_push(cd, ctx, est_constrsel(cd, relh, ctx, cons));
            }
        }
    }
    *p_ncons = count;
    return est_sel_combine(cd, ctx);
}

double est_allconstrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx) {
    // Selectivity of the whole search, whichever key is used. est_estimate therefore computes it
    // once and passes it to the costing of each key.
    su_list_t* l;
    su_pa_do_get(ctx->ec_colcons, ano, l) {
        est_rangesel(cd, relh, ctx, static_cast<int>(ano), l, nullptr, nullptr);
        su_list_do(l, n) {
            rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
            if (rs_cons_isestimated(cd, cons)) {
                rs_cons_setestimated(cd, cons, false);
            } else {
                est_sel_push(cd, ctx, est_constrsel(cd, relh, ctx, cons));
            }
        }
    }
    return est_sel_combine(cd, ctx);
}

int est_colhaseq(rs_sysi_t* cd, est_ctx_t* ctx, int ano, bool valuereq) {
    // With valuereq only an equality whose value is already known counts. est_norderby asks
    // without it, because a column fixed to a still unknown value is constant during the search
    // all the same.
    su_list_t* l = colcons(ctx, ano);
    if (l == nullptr) {
        return 0;
    }
    su_list_do(l, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        int relop = rs_cons_relop(cd, cons);
        if ((relop == RS_RELOP_EQUAL || relop == RS_RELOP_ISNULL) &&
            (!valuereq || rs_cons_aval(cd, cons) != nullptr)) {
            return 1;
        }
    }
    return 0;
}

// ==== key costs and key choice =============================================

long est_cachepersearch(rs_sysi_t* cd) {
    if (state().testmode) {
        return state().testcache;
    }
    dbe_db_t* db = rs_sysi_db(cd);
    // Without a database the cache share is 0, so est_keycost works with an index hit rate of 0.
    return db != nullptr ? dbe_db_getcachepersearch(db) : 0;
}

long est_blocksize(rs_sysi_t* cd) {
    if (state().testmode) {
        return state().testblocksize;
    }
    dbe_db_t* db = rs_sysi_db(cd);
    return db != nullptr ? static_cast<long>(dbe_db_getblocksize(db)) : 8192;
}

int est_keycovers(rs_sysi_t* cd, rs_key_t* key, const int* projection) {
    // The projection is a list of column numbers ended by -1; entries of -2 are passed over and do
    // not stop a key from covering.
    for (const int* p = projection; *p != -1; p++) {
        if (*p != -2 && rs_key_searchkpno(cd, key, *p) == -1) {
            return 0;
        }
    }
    return 1;
}

// A descending key part of this column may hold NULLs: the column allows
// NULL and no constraint of the search keeps NULLs out.
static bool nullsfirstdesc(rs_sysi_t* cd, est_ctx_t* ctx, int ano) {
    // Any constraint will do, even IS NULL: the part then holds nothing but NULLs, and their place
    // in the order makes no difference.
    if (colcons(ctx, ano) != nullptr) {
        return false;
    }
    rs_ttype_t* tt = rs_relh_ttype(cd, ctx->ec_relh);
    return rs_atype_nullallowed(cd, rs_ttype_atype(cd, tt, ano));
}

int est_norderby(rs_sysi_t* cd, rs_key_t* key, su_list_t* orderby, est_ctx_t* ctx) {
    // Counts the leading ORDER BY items that reading the key already delivers in order. For key
    // (a, b, c) with a = 1 and ORDER BY b, c, part a is stepped over without using up an item and
    // the result is 2.
    int nparts = rs_key_nparts(cd, key);
    int n = 0;
    bool ranged = false;
    bool mismatch = false;
    su_list_node_t* item = su_list_first(orderby);
    for (int i = 0; i < nparts && item != nullptr && !mismatch; i++) {
        if (rs_key_partisconst(cd, key, i)) {
            continue;
        }
        int ano = rs_key_partano(cd, key, i);
        rs_ob_t* ob = static_cast<rs_ob_t*>(su_listnode_getdata(item));
        bool matches = rs_ob_ano(cd, ob) == ano && rs_ob_isasc(cd, ob) == rs_key_partasc(cd, key, i);
        if (matches && !rs_key_partasc(cd, key, i) && nullsfirstdesc(cd, ctx, ano)) {
            // NULL stays below every value in a descending part too, so
            // the key gives NULL first where a descending order wants it
            // last.
            matches = false;
        }
        // Holds only until the first part that is not fixed. After that an equality part is
        // matched like the others, and one that differs from the current item ends the count.
        if (!ranged && est_colhaseq(cd, ctx, ano, false)) {
            // An equality-fixed part never breaks the order.
            if (matches) {
                n++;
                item = su_list_next(orderby, item);
            }
            continue;
        }
        if (matches) {
            n++;
        } else {
            mismatch = true;
        }
        ranged = true;
        item = su_list_next(orderby, item);
    }
    // The key ran out, or the items did, without a conflict. Rows of a unique key do not tie, so
    // further items cannot change their order: with unique key (a), ORDER BY a, b is fully served
    // although only a matched.
    if (!mismatch && rs_key_isunique(cd, key)) {
        n = static_cast<int>(su_list_length(orderby));
    }
    return n;
}

void est_keycost(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, const int* projection,
                 double allsel, double* p_total, double* p_startdelay, double* p_rowdelay, double* p_nrows,
                 int* p_singlerow, int* p_isscan, int* p_needsdata) {
    rs_sqlcfg_t* c = cfg(cd);
    // Times are in microseconds. The settings are forced positive because some are divisors and a
    // zero time would make alternatives look free.
    const double tis = clamppos(rs_sqlcfg_gettimeforindexsearch(c));
    const double tpe = clamppos(rs_sqlcfg_gettimeperindexentry(c));
    const double bat = clamppos(rs_sqlcfg_getblockaccesstime(c));
    const double hri = clamphit(rs_sqlcfg_gethitrateforindex(c));
    const double hrd = clamphit(rs_sqlcfg_gethitratefordata(c));

    ss_uint4_t nrows;
    ss_uint4_t nbytes;
    if (state().testmode) {
        nrows = state().testnrows;
        nbytes = state().testnbytes;
    } else {
        long r = 0;
        long b = 0;
        if (dbe_trx_t* trx = est_dbetrx(cd); trx != nullptr) {
            // Inside a begun transaction the counts come from it and include its own uncommitted
            // rows; otherwise the relation handle's figures are used.
            dbe_trx_getrelcardinal(trx, relh, &r, &b);
        } else {
            rs_relh_carddata(cd, relh, &r, &b);
        }
        nrows = static_cast<ss_uint4_t>(r);
        nbytes = static_cast<ss_uint4_t>(b);
    }
    // An empty relation is costed as one row of 100 bytes, which keeps the divisions by row and
    // byte counts below defined.
    if (nrows == 0 || nbytes == 0) {
        nrows = 1;
        nbytes = 100;
    }
    const double N = nrows;
    const double B = nbytes;
    const double r = B / N;
    // Average entry size. Entries of the clustering key hold the whole row; for other keys the row
    // size is divided by a setting and capped at the largest entry size.
    double e = r;
    if (!rs_key_isclustering(cd, key)) {
        e = r / clamppos(rs_sqlcfg_getdatasizeperindex(c));
        double maxe = clamppos(rs_sqlcfg_getmaxkeyentrysize(c));
        if (e > maxe) {
            e = maxe;
        }
    }
    if (rs_key_isprejoined(cd, key)) {
        e /= clamppos(rs_sqlcfg_getprejoindensity(c));
    }
    const double M = static_cast<ss_int4_t>(est_cachepersearch(cd));
    // The part of the index that fits into this search's cache share, but never more than the
    // configured hit rate, however large the cache is.
    double h = M / (N * e);
    if (h > hri) {
        h = hri;
    }
    h = clamphit(h);

    int single = 0;
    int isscan = 1;
    int k = 0;
    // Both walks use the context's factor array in turn, each emptying it at its end, so these
    // calls must not be interleaved.
    double rangesel = est_keyrangesel(cd, relh, key, ctx, &single, &isscan);
    double keysel = est_keyconstrsel(cd, relh, key, ctx, &k);
    // The row itself must be fetched when some constraint is on a column outside the key, or when
    // a wanted column is missing from it.
    int needsdata = (static_cast<std::size_t>(k) < su_list_length(ctx->ec_conslist) ||
                     !est_keycovers(cd, key, projection))
                        ? 1
                        : 0;
    // Three counts: entries read in the range, entries left after the key's own constraints, for
    // which data is fetched, and rows delivered.
    double rangerows, keyrows, rows;
    if (single) {
        // The range holds one entry at most, so the other two counts are the chance that it also
        // passes the remaining constraints. With a range selectivity of 0.001 and 0.0005 overall,
        // rows is 0.5, whatever the table size.
        rangerows = 1.0;
        keyrows = keysel / rangesel;
        rows = allsel / rangesel;
    } else {
        rangerows = N * rangesel;
        keyrows = N * keysel;
        rows = N * allsel;
    }
    const double bs = static_cast<double>(est_blocksize(cd));
    // Rounded up to whole blocks: 1000 entries of 100 bytes in blocks of 8192 give ceil(12.2) =
    // 13.
    const double iblocks = std::ceil(rangerows * e / bs);
    const double icost = (2.0 * tis + (1.0 - h) * bat) * iblocks + tpe * rangerows;
    double d = 0.0;
    double dcost = 0.0;
    if (needsdata) {
        double share = M / B;
        if (share < hrd) {
            d = share;
        } else if (share > 1.0) {
            // All the data fits into the cache, so each data block is missed once at most. For 13
            // blocks and 1000 fetched rows the hit rate is 1 - 13/1000 = 0.987; for 5 rows the
            // formula goes negative and the configured rate is used.
            d = 1.0 - std::ceil(B / bs) / std::ceil(keyrows);
            if (d < hrd) {
                d = hrd;
            }
        } else {
            d = hrd;
        }
        d = clamphit(d);
        dcost = ((1.0 - d) * bat + tis + tpe) * keyrows;
    }
    const double total = icost + dcost;
    // The time to the first row: one index block and, if needed, one data fetch. What remains of
    // the total is spread over the rows.
    double start = 2.0 * tis + (1.0 - h) * bat;
    if (needsdata) {
        start += tis + (1.0 - d) * bat;
    }
    double rowdelay;
    if (rows > 1.0) {
        rowdelay = (total - start) / rows;
    } else if (total >= start) {
        rowdelay = total - start;
    } else {
        // The total can be smaller than the cost of a first row, as when keyrows is well below 1.
        // The start is then cut to the total, so that the row delay does not become negative.
        start = total;
        rowdelay = 0.0;
    }
    // The branch for several rows has no such correction, so a negative remainder there is
    // reported and raised as an error.
    if (rowdelay < 0.0) {
        SsPrintf("adpr=%lf.\n", rowdelay);
        ss_error;
    }
    *p_total = total;
    *p_startdelay = start;
    *p_rowdelay = rowdelay;
    *p_nrows = rows;
    *p_singlerow = single;
    *p_isscan = isscan;
    *p_needsdata = needsdata;
}

est_estimate_t* est_estimate(rs_sysi_t* cd, rs_relh_t* relh, su_list_t* conslist, const int* projection,
                             su_list_t* orderby, int infolevel) {
    ss_assert(relh != nullptr && conslist != nullptr && projection != nullptr && orderby != nullptr);
    if (rs_relh_clusterkey(cd, relh) == nullptr) {
        // Every table has a clustering key, which carries its rows; a
        // handle without one was read from damaged dictionary rows (its
        // keys' SYS_KEYS rows moved to another relation, say).
        char text[120];
        std::snprintf(text, sizeof(text), "relation %ld has no clustering key in SYS_KEYS",
                      rs_relh_relid(cd, relh));
        dbe_db_printfileerror(__FILE__, __LINE__, 0, text);
    }
    est_ctx_t* ctx = est_ctx_init(cd, relh, conslist);
    su_prof_t* prof = rs_sysi_prof(cd);
    su_prof_start(prof, SU_PROF_ESTIMATE);

    // Costs the keys one by one and keeps the best. The result belongs to the caller until
    // est_free.
    double allsel = est_allconstrsel(cd, relh, ctx);
    rs_key_t* chosen = nullptr;
    int c_norderby = 0;
    int c_single = 0;
    double c_total = 0, c_start = 0, c_rowdelay = 0, c_rows = 0;
    int c_isscan = 0, c_needsdata = 0;
    rs_key_t* key;
    su_pa_do_get(rs_relh_keys(cd, relh), i, key) {
        int n = est_norderby(cd, key, orderby, ctx);
        // Spares the costing of a key that cannot win: it serves fewer ORDER BY items, or equally
        // many while the chosen key gives a single row and this one, not being unique, cannot.
        if (chosen != nullptr &&
            (c_norderby > n || (c_norderby == n && c_single && !rs_key_isunique(cd, key)))) {
            continue;
        }
        double total, start, rowdelay, rows;
        int single, isscan, needsdata;
        est_keycost(cd, relh, key, ctx, projection, allsel, &total, &start, &rowdelay, &rows, &single, &isscan,
                    &needsdata);
        if (state().testmode || infolevel > 4) {
            char ms[64];
            if (!SsDoubleToStrDec(total / 1000.0, ms, sizeof(ms), 15, 2)) {
                std::snprintf(ms, sizeof(ms), "%.2f", total / 1000.0);
            }
            char line[200];
            std::snprintf(line, sizeof(line), "  Total time for key %.50s %s milliseconds, norderby=%ld\n",
                          rs_key_name(cd, key), ms, static_cast<long>(n));
            if (state().testmode) {
                SsPrintf("%s", line);
            }
            if (infolevel > 4) {
                est_printline(cd, line);
            }
        }
        // More ORDER BY items win first, then a single-row key, and only then the lower total. A
        // key serving 2 items thus beats a cheaper one serving 1, and on a full tie the earlier
        // key stays.
        bool take = chosen == nullptr || n > c_norderby || (n == c_norderby && !c_single && single) ||
                    (n == c_norderby && single == c_single && total < c_total);
        if (take) {
            chosen = key;
            c_norderby = n;
            c_single = single;
            c_total = total;
            c_start = start;
            c_rowdelay = rowdelay;
            c_rows = rows;
            c_isscan = isscan;
            c_needsdata = needsdata;
        }
    }
    ss_assert(chosen != nullptr);
    est_estimate_t* est = newestimate();
    est->e_key = chosen;
    est->e_startdelay = storedelay(c_start);
    est->e_rowdelay = storedelay(c_rowdelay);
    est->e_nrows = storerows(c_rows);
    est->e_norderby = c_norderby;
    est->e_isscan = c_isscan;
    est->e_needsdata = c_needsdata;

    est_state_t& st = state();
    // Frees the previous estimate only if its caller has already given it back. One still in use
    // is merely forgotten here, and est_free releases it later as an estimate that is no longer
    // the last.
    if (st.last != nullptr && st.lastreleased) {
        SsMemFree(st.last);
    }
    st.last = est;
    st.lastreleased = false;
    su_prof_stop(prof, SU_PROF_ESTIMATE);
    est_ctx_done(cd, ctx);
    return est;
}

rs_key_t* est_key(rs_sysi_t*, est_estimate_t* est) { return est->e_key; }

void est_delays(rs_sysi_t*, est_estimate_t* est, ss_int4_t* p_startdelay, ss_int4_t* p_rowdelay) {
    *p_startdelay = est->e_startdelay;
    *p_rowdelay = est->e_rowdelay;
}

int est_rows(rs_sysi_t*, est_estimate_t* est, ss_int4_t* p_nrows) {
    *p_nrows = est->e_nrows;
    return 1;
}

int est_getnorderby(rs_sysi_t*, est_estimate_t* est) { return est->e_norderby; }
int est_isscan(rs_sysi_t*, est_estimate_t* est) { return est->e_isscan; }
int est_needsdata(rs_sysi_t*, est_estimate_t* est) { return est->e_needsdata; }

void est_free(rs_sysi_t*, est_estimate_t* est) {
    est_state_t& st = state();
    if (st.testmode || st.keep) {
        // Kept for est_lastestimate; freed when a later estimate replaces it.
        if (est == st.last) {
            st.lastreleased = true;
        } else {
            SsMemFree(est);
        }
        return;
    }
    // Forgets the pointer before the memory goes, so that est_lastestimate does not hand out a
    // freed estimate.
    if (est == st.last) {
        st.last = nullptr;
    }
    SsMemFree(est);
}

void est_testmode_on(rs_sysi_t* cd, long nrows) {
    est_state_t& st = state();
    st.testmode = true;
    st.keep = false;
    st.testcache = 1000000;
    st.testblocksize = 8192;
    st.testnrows = static_cast<ss_uint4_t>(nrows);
    // Test relations have 100 bytes per row, the same row size est_keycost assumes for an empty
    // relation.
    st.testnbytes = static_cast<ss_uint4_t>(100 * nrows);
    // Changes the connection's own settings, so that costs do not depend on its configuration;
    // est_modesoff does not put the former values back.
    rs_sqlcfg_setdefaultcosts(cfg(cd));
}

void est_keepestimates() {
    state().testmode = false;
    state().keep = true;
}

void est_modesoff() {
    est_state_t& st = state();
    st.testmode = false;
    st.keep = false;
    // Only an estimate already passed to est_free belongs to the state. An unreleased one stays
    // with its caller, who can still free it after the pointer is dropped.
    if (st.last != nullptr && st.lastreleased) {
        SsMemFree(st.last);
    }
    st.last = nullptr;
    st.lastreleased = false;
}

// Lends the pointer without passing ownership. It is NULL before the first estimate, after
// est_modesoff, and after est_free of the last estimate outside the two modes.
est_estimate_t* est_lastestimate() { return state().last; }
