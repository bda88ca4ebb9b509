// tab0imrg_off: the merge loop's entries with no merge in them, linked
// into the benchmark's tavsql_nomerge in place of table/tab0imrg (the
// table library's member is then never pulled in), so that the benchmark
// runs tavsql as it was before it merged: no merge after a commit, none
// before the close.  Benchmark code only; nothing of the product links it.
#include "table/tab0imrg.h"

bool tb_imrg_isdue(dbe_db_t*) { return false; }

int tb_imrg_run(rs_sysi_t*, dbe_db_t*, tb_imrg_reportfn_t*, void*) { return 0; }

int tb_imrg_check(rs_sysi_t*, dbe_db_t*, tb_imrg_reportfn_t*, void*) { return 0; }

int tb_imrg_atclose(rs_sysi_t*, dbe_db_t*, tb_imrg_reportfn_t*, void*) { return 0; }
