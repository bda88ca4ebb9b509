// dbe6bsea: visibility, constraint and row-lock tests of found key values.
// Contract in dbe6bsea.h.
#include "engine/dbe6bsea.h"

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/su0slike.h"
#include "types/uti0vcmp.h"

namespace {

// Rule X of an active writer seen by a validating search.
bool rule_x(const dbe_bkey_t* k, int K, ss_int4_t writer, ss_int4_t own) {
    if (K != 0 && dbe_trxid_cmp(writer, own) != 0) {
        return !dbe_bkey_isdeletemark(k);
    }
    return true;
}

bool active_validating(const dbe_bkey_t* k, int K, ss_int4_t writer, ss_int4_t own) {
    ss_rc_assert(K >= 0 && K <= 3, K);
    if (K == 3) {
        return dbe_trxid_cmp(writer, own) == 0 || dbe_bkey_isdeletemark(k);
    }
    return rule_x(k, K, writer, own);
}

bool committed_visible(const dbe_btrsea_valid_t* v, ss_int4_t cn) {
    return dbe_trxid_cmp(v->v_lo, cn) <= 0 && dbe_trxid_cmp(cn, v->v_hi) <= 0;
}

}  // namespace

bool dbe_btrsea_validatekey(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                            int* p_state, ss_int4_t* p_writer) {
    *p_writer = 0;
    if (v == nullptr || !dbe_bkey_hasword2(k)) {
        *p_state = DBE_TRXST_COMMIT;
        return true;
    }
    ss_int4_t t = dbe_bkey_getword2(k);
    int st;
    ss_int4_t cn;
    ss_int4_t writer = 0;
    if (dbe_bkey_iscommitted(k)) {
        st = DBE_TRXST_COMMIT;
        cn = dbe_bkey_getword1(k);
    } else {
        st = dbe_trxbuf_gettrxstate(v->v_trxbuf, t, &cn, &writer);
        *p_writer = writer;
    }
    *p_state = st;
    switch (st) {
        case DBE_TRXST_COMMIT:
            return committed_visible(v, cn);
        case DBE_TRXST_ABORT:
            return false;
        case DBE_TRXST_BEGIN:
        case DBE_TRXST_TOBEABORTED:
            if (V && O) {
                return active_validating(k, K, writer, v->v_own);
            }
            return dbe_trxid_cmp(writer, v->v_own) == 0 && dbe_trxid_cmp(t, v->v_maxstmt) <= 0;
        case DBE_TRXST_VALIDATE:
            if (!V) {
                return dbe_trxid_cmp(writer, v->v_own) == 0;
            }
            if (O) {
                return active_validating(k, K, writer, v->v_own);
            }
            return committed_visible(v, cn);
        default:
            ss_rc_error(st);
    }
}

bool dbe_btrsea_constrok(const vtpl_t* vtpl, const std::vector<dbe_btrsea_cons_t>* cons) {
    if (cons == nullptr) {
        return true;
    }
    for (const dbe_btrsea_cons_t& c : *cons) {
        const va_t* f = vtpl_getva_at(vtpl, c.c_fieldno);
        bool fnull = va_netlen(f) == 0;
        bool ok;
        switch (c.c_relop) {
            case 7:
                ok = fnull;
                break;
            case 8:
                ok = !fnull;
                break;
            case 103:
            case 105:
                ok = true;
                break;
            case 0: case 1: case 2: case 3: case 4: case 5: case 6: {
                if (fnull || c.c_value == nullptr || va_netlen(c.c_value) == 0) {
                    ok = false;
                    break;
                }
                if (c.c_relop == 6) {
                    // Character data without its terminating zero.
                    va_index_t tl, pl;
                    const ss_byte_t* td = va_getdata(f, &tl);
                    const ss_byte_t* pd = va_getdata(c.c_value, &pl);
                    ok = su_like_match(reinterpret_cast<const char*>(td), tl - 1,
                                       reinterpret_cast<const char*>(pd), pl - 1, c.c_escape) != 0;
                    break;
                }
                int r = va_compare(f, c.c_value);
                switch (c.c_relop) {
                    case 0: ok = r == 0; break;
                    case 1: ok = r != 0; break;
                    case 2: ok = r < 0; break;
                    case 3: ok = r > 0; break;
                    case 4: ok = r <= 0; break;
                    default: ok = r >= 0; break;
                }
                break;
            }
            default:
                // 102 and 104 never reach a key constraint list: the
                // estimator makes them range ends.
                ss_rc_error(c.c_relop);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

int dbe_btrsea_keyresult(const dbe_bkey_t* k, const dbe_btrsea_valid_t* v, bool V, int K, bool O,
                         const std::vector<dbe_btrsea_cons_t>* cons, bool lockcheck,
                         dbe_btrsea_curstmtfn_t* curstmt, void* curstmtctx) {
    int st;
    ss_int4_t writer;
    bool vis = dbe_btrsea_validatekey(k, v, V, K, O, &st, &writer);
    bool consok = vis && dbe_btrsea_constrok(dbe_bkey_getvtpl(k), cons);
    if (vis && consok) {
        return DBE_RC_FOUND;
    }
    if (!lockcheck || vis) {
        return DBE_RC_NOTFOUND;
    }
    if (st != DBE_TRXST_BEGIN && st != DBE_TRXST_TOBEABORTED && st != DBE_TRXST_VALIDATE) {
        return DBE_RC_NOTFOUND;
    }
    if (!dbe_btrsea_constrok(dbe_bkey_getvtpl(k), cons)) {
        return DBE_RC_NOTFOUND;
    }
    ss_int4_t stmt;
    if (curstmt == nullptr || curstmt(curstmtctx, &stmt) == 0) {
        return DBE_RC_LOCKTUPLE;
    }
    // A key value of the reader's own running statement is no conflict.
    ss_int4_t kstmt = dbe_bkey_hasword2(k) ? dbe_bkey_getword2(k) : 0;
    return dbe_trxid_cmp(stmt, kstmt) == 0 ? DBE_RC_NOTFOUND : DBE_RC_LOCKTUPLE;
}
