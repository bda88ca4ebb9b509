// fuzz_values: the checked tests for stored bytes (va_fits, vtpl_fits,
// rs_aval_vafits, rs_tval_vtplfits) on arbitrary bytes, and on what they
// accept the unchecked readers: getters, text, compares, assignment to every
// type, truncation and key compression.  The first input byte chooses the
// mode; the bytes are copied into a buffer of their exact size, so that the
// sanitizers see any read past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/ssmem.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0dyn.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

rs_sysi_t* cd = nullptr;
// Plain arrays, so that the types stay reachable to the leak check at exit.
rs_atype_t* types_arr[16];
std::size_t ntypes = 0;
struct types_view {
    rs_atype_t** begin() const { return types_arr; }
    rs_atype_t** end() const { return types_arr + ntypes; }
    std::size_t size() const { return ntypes; }
    rs_atype_t* operator[](std::size_t i) const { return types_arr[i]; }
} types;
rs_ttype_t* rowtype = nullptr;

void check(bool ok) {
    if (!ok) std::abort();
}

// Every reader of a value the validator accepted.
void read_value(rs_atype_t* t, rs_aval_t* v) {
    if (rs_aval_isnull(cd, t, v)) return;
    char buf[DT_DFL_TEXTBUFSIZE];
    check(rs_aval_totext(cd, t, v, buf, sizeof(buf)) < sizeof(buf) || rs_aval_isblob(cd, t, v) ||
          rs_atype_datatype(cd, t) == RS_DT_CHAR);
    char* sql = rs_aval_sqltext(cd, t, v);
    SsMemFree(sql);
    rs_aval_t* c = rs_aval_copy(cd, t, v);
    check(rs_aval_cmp(cd, t, v, t, c, RS_RELOP_EQUAL));
    rs_aval_free(cd, t, c);
    if (rs_aval_isblob(cd, t, v)) return;
    // Assignment to every type: failures are ordinary, faults are not.
    for (rs_atype_t* dt : types) {
        rs_aval_t* d = rs_aval_create(cd, dt);
        su_err_t* err = nullptr;
        if (rs_aval_assign(cd, dt, d, t, v, &err)) {
            check(rs_aval_vafits(cd, dt, rs_aval_va(cd, dt, d)));
        } else if (err != nullptr) {
            su_err_done(err);
        }
        rs_aval_free(cd, dt, d);
    }
}

void fuzz_va(const std::uint8_t* d, std::size_t n) {
    if (n < 1) return;
    rs_atype_t* t = types[d[0] % types.size()];
    std::vector<std::uint8_t> buf(d + 1, d + n);
    if (buf.empty() || !va_fits(buf.data(), buf.size())) return;
    const va_t* va = va_of(buf.data());
    if (!rs_aval_vafits(cd, t, va)) return;
    rs_aval_t* v = rs_aval_create(cd, t);
    check(rs_aval_setvaref(cd, t, v, const_cast<va_t*>(va)) == 1);
    read_value(t, v);
    rs_aval_free(cd, t, v);
}

// Prefix compression round trip and truncation of accepted tuples.
void fuzz_vtpl(const std::uint8_t* d, std::size_t n) {
    if (n < 2) return;
    std::size_t split = d[0] % n;
    std::vector<std::uint8_t> a(d + 1, d + 1 + split);
    std::vector<std::uint8_t> b(d + 1 + split, d + n);
    va_index_t ga = 0, gb = 0;
    if (a.empty() || b.empty() || !vtpl_fits(a.data(), a.size(), &ga) ||
        !vtpl_fits(b.data(), b.size(), &gb)) {
        return;
    }
    const vtpl_t* ta = vtpl_of(a.data());
    const vtpl_t* tb = vtpl_of(b.data());
    int c1 = vtpl_compare(ta, tb);
    int c2 = vtpl_compare(tb, ta);
    check((c1 > 0) == (c2 < 0) && (c1 == 0) == (c2 == 0));
    if (vtpl_netlen(tb) > 0) {
        dynvtpl_t rem = nullptr;
        ss_uint4_t pl = dynvtpl_compress(&rem, ta, tb);
        dynvtpl_t back = nullptr;
        if (vtpl_prefix_fits(ta, pl)) {
            dynvtpl_expandkey(&back, ta, rem, pl);
            check(vtpl_compare(back, tb) == 0);
        }
        dynvtpl_free(&back);
        dynvtpl_free(&rem);
    }
    vtpl_index_t* idx = vtpl_index_init(ta);
    check(static_cast<int>(vtpl_index_count(idx)) == vtpl_vacount(ta));
    vtpl_index_done(idx);
    // Truncation of a tuple with a 5-byte header at a size chosen by the
    // second part's length, in a copy of exact size.
    if (vtpl_bytes(ta)[0] >= VA_LONGVALEN) {
        std::vector<std::uint8_t> cut(a.begin(), a.begin() + ga);
        va_index_t to = 5 + static_cast<va_index_t>(b.size() * 7) % (ga - 4);
        vtpl_truncate(vtpl_of(cut.data()), to);
        va_index_t gc = 0;
        check(vtpl_fits(cut.data(), cut.size(), &gc) && gc <= to);
    }
    std::vector<std::uint8_t> trimmed(a.begin(), a.begin() + ga);
    vtpl_trimtail(vtpl_of(trimmed.data()));
    check(vtpl_fits(trimmed.data(), trimmed.size()));
}

void fuzz_row(const std::uint8_t* d, std::size_t n) {
    std::vector<std::uint8_t> buf(d, d + n);
    if (buf.empty() || !rs_tval_vtplfits(cd, rowtype, buf.data(), buf.size())) return;
    const vtpl_t* t = vtpl_of(buf.data());
    rs_tval_t* row = rs_tval_create(cd, rowtype);
    int i = 0;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f), i++) {
        check(rs_tval_setvaref(cd, rowtype, row, i, const_cast<va_t*>(f)) != 0 ||
              va_netlen(f) == 0);
    }
    for (int k = 0; k < rs_ttype_nattrs(cd, rowtype); k++) {
        read_value(rs_ttype_atype(cd, rowtype, k), rs_tval_aval(cd, rowtype, row, k));
    }
    rs_tval_free(cd, rowtype, row);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cd = rs_sysi_init();
    const int sqltypes[] = {RSSQLDT_INTEGER, RSSQLDT_SMALLINT, RSSQLDT_TINYINT,
                            RSSQLDT_REAL,    RSSQLDT_DOUBLE,   RSSQLDT_DECIMAL,
                            RSSQLDT_CHAR,    RSSQLDT_VARCHAR,  RSSQLDT_VARBINARY,
                            RSSQLDT_DATE,    RSSQLDT_TIME,     RSSQLDT_TIMESTAMP};
    for (int s : sqltypes) types_arr[ntypes++] = rs_atype_createbysqltype(cd, s, -1, -1);
    types_arr[ntypes++] = rs_atype_createbysqltype(cd, RSSQLDT_NUMERIC, 5, 2);
    rowtype = rs_ttype_create(cd);
    for (std::size_t i = 0; i < types.size(); i++) {
        rs_ttype_sql_setatype(cd, rowtype, static_cast<int>(i), types[i]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    if (n < 1) return 0;
    switch (d[0] % 3) {
        case 0:
            fuzz_va(d + 1, n - 1);
            break;
        case 1:
            fuzz_vtpl(d + 1, n - 1);
            break;
        default:
            fuzz_row(d + 1, n - 1);
            break;
    }
    return 0;
}
