// int04exe: the executor: messages, their queue, the dispatcher and the
// answering operations every unit handler shares.
//
// The units of a graph (int03gra) never call each other.  They post typed
// messages into one first-in-first-out queue of their graph, and the
// statement drives the graph one message per step: it posts a request to
// the root (sql_msg_toroot), calls sql_graph_runmsg until the queue is
// empty, and reads the answer the root addressed to it from the graph's
// result slot.  Long work (a table search that is not finished, a sort, the
// join-order search) is cut into steps by a unit posting a message to
// itself, so the statement can stop between any two messages.
//
// Ownership: a message owns its payload as the type table says (freed by
// sql_msg_free); a handler that keeps such a payload stores NULL through
// the payload address it was given.  Rows (FETCHRES) and estimates (EST)
// travel as pointers into the sending unit and are never copied here.  An
// answer to the statement is kept with its payload in the result slot
// until the next answer replaces it; the statement frees that payload.
//
// A failed step (a handler returned 0; its SQL error is raised) frees every
// message still queued, so the statement's next request (a RESET, a new
// open) starts on an empty queue.
#pragma once

#include "services/ssc.h"
#include "sql/int01mai.h"
#include "sql/int03gra.h"

struct sql_expr_t;

// Message types, with the names the trace writes.
enum sql_msgtype_t {
    SQL_MSG_DESCR = 1,
    SQL_MSG_DESCRRES = 2,
    SQL_MSG_PARREQ = 3,
    SQL_MSG_PARTYPE = 4,
    SQL_MSG_PAR = 5,
    SQL_MSG_ORDER = 6,
    SQL_MSG_COND = 7,
    SQL_MSG_PROJECT = 8,
    SQL_MSG_OPTN = 9,
    SQL_MSG_ESTREQ = 10,
    SQL_MSG_EST = 11,
    SQL_MSG_FETCHFIRST = 12,
    SQL_MSG_FETCH = 13,
    SQL_MSG_FETCHLAST = 14,
    SQL_MSG_REVERSE = 15,
    SQL_MSG_FETCHRES = 16,
    SQL_MSG_EOT = 17,
    SQL_MSG_COUNTREQ = 18,
    SQL_MSG_COUNT = 19,
    SQL_MSG_NOCOUNT = 20,
    SQL_MSG_INSERT = 21,
    SQL_MSG_INSERTACK = 22,
    SQL_MSG_INSERTFAIL = 23,
    SQL_MSG_DELETE = 24,
    SQL_MSG_DELETEACK = 25,
    SQL_MSG_DELETEFAIL = 26,
    SQL_MSG_UPDATE = 27,
    SQL_MSG_UPDATEACK = 28,
    SQL_MSG_UPDATEFAIL = 29,
    SQL_MSG_RESET = 30,
    SQL_MSG_CONTINUE = 31,
    SQL_MSG_EXPLPREP = 32,
    SQL_MSG_EXPLOK = 33,
};

// From ports of a message.
enum { SQL_PORT_PARENT = -1, SQL_PORT_SELF = -2 };

// Position states of a unit.
enum { SQL_POS_NONE = 0, SQL_POS_ROW = 1, SQL_POS_END = 2 };

// The error a step fails with when it reaches a unit type whose handler is
// not built in yet.
enum { SQL_ERR_UNITNOTAVAIL = 35 };

// DESCRRES payload: the sender's row type (the sender's; the receiver
// links its own reference) and two NULL-terminated arrays of pointers to
// one int each, or NULL.
struct sql_descrres_t {
    rs_ttype_t* rowtype;
    int** list1;
    int** list2;
};

// PAR payload: a parameter index and a value owned by the message.
struct sql_par_t {
    int index;
    rs_aval_t* value;
};

// INSERT and UPDATE payload.
struct sql_dml_t {
    int tablerow;        // 1: row in the first JOIN's table row type; 0: in the root's row type
    rs_ttype_t* rowtype; // of row (not owned)
    rs_tval_t* row;      // the row to insert, or the new values of the current row
    int* setflags;       // one per column: given (INSERT) or assigned (UPDATE)
    int* incrflags;      // one per column: SET c += e, or NULL
    int n;               // checks the table level applies to the updated row
    int* cols;           // n column indexes (n > 0 only)
    int* ops;            // n operators (SQL_RELOP_*, 0 to 6)
    rs_atype_t** types;  // n types of the check values
    rs_aval_t** values;  // n check values
};

// A unit handler: payload is the message's payload field (store NULL to
// keep the payload), from the from port.  1, or 0 after an SQL error.
using sql_unithandler_t = int (*)(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                  sql_msgctx_t* mctx);

// ------------------------------------------------------------ posting

// Appends a new message at the tail of the graph's queue.
void sql_msg_post(sql_ctx_t* cd, sql_graph_t* graph, int from, sql_unit_t* dest, int type, void* payload);
// From the context's unit to its parent (the statement for the root).
void sql_msg_toparent(sql_msgctx_t* mctx, int type, void* payload);
// From the parent to input i of the context's unit; without a unit (the
// statement posts) to the root, i unused.  i out of range is an internal
// error and nothing is posted.
void sql_msg_toinput(sql_msgctx_t* mctx, int i, int type, void* payload);
// From the context's unit to itself.
void sql_msg_toself(sql_msgctx_t* mctx, int type, void* payload);
// sql_msg_toinput to inputs 0 .. count - 1 (NULL payloads only).
void sql_msg_toallinputs(sql_msgctx_t* mctx, int count, int type, void* payload);
// The statement's post to the root.
void sql_msg_toroot(sql_ctx_t* cd, sql_graph_t* graph, int type, void* payload);

// ------------------------------------------------------------ running

// Runs the message at the head of the queue (which must not be empty).  An
// answer to the statement goes to the result slot with its payload.  1, or
// 0 when the handler failed (its error raised; the queue is then freed).
[[nodiscard]] int sql_graph_runmsg(sql_ctx_t* cd, sql_graph_t* graph);
// Frees the payload as its type says, then the message.
void sql_msg_free(sql_ctx_t* cd, sql_msg_t* msg);
// Frees every queued message.
void sql_graph_clearqueue(sql_ctx_t* cd, sql_graph_t* graph);

// ------------------------------------------------------------ answers shared by the units

// DESCRRES up with the unit's row type and copies of the lists.
void sql_msg_senddescrres(sql_msgctx_t* mctx, int** list1, int** list2);
// EST up with the address of the unit's estimate.
void sql_msg_sendest(sql_msgctx_t* mctx);
// Position state 1, FETCHRES up with the unit's current row.
void sql_msg_sendrow(sql_msgctx_t* mctx);
// Position state 2 after a FETCHFIRST or FETCH from the parent, else 0;
// EOT up.
void sql_msg_sendeot(sql_msgctx_t* mctx);
// OPTN with a new integer n to input i.
void sql_msg_sendoptn(sql_msgctx_t* mctx, int i, long n);
// COUNT with a new integer n up.
void sql_msg_sendcount(sql_msgctx_t* mctx, long n);
// PROJECT to input i with a copy of ncols flags, or NULL.
void sql_msg_sendproject(sql_msgctx_t* mctx, int i, int ncols, const int* flags);
// PARREQ up with a new array of copies of the NULL-terminated exprs.
void sql_msg_sendparreq(sql_ctx_t* cd, sql_expr_t** exprs, sql_msgctx_t* mctx);

// DESCR: DESCRRES at once when the row type is known, else DESCR to every
// input.
void sql_unit_describe(sql_msgctx_t* mctx);
// ESTREQ: 1 when it sent EST or asked an input; 0 tells the unit to make
// its estimate now.
int sql_unit_estreq(sql_msgctx_t* mctx);
// EXPLPREP (to every input) and EXPLOK (counted; the last one goes up, or
// at the root re-posts the statement's last request).
void sql_unit_explfanin(sql_msgctx_t* mctx, int type);
// Frees the unit's current row (host slot 39) and clears it.
void sql_unit_freerow(sql_ctx_t* cd, sql_unit_t* unit);
// The column type of a PAR payload's parameter at the unit (through ORDER
// and DIST units to their input); an internal error when there is none.
rs_atype_t* sql_msg_paramtype(sql_ctx_t* cd, sql_unit_t* unit, sql_par_t* par);

// A deep copy of a DML payload, the flag arrays ncols long.
[[nodiscard]] sql_dml_t* sql_dml_copy(sql_ctx_t* cd, const sql_dml_t* dml, int ncols);
void sql_dml_free(sql_ctx_t* cd, sql_dml_t* dml);
// Frees the lists and the record, not the row type.
void sql_descrres_free(sql_ctx_t* cd, sql_descrres_t* dr);

// 1 when a is better than b, -1 when b is, 0 when equal: more ordered
// columns win; an overflowed line count loses; then the lower cost
// c1 * lines + c0 in wrapping 32-bit arithmetic.
int sql_est_cmp(const sql_est_t* a, const sql_est_t* b);

// The trace name of a message type, "unknown" outside 1 to 33.
const char* sql_msg_name(int type);

// ---- what several units do alike with an input's answer

// The DESCRRES payload, or NULL with an internal error raised.
sql_descrres_t* sql_msg_descrrespayload(sql_ctx_t* cd, void* payload);
// PARREQ at a unit above which nothing answers outer references: the
// first of them is the error, 0; 1 after an internal error when the
// payload has none.
int sql_unit_noouter(sql_ctx_t* cd, void* payload);
// An input's DML acknowledgement goes up as it is and EXPLOK is counted;
// any other message from an input is an internal error.  1.
int sql_unit_passup(sql_msgctx_t* mctx, int type);
// PROJECT at a unit whose two inputs give its row type: a copy of the
// flags to the first input, the flags themselves (taken from *payload)
// to the second.
void sql_msg_projecttwo(sql_msgctx_t* mctx, void** payload);
// COND passed on to inputs 0 .. ninputs-1 of a unit that does not apply it
// itself.  The payload stays its sender's, who may free it once this unit
// has answered, and that answer can come before the message sent on here
// has run (a DIST whose estimate is ready answers at once, while a UNION
// below still has the condition queued for its inputs).  So the inputs get
// the unit's own copy, which *kept holds until the next COND.
void sql_msg_forwardcond(sql_msgctx_t* mctx, sql_cond_t** kept, int ninputs, void* cond);
