// rs1avfdat: date, time, system and conversion functions.  Date arguments
// are read through the values' date projections (text is parsed, a DATE or
// TIMESTAMP gives its date part, and so on); a projection that fails is an
// illegal parameter value (13087).  The CONVERT rows assign by the
// attribute types' compatibility rule and add the few conversions that rule
// lacks: numbers to text, text to numbers and INTEGER seconds since
// 1970-01-01 to and from the date types.
#include "types/rs1avfdat.h"

#include <climits>
#include <cstring>

#include "services/ssdebug.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avnu.h"

namespace {

// Handlers that turn date, time, system and conversion function calls into a result type and
// value. One handler usually serves several names, picking its variant by an exact string match on
// the name. Each one builds the result type, passes it to rs_avfun_start, and stops with success
// when that returns zero; most then stop the same way on a NULL argument. Only after this are
// arguments read and the result stored, in most cases through the small avfdat_set helpers. User
// errors leave through the rs_avfun_fail family, while an unknown name is an assertion.
const char* const avfdat_daynames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
// Indexed by month minus one, since dt_date_month counts January as 1; the day names above are
// indexed directly, with Sunday at 0.
const char* const avfdat_monthnames[12] = {"January", "February", "March",     "April",
                                           "May",     "June",     "July",      "August",
                                           "September", "October", "November", "December"};

// Selects the case in rs_avfdat_datepart. A new part needs a value here, a row in avfdat_parts and
// a case in that switch, or the call ends in ss_rc_error.
enum avfdat_part_t {
    AVFDAT_DAYNAME,
    AVFDAT_DAYOFMONTH,
    AVFDAT_DAYOFWEEK,
    AVFDAT_DAYOFYEAR,
    AVFDAT_HOUR,
    AVFDAT_MINUTE,
    AVFDAT_MONTH,
    AVFDAT_MONTHNAME,
    AVFDAT_QUARTER,
    AVFDAT_SECOND,
    AVFDAT_WEEK,
    AVFDAT_YEAR,
};

// One row of the name lookup: which part a function name extracts and how its argument must be
// read first.
struct avfdat_partname_t {
    const char* name;
    avfdat_part_t part;
    bool istime;  // the argument is read as a TIME, else as a DATE
};

// Only HOUR, MINUTE and SECOND read the argument as a TIME; the rest need a calendar day. Names
// are compared with strcmp, so case matters.
constexpr avfdat_partname_t avfdat_parts[] = {
    {"DAYNAME", AVFDAT_DAYNAME, false},     {"DAYOFMONTH", AVFDAT_DAYOFMONTH, false},
    {"DAYOFWEEK", AVFDAT_DAYOFWEEK, false}, {"DAYOFYEAR", AVFDAT_DAYOFYEAR, false},
    {"HOUR", AVFDAT_HOUR, true},            {"MINUTE", AVFDAT_MINUTE, true},
    {"MONTH", AVFDAT_MONTH, false},         {"MONTHNAME", AVFDAT_MONTHNAME, false},
    {"QUARTER", AVFDAT_QUARTER, false},     {"SECOND", AVFDAT_SECOND, true},
    {"WEEK", AVFDAT_WEEK, false},           {"YEAR", AVFDAT_YEAR, false},
};

// Maps a function name to an SQL type code. Several names may share one code, and the rest of
// rs_avfun_convert branches on the code, not on the name.
struct avfdat_target_t {
    const char* name;
    int sqltype;
};

// Targets of the implemented CONVERT rows.  CHAR gives VARCHAR(254) and
// NUMERIC the DECIMAL(16,2) type, as CONVERT_VARCHAR and CONVERT_DECIMAL.
constexpr avfdat_target_t avfdat_targets[] = {
    {"CONVERT_CHAR", RSSQLDT_VARCHAR},         {"CONVERT_VARCHAR", RSSQLDT_VARCHAR},
    {"CONVERT_LONGVARCHAR", RSSQLDT_LONGVARCHAR}, {"CONVERT_INTEGER", RSSQLDT_INTEGER},
    {"CONVERT_SMALLINT", RSSQLDT_SMALLINT},    {"CONVERT_TINYINT", RSSQLDT_TINYINT},
    {"CONVERT_REAL", RSSQLDT_REAL},            {"CONVERT_FLOAT", RSSQLDT_DOUBLE},
    {"CONVERT_DOUBLE", RSSQLDT_DOUBLE},        {"CONVERT_DECIMAL", RSSQLDT_DECIMAL},
    {"CONVERT_NUMERIC", RSSQLDT_DECIMAL},      {"CONVERT_DATE", RSSQLDT_DATE},
    {"CONVERT_TIME", RSSQLDT_TIME},            {"CONVERT_TIMESTAMP", RSSQLDT_TIMESTAMP},
};

// Narrows v to 32 bits without a check, so the caller must bring a value that fits: the calendar
// parts are small, and TIMESTAMPDIFF tests the range itself. The result type and value must
// already exist, so this may run only after rs_avfun_start has succeeded.
int avfdat_setlong(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, long v) {
    int ok = rs_aval_setlong(cd, *p_res_atype, *p_res_aval, static_cast<ss_int4_t>(v));
    ss_assert(ok);
    return 1;
}

// A refusal by the setter is an assertion, not a user error, so the date must have been produced
// successfully and the result type must be one of the date types.
int avfdat_setdate(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                   const dt_date_t* d) {
    int ok = rs_aval_setdate(cd, *p_res_atype, *p_res_aval, d);
    ss_assert(ok);
    return 1;
}

// Passes the length without the terminating zero. It is used for the day and month names, which
// are far shorter than the 254 characters of the result type.
int avfdat_setstr(rs_sysi_t* cd, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                  const char* s) {
    int ok = rs_aval_setchar(cd, *p_res_atype, *p_res_aval, s, std::strlen(s));
    ss_assert(ok);
    return 1;
}

// The data type classes that CONVERT treats as numbers when one side of the conversion is text.
bool avfdat_isnumclass(int dt) {
    return dt == RS_DT_INTEGER || dt == RS_DT_FLOAT || dt == RS_DT_DOUBLE || dt == RS_DT_DFLOAT;
}

}  // namespace

// The name chooses the result type and the clock function together, so the two stay matched and
// the rest of the handler is shared.
RS_AVFUN_HANDLER(rs_avfdat_curdate) {
    rs_atype_t* rt;
    int (*set)(dt_date_t*);
    if (std::strcmp(name, "CURDATE") == 0) {
        rt = rs_atype_createdate(cd);
        set = dt_date_setcurdate;
    } else if (std::strcmp(name, "CURTIME") == 0) {
        rt = rs_atype_createtime(cd);
        set = dt_date_setcurtime;
    } else {
        ss_assert(std::strcmp(name, "NOW") == 0);
        rt = rs_atype_createtimestamp(cd);
        set = dt_date_setnow;
    }
    // The clock is read only after this test, so a call that rs_avfun_start ends here never
    // touches it.
    if (!rs_avfun_start(cd, rt, avals, p_res_atype, p_res_aval)) {
        return 1;
    }
    dt_date_t d;
    if (!set(&d)) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
    }
    return avfdat_setdate(cd, p_res_atype, p_res_aval, &d);
}

RS_AVFUN_HANDLER(rs_avfdat_datepart) {
    const avfdat_partname_t* entry = nullptr;
    for (const avfdat_partname_t& e : avfdat_parts) {
        if (std::strcmp(e.name, name) == 0) {
            entry = &e;
            break;
        }
    }
    // A name missing from avfdat_parts means that the function table and this one disagree, which
    // no user input can cause.
    ss_assert(entry != nullptr);
    bool isname = entry->part == AVFDAT_DAYNAME || entry->part == AVFDAT_MONTHNAME;
    rs_atype_t* rt = isname ? rs_avfun_strtype(cd, 254) : rs_atype_createinteger(cd);
    // The order matters: the NULL test runs only once rs_avfun_start has succeeded. A NULL
    // argument is a success with a NULL result.
    if (!rs_avfun_start(cd, rt, avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    dt_date_t d;
    // Both projections fill the same d, but only the fields that belong to the chosen reading may
    // be used below.
    int ok = entry->istime ? rs_aval_astime(cd, atypes[0], avals[0], &d)
                           : rs_aval_asdate(cd, atypes[0], avals[0], &d);
    if (!ok) {
        return rs_avfun_failparam(cd, name, 1, p_res_atype, p_res_aval, p_errh);
    }
    switch (entry->part) {
        case AVFDAT_DAYNAME:
            return avfdat_setstr(cd, p_res_atype, p_res_aval,
                                 avfdat_daynames[dt_date_dayofweek(&d)]);
        case AVFDAT_MONTHNAME:
            return avfdat_setstr(cd, p_res_atype, p_res_aval,
                                 avfdat_monthnames[dt_date_month(&d) - 1]);
        case AVFDAT_DAYOFMONTH:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_mday(&d));
        case AVFDAT_DAYOFWEEK:
            // The calendar function counts from Sunday as 0, the SQL function from 1: Sunday gives
            // 1 and Saturday 7.
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_dayofweek(&d) + 1);
        case AVFDAT_DAYOFYEAR:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_dayofyear(&d));
        case AVFDAT_MONTH:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_month(&d));
        case AVFDAT_QUARTER:
            // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2, December
            // (12 - 1) / 3 + 1 = 4.
            return avfdat_setlong(cd, p_res_atype, p_res_aval, (dt_date_month(&d) - 1) / 3 + 1);
        case AVFDAT_WEEK:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_week(&d));
        case AVFDAT_YEAR:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_year(&d));
        case AVFDAT_HOUR:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_hour(&d));
        case AVFDAT_MINUTE:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_min(&d));
        case AVFDAT_SECOND:
            return avfdat_setlong(cd, p_res_atype, p_res_aval, dt_date_sec(&d));
    }
    // Reached only if a part has no case above, since each case returns.
    ss_rc_error(entry->part);
}

// Arguments are the unit code, the count and the timestamp, in that order. Errors in the unit or
// timestamp name the parameter by its position from 1, one more than its index in avals.
RS_AVFUN_HANDLER(rs_avfdat_timestampadd) {
    if (!rs_avfun_start(cd, rs_atype_createtimestamp(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 3)) {
        return 1;
    }
    ss_int4_t unit = rs_avnu_getlong(cd, atypes[0], avals[0]);
    // The unit codes are taken as one unbroken range from fraction to year, so a new code outside
    // these two ends would be refused here.
    if (unit < DT_DATE_UNIT_FRACTION || unit > DT_DATE_UNIT_YEAR) {
        return rs_avfun_failparam(cd, name, 1, p_res_atype, p_res_aval, p_errh);
    }
    ss_int4_t count = rs_avnu_getlong(cd, atypes[1], avals[1]);
    dt_date_t ts;
    if (!rs_aval_astimestamp(cd, atypes[2], avals[2], &ts)) {
        return rs_avfun_failparam(cd, name, 3, p_res_atype, p_res_aval, p_errh);
    }
    dt_date_t res;
    // The count has no range test of its own; a sum that the calendar code refuses fails the whole
    // function, not one parameter.
    if (!dt_date_timestampadd(unit, count, &ts, &res)) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
    }
    return avfdat_setdate(cd, p_res_atype, p_res_aval, &res);
}

// TIMESTAMPDIFF: a difference that does not fit the INTEGER result (seconds
// across more than 68 years, say) fails like the nanosecond overflow does
// instead of wrapping.
RS_AVFUN_HANDLER(rs_avfdat_timestampdiff) {
    if (!rs_avfun_start(cd, rs_atype_createinteger(cd), avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 3)) {
        return 1;
    }
    ss_int4_t unit = rs_avnu_getlong(cd, atypes[0], avals[0]);
    if (unit < DT_DATE_UNIT_FRACTION || unit > DT_DATE_UNIT_YEAR) {
        return rs_avfun_failparam(cd, name, 1, p_res_atype, p_res_aval, p_errh);
    }
    dt_date_t ts1;
    dt_date_t ts2;
    if (!rs_aval_astimestamp(cd, atypes[1], avals[1], &ts1)) {
        return rs_avfun_failparam(cd, name, 2, p_res_atype, p_res_aval, p_errh);
    }
    if (!rs_aval_astimestamp(cd, atypes[2], avals[2], &ts2)) {
        return rs_avfun_failparam(cd, name, 3, p_res_atype, p_res_aval, p_errh);
    }
    long diff = 0;
    // The range is tested while the difference is still a long, because avfdat_setlong would cut
    // it: 2147483648 would be stored as -2147483648. The first test also keeps diff from being
    // judged after a failed call.
    if (!dt_date_timestampdiff(unit, &ts1, &ts2, &diff) || diff < INT32_MIN ||
        diff > INT32_MAX) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNCFAILED_S, name);
    }
    return avfdat_setlong(cd, p_res_atype, p_res_aval, diff);
}

// The outcome of rs_avfun_start is ignored because there is nothing left to do either way: the
// value stays the NULL it was created with. Every name but NULLVAL_INT gets the character type.
RS_AVFUN_HANDLER(rs_avfdat_nullval) {
    rs_atype_t* rt = std::strcmp(name, "NULLVAL_INT") == 0 ? rs_atype_createinteger(cd)
                                                           : rs_avfun_strtype(cd, 254);
    rs_avfun_start(cd, rt, avals, p_res_atype, p_res_aval);
    return 1;
}

// IFNULL(a, b) does not follow the NULL-in NULL-out rule: a NULL a gives b
// assigned to a's type.
RS_AVFUN_HANDLER(rs_avfdat_ifnull) {
    // This check comes before rs_avfun_start, so mismatched types are refused even when no values
    // are computed. The out-parameters are not filled yet at this point, hence they are cleared
    // before the error call receives them.
    if (!rs_atype_assigncompatible(cd, atypes[0], atypes[1])) {
        *p_res_atype = nullptr;
        *p_res_aval = nullptr;
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_FUNPARAMTYPEMISMATCH_SD,
                                name, 2);
    }
    if (!rs_avfun_start(cd, rs_avfun_copytype(cd, atypes[0]), avals, p_res_atype, p_res_aval)) {
        return 1;
    }
    // With a non-NULL first argument the second is never looked at. The value made by
    // rs_avfun_start is freed first, since the copy replaces the pointer and would otherwise leak
    // it.
    if (!rs_aval_isnull(cd, atypes[0], avals[0])) {
        // A copy that shares the data of a.
        rs_aval_free(cd, *p_res_atype, *p_res_aval);
        *p_res_aval = rs_aval_copy(cd, atypes[0], avals[0]);
        return 1;
    }
    // The assignment reports its own error through p_errh, so the plain rs_avfun_fail follows
    // instead of rs_avfun_failerr.
    if (!rs_aval_assign(cd, *p_res_atype, *p_res_aval, atypes[1], avals[1], p_errh)) {
        return rs_avfun_fail(cd, p_res_atype, p_res_aval);
    }
    return 1;
}

// CONVERT_x(value).  Seconds since 1970-01-01 00:00:00 are plain calendar
// seconds; an INTEGER holds them only up to 2038-01-19 03:14:07, and a
// negative INTEGER is no such count: both fail with 13039 rather than wrap.
RS_AVFUN_HANDLER(rs_avfun_convert) {
    // RSSQLDT_NULL marks "not found", so no row of avfdat_targets may use it as a target.
    int target = RSSQLDT_NULL;
    for (const avfdat_target_t& t : avfdat_targets) {
        if (std::strcmp(t.name, name) == 0) {
            target = t.sqltype;
            break;
        }
    }
    ss_assert(target != RSSQLDT_NULL);
    rs_atype_t* rt;
    // Every sqltype in avfdat_targets needs a case here; a new row without one ends in the
    // default.
    switch (target) {
        case RSSQLDT_VARCHAR: rt = rs_avfun_strtype(cd, 254); break;
        case RSSQLDT_LONGVARCHAR: rt = rs_atype_createlongvarchar(cd); break;
        case RSSQLDT_INTEGER: rt = rs_atype_createinteger(cd); break;
        case RSSQLDT_SMALLINT: rt = rs_atype_createsmallint(cd); break;
        case RSSQLDT_TINYINT: rt = rs_atype_createtinyint(cd); break;
        case RSSQLDT_REAL: rt = rs_atype_createreal(cd); break;
        case RSSQLDT_DOUBLE: rt = rs_atype_createdouble(cd); break;
        case RSSQLDT_DECIMAL: rt = rs_atype_createdecimal(cd); break;
        case RSSQLDT_DATE: rt = rs_atype_createdate(cd); break;
        case RSSQLDT_TIME: rt = rs_atype_createtime(cd); break;
        case RSSQLDT_TIMESTAMP: rt = rs_atype_createtimestamp(cd); break;
        default: ss_rc_error(target);
    }
    if (!rs_avfun_start(cd, rt, avals, p_res_atype, p_res_aval) ||
        rs_avfun_anynull(cd, atypes, avals, 1)) {
        return 1;
    }
    rs_atype_t* st = atypes[0];
    rs_aval_t* sv = avals[0];
    // Ordinary assignment is tried first, and the branches further down see only pairs that the
    // rule rejects. If the assignment itself fails, its error is final and no other conversion is
    // attempted.
    if (rs_atype_assigncompatible(cd, rt, st)) {
        if (!rs_aval_assign(cd, rt, *p_res_aval, st, sv, p_errh)) {
            return rs_avfun_fail(cd, p_res_atype, p_res_aval);
        }
        return 1;
    }
    int sdt = rs_atype_datatype(cd, st);
    int tdt = rs_atype_datatype(cd, rt);
    bool ok = false;
    if (tdt == RS_DT_CHAR && avfdat_isnumclass(sdt)) {
        char buf[RS_AVCV_TEXTBUFSIZE + 2];
        std::size_t n = rs_aval_totext(cd, st, sv, buf, sizeof(buf));
        // A length of zero, or one that reaches the buffer size, counts as failure, so cut-off
        // text is never stored.
        ok = n > 0 && n < sizeof(buf) && rs_aval_setchar(cd, rt, *p_res_aval, buf, n);
    } else if (avfdat_isnumclass(tdt) && sdt == RS_DT_CHAR) {
        va_index_t n = 0;
        const char* s = rs_aval_chardata(cd, st, sv, &n);
        // Handing text to the setter of a numeric value makes it convert the characters; text it
        // refuses leaves ok false and gives the common error below.
        ok = rs_aval_setchar(cd, rt, *p_res_aval, s, n) != 0;
    } else if (target == RSSQLDT_INTEGER && sdt == RS_DT_DATE) {
        // Works on a copy, because the next step may change it and the argument must stay as it
        // is.
        dt_date_t d = *rs_aval_date(cd, st, sv);
        // A TIME carries no day, so the current date is added before counting. The same TIME
        // therefore converts to a different number on another day.
        if (rs_atype_sqltype(cd, st) == RSSQLDT_TIME) {
            dt_date_addcurdate(&d);
        }
        ss_uint4_t sec = 0;
        // The limit is compared unsigned, before the cast: 2147483647 passes, 2147483648 is
        // refused instead of turning negative.
        ok = dt_date_getsec1970(&d, &sec) && sec <= static_cast<ss_uint4_t>(INT32_MAX) &&
             rs_aval_setlong(cd, rt, *p_res_aval, static_cast<ss_int4_t>(sec));
    } else if (tdt == RS_DT_DATE && sdt == RS_DT_INTEGER) {
        ss_int4_t v = rs_aval_long(cd, st, sv);
        dt_date_t d;
        // The sign is tested before the cast to unsigned, where -1 would become 4294967295 and
        // pass for a late date.
        if (v >= 0 && dt_date_setsec1970(&d, static_cast<ss_uint4_t>(v))) {
            // A TIMESTAMP keeps both halves. For 90000 seconds, DATE keeps 1970-01-02 and TIME
            // keeps 01:00:00.
            if (target == RSSQLDT_DATE) {
                dt_date_datepart(&d);
            } else if (target == RSSQLDT_TIME) {
                dt_date_timepart(&d);
            }
            ok = rs_aval_setdate(cd, rt, *p_res_aval, &d) != 0;
        }
    }
    // Shared exit for type pairs that match no branch and for branches whose conversion failed;
    // the error names the source and target types.
    if (!ok) {
        return rs_avfun_failerr(cd, p_res_atype, p_res_aval, p_errh, E_ILLASSIGN_SS,
                                rs_atype_name(cd, st), rs_atype_name(cd, rt));
    }
    return 1;
}
