// rs0cons: search constraints with the adaptation of their constants to the
// column's type, order-by items and search plans.  See rs0cons.h for the
// records and ownership.
#include "types/rs0cons.h"

#include <cmath>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/rs0avcv.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs1avnu.h"
#include "types/uti0dyn.h"

namespace {

// The minimum is computed as -MAX - 1 because the literal 2147483648 does not fit a 32-bit int, so
// negating it would work in a wider type. The double versions below hold the same bounds exactly,
// since a double represents each 32-bit integer without rounding, which keeps the range tests in
// adapt_tointeger exact at both ends.
constexpr ss_int4_t RS_CONS_INT4_MAX = 2147483647;
constexpr ss_int4_t RS_CONS_INT4_MIN = -RS_CONS_INT4_MAX - 1;
constexpr double INT4_MAX_D = 2147483647.0;
constexpr double INT4_MIN_D = -2147483648.0;
// Largest REAL magnitude the float setter accepts (bit pattern 0x7effffff).
constexpr double REAL_MAX_D = 1.7014117331926443e+38;
// 2 to the 55th: beyond it a double no longer converts to a decimal exactly
// enough to compare.
constexpr double DFL_MAX_D = 3.602879701896397e+16;

// What the adaptation decided about a constraint besides a new constant.
enum cons_decision_t { DECIDE_KEEP, DECIDE_FALSE, DECIDE_NOTNULL };

// The relops that test "column greater than constant".
bool relop_isgreater(int relop) {
    // The vector codes are grouped with the plain ones, so an out-of-range constant decides both
    // kinds alike. Equality is tested before these helpers are asked.
    return relop == RS_RELOP_GT || relop == RS_RELOP_GE || relop == RS_RELOP_GT_VECTOR ||
           relop == RS_RELOP_GE_VECTOR;
}

// The relops that test "column less than constant".
bool relop_isless(int relop) {
    return relop == RS_RELOP_LT || relop == RS_RELOP_LE || relop == RS_RELOP_LT_VECTOR ||
           relop == RS_RELOP_LE_VECTOR;
}

// The decision for a constant above (above = true) or below the whole range
// of the column's type.
cons_decision_t decide_outofrange(int relop, bool above) {
    // With the constant outside the range, no column value can equal it and each non-NULL value
    // differs from it. That gives always false for = and IS NOT NULL for <>, whichever side the
    // constant lies on.
    if (relop == RS_RELOP_EQUAL) {
        return DECIDE_FALSE;
    }
    if (relop == RS_RELOP_NOTEQUAL) {
        return DECIDE_NOTNULL;
    }
    // For 3000000000 on an INTEGER column, < and <= hold for each stored value, so only NULLs drop
    // out: DECIDE_NOTNULL. For -3000000000 no stored value is smaller: DECIDE_FALSE. The
    // greater-than group below mirrors this.
    if (relop_isless(relop)) {
        return above ? DECIDE_NOTNULL : DECIDE_FALSE;
    }
    if (relop_isgreater(relop)) {
        return above ? DECIDE_FALSE : DECIDE_NOTNULL;
    }
    // LIKE, IS NULL and IS NOT NULL have no answer here and end in ss_rc_error. The function has
    // no return after this call, so it relies on the call not coming back.
    ss_rc_error(relop);
}

// Frees the value before its type, because rs_aval_free needs the type to release the value. Both
// pointers are reset, so a second call does nothing and a new constant can be stored afterwards. A
// value without a type is a broken constraint and fails the assertion.
void cons_clearconst(rs_sysi_t* cd, rs_cons_t* cons) {
    if (cons->cons_aval != nullptr) {
        ss_assert(cons->cons_atype != nullptr);
        rs_aval_free(cd, cons->cons_atype, cons->cons_aval);
        cons->cons_aval = nullptr;
    }
    if (cons->cons_atype != nullptr) {
        rs_atype_free(cd, cons->cons_atype);
        cons->cons_atype = nullptr;
    }
}

// Error object and error code are cleared independently: rs_cons_create may have handed the object
// to its caller while the code stayed behind, and the code must still go back to 0.
void cons_clearerror(rs_sysi_t* cd, rs_cons_t* cons) {
    if (cons->cons_err != nullptr) {
        rs_error_free(cd, cons->cons_err);
        cons->cons_err = nullptr;
    }
    cons->cons_errcode = 0;
}

// The constant's value as a double: DOUBLE as stored, the other numeric
// classes through the numeric getter.
double const_asdouble(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    if (rs_atype_datatype(cd, atype) == RS_DT_DOUBLE) {
        return rs_aval_double(cd, atype, aval);
    }
    return rs_avnu_getdouble(cd, atype, aval);
}

// The INTEGER-column rule: decides the constraint or gives the integer
// constant *p_c and possibly a new relop.
cons_decision_t adapt_tointeger(double d, int* p_relop, ss_int4_t* p_c) {
    // A local copy of the relop is worked on, and the outputs are written only just before
    // DECIDE_KEEP is returned. On the other two decisions the caller's relop and constant are
    // unchanged.
    int relop = *p_relop;
    if (d > INT4_MAX_D) {
        return decide_outofrange(relop, true);
    }
    if (d < INT4_MIN_D) {
        return decide_outofrange(relop, false);
    }
    // A fractional constant cannot equal an integer: col = 2.5 is always false and col <> 2.5
    // holds for each non-NULL value. The ordering relops round the constant instead, in the
    // direction that keeps the same integers on each side.
    bool integral = std::floor(d) == d;
    double c;
    switch (relop) {
        case RS_RELOP_EQUAL:
            if (!integral) {
                return DECIDE_FALSE;
            }
            c = d;
            break;
        case RS_RELOP_NOTEQUAL:
            if (!integral) {
                return DECIDE_NOTNULL;
            }
            c = d;
            break;
        // col < 2.5 is col < 3; col >= 2.5 is col >= 3.
        case RS_RELOP_LT:
        case RS_RELOP_LT_VECTOR:
        case RS_RELOP_GE:
        case RS_RELOP_GE_VECTOR:
            c = std::ceil(d);
            break;
        // col > 2.5 is col > 2; col <= 2.5 is col <= 2.
        case RS_RELOP_GT:
        case RS_RELOP_GT_VECTOR:
        case RS_RELOP_LE:
        case RS_RELOP_LE_VECTOR:
            c = std::floor(d);
            break;
        default:
            ss_rc_error(relop);
    }
    // d lies in the 32-bit range, so do ceil(d) and floor(d).
    ss_int4_t ci = static_cast<ss_int4_t>(c);
    // Rounding may land on an edge of the 32-bit range. Where no integer is left the comparison is
    // always false, and where exactly one is left it becomes an equality with that integer. Other
    // constants keep their relop.
    switch (relop) {
        case RS_RELOP_LT:
        case RS_RELOP_LT_VECTOR:
            // No integer lies below the minimum, so col < -2147483648 is always false.
            if (ci == RS_CONS_INT4_MIN) {
                return DECIDE_FALSE;
            }
            // One value is left: -2147483647.5 was rounded up to -2147483647, and col <
            // -2147483647 admits only -2147483648. The constant has to move down by one together
            // with the change to equality.
            if (ci == RS_CONS_INT4_MIN + 1) {
                relop = RS_RELOP_EQUAL;
                ci = RS_CONS_INT4_MIN;
            }
            break;
        case RS_RELOP_GE:
        case RS_RELOP_GE_VECTOR:
            // col >= 2147483646.5 was rounded up to 2147483647, the largest integer, so only
            // equality with it remains. Here the constant already is the value wanted and stays.
            if (ci == RS_CONS_INT4_MAX) {
                relop = RS_RELOP_EQUAL;
            }
            break;
        case RS_RELOP_GT:
        case RS_RELOP_GT_VECTOR:
            // Nothing exceeds 2147483647, so the result is always false. One step lower, col >
            // 2147483646 leaves just 2147483647, and the constant moves up to it as the relop
            // becomes equality.
            if (ci == RS_CONS_INT4_MAX) {
                return DECIDE_FALSE;
            }
            if (ci == RS_CONS_INT4_MAX - 1) {
                relop = RS_RELOP_EQUAL;
                ci = RS_CONS_INT4_MAX;
            }
            break;
        case RS_RELOP_LE:
        case RS_RELOP_LE_VECTOR:
            // Only the minimum itself satisfies col <= -2147483648. The opposite edge, col <=
            // 2147483647, keeps its relop although each non-NULL value passes.
            if (ci == RS_CONS_INT4_MIN) {
                relop = RS_RELOP_EQUAL;
            }
            break;
        default:
            break;
    }
    *p_relop = relop;
    *p_c = ci;
    return DECIDE_KEEP;
}

// The general rule: the constant assigned to a value of the column's type.
int adapt_assign(rs_sysi_t* cd, rs_cons_t* cons, rs_atype_t* const_atype, rs_aval_t* const_aval,
                 rs_atype_t* col_atype) {
    // The value is created in terms of the copied type, not the caller's, so the pair can later be
    // freed together by cons_clearconst. After a failed assignment both stay in the constraint,
    // and cons_errcode is what tells that the constant did not convert.
    cons->cons_atype = rs_atype_copy(cd, col_atype);
    cons->cons_aval = rs_aval_create(cd, cons->cons_atype);
    // Having no constant counts as success and leaves the freshly created value in place.
    // rs_cons_create does not come here in that case: it keeps the constant's own type and leaves
    // cons_aval NULL.
    if (const_aval == nullptr) {
        return 0;
    }
    if (rs_aval_assign(cd, cons->cons_atype, cons->cons_aval, const_atype, const_aval, nullptr)) {
        return 0;
    }
    if (rs_atype_datatype(cd, col_atype) == RS_DT_DATE &&
        rs_atype_datatype(cd, const_atype) == RS_DT_CHAR) {
        // The error message quotes the rejected text. A NULL value has no characters to fetch, so
        // an empty string stands in for it.
        const char* text = rs_aval_isnull(cd, const_atype, const_aval)
                               ? ""
                               : rs_aval_chardata(cd, const_atype, const_aval, nullptr);
        rs_error_create(&cons->cons_err, E_ILLDATECONST_S, text);
        cons->cons_errcode = E_ILLDATECONST_S;
    } else {
        rs_error_create(&cons->cons_err, E_ILLCONSTR);
        cons->cons_errcode = E_ILLCONSTR;
    }
    return cons->cons_errcode;
}

}  // namespace

// The names are string literals, so the caller must not free them, and it has to test for NULL
// before printing the name of a code that may be unknown.
const char* rs_cons_relopname(int relop) {
    switch (relop) {
        case RS_RELOP_EQUAL: return "=";
        case RS_RELOP_NOTEQUAL: return "<>";
        case RS_RELOP_LT: return "<";
        case RS_RELOP_GT: return ">";
        case RS_RELOP_LE: return "<=";
        case RS_RELOP_GE: return ">=";
        case RS_RELOP_LIKE: return "LIKE";
        case RS_RELOP_ISNULL: return "IS NULL";
        case RS_RELOP_ISNOTNULL: return "IS NOT NULL";
        case RS_RELOP_LT_VECTOR: return "VECTOR(<)";
        case RS_RELOP_GT_VECTOR: return "VECTOR(>)";
        case RS_RELOP_LE_VECTOR: return "VECTOR(<=)";
        case RS_RELOP_GE_VECTOR: return "VECTOR(>=)";
        default: return nullptr;
    }
}

// ---- constraints ------------------------------------------------------------

rs_cons_t* rs_cons_create(rs_sysi_t* cd, int relop, int ano, rs_atype_t* const_atype,
                          rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype,
                          su_err_t** p_errh) {
    ss_assert(col_atype != nullptr);
    // Each field is set before any other function sees the record. rs_cons_convert starts by
    // freeing whatever cons_atype, cons_aval and cons_err point to, so they have to be NULL before
    // it can be called.
    rs_cons_t* cons = static_cast<rs_cons_t*>(SsMemAlloc(sizeof(rs_cons_t)));
    cons->cons_relop = relop;
    cons->cons_ano = ano;
    cons->cons_atype = nullptr;
    cons->cons_aval = nullptr;
    cons->cons_escchar = escchar;
    cons->cons_flags = 0;
    cons->cons_errcode = 0;
    cons->cons_err = nullptr;

    if (const_atype != nullptr) {
        // A NULL constant is settled before types are compared, so it is not converted for a
        // comparison. IS NULL and IS NOT NULL pass through, as a NULL value is normal for them,
        // and an unknown relop ends in ss_rc_error.
        if (const_aval != nullptr && rs_aval_isnull(cd, const_atype, const_aval)) {
            switch (relop) {
                case RS_RELOP_EQUAL:
                case RS_RELOP_NOTEQUAL:
                case RS_RELOP_LT:
                case RS_RELOP_GT:
                case RS_RELOP_LE:
                case RS_RELOP_GE:
                case RS_RELOP_LIKE:
                case RS_RELOP_LT_VECTOR:
                case RS_RELOP_GT_VECTOR:
                case RS_RELOP_LE_VECTOR:
                case RS_RELOP_GE_VECTOR:
                    // A comparison with NULL is never true.
                    rs_cons_setalwaysfalse(cd, cons);
                    break;
                case RS_RELOP_ISNULL:
                case RS_RELOP_ISNOTNULL:
                    break;
                default:
                    ss_rc_error(relop);
            }
        }
        // An always-false constraint already received an INTEGER type and a value from
        // rs_cons_setalwaysfalse. Copying the constant here as well would overwrite those owned
        // pointers and leak them.
        if (!rs_cons_isalwaysfalse(cd, cons)) {
            // Three cases follow: a constant still to come gives only its type, a constant of the
            // column's class or for a relop that needs no adaptation is copied as given, and the
            // rest is converted. The conversion runs whether or not p_errh is given. Only the
            // handover of the error object depends on it, and cons_err is then cleared so that
            // rs_cons_free does not free the object a second time.
            if (const_aval == nullptr) {
                cons->cons_atype = rs_atype_copy(cd, const_atype);
            } else if (rs_atype_datatype(cd, const_atype) == rs_atype_datatype(cd, col_atype) ||
                       relop == RS_RELOP_LIKE || relop == RS_RELOP_ISNULL ||
                       relop == RS_RELOP_ISNOTNULL) {
                cons->cons_atype = rs_atype_copy(cd, const_atype);
                cons->cons_aval = rs_aval_copy(cd, cons->cons_atype, const_aval);
            } else if (rs_cons_convert(cd, cons, relop, ano, const_atype, const_aval, col_atype) !=
                           0 &&
                       p_errh != nullptr) {
                *p_errh = cons->cons_err;
                cons->cons_err = nullptr;
            }
        }
    } else {
        // Without a constant type, a given value is read as one of the column's type, so it must
        // have been built with that type.
        cons->cons_atype = rs_atype_copy(cd, col_atype);
        if (const_aval != nullptr) {
            cons->cons_aval = rs_aval_copy(cd, cons->cons_atype, const_aval);
        }
    }
    // The stored relop is tested, not the argument, because a conversion may have turned a
    // comparison into IS NOT NULL. Readers can then count on a value being present for both null
    // tests.
    if ((cons->cons_relop == RS_RELOP_ISNULL || cons->cons_relop == RS_RELOP_ISNOTNULL) &&
        cons->cons_aval == nullptr) {
        cons->cons_aval = rs_aval_create(cd, cons->cons_atype);
    }
    return cons;
}

bool rs_cons_canrevalue(rs_sysi_t* cd, const rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                        rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype) {
    ss_assert(col_atype != nullptr);
    // These are the cases in which rs_cons_create would do more than copy the constant: take a
    // type alone, mark the constraint always false, or convert. A kept record cannot be refilled
    // for them.
    if (const_atype == nullptr || const_aval == nullptr || rs_aval_isnull(cd, const_atype, const_aval) ||
        (rs_atype_datatype(cd, const_atype) != rs_atype_datatype(cd, col_atype) && relop != RS_RELOP_LIKE)) {
        return false;
    }
    // The constant's type must match byte for byte, not just in data type class, because
    // rs_cons_revalue keeps the old type record and replaces only the value. The solved and
    // estimated marks do not matter here, since they are reset when the value is replaced.
    return cons->cons_relop == relop && cons->cons_ano == ano && cons->cons_escchar == escchar &&
           cons->cons_errcode == 0 && cons->cons_err == nullptr && cons->cons_atype != nullptr &&
           cons->cons_aval != nullptr && (cons->cons_flags & RS_CONS_ALWAYSFALSE) == 0 &&
           std::memcmp(cons->cons_atype, const_atype, sizeof(rs_atype_t)) == 0;
}

bool rs_cons_revalue(rs_sysi_t* cd, rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                     rs_aval_t* const_aval, int escchar, rs_atype_t* col_atype) {
    if (!rs_cons_canrevalue(cd, cons, relop, ano, const_atype, const_aval, escchar, col_atype)) {
        return false;
    }
    // The copy rs_cons_create takes, into the kept records.
    rs_aval_copybuf(cd, cons->cons_atype, cons->cons_aval, const_aval);
    // A new constraint starts without marks, so solved and estimated, which belonged to the old
    // constant, must go. The error fields need no reset because rs_cons_canrevalue has already
    // required them to be empty.
    cons->cons_flags = 0;
    return true;
}

void rs_cons_free(rs_sysi_t* cd, rs_cons_t* cons) {
    ss_assert(cons != nullptr);
    cons_clearconst(cd, cons);
    cons_clearerror(cd, cons);
    SsMemFree(cons);
}

void rs_cons_setescchar(rs_sysi_t*, rs_cons_t* cons, int escchar) { cons->cons_escchar = escchar; }

void rs_cons_setsolved(rs_sysi_t*, rs_cons_t* cons, bool flag) {
    if (flag) {
        cons->cons_flags |= RS_CONS_SOLVED;
    } else {
        cons->cons_flags &= ~RS_CONS_SOLVED;
    }
}

bool rs_cons_issolved(rs_sysi_t*, const rs_cons_t* cons) {
    return (cons->cons_flags & RS_CONS_SOLVED) != 0;
}

bool rs_cons_isalwaysfalse(rs_sysi_t*, const rs_cons_t* cons) {
    return (cons->cons_flags & RS_CONS_ALWAYSFALSE) != 0;
}

// The relop and an existing constant are kept; only missing pieces are filled in, so repeated
// calls allocate nothing more. The mark alone carries the verdict, and code that evaluates the
// constraint has to ask rs_cons_isalwaysfalse rather than rely on the relop.
void rs_cons_setalwaysfalse(rs_sysi_t* cd, rs_cons_t* cons) {
    cons->cons_flags |= RS_CONS_ALWAYSFALSE;
    if (cons->cons_atype == nullptr) {
        cons->cons_atype = rs_atype_createinteger(cd);
    }
    if (cons->cons_aval == nullptr) {
        cons->cons_aval = rs_aval_create(cd, cons->cons_atype);
    }
}

// The old constant is released first because its type need not be INTEGER. The flags are left as
// they are; rs_cons_convert removes the always-false mark before it calls this.
void rs_cons_setnotnull(rs_sysi_t* cd, rs_cons_t* cons) {
    cons_clearconst(cd, cons);
    cons->cons_relop = RS_RELOP_ISNOTNULL;
    cons->cons_atype = rs_atype_createinteger(cd);
    cons->cons_aval = rs_aval_create(cd, cons->cons_atype);
}

void rs_cons_setestimated(rs_sysi_t*, rs_cons_t* cons, bool flag) {
    if (flag) {
        cons->cons_flags |= RS_CONS_ESTIMATED;
    } else {
        cons->cons_flags &= ~RS_CONS_ESTIMATED;
    }
}

bool rs_cons_isestimated(rs_sysi_t*, const rs_cons_t* cons) {
    return (cons->cons_flags & RS_CONS_ESTIMATED) != 0;
}

// The constraint's own constant is freed before the new one is read, so const_atype and const_aval
// must not be the pointers held in cons. The solved and estimated marks survive a conversion,
// unlike in rs_cons_revalue.
int rs_cons_convert(rs_sysi_t* cd, rs_cons_t* cons, int relop, int ano, rs_atype_t* const_atype,
                    rs_aval_t* const_aval, rs_atype_t* col_atype) {
    ss_assert(const_atype != nullptr && col_atype != nullptr);
    // The new constant decides afresh: an earlier always-false verdict and
    // an earlier error go with the old constant.
    cons_clearconst(cd, cons);
    cons_clearerror(cd, cons);
    cons->cons_flags &= ~RS_CONS_ALWAYSFALSE;
    cons->cons_relop = relop;
    cons->cons_ano = ano;

    int a = rs_atype_datatype(cd, const_atype);
    int b = rs_atype_datatype(cd, col_atype);
    // Only an approximate or decimal constant on a numeric column of another class gets the range
    // rules, and it must have a value to test. A character constant on an INTEGER column, for
    // instance, goes straight to adapt_assign.
    bool special = (a == RS_DT_FLOAT || a == RS_DT_DOUBLE || a == RS_DT_DFLOAT) &&
                   (b == RS_DT_INTEGER || b == RS_DT_FLOAT || b == RS_DT_DFLOAT) && a != b &&
                   const_aval != nullptr && !rs_aval_isnull(cd, const_atype, const_aval);
    if (special) {
        cons_decision_t decision = DECIDE_KEEP;
        bool general = true;
        if (b == RS_DT_INTEGER) {
            // An INTEGER column is settled here in full: either the integer constant is stored, or
            // the verdict is applied below. adapt_tointeger changes the local relop, so it is
            // written to the constraint again. For example, >= 2.5 is stored as >= 3, and >
            // 2147483646.5 as = 2147483647.
            double d = const_asdouble(cd, const_atype, const_aval);
            ss_int4_t c = 0;
            decision = adapt_tointeger(d, &relop, &c);
            if (decision == DECIDE_KEEP) {
                cons->cons_relop = relop;
                cons->cons_atype = rs_atype_copy(cd, col_atype);
                cons->cons_aval = rs_aval_create(cd, cons->cons_atype);
                rs_aval_setlong(cd, cons->cons_atype, cons->cons_aval, c);
                return 0;
            }
            general = false;
        } else if (b == RS_DT_FLOAT && a == RS_DT_DOUBLE) {
            // The sign of the constant picks the side. 1e39 with > is above the range and becomes
            // always false, while -1e39 with > is below it and becomes IS NOT NULL. A constant
            // within the range leaves general set and is assigned normally.
            double d = rs_aval_double(cd, const_atype, const_aval);
            if (d > REAL_MAX_D || d < -REAL_MAX_D) {
                decision = decide_outofrange(relop, d > 0);
                general = false;
            }
        } else if (b == RS_DT_DFLOAT) {
            // The same scheme for a DECIMAL column with its narrower bound: 1e17 with <> becomes
            // IS NOT NULL, and with = always false.
            double d = const_asdouble(cd, const_atype, const_aval);
            if (d > DFL_MAX_D || d < -DFL_MAX_D) {
                decision = decide_outofrange(relop, d > 0);
                general = false;
            }
        }
        // general is cleared only together with a decision other than DECIDE_KEEP, so two outcomes
        // suffice. Both count as success and return 0, because the constraint is still valid, just
        // without the original constant.
        if (!general) {
            if (decision == DECIDE_FALSE) {
                rs_cons_setalwaysfalse(cd, cons);
            } else {
                rs_cons_setnotnull(cd, cons);
            }
            return 0;
        }
    }
    return adapt_assign(cd, cons, const_atype, const_aval, col_atype);
}

// ---- order-by items -----------------------------------------------------------

rs_ob_t* rs_ob_create(rs_sysi_t*, int ano, bool asc) {
    rs_ob_t* ob = static_cast<rs_ob_t*>(SsMemAlloc(sizeof(rs_ob_t)));
    ob->ob_chk = RS_CHK_OB;
    ob->ob_ano = ano;
    ob->ob_asc = asc ? 1 : 0;
    ob->ob_solved = 0;
    return ob;
}

void rs_ob_free(rs_sysi_t*, rs_ob_t* ob) {
    ss_assert(ob != nullptr && ob->ob_chk == RS_CHK_OB);
    // The negated check value makes the assertions in the other functions fail for a stale pointer
    // as long as the memory has not been reused.
    ob->ob_chk = -RS_CHK_OB;
    SsMemFree(ob);
}

int rs_ob_ano(rs_sysi_t*, const rs_ob_t* ob) {
    ss_dassert(ob->ob_chk == RS_CHK_OB);
    return ob->ob_ano;
}

bool rs_ob_isasc(rs_sysi_t*, const rs_ob_t* ob) {
    ss_dassert(ob->ob_chk == RS_CHK_OB);
    return ob->ob_asc != 0;
}

void rs_ob_setasc(rs_sysi_t*, rs_ob_t* ob) {
    ss_assert(ob->ob_chk == RS_CHK_OB);
    ob->ob_asc = 1;
}

void rs_ob_setdesc(rs_sysi_t*, rs_ob_t* ob) {
    ss_assert(ob->ob_chk == RS_CHK_OB);
    ob->ob_asc = 0;
}

void rs_ob_setsolved(rs_sysi_t*, rs_ob_t* ob, bool flag) {
    ss_assert(ob->ob_chk == RS_CHK_OB);
    ob->ob_solved = flag ? 1 : 0;
}

bool rs_ob_issolved(rs_sysi_t*, const rs_ob_t* ob) {
    ss_dassert(ob->ob_chk == RS_CHK_OB);
    return ob->ob_solved != 0;
}

// ---- search plans -------------------------------------------------------------

namespace {

// Frees a list the plan owns: entries through the list's own delete
// callback when it has one, else through freefn.
template <typename T>
void pla_freelist(rs_sysi_t* cd, su_list_t* list, void (*freefn)(rs_sysi_t*, T*)) {
    // Entries are popped and freed one by one only when the list has no delete callback. With a
    // callback they must be left for su_list_done, or they would be freed twice. NULL entries are
    // skipped because the free functions assert a non-NULL argument.
    if (list == nullptr) {
        return;
    }
    if (list->list_deletefn == nullptr) {
        while (su_list_length(list) > 0) {
            T* e = static_cast<T*>(su_list_removefirst(list));
            if (e != nullptr) {
                freefn(cd, e);
            }
        }
    }
    su_list_done(list);
}

}  // namespace

int rs_pla_nlinks(rs_sysi_t*, const rs_pla_t* pla) { return pla->pla_nlink; }

void rs_pla_setrange(rs_sysi_t*, rs_pla_t* pla, vtpl_t* rangebegin, bool begininclusive, vtpl_t* rangeend,
                     bool endinclusive) {
    // Both old key values are freed before the new ones are stored, so neither argument may be a
    // key value the plan already holds. Passing NULL drops that end; there is no way to keep one
    // end and replace the other.
    ss_assert((pla->pla_flags & RS_PLA_NONEMPTY) != 0);
    if (pla->pla_begin != nullptr) {
        dynvtpl_free(&pla->pla_begin);
    }
    if (pla->pla_end != nullptr) {
        dynvtpl_free(&pla->pla_end);
    }
    pla->pla_begin = rangebegin;
    pla->pla_end = rangeend;
    // Both inclusive bits are cleared first, since OR alone could not turn an earlier inclusive
    // end into an exclusive one. The other plan flags stay.
    pla->pla_flags &= ~(RS_PLA_BEGININCL | RS_PLA_ENDINCL);
    pla->pla_flags |= (begininclusive ? RS_PLA_BEGININCL : 0u) | (endinclusive ? RS_PLA_ENDINCL : 0u);
}

// Relation and key are shared and get a reference of their own, so the caller still has to drop
// its references. The remaining pointers are stored as they come and must not be freed or reused
// by the caller afterwards. The three counts are taken as given, without comparing them to the
// lists.
rs_pla_t* rs_pla_init(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, bool hasdata,
                      vtpl_t* rangebegin, bool begininclusive, vtpl_t* rangeend,
                      bool endinclusive, su_list_t* keyconslist, su_list_t* rowconslist,
                      su_list_t* treflist, int* selectarr, bool fetchrow, int ncovered,
                      int nkeycons, int nrowcons) {
    ss_assert(relh != nullptr && key != nullptr);
    rs_pla_t* pla = static_cast<rs_pla_t*>(SsMemAlloc(sizeof(rs_pla_t)));
    pla->pla_nlink = 1;
    rs_relh_link(cd, relh);
    pla->pla_relh = relh;
    rs_key_link(cd, key);
    pla->pla_key = key;
    pla->pla_flags = (hasdata ? RS_PLA_NONEMPTY : 0u) | (begininclusive ? RS_PLA_BEGININCL : 0u) |
                     (endinclusive ? RS_PLA_ENDINCL : 0u) | (fetchrow ? RS_PLA_FETCHROW : 0u);
    pla->pla_begin = rangebegin;
    pla->pla_end = rangeend;
    pla->pla_keycons = keyconslist;
    pla->pla_rowcons = rowconslist;
    pla->pla_tref = treflist;
    pla->pla_select = selectarr;
    pla->pla_ncovered = ncovered;
    pla->pla_nkeycons = nkeycons;
    pla->pla_nrowcons = nrowcons;
    return pla;
}

void rs_pla_link(rs_sysi_t*, rs_pla_t* pla) {
    ss_assert(pla != nullptr && pla->pla_nlink > 0);
    pla->pla_nlink++;
}

// Calls must balance rs_pla_init and rs_pla_link. With one link added the count is 2: the first
// call lowers it to 1 and returns, the second reaches 0 and tears the plan down. Pointers obtained
// from the plan are invalid from then on.
void rs_pla_done(rs_sysi_t* cd, rs_pla_t* pla) {
    ss_assert(pla != nullptr && pla->pla_nlink > 0);
    if (--pla->pla_nlink > 0) {
        return;
    }
    rs_key_done(cd, pla->pla_key);
    rs_relh_done(cd, pla->pla_relh);
    // A plan without data is made with none of the pieces below; should one
    // be given anyway, it is still the plan's and is freed here.
    if (pla->pla_begin != nullptr) {
        dynvtpl_free(&pla->pla_begin);
    }
    if (pla->pla_end != nullptr) {
        dynvtpl_free(&pla->pla_end);
    }
    pla_freelist<rs_placons_t>(cd, pla->pla_keycons, rs_pla_consfree);
    pla_freelist<rs_placons_t>(cd, pla->pla_rowcons, rs_pla_consfree);
    pla_freelist<rs_platref_t>(cd, pla->pla_tref, rs_pla_treffree);
    if (pla->pla_select != nullptr) {
        SsMemFree(pla->pla_select);
    }
    // A count of -1 lets the assertions in rs_pla_link and rs_pla_done catch a late use while the
    // memory is still unchanged.
    pla->pla_nlink = -1;
    SsMemFree(pla);
}

// The pointer is borrowed: no reference is added, so a caller that needs the relation beyond the
// plan's life must link it itself. The same holds for rs_pla_key.
rs_relh_t* rs_pla_relh(rs_sysi_t*, rs_pla_t* pla) { return pla->pla_relh; }

long rs_pla_relid(rs_sysi_t* cd, rs_pla_t* pla) { return rs_relh_relid(cd, pla->pla_relh); }

rs_key_t* rs_pla_key(rs_sysi_t*, rs_pla_t* pla) { return pla->pla_key; }

long rs_pla_keyid(rs_sysi_t* cd, rs_pla_t* pla) { return rs_key_id(cd, pla->pla_key); }

bool rs_pla_isclustering(rs_sysi_t* cd, rs_pla_t* pla) {
    return rs_key_isclustering(cd, pla->pla_key);
}

bool rs_pla_isnonempty(rs_sysi_t*, rs_pla_t* pla) {
    return (pla->pla_flags & RS_PLA_NONEMPTY) != 0;
}

// The flag is reported even when no begin value exists, so the returned pointer has to be checked
// before the flag is given a meaning.
vtpl_t* rs_pla_rangebegin(rs_sysi_t*, rs_pla_t* pla, bool* p_inclusive) {
    if (p_inclusive != nullptr) {
        *p_inclusive = (pla->pla_flags & RS_PLA_BEGININCL) != 0;
    }
    return pla->pla_begin;
}

vtpl_t* rs_pla_rangeend(rs_sysi_t*, rs_pla_t* pla, bool* p_inclusive) {
    if (p_inclusive != nullptr) {
        *p_inclusive = (pla->pla_flags & RS_PLA_ENDINCL) != 0;
    }
    return pla->pla_end;
}

su_list_t* rs_pla_keyconslist(rs_sysi_t*, rs_pla_t* pla) { return pla->pla_keycons; }

su_list_t* rs_pla_rowconslist(rs_sysi_t*, rs_pla_t* pla) { return pla->pla_rowcons; }

su_list_t* rs_pla_treflist(rs_sysi_t*, rs_pla_t* pla) { return pla->pla_tref; }

// The array stays the plan's and is freed with it. It carries no length, so readers walk it up to
// RS_PLA_SELECT_END.
int* rs_pla_select(rs_sysi_t*, rs_pla_t* pla, bool* p_fetchrow) {
    if (p_fetchrow != nullptr) {
        *p_fetchrow = (pla->pla_flags & RS_PLA_FETCHROW) != 0;
    }
    return pla->pla_select;
}

// Each output is optional; a caller passes NULL for the counts it does not need.
void rs_pla_counts(rs_sysi_t*, rs_pla_t* pla, int* p_ncovered, int* p_nkeycons,
                   int* p_nrowcons) {
    if (p_ncovered != nullptr) {
        *p_ncovered = pla->pla_ncovered;
    }
    if (p_nkeycons != nullptr) {
        *p_nkeycons = pla->pla_nkeycons;
    }
    if (p_nrowcons != nullptr) {
        *p_nrowcons = pla->pla_nrowcons;
    }
}

// The constant is duplicated, so the entry does not depend on the caller's buffer. rs_pla_consfree
// releases that copy, which makes it the matching free for entries in both constraint lists.
rs_placons_t* rs_pla_conscreate(rs_sysi_t*, int kpno, int relop, const va_t* va, int escchar) {
    rs_placons_t* pc = static_cast<rs_placons_t*>(SsMemAlloc(sizeof(rs_placons_t)));
    pc->pc_kpno = kpno;
    pc->pc_relop = relop;
    pc->pc_va = va != nullptr ? dynva_init(va) : nullptr;
    pc->pc_escchar = escchar;
    return pc;
}

void rs_pla_consfree(rs_sysi_t*, rs_placons_t* pc) {
    ss_assert(pc != nullptr);
    if (pc->pc_va != nullptr) {
        dynva_free(&pc->pc_va);
    }
    SsMemFree(pc);
}

int rs_pla_consrelop(rs_sysi_t*, const rs_placons_t* pc) { return pc->pc_relop; }

int rs_pla_conskpno(rs_sysi_t*, const rs_placons_t* pc) { return pc->pc_kpno; }

va_t* rs_pla_consva(rs_sysi_t*, const rs_placons_t* pc) { return pc->pc_va; }

int rs_pla_consescchar(rs_sysi_t*, const rs_placons_t* pc) { return pc->pc_escchar; }

// Nothing ties the two arguments together: kpno is stored as given even when a constant is
// present. Readers should therefore ask rs_pla_trefisconst first and take the value from
// rs_pla_trefva, or otherwise the key part from rs_pla_trefkpno.
rs_platref_t* rs_pla_trefcreate(rs_sysi_t*, int kpno, const va_t* constva) {
    rs_platref_t* tref = static_cast<rs_platref_t*>(SsMemAlloc(sizeof(rs_platref_t)));
    tref->ptr_kpno = kpno;
    tref->ptr_constva = constva != nullptr ? dynva_init(constva) : nullptr;
    return tref;
}

void rs_pla_treffree(rs_sysi_t*, rs_platref_t* tref) {
    ss_assert(tref != nullptr);
    if (tref->ptr_constva != nullptr) {
        dynva_free(&tref->ptr_constva);
    }
    SsMemFree(tref);
}

// The presence of the copied constant is the only mark of a constant part, so an entry created
// with a NULL constva always counts as coming from the key.
bool rs_pla_trefisconst(rs_sysi_t*, const rs_platref_t* tref) {
    return tref->ptr_constva != nullptr;
}

va_t* rs_pla_trefva(rs_sysi_t*, const rs_platref_t* tref) { return tref->ptr_constva; }

int rs_pla_trefkpno(rs_sysi_t*, const rs_platref_t* tref) { return tref->ptr_kpno; }
