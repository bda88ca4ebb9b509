// tab0imrg: the index merge as the programs drive it.  Changed rows stay
// in the Tamsel tree, with their delete marks and the transaction lists
// that decide their visibility, until a merge moves them into the storage
// tree (or purges them); only a program that asks the engine's schedule
// and runs the merges it finds due keeps a database bounded in size and in
// read cost.  The loader asks every 100 rows and once more at its end;
// the SQL command line after every committed statement and once more
// before it closes a database it changed.  Both go through this loop.
//
// A merge runs to its end in single steps (each bounded by the engine),
// and the caller's report hook sees each step and the end, so the loader
// can print its progress lines.  A merge that fails latches the
// database's fatal error; the loop hands that code back, so a failed merge
// never passes for a finished one.
#pragma once

struct rs_sysi_t;
struct dbe_db_t;

// Called after each merge step with its number (from 0) and ended false,
// and once after the last with the number of steps and ended true.
typedef void tb_imrg_reportfn_t(void* ctx, unsigned long step, bool ended);

// True when the engine's schedule has merge rounds due (never for a
// database unchanged since its open).
[[nodiscard]] bool tb_imrg_isdue(dbe_db_t* db);

// Runs one whole index merge, of the kind the schedule chooses (full when
// a full round is due, else quick), advancing it one step at a time, then
// stops it.  report (may be null) sees the steps.  0 when it ended; the
// database's latched fatal error when there is one afterwards (the merge
// failed, or an earlier failure stands).  Starting a merge passes the
// write gate: it marks an unchanged database changed.
[[nodiscard]] int tb_imrg_run(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx);

// tb_imrg_run when rounds are due; 0 with nothing done otherwise.
[[nodiscard]] int tb_imrg_check(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx);

// Before the close of a database: tb_imrg_run when the database changed
// since its open (whether or not rounds are due, as a load ends with one
// merge), so the close leaves no more unmerged work than a load's end;
// 0 with nothing done for a database that was only read, and the latched
// fatal error, with nothing done, after a failure.
[[nodiscard]] int tb_imrg_atclose(rs_sysi_t* cd, dbe_db_t* db, tb_imrg_reportfn_t* report, void* ctx);
