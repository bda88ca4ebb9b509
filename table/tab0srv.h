// tab0srv: the interpreter's host services.  The interpreter reaches the
// rest of the system only through its host-function table (sql_dmf_t,
// sql/int01dmf.h); this module fills that table once, statically, and
// hands it over when it makes an interpreter context for a cd.  Most slots
// go to the value model, the relation handles and cursors, the
// transactions and the sorter, with adapters where a table-level call's
// types differ from the slot's; the module holds the rest itself: memory,
// the settings the planner asks for, the info level and its output,
// warnings, the internal-error report, view lookup and the test for
// reserved '$' names.
//
// An operation behind a slot that is not in this build answers failure
// with TB_SRV_NOTAVAILABLE and the operation's name, so the interpreter
// reports an SQL error instead of calling an empty slot.
#pragma once

#include <cstddef>

#include "services/su0error.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"

// The code of a host operation that this build does not contain (outside
// the table level's message table: its text is given with it).
constexpr int TB_SRV_NOTAVAILABLE = 13000;

// ---- interpreter contexts -------------------------------------------------------

// A new interpreter context of cd over the host table (sql_sys_create).
[[nodiscard]] sql_sys_t* tb_srv_createsql(rs_sysi_t* cd);
void tb_srv_freesql(rs_sysi_t* cd, sql_sys_t* sys);
// The host table itself, filled once; it lives as long as the process.
const sql_dmf_t* tb_srv_dmf();

// ---- the host slots of this module (slot numbers of the host table) ---------------

// 74: the view of (schema, name) when the user holds some privilege on it,
// its name added to the cd's names used by the statement; otherwise none
// with 13028 "View %.80s does not exist".
rs_viewh_t* tb_srv_viewfind(rs_sysi_t* cd, const char* name, const char* schema, su_err_t** p_errh);
// 75
void tb_srv_viewfree(rs_sysi_t* cd, rs_viewh_t* viewh);
// 103 to 105: the allocator hooks; realloc of none allocates.
void* tb_srv_alloc(rs_sysi_t* cd, std::size_t size);
void* tb_srv_realloc(rs_sysi_t* cd, void* p, std::size_t size);
void tb_srv_free(rs_sysi_t* cd, void* p);
// 106: SortArraySize, at least 100.
int tb_srv_sortarraysize(rs_sysi_t* cd, tb_trans_t* trans, rs_ttype_t* ttype);
// 107: always 0.
int tb_srv_estorderkind(rs_sysi_t* cd, tb_trans_t* trans);
// 108: JoinPathSpan, or defval when the setting is 0.
int tb_srv_joinpathspan(rs_sysi_t* cd, void* ignored, int defval);
// 109: ConvertOrsToUnionsCount.
int tb_srv_orstounions(rs_sysi_t* cd, tb_trans_t* trans);
// 112: the connection's SQL info level 0 to 9 mapped to the interpreter's
// 0 to 4.
int tb_srv_infolevel(rs_sysi_t* cd, tb_trans_t* trans);
// 113: the text to the connection's SQL-info output (nothing when it has
// none or has it off).
void tb_srv_printline(rs_sysi_t* cd, tb_trans_t* trans, int level, const char* text);
// 114: "Warning %u: %s\n" on the console when [SQL] Warning is on.
void tb_srv_warning(rs_sysi_t* cd, tb_trans_t* trans, int code, const char* text);
// 115: reported as an internal error, which ends the process.
[[noreturn]] void tb_srv_internalerror(rs_sysi_t* cd, const char* file, int line);

// 1 when name begins with '$' and the cd belongs to a user (its user id
// is not -1): such names are the system's.  The system cd keeps -1.
int tb_srv_issysname(rs_sysi_t* cd, const char* name);
