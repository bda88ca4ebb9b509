// tab0blob: small blob values read into a fetched row (see tab0blob.h).
#include "table/tab0blob.h"

#include "engine/dbe0bstr.h"
#include "types/rs0sysi.h"

int tb_blob_fetchsmall(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* row, ss_uint4_t limit) {
    int first = 0;
    int pos = -1;
    while (rs_tval_nextblobattr(cd, ttype, row, &pos)) {
        rs_atype_t* atype = rs_ttype_atype(cd, ttype, pos);
        rs_aval_t* aval = rs_tval_aval(cd, ttype, row, pos);
        if (dbe_bstr_getsize(cd, atype, aval) > limit) {
            continue;
        }
        // A short blob chain is damage in the file, not a fault of the
        // program: the caller reports it with the code.
        int rc = dbe_bstr_readtoaval(cd, rs_sysi_db(cd), atype, aval);
        if (rc != 0 && first == 0) {
            first = rc;
        }
    }
    return first;
}
