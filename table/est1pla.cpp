// est1pla: search plans and single-column ranges (see est1pla.h, and
// types/rs0cons.h for the plan record the engine reads).
#include "table/est1pla.h"

#include <cstring>
#include <vector>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0prof.h"
#include "types/rs0avdsc.h"
#include "types/uti0dyn.h"

namespace {

// Turns a search's constraints into a begin and an end key over one index key, and wraps them with
// the leftover constraints in a plan record. est_plan_bound gives the lower and upper bound of one
// constraint; est_plan_range intersects these part by part in ascending terms, converts descending
// parts last and builds the two keys. A constraint the range alone decides is marked solved;
// est_plan then hands the rest to the key or to the clustering-key row. est_plan_refresh gives an
// existing plan a new range, trying pointrange before the general route. The switches, the refresh
// counter and the kept plan are shared by the whole process.
struct est_planstate_t {
    bool keeplast = false;
    rs_pla_t* last = nullptr;
    long nrefreshed = 0;
    bool pointranges = true;  // est_plan_setpointranges
};

// A function-local static is constructed at the first call, so the state does not depend on the
// initialization order of other translation units.
est_planstate_t& planstate() {
    static est_planstate_t s;
    return s;
}

// Only such a bound has a type and value to compare, convert or copy; NULL and open bounds carry
// null pointers.
bool isval(const est_bound_t* b) { return (b->b_flags & (EST_BOUND_NULL | EST_BOUND_INF)) == 0; }

// Overwrites without releasing, so it suits raw storage or a bound whose value has already been
// freed or moved.
void boundinit(est_bound_t* b, int flags) {
    b->b_atype = nullptr;
    b->b_aval = nullptr;
    b->b_flags = flags;
}

// A new owned value of atype holding the character data p[0..n).
rs_aval_t* charval(rs_sysi_t* cd, rs_atype_t* atype, const ss_byte_t* p, std::size_t n) {
    // The data gets a terminating 0 byte here, matching the form in which character values, LIKE
    // patterns included, are held.
    dynva_t va = nullptr;
    dynva_setdataandnull(&va, p, static_cast<va_index_t>(n));
    rs_aval_t* v = rs_aval_create(cd, atype);
    (void)rs_aval_setva(cd, atype, v, va);
    dynva_free(&va);
    return v;
}

// Replaces the bound by an owned value (the old value released).
void setowned(rs_sysi_t* cd, est_bound_t* b, rs_atype_t* atype, rs_aval_t* aval, int flags) {
    // The old value goes first, which means the bound's flags must already be initialized: a stray
    // OWNED flag would free a garbage pointer.
    est_plan_freebound(cd, b);
    b->b_atype = atype;
    b->b_aval = aval;
    b->b_flags = flags | EST_BOUND_OWNED;
}

// Descending images sort in reverse, so "below 5" becomes "above the image of 5". Operators
// without a direction, such as = and LIKE, stay as they are.
int mirror(int relop) {
    switch (relop) {
        case RS_RELOP_LT: return RS_RELOP_GT;
        case RS_RELOP_GT: return RS_RELOP_LT;
        case RS_RELOP_LE: return RS_RELOP_GE;
        case RS_RELOP_GE: return RS_RELOP_LE;
        default: return relop;
    }
}

// Converts the bounds of descending parts 0..last into the descending key
// form: the bounds swap and values become their images.  NULL and open
// bounds stay: the engine keeps NULL as the empty field in descending parts
// too.
void swapdesc(rs_sysi_t* cd, rs_key_t* key, est_bounds_t* bounds, int last) {
    for (int i = 0; i <= last; i++) {
        // Constant parts are left out because their value is used as it stands in the key
        // definition.
        if (rs_key_partisconst(cd, key, i) || rs_key_partasc(cd, key, i)) {
            continue;
        }
        est_bounds_t* bs = &bounds[i];
        // The whole record is swapped, so the OWNED flag travels with its value and each value is
        // still freed once.
        est_bound_t t = bs->bs_lower;
        bs->bs_lower = bs->bs_upper;
        bs->bs_upper = t;
        for (est_bound_t* b : {&bs->bs_lower, &bs->bs_upper}) {
            if (isval(b)) {
                if (!(b->b_flags & EST_BOUND_OWNED)) {
                    // The value is the constraint's own, still needed for
                    // the plan constraints.
                    b->b_aval = rs_aval_copy(cd, b->b_atype, b->b_aval);
                    // From here the copy belongs to the bound, and est_plan_range releases it when
                    // the keys have been built.
                    b->b_flags |= EST_BOUND_OWNED;
                }
                (void)rs_aval_todesc(cd, b->b_atype, b->b_aval);
            }
        }
    }
}

// NULL and open bounds both give the empty field. For an open lower bound that is the lowest
// position; an open upper bound must not get here, so rangeend cuts the key before it.
const va_t* boundva(rs_sysi_t* cd, const est_bound_t* b) {
    return isval(b) ? rs_aval_va(cd, b->b_atype, b->b_aval) : va_null;
}

// The key of the lower or upper bounds of parts 0..n-1, the last field
// with a 0 byte appended when pad, in one allocation (the planner builds
// two per restart of a cursor).
vtpl_t* buildkey(rs_sysi_t* cd, const est_bounds_t* bounds, int n, bool upper, bool pad) {
    // The same field is read in the sizing loop and again in the writing loop; both must see the
    // same bounds, or the allocation and the bytes written would differ.
    auto field = [&](int i) { return boundva(cd, upper ? &bounds[i].bs_upper : &bounds[i].bs_lower); };
    va_index_t net = 0;
    for (int i = 0; i < n; i++) {
        // A padded field is sized from its data length plus one. With data lengths 3 and 4 and pad
        // set, the sum is the gross length for 3 plus the gross length for 5.
        net += pad && i == n - 1 ? va_grosslen_for(va_netlen(field(i)) + 1) : va_grosslen(field(i));
    }
    vtpl_t* t = vtpl_of(SsMemAlloc(va_grosslen_for(net)));
    ss_byte_t* p = vtpl_bytes(t) + va_setlen(vtpl_va(t), net);
    for (int i = 0; i < n; i++) {
        const va_t* va = field(i);
        if (pad && i == n - 1) {
            // Writes the data followed by one 0 byte, which makes the field the next larger one
            // after the bound itself. For IS NULL the empty field becomes a field of a single 0
            // byte.
            va_setdataandnull(reinterpret_cast<va_t*>(p), va_getdataptr(va), va_netlen(va));
            p += va_grosslen_for(va_netlen(va) + 1);
        } else {
            std::memcpy(p, va_bytes(va), va_grosslen(va));
            p += va_grosslen(va);
        }
    }
    return t;
}

// The last part's flag alone decides whether the begin is inclusive, so strictness on an earlier
// part is lost: a > 5 and b = 3 begin at (5, 3) inclusive. That is why est_plan_bound does not
// report strict comparisons as settled.
vtpl_t* rangebegin(rs_sysi_t* cd, est_bounds_t* bounds, int last, bool* p_inc) {
    *p_inc = (bounds[last].bs_lower.b_flags & EST_BOUND_INCL) != 0;
    return buildkey(cd, bounds, last + 1, false, false);
}

// The end key (always exclusive), or NULL when part 0 is open above.
vtpl_t* rangeend(rs_sysi_t* cd, est_bounds_t* bounds, int last, bool withkey) {
    // The end key stops before the first part that is open above, since nothing after it can limit
    // the range. With a = 1 and b > 5, part 1 is open, used becomes 0, and the end is the field 1
    // with its pad byte.
    int used = last;
    for (int p = 0; p <= last; p++) {
        int f = bounds[p].bs_upper.b_flags;
        if (f & EST_BOUND_INF) {
            used = p - 1;
            break;
        }
    }
    if (used < 0) {
        // A key range must be limited above by its first part; only a single-column range may be
        // open there.
        ss_assert(!withkey);
        return nullptr;
    }
    // With an inclusive bound every key whose field equals it still lies
    // below the end: the field gets a 0 byte more.
    return buildkey(cd, bounds, used + 1, true, (bounds[used].bs_upper.b_flags & EST_BOUND_INCL) != 0);
}

// The plan constraints of the non-settled constraints on non-constant
// parts of key, each marked settled.
su_list_t* planconstrs(rs_sysi_t* cd, rs_key_t* key, su_list_t* conslist) {
    su_list_t* out = su_list_init(nullptr);
    su_list_do(conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        // Constraints already marked solved are skipped, which covers those settled by the range
        // and those an earlier call placed on another key.
        if (rs_cons_aval(cd, cons) == nullptr || rs_cons_issolved(cd, cons)) {
            continue;
        }
        int kp = rs_key_searchkpno(cd, key, rs_cons_ano(cd, cons));
        // A constraint whose column the key lacks stays unmarked, so a later call with the
        // clustering key can take it.
        if (kp < 0 || rs_key_partisconst(cd, key, kp)) {
            continue;
        }
        int relop = rs_cons_relop(cd, cons);
        bool desc = !rs_key_partasc(cd, key, kp);
        // The mark keeps the constraint from being listed twice when est_plan calls this for the
        // key and then for the clustering key.
        rs_cons_setsolved(cd, cons, true);
        rs_atype_t* atype = rs_cons_atype(cd, cons);
        rs_aval_t* copy = nullptr;
        int esc = rs_cons_escchar(cd, cons);
        const va_t* va = rs_aval_va(cd, atype, rs_cons_aval(cd, cons));
        // IS NULL and IS NOT NULL test the field alone: NULL is the empty
        // field in either direction.
        if (desc && !rs_aval_isnull(cd, atype, rs_cons_aval(cd, cons))) {
            // The conversion changes the value in place, so it works on a copy and leaves the
            // constraint's own value in its ascending form.
            copy = rs_aval_copy(cd, atype, rs_cons_aval(cd, cons));
            if (relop == RS_RELOP_LIKE) {
                int newesc = esc < 0 ? '\\' : esc;
                if (esc < 0) {
                    rs_cons_setescchar(cd, cons, newesc);
                }
                rs_aval_todesclike(cd, atype, copy, esc, newesc);
                esc = newesc;
            } else {
                (void)rs_aval_todesc(cd, atype, copy);
            }
            relop = mirror(relop);
            va = rs_aval_va(cd, atype, copy);
        }
        su_list_insertlast(out, rs_pla_conscreate(cd, kp, relop, va, esc));
        // va points into the copy on descending parts, so the copy has to live until the plan
        // constraint has been created.
        if (copy != nullptr) {
            rs_aval_free(cd, atype, copy);
        }
    }
    return out;
}

// The select array over key, or over the clustering key when the data row
// is needed.
int* projmap(rs_sysi_t* cd, rs_key_t* key, rs_key_t* ckey, const int* projection, bool hasrowcons,
             bool* p_fetch) {
    // Constraints to be tested on the row force the fetch even if the key holds every projected
    // column.
    bool needrow = hasrowcons;
    std::size_t n = 0;
    for (const int* p = projection; *p != -1; p++, n++) {
        // ROWID (-2) does not force a fetch; a real column absent from the key does.
        if (*p != -2 && rs_key_searchkpno(cd, key, *p) < 0) {
            needrow = true;
        }
    }
    // All positions refer to one key, never a mixture: a single missing column moves the whole
    // array to the clustering key. For a projection 4, -2, -1 the result is the position of column
    // 4, the placeholder and the end mark.
    rs_key_t* k = needrow ? ckey : key;
    int* arr = static_cast<int*>(SsMemAlloc((n + 1) * sizeof(int)));
    for (std::size_t i = 0; i < n; i++) {
        arr[i] = projection[i] == -2 ? RS_PLA_SELECT_PLACEHOLDER : rs_key_searchkpno(cd, k, projection[i]);
    }
    arr[n] = RS_PLA_SELECT_END;
    *p_fetch = needrow;
    return arr;
}

// The recipe of the clustering-key reference from a value of key.
su_list_t* keymap(rs_sysi_t* cd, rs_key_t* ckey, rs_key_t* key) {
    // One entry is made for each reference part, in clustering-key order: either a constant, with
    // position -1, or the position in key where the field is found.
    su_list_t* out = su_list_init(nullptr);
    int nref = rs_key_nref(cd, ckey);
    for (int p = 0; p < nref; p++) {
        if (rs_key_partisconst(cd, ckey, p)) {
            su_list_insertlast(out, rs_pla_trefcreate(cd, -1, rs_key_partconstva(cd, ckey, p)));
        } else {
            su_list_insertlast(out, rs_pla_trefcreate(cd, rs_key_searchkpno(cd, key, rs_key_partano(cd, ckey, p)),
                                                      nullptr));
        }
    }
    // A tuple version directly behind the reference parts is not counted by rs_key_nref, so it is
    // added as one more entry.
    if (nref < rs_key_nparts(cd, ckey) && rs_key_partkind(cd, ckey, nref) == RS_ATTRKIND_TUPLEVERSION) {
        su_list_insertlast(out, rs_pla_trefcreate(cd, rs_key_searchkpno(cd, key, rs_key_partano(cd, ckey, nref)),
                                                  nullptr));
    }
    return out;
}

}  // namespace

// ==== bounds ===============================================================

void est_plan_boundinf(est_bound_t* b) { boundinit(b, EST_BOUND_INF); }

// Used as the starting lower bound of each part: it lies below any other bound, so whichever bound
// a constraint supplies replaces it, even an open one.
void est_plan_boundnull(est_bound_t* b) { boundinit(b, EST_BOUND_NULL | EST_BOUND_INCL); }

// The value is borrowed: without the OWNED flag est_plan_freebound leaves it alone, so it must
// outlive the bound.
void est_plan_boundval(est_bound_t* b, rs_atype_t* atype, rs_aval_t* aval, bool inclusive) {
    b->b_atype = atype;
    b->b_aval = aval;
    b->b_flags = inclusive ? EST_BOUND_INCL : 0;
}

// Ends with an open bound that owns nothing, so a second call on the same bound does nothing.
void est_plan_freebound(rs_sysi_t* cd, est_bound_t* b) {
    if ((b->b_flags & EST_BOUND_OWNED) && b->b_aval != nullptr) {
        rs_aval_free(cd, b->b_atype, b->b_aval);
    }
    boundinit(b, EST_BOUND_INF);
}

// Collects the literal bytes before the first unescaped wildcard, with escapes removed. With
// backslash as escape, ab\%c%d gives ab%c and length 4. The caller frees the prefix with
// SsMemFree; length 0 comes with a null pointer.
std::size_t est_plan_likeprefix(const ss_byte_t* pattern, std::size_t n, int esc, ss_byte_t** p_prefix) {
    ss_byte_t* out = static_cast<ss_byte_t*>(SsMemAlloc(n > 0 ? n : 1));
    std::size_t len = 0;
    for (std::size_t i = 0; i < n; i++) {
        ss_byte_t ch = pattern[i];
        // The escape test comes before the wildcard test, so an escaped % or _ counts as literal
        // text. An escape with nothing behind it ends the prefix.
        if (esc >= 0 && ch == static_cast<ss_byte_t>(esc)) {
            if (i + 1 >= n) {
                break;
            }
            out[len++] = pattern[++i];
            continue;
        }
        if (ch == '%' || ch == '_') {
            break;
        }
        out[len++] = ch;
    }
    if (len == 0) {
        SsMemFree(out);
        out = nullptr;
    }
    *p_prefix = out;
    return len;
}

// Changes the prefix into the smallest byte string above everything that starts with it, and
// returns the new length. The bytes a, b, 0xFF shrink to a, b and become a, c with length 2. A
// prefix made only of 0xFF bytes has no such string and returns 0.
std::size_t est_plan_successor(ss_byte_t* prefix, std::size_t n) {
    while (n > 0 && prefix[n - 1] == 0xFF) {
        n--;
    }
    if (n > 0) {
        prefix[n - 1]++;
    }
    return n;
}

// Returns 0 when the constraint gives no range, and then the bounds are untouched. Bounds are in
// ascending terms whatever the direction of the key part. Settled means the bounds express the
// whole condition; est_plan_range still decides whether the key range keeps that promise.
int est_plan_bound(rs_sysi_t* cd, rs_cons_t* cons, est_bound_t* lower, est_bound_t* upper, bool* p_settled) {
    rs_atype_t* atype = rs_cons_atype(cd, cons);
    rs_aval_t* v = rs_cons_aval(cd, cons);
    *p_settled = false;
    if (v == nullptr) {
        return 0;
    }
    switch (rs_cons_relop(cd, cons)) {
        case RS_RELOP_EQUAL:
            est_plan_boundval(lower, atype, v, true);
            est_plan_boundval(upper, atype, v, true);
            *p_settled = true;
            return 1;
        // Not settled: if a later part is bound too, its flag decides the end. With a < 5 and b =
        // 3 the end is (5, 3) padded, which lets (5, 2) through, so a < 5 must still be tested.
        case RS_RELOP_LT:
            est_plan_boundinf(lower);
            est_plan_boundval(upper, atype, v, false);
            return 1;
        case RS_RELOP_LE:
            est_plan_boundinf(lower);
            est_plan_boundval(upper, atype, v, true);
            *p_settled = true;
            return 1;
        case RS_RELOP_GT:
        case RS_RELOP_GT_VECTOR:
            est_plan_boundval(lower, atype, v, false);
            est_plan_boundinf(upper);
            return 1;
        case RS_RELOP_GE:
        case RS_RELOP_GE_VECTOR:
            est_plan_boundval(lower, atype, v, true);
            est_plan_boundinf(upper);
            *p_settled = true;
            return 1;
        case RS_RELOP_LIKE: {
            if (rs_aval_isnull(cd, atype, v)) {
                return 0;
            }
            va_index_t n = 0;
            const ss_byte_t* p = va_getdata(rs_aval_va(cd, atype, v), &n);
            ss_byte_t* prefix = nullptr;
            // The stored length includes the terminating 0 byte, which is not part of the pattern
            // and is taken off here.
            std::size_t plen = est_plan_likeprefix(p, n > 0 ? n - 1 : 0, rs_cons_escchar(cd, cons), &prefix);
            if (plen == 0) {
                return 0;
            }
            std::vector<ss_byte_t> succ(prefix, prefix + plen);
            std::size_t slen = est_plan_successor(succ.data(), succ.size());
            // Without a successor there is no upper bound to build, so the constraint is left
            // entirely to later testing.
            if (slen == 0) {
                SsMemFree(prefix);
                return 0;
            }
            // setowned releases the old value of a bound first; clearing the records here keeps it
            // from freeing what the caller's storage happened to hold.
            boundinit(lower, 0);
            boundinit(upper, 0);
            // For ab% the range runs from ab inclusive to ac exclusive. It covers only the literal
            // prefix, so LIKE stays unsettled and is tested again as a constraint.
            setowned(cd, lower, atype, charval(cd, atype, prefix, plen), EST_BOUND_INCL);
            setowned(cd, upper, atype, charval(cd, atype, succ.data(), slen), 0);
            SsMemFree(prefix);
            return 1;
        }
        case RS_RELOP_ISNULL:
            est_plan_boundnull(lower);
            est_plan_boundnull(upper);
            *p_settled = true;
            return 1;
        // Both sides are open, so these bounds shut out no NULL by themselves. est_plan_range
        // accepts the settled mark only if another constraint on the part supplies a value that
        // does.
        case RS_RELOP_ISNOTNULL:
            est_plan_boundinf(lower);
            est_plan_boundinf(upper);
            *p_settled = true;
            return 1;
        default:
            return 0;
    }
}

// Returns 1, 0 or -1 for the position of a against b, where kind says whether each is an upper or
// a lower bound. Positions are weights: NULL -200, open -100 or 100, a value 50, and the smaller
// of two different values -50.
int est_plan_boundcmp(rs_sysi_t* cd, int kind, const est_bound_t* a, const est_bound_t* b) {
    bool aupper = kind == EST_CMP_UPPER || kind == EST_CMP_UPPERLOWER;
    bool bupper = kind == EST_CMP_UPPER;
    auto weight = [](const est_bound_t* x, bool upper) {
        if (x->b_flags & EST_BOUND_NULL) {
            return -200;
        }
        if (x->b_flags & EST_BOUND_INF) {
            return upper ? 100 : -100;
        }
        return 50;
    };
    int wa = weight(a, aupper);
    int wb = weight(b, bupper);
    // One value against itself (an = gives both bounds of its part the
    // constraint's value, a constant part its constant) is equal without
    // a compare.
    if (isval(a) && isval(b) && !(a->b_aval == b->b_aval && a->b_atype == b->b_atype)) {
        if (rs_aval_cmp(cd, a->b_atype, a->b_aval, b->b_atype, b->b_aval, RS_RELOP_LT)) {
            wa = -50;
        } else if (rs_aval_cmp(cd, a->b_atype, a->b_aval, b->b_atype, b->b_aval, RS_RELOP_GT)) {
            wb = -50;
        }
    }
    // An exclusive bound lies a little inside the range.
    if (!(a->b_flags & EST_BOUND_INCL)) {
        // The shift of 3 only breaks ties, since the weights lie much further apart. As lower
        // bounds, > 5 gives 53 against 50 for >= 5 and is the tighter. An upper < 5 against a
        // lower >= 5 gives 47 against 50, so that range is empty.
        wa += aupper ? -3 : 3;
    }
    if (!(b->b_flags & EST_BOUND_INCL)) {
        wb += bupper ? -3 : 3;
    }
    int d = wa - wb;
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

// ==== ranges ===============================================================

int est_plan_range(rs_sysi_t* cd, rs_key_t* key, int ano, su_list_t* conslist, vtpl_t** p_begin,
                   bool* p_begininc, vtpl_t** p_end, bool* p_endinc, bool* p_point) {
    // Without a key the function ranges over a single pseudo part, the column ano, treated as
    // ascending.
    int nparts = key != nullptr ? rs_key_nparts(cd, key) : 1;
    // A cursor's restart ranges again for each new value: the bounds and
    // the settled constraints of a part live on the stack for the usual
    // keys and constraint lists, on the heap beyond.
    constexpr std::size_t INLINE = 8;
    est_bounds_t inlinebounds[INLINE];
    std::vector<est_bounds_t> heapbounds;
    est_bounds_t* bounds = inlinebounds;
    if (static_cast<std::size_t>(nparts) > INLINE) {
        heapbounds.resize(static_cast<std::size_t>(nparts));
        bounds = heapbounds.data();
    }
    for (int i = 0; i < nparts; i++) {
        // A part starts out unrestricted, from NULL inclusive to open above, and constraints can
        // only narrow it.
        est_plan_boundnull(&bounds[i].bs_lower);
        est_plan_boundinf(&bounds[i].bs_upper);
    }
    int last = -1;
    bool nosettle = false;
    bool empty = false;
    bool point = false;
    rs_cons_t* inlinesettle[INLINE];
    std::vector<rs_cons_t*> heapsettle;
    std::size_t nsettle = 0;
    // The first eight pointers stay on the stack. The ninth copies those eight to the vector and
    // is appended, after which settleat reads from the vector alone.
    auto settlepush = [&](rs_cons_t* cons) {
        if (nsettle < INLINE) {
            inlinesettle[nsettle] = cons;
        } else {
            if (nsettle == INLINE) {
                heapsettle.assign(inlinesettle, inlinesettle + INLINE);
            }
            heapsettle.push_back(cons);
        }
        nsettle++;
    };
    auto settleat = [&](std::size_t j) { return nsettle <= INLINE ? inlinesettle[j] : heapsettle[j]; };
    for (int i = 0; i < nparts; i++) {
        est_bounds_t* cur = &bounds[i];
        if (key != nullptr && rs_key_partisconst(cd, key, i)) {
            rs_atype_t* ct = rs_key_partconsttype(cd, key, i);
            rs_aval_t* cv = rs_key_partconstval(cd, key, i);
            // The part's bounds share one value pointer, which est_plan_boundcmp recognizes as
            // equal without comparing, so a constant part counts as a point.
            est_plan_boundval(&cur->bs_lower, ct, cv, true);
            est_plan_boundval(&cur->bs_upper, ct, cv, true);
            last = i;
        } else {
            int col = key != nullptr ? rs_key_partano(cd, key, i) : ano;
            bool desc = key != nullptr && !rs_key_partasc(cd, key, i);
            nsettle = 0;
            heapsettle.clear();
            su_list_do(conslist, n) {
                rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
                if (rs_cons_ano(cd, cons) != col) {
                    continue;
                }
                est_bound_t lo, up;
                boundinit(&lo, EST_BOUND_INF);
                boundinit(&up, EST_BOUND_INF);
                bool settled = false;
                if (!est_plan_bound(cd, cons, &lo, &up, &settled)) {
                    continue;
                }
                // Only a constraint that gave bounds counts as binding the part. If none does,
                // last stays below i and the loop over the parts ends.
                last = i;
                if (key == nullptr) {
                    // In column mode a constraint is marked as estimated instead of settled. LIKE
                    // is left unmarked, as its range covers only the prefix.
                    if (rs_cons_relop(cd, cons) != RS_RELOP_LIKE) {
                        rs_cons_setestimated(cd, cons, true);
                    }
                } else if (settled && !nosettle) {
                    settlepush(cons);
                }
                // Of the lower bounds the greater survives, of the upper bounds the smaller. The
                // loser is freed and the winner moved by plain copy, so lo and up must not be
                // released again afterwards.
                if (est_plan_boundcmp(cd, EST_CMP_LOWER, &lo, &cur->bs_lower) > 0) {
                    est_plan_freebound(cd, &cur->bs_lower);
                    cur->bs_lower = lo;
                } else {
                    est_plan_freebound(cd, &lo);
                }
                if (est_plan_boundcmp(cd, EST_CMP_UPPER, &up, &cur->bs_upper) < 0) {
                    est_plan_freebound(cd, &cur->bs_upper);
                    cur->bs_upper = up;
                } else {
                    est_plan_freebound(cd, &up);
                }
            }
            if (last < i) {
                break;
            }
            if (key != nullptr && !nosettle) {
                // NULL is the empty field, below every value in either
                // direction: a range keeps NULL rows out only when the
                // begin of this part is a value (on a descending part the
                // upper bound, which the swap makes the lower one).
                bool nullout = isval(desc ? &cur->bs_upper : &cur->bs_lower);
                for (std::size_t j = 0; j < nsettle; j++) {
                    rs_cons_t* cons = settleat(j);
                    // IS NULL needs no value at the begin, because NULL rows are exactly what its
                    // range is meant to hold.
                    if (nullout || rs_cons_relop(cd, cons) == RS_RELOP_ISNULL) {
                        rs_cons_setsolved(cd, cons, true);
                    }
                }
            }
        }
        int c = est_plan_boundcmp(cd, EST_CMP_UPPERLOWER, &cur->bs_upper, &cur->bs_lower);
        if (c > 0) {
            // Once a part spans several values, later parts still tighten the keys but no longer
            // decide their constraints. For a from 1 to 5 and b = 3 the range runs from (1, 3) to
            // (5, 3), and (2, 9) lies inside it. This comes after the settling above, so the
            // spanning part itself can still settle.
            nosettle = true;
        } else if (c < 0) {
            // Upper below lower, as with a < 3 and a > 7: no row can match. The function returns 0
            // and leaves the key outputs unset.
            empty = true;
            break;
        }
        // Describes the last part examined, so it means a single value for a column range but not
        // necessarily for a key of several parts.
        point = c == 0;
    }
    if (key != nullptr) {
        // A key may be ranged only if its first part is a constant or has a constraint that yields
        // bounds.
        ss_assert(last >= 0);
    }
    int built = 0;
    if (last >= 0 && !empty) {
        if (key != nullptr) {
            // Must follow all comparisons, which work on ascending values, and precede the
            // building of the keys, which need the stored form.
            swapdesc(cd, key, bounds, last);
        }
        *p_begin = rangebegin(cd, bounds, last, p_begininc);
        *p_end = rangeend(cd, bounds, last, key != nullptr);
        *p_endinc = false;
        built = 1;
    }
    // The keys hold their own bytes by now, so owned values can go. This also runs for an empty
    // range and for parts never reached, whose starting bounds own nothing.
    for (int i = 0; i < nparts; i++) {
        est_plan_freebound(cd, &bounds[i].bs_lower);
        est_plan_freebound(cd, &bounds[i].bs_upper);
    }
    *p_point = point;
    return built;
}

int est_plan_rangeforcol(rs_sysi_t* cd, int ano, su_list_t* conslist, vtpl_t** p_begin, bool* p_begininc,
                         vtpl_t** p_end, bool* p_endinc, bool* p_point) {
    return est_plan_range(cd, nullptr, ano, conslist, p_begin, p_begininc, p_end, p_endinc, p_point);
}

// ==== plans ================================================================

rs_pla_t* est_plan(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, su_list_t* conslist, const int* projection) {
    su_prof_t* prof = rs_sysi_prof(cd);
    su_prof_start(prof, SU_PROF_PLAN);
    bool alwaysfalse = false;
    std::size_t ncons = 0;
    su_list_do(conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        // A plan is made from the constraints alone, not from marks an
        // earlier plan left on them.
        rs_cons_setsolved(cd, cons, false);
        // One constraint that can never hold makes the whole search empty, so no range is built
        // and the plan is created with null parts.
        alwaysfalse = alwaysfalse || rs_cons_isalwaysfalse(cd, cons);
        ncons++;
    }
    bool nonempty = false;
    vtpl_t* begin = nullptr;
    vtpl_t* end = nullptr;
    bool begininc = false;
    bool endinc = false;
    su_list_t* keycons = nullptr;
    su_list_t* rowcons = nullptr;
    su_list_t* tref = nullptr;
    int* select = nullptr;
    bool fetch = false;
    int nsettled = 0;
    int nkey = 0;
    int nrow = 0;
    if (!alwaysfalse) {
        bool point = false;
        nonempty = est_plan_range(cd, key, -1, conslist, &begin, &begininc, &end, &endinc, &point) != 0;
        if (nonempty) {
            su_list_do(conslist, n) {
                // Counted before planconstrs runs, because that sets the same solved mark on the
                // constraints it lists.
                nsettled += rs_cons_issolved(cd, static_cast<rs_cons_t*>(su_listnode_getdata(n))) ? 1 : 0;
            }
            rs_key_t* ckey = rs_relh_clusterkey(cd, relh);
            ss_assert(ckey != nullptr);
            // The searched key goes first so that constraints it can test are decided without the
            // data row; only what is left goes to the clustering key and forces a fetch.
            keycons = planconstrs(cd, key, conslist);
            rowcons = planconstrs(cd, ckey, conslist);
            nkey = static_cast<int>(su_list_length(keycons));
            nrow = static_cast<int>(su_list_length(rowcons));
            select = projmap(cd, key, ckey, projection, nrow > 0, &fetch);
            tref = keymap(cd, ckey, key);
            // Each constraint must end up in exactly one group: settled by the range, tested on
            // the key, or tested on the row. A mismatch would mean a condition silently dropped.
            ss_assert(static_cast<std::size_t>(nsettled + nkey + nrow) == ncons);
        }
    }
    rs_pla_t* pla = rs_pla_init(cd, relh, key, nonempty, begin, begininc, end, endinc, keycons, rowcons, tref,
                                select, fetch, nsettled, nkey, nrow);
    est_planstate_t& st = planstate();
    if (st.keeplast) {
        if (st.last != nullptr) {
            rs_pla_done(cd, st.last);
        }
        // The kept plan gets a link of its own, so the caller's release of its plan does not take
        // it away. The link to the previous one is dropped first.
        rs_pla_link(cd, pla);
        st.last = pla;
    }
    su_prof_stop(prof, SU_PROF_PLAN);
    return pla;
}

namespace {

// est_plan_range for the common restart of a key join: each constraint
// an "=" with a value that is not NULL on its own ascending part, the
// parts so bound following the key's leading constants without a gap.
// The range is then one point: the begin holds the bound fields
// (inclusive), the end the same with its last field padded (exclusive),
// and every constraint is settled by it: plan given it.  False, with
// nothing changed, for any other shape.
bool pointrange(rs_sysi_t* cd, rs_pla_t* plan, rs_key_t* key, su_list_t* conslist, std::size_t ncons) {
    constexpr std::size_t MAXPARTS = 8;
    // Borrowed pointers into the key's constants and the constraints' values, used until both keys
    // are written.
    const va_t* fields[MAXPARTS];
    int nparts = rs_key_nparts(cd, key);
    int nfields = 0;
    std::size_t nused = 0;
    for (int i = 0; i < nparts; i++) {
        if (nfields == static_cast<int>(MAXPARTS)) {
            return false;
        }
        if (rs_key_partisconst(cd, key, i)) {
            fields[nfields++] = rs_aval_va(cd, rs_key_partconsttype(cd, key, i), rs_key_partconstval(cd, key, i));
            continue;
        }
        int col = rs_key_partano(cd, key, i);
        const va_t* va = nullptr;
        // The whole list is scanned for each part even after a match, so that a second constraint
        // on the same column is noticed and refused.
        su_list_do(conslist, n) {
            rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
            if (rs_cons_ano(cd, cons) != col) {
                continue;
            }
            rs_aval_t* v = rs_cons_aval(cd, cons);
            if (va != nullptr || rs_cons_relop(cd, cons) != RS_RELOP_EQUAL || v == nullptr ||
                !rs_key_partasc(cd, key, i) || rs_aval_isnull(cd, rs_cons_atype(cd, cons), v)) {
                return false;
            }
            va = rs_aval_va(cd, rs_cons_atype(cd, cons), v);
        }
        // The bound parts must form an unbroken run. For key (a, b, c) with a = 1 and c = 2 the
        // loop stops at b with one constraint used out of two, and the check below refuses.
        if (va == nullptr) {
            break;
        }
        fields[nfields++] = va;
        nused++;
    }
    if (nused == 0 || nused != ncons) {
        return false;
    }
    va_index_t net = 0;
    for (int i = 0; i < nfields; i++) {
        net += va_grosslen(fields[i]);
    }
    va_index_t lastnet = va_netlen(fields[nfields - 1]);
    // The end differs from the begin only in its last field, whose gross length is replaced by
    // that of the same data with one byte more.
    va_index_t endnet = net - va_grosslen(fields[nfields - 1]) + va_grosslen_for(lastnet + 1);
    // The plan's own keys take the new ones where they are long enough
    // (a restart of a key join gives keys of about the same length).
    vtpl_t* begin = plan->pla_begin;
    vtpl_t* end = plan->pla_end;
    // The present length of the old key serves as the room available, not the size once allocated.
    // After a shorter key has been written in place, a longer one therefore takes a new
    // allocation, even if it would have fitted the first.
    bool inplace = begin != nullptr && end != nullptr && vtpl_grosslen(begin) >= va_grosslen_for(net) &&
                   vtpl_grosslen(end) >= va_grosslen_for(endnet);
    if (!inplace) {
        begin = vtpl_of(SsMemAlloc(va_grosslen_for(net)));
        end = vtpl_of(SsMemAlloc(va_grosslen_for(endnet)));
    }
    ss_byte_t* b = vtpl_bytes(begin) + va_setlen(vtpl_va(begin), net);
    ss_byte_t* e = vtpl_bytes(end) + va_setlen(vtpl_va(end), endnet);
    for (int i = 0; i < nfields; i++) {
        const va_t* va = fields[i];
        std::memcpy(b, va_bytes(va), va_grosslen(va));
        b += va_grosslen(va);
        if (i == nfields - 1) {
            va_setdataandnull(reinterpret_cast<va_t*>(e), va_getdataptr(va), va_netlen(va));
        } else {
            std::memcpy(e, va_bytes(va), va_grosslen(va));
            e += va_grosslen(va);
        }
    }
    // Marks are set only after every refusal has been passed, which keeps the promise that a false
    // return changes nothing.
    su_list_do(conslist, n) {
        rs_cons_setsolved(cd, static_cast<rs_cons_t*>(su_listnode_getdata(n)), true);
    }
    if (inplace) {
        // When the old keys are overwritten only the flags remain to be set: begin inclusive, end
        // exclusive, the same pair rs_pla_setrange receives for new keys.
        plan->pla_flags = (plan->pla_flags & ~RS_PLA_ENDINCL) | RS_PLA_BEGININCL;
    } else {
        rs_pla_setrange(cd, plan, begin, true, end, false);
    }
    return true;
}

}  // namespace

// Returns true when the plan has taken the range of the constraints' present values. On false the
// plan keeps its old range, but the solved marks may have changed, so the plan must not be used
// for the new values.
bool est_plan_refresh(rs_sysi_t* cd, rs_pla_t* plan, rs_key_t* key, su_list_t* conslist) {
    int ncovered = 0;
    int nkey = 0;
    int nrow = 0;
    rs_pla_counts(cd, plan, &ncovered, &nkey, &nrow);
    // Key and row constraints in a plan were made from earlier values, and only the range is
    // replaced here. So a plan qualifies only if its range settled everything, it is not empty,
    // and it belongs to this key.
    if (!rs_pla_isnonempty(cd, plan) || rs_pla_key(cd, plan) != key || nkey != 0 || nrow != 0) {
        return false;
    }
    su_prof_t* prof = rs_sysi_prof(cd);
    su_prof_start(prof, SU_PROF_PLAN);
    std::size_t ncons = 0;
    bool alwaysfalse = false;
    su_list_do(conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        // Marks left by the earlier plan would otherwise be counted as settled by the new range.
        rs_cons_setsolved(cd, cons, false);
        alwaysfalse = alwaysfalse || rs_cons_isalwaysfalse(cd, cons);
        ncons++;
    }
    bool done = false;
    if (!alwaysfalse && static_cast<std::size_t>(ncovered) == ncons) {
        vtpl_t* begin = nullptr;
        vtpl_t* end = nullptr;
        bool begininc = false;
        bool endinc = false;
        bool point = false;
        // A refusal by pointrange leaves plan and marks untouched, so the general route starts
        // from the same state.
        if (planstate().pointranges && pointrange(cd, plan, key, conslist, ncons)) {
            planstate().nrefreshed++;
            done = true;
        } else if (est_plan_range(cd, key, -1, conslist, &begin, &begininc, &end, &endinc, &point) != 0) {
            std::size_t nsettled = 0;
            su_list_do(conslist, n) {
                nsettled += rs_cons_issolved(cd, static_cast<rs_cons_t*>(su_listnode_getdata(n))) ? 1 : 0;
            }
            // The new values may settle fewer constraints than the old ones did, and the plan has
            // no list to test the rest. The new keys are then freed here instead of being handed
            // to the plan.
            if (nsettled == ncons) {
                rs_pla_setrange(cd, plan, begin, begininc, end, endinc);
                planstate().nrefreshed++;
                done = true;
            } else {
                dynvtpl_free(&begin);
                if (end != nullptr) {
                    dynvtpl_free(&end);
                }
            }
        }
    }
    su_prof_stop(prof, SU_PROF_PLAN);
    return done;
}

// Counts successful refreshes by either route since the process started; nothing in this code
// resets it.
long est_plan_nrefreshed() { return planstate().nrefreshed; }

// With this off, est_plan_refresh still works but takes each range through est_plan_range.
void est_plan_setpointranges(bool on) { planstate().pointranges = on; }

// Takes effect with the next est_plan call; a plan made earlier is not picked up.
void est_plan_keeplast() { planstate().keeplast = true; }

// Borrowed: the pointer holds until the next est_plan call replaces the kept plan or
// est_plan_droplast releases it. Null if none has been kept.
rs_pla_t* est_plan_last() { return planstate().last; }

// Keeping is switched off as well, so later plans are not linked. Clearing the pointer makes a
// repeated call harmless.
void est_plan_droplast(rs_sysi_t* cd) {
    est_planstate_t& st = planstate();
    st.keeplast = false;
    if (st.last != nullptr) {
        rs_pla_done(cd, st.last);
        st.last = nullptr;
    }
}
