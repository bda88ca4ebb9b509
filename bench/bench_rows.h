// The five-column rows of the insert-road benchmarks: ID INTEGER, NAME and
// TXT VARCHAR, AMOUNT DECIMAL, BIN VARBINARY, with a primary clustering
// key on ID that holds every column.  Row i holds i, "name<i>",
// "text, <i>", (i % 100000).(i % 100) and the four bytes of i, as the
// loader benchmark's rows do.
#pragma once

#include <cstdio>
#include <cstring>

#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vai.h"

namespace bench_rows {

constexpr int NCOLS = 5;

// A row type of the five columns, for rs_relh_init (the caller frees it).
inline rs_ttype_t* maketype(rs_sysi_t* cd) {
    struct column {
        const char* name;
        rs_atype_t* (*make)(rs_sysi_t*);
    };
    static const column cols[NCOLS] = {{"ID", rs_atype_createinteger},
                                       {"NAME", rs_atype_createvarchar},
                                       {"TXT", rs_atype_createvarchar},
                                       {"AMOUNT", rs_atype_createdecimal},
                                       {"BIN", rs_atype_createvarbinary}};
    rs_ttype_t* tt = rs_ttype_create(cd);
    for (int i = 0; i < NCOLS; i++) {
        rs_atype_t* at = cols[i].make(cd);
        rs_ttype_setatype(cd, tt, i, at);
        rs_ttype_setaname(cd, tt, i, cols[i].name);
        rs_atype_free(cd, at);
    }
    return tt;
}

// The primary clustering key (id keyid): the key id, ID, then the other
// columns.
inline void addkey(rs_sysi_t* cd, rs_relh_t* relh, const char* name, long keyid) {
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_key_t* key = rs_key_init(cd, name, keyid, true, true, true, false, 2);
    rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(keyid)));
    for (int i = 0; i < NCOLS; i++) {
        rs_key_addpart(cd, key, i + 1, RS_ATTRKIND_USER, true, i, nullptr);
    }
    rs_relh_addkey(cd, relh, key);
}

// Sets a character or binary column: the bytes and the stored NUL.
inline void setbytes(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv, int col, const void* data, std::size_t n) {
    ss_byte_t buf[80];
    ss_byte_t tmp[64];
    std::memcpy(tmp, data, n);
    tmp[n] = 0;
    rs_tval_setva(cd, tt, tv, col, va_setdata(va_of(buf), tmp, static_cast<va_index_t>(n + 1)));
}

// Fills row i: false when the decimal value is refused.
inline bool fillrow(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv, long i) {
    ss_byte_t b[VA_LONGBUFSIZE];
    rs_tval_setva(cd, tt, tv, 0, va_setlong(va_of(b), static_cast<ss_int4_t>(i)));
    char s[40];
    int n = std::snprintf(s, sizeof s, "name%ld", i);
    setbytes(cd, tt, tv, 1, s, static_cast<std::size_t>(n));
    n = std::snprintf(s, sizeof s, "text, %ld", i);
    setbytes(cd, tt, tv, 2, s, static_cast<std::size_t>(n));
    dt_dfl_t dfl;
    if (!dt_dfl_setlongexp(&dfl, (i % 100000) * 100 + i % 100, -2) ||
        !rs_aval_setdfl(cd, rs_ttype_atype(cd, tt, 3), rs_tval_aval(cd, tt, tv, 3), dfl)) {
        return false;
    }
    ss_byte_t bin[4] = {static_cast<ss_byte_t>(i >> 24), static_cast<ss_byte_t>(i >> 16),
                        static_cast<ss_byte_t>(i >> 8), static_cast<ss_byte_t>(i)};
    setbytes(cd, tt, tv, 4, bin, 4);
    return true;
}

}  // namespace bench_rows
