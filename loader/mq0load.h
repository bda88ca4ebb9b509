// mq0load: the load routine mq_load (declared in loader/mq0ctl.h) and what
// it owns: the data-file and log names, the loader log and its header, the
// insert cursor and its column bindings, the data-file reader (fixed
// positions or delimited fields, enclosures, trimming, NULLIF rules,
// hexadecimal binary fields) and the row step (skip count, commit batches,
// progress, index merges, the error limit).
//
// The reader fills each column spec's field buffer, null flag and dynamic
// data buffer in place; the insert cursor is bound to exactly those
// variables, so a record needs no copying and no allocation once the field
// buffers have grown to the widest field.
#pragma once

#include <cstddef>

#include "loader/mq0ctl.h"

struct mq_load_t;
struct sa_con_t;
struct sa_cur_t;

// One record (with a cursor) or the end of the load (without): skips while
// the remaining skip count lasts; otherwise opens a batch when the commit
// batch is not 1, prints progress every 1000 rows, asks for an index merge
// every 100 rows, inserts (a failure is the level-2 insert message and
// counts), commits a full batch, and enforces the maximum error count.
// Without a cursor, commits an open batch.  Failed commits and the error
// limit are fatal messages.
void mq_row_step(mq_load_t* ld, sa_con_t* con, sa_cur_t* cur);

// End of the data: the final commit, then one index merge.
void mq_load_end(mq_load_t* ld, sa_con_t* con);

// Runs one whole index merge when the engine reports merge rounds due.
void mq_merge_check(mq_load_t* ld);

// Runs one whole index merge step by step, with its console progress.
void mq_merge_run(mq_load_t* ld);

// Passes NOCHECK to the connection.
void mq_set_nointegrity(sa_con_t* con);

// The level-2 message for a failed insert of the given row.
void mq_insert_errprint(mq_load_t* ld, int code, unsigned long row);

// The text for a record-interface code in the insert message.
const char* mq_insert_errtext(int code);

// The name path with the extension of its file-name part (from the last '.'
// on; none when there is no '.') replaced by ext (".dat", ".log"); a new
// text (SsMemFree it).
char* mq_name_withext(const char* path, const char* ext);

// The default data-file name: the control file's name with ".dat".
char* mq_datafile_default(const char* ctlfile);

// Opens the loader log named logname ("a+" when appending, else "w") and
// writes its header; refuses, with the fatal "Unable to open log file", a
// log that would be the data file, the control file, the standard input
// being read, or a file of the open database (the file is left intact).
// A regular file is emptied when not appending; any other file (a device,
// a FIFO) is written as it is.
void mq_log_open(mq_load_t* ld, const char* logname, const char* datafile, int append);

// Field conversion steps, on a field of len characters in buf (zero-
// terminated after them):
// Removes trailing and then leading white space; returns the new length.
std::size_t mq_field_trim(char* buf, std::size_t len);
// NULLIF kinds 0 to 2: 1 when the field is NULL by the column's rule, else
// 0; kind 3 answers nullflag unchanged.  patlen is the NULLIF text's length.
int mq_nullif_check(int kind, const char* pattern, std::size_t patlen, const char* buf, std::size_t len,
                    int enclosed, int nullflag);
// Decodes hexadecimal text into dynva (high nibble first); an odd length or
// a non-hexadecimal character is a fatal message with the line number.
void mq_field_hexdecode(mq_load_t* ld, sa_dynva_t* dynva, const char* buf, std::size_t len);
