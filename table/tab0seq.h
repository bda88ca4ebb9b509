// tab0seq: events, procedures and sequences, the named objects the table
// level keeps besides tables and views.  Their rows live in the system
// tables SYS_EVENTS, SYS_PROCEDURES and SYS_SEQUENCES of schema _SYSTEM,
// written and read through internal cursors on the caller's transaction;
// a sequence's value lives in the engine's sequence set.  Creation
// reserves the name in the relation buffer (entity codes 5 event,
// 3 procedure, 4 sequence) with the object's new id and in the engine
// transaction.
//
// Every operation takes the cd and the table-level transaction first and
// an error out last, and answers 1 or 0 with the error.  Creation tests
// the transaction's latch after each write: an internal connection sees a
// failed write only there, and the create must not report success over
// it.  A failed create grants nothing and leaves the name free.
//
// Copies given out are SsMemAlloc strings and arrays that the caller frees.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"

struct rs_sysi_t;
struct rs_atype_t;
struct rs_aval_t;
struct tb_trans_t;

// Codes of procedures and sequences outside the table level's message
// table; their texts come with them.
enum {
    TB_E_PROCNOTEXIST_S = 23005,
    TB_E_PROCEXISTS_S = 23007,
    TB_E_SEQNOTFOUND_S = 23013
};

// Operations of tb_seq_value.
enum { TB_SEQ_CURRENT = 0, TB_SEQ_NEXT = 1, TB_SEQ_SET = 2 };

// ---- events -----------------------------------------------------------------------

// Parameter types ended by -1 as EVENT_PARAMTYPES: 2 bytes per type, the
// low 16 bits of its code in host byte order.  A new array of *p_len bytes
// (none for no types).
ss_byte_t* tb_event_packtypes(const int* types, ss_int4_t* p_len);
// The types of a stored value of len bytes (data none: a missing value):
// the count, and a new array of them in *p_types (none for 0).
int tb_event_unpacktypes(const ss_byte_t* data, ss_int4_t len, int** p_types);

[[nodiscard]] int tb_event_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                  const char* text, const int* paramtypes, su_err_t** p_errh);
[[nodiscard]] int tb_event_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                su_err_t** p_errh);
// schema none or empty: any schema.  Each out may be none.
[[nodiscard]] int tb_event_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                char** p_schema, long* p_id, int* p_paramcount, int** p_paramtypes,
                                su_err_t** p_errh);
// Without a schema the user's current schema first, silently, then any.
[[nodiscard]] int tb_event_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                   char** p_schema, long* p_id, int* p_paramcount, int** p_paramtypes,
                                   su_err_t** p_errh);

// ---- procedures ---------------------------------------------------------------------

[[nodiscard]] int tb_proc_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                 const char* text, su_err_t** p_errh);
[[nodiscard]] int tb_proc_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                               su_err_t** p_errh);
[[nodiscard]] int tb_proc_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                               char** p_schema, char** p_text, long* p_id, su_err_t** p_errh);
[[nodiscard]] int tb_proc_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                  char** p_schema, char** p_text, long* p_id, su_err_t** p_errh);

// ---- sequences ------------------------------------------------------------------------

[[nodiscard]] int tb_seq_create(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, bool dense,
                                su_err_t** p_errh);
[[nodiscard]] int tb_seq_drop(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                              su_err_t** p_errh);
// *p_schema is a copy of the schema argument.
[[nodiscard]] int tb_seq_find(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema, long* p_id,
                              char** p_schema, bool* p_dense, su_err_t** p_errh);
[[nodiscard]] int tb_seq_findany(rs_sysi_t* cd, tb_trans_t* trans, const char* name, const char* schema,
                                 long* p_id, char** p_schema, bool* p_dense, su_err_t** p_errh);
// The name and schema ("" when none) of the sequence reserved with the id
// in the relation buffer: 1, or 0 when there is none.
int tb_seq_findname(rs_sysi_t* cd, long seqid, char** p_name, char** p_schema);

// One value operation (TB_SEQ_*; any other is an assertion failure) on the
// engine's sequence set in the transaction: 1 with *p_finished 0 when the
// engine asks to be called again; else *p_finished 1 and 1 for success, 0
// with the engine's error.
[[nodiscard]] int tb_seq_value(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, int op, rs_atype_t* atype,
                               rs_aval_t* aval, int* p_finished, su_err_t** p_errh);
[[nodiscard]] int tb_seq_current(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype,
                                 rs_aval_t* aval, int* p_finished, su_err_t** p_errh);
[[nodiscard]] int tb_seq_next(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype,
                              rs_aval_t* aval, int* p_finished, su_err_t** p_errh);
[[nodiscard]] int tb_seq_set(rs_sysi_t* cd, tb_trans_t* trans, long seqid, bool dense, rs_atype_t* atype,
                             rs_aval_t* aval, int* p_finished, su_err_t** p_errh);
