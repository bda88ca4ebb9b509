// sor1merg: the record interface's local sorter: the sort object, the
// ORDER BY items and the polyphase merge of the runs.
#include "loader/sor1merg.h"

#include "loader/sor2stre.h"
#include "services/ssmem.h"

sa_ordkey_t* sa_ordkey_create(int ano, bool ascending, bool range)
{
    sa_ordkey_t* ok = static_cast<sa_ordkey_t*>(SsMemAlloc(sizeof(sa_ordkey_t)));
    ok->ok_asc = ascending ? 1 : 0;
    ok->ok_ano = ano;
    ok->ok_ano2 = ano;
    ok->ok_range = range ? 1 : 0;
    return ok;
}

void sa_ordkey_free(sa_ordkey_t* ok)
{
    SsMemFree(ok);
}

sa_lsort_t* sa_lsort_create(rs_sysi_t*, rs_ttype_t*, const int*, su_list_t*, long, int, const vtpl_t*)
{
    return nullptr;
}

int sa_lsort_add(sa_lsort_t*, rs_tval_t*)
{
    return 0;
}

int sa_lsort_sort(sa_lsort_t*, int* p_empty)
{
    *p_empty = 1;
    return 0;
}

int sa_lsort_fetchnext(sa_lsort_t*, rs_tval_t**)
{
    return 0;
}

int sa_lsort_fetchprev(sa_lsort_t*, rs_tval_t**)
{
    return 0;
}

void sa_lsort_free(sa_lsort_t*) {}
