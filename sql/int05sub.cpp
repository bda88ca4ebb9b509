// int05sub: subquery operations over the subquery record of a unit.
#include "sql/int05sub.h"

#include "sql/int01dmf.h"
#include "sql/int03gra.h"

namespace {

const char* const FNAME = "int05sub";

}  // namespace

void sql_subq_markneeded(sql_ctx_t* cd, sql_subqinfo_t* subq, int* flags, long slot)
{
    for (sql_outerref_t** o = subq->outer; o != nullptr && *o != nullptr; o++) {
        if ((*o)->expr != nullptr)
            sql_internalerror(cd, FNAME);
        if ((*o)->srcslot == slot)
            flags[(*o)->srccol] = 1;
    }
}
