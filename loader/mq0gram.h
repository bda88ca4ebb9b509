// mq0gram: the control-file parser mq_ctl_parse, its syntax-error report,
// and the builders of the records of mq0ctl.h that its actions call.  The
// whole load runs inside the parser: once the column list has closed and
// the next token has been read, the top rule calls the load routine; only
// after the load returns is that token required to be the end of input.
//
// The parser is recursive descent over the tokens of mq_ctl_lex with one
// token of look-ahead, and a second one in one place: after a column name,
// DATE, TIME or TIMESTAMP followed by a string is the column's format on a
// column of no declared type (C DATE 'YYYY-MM-DD'); followed by anything
// else it is the column's type.  The grammar's lists are loops, so the
// parser needs no stack of its own.
//
// Errors (all fatal loader messages, status 3):
//   "\nparse error\nSyntax error, line %d!\n"  any token no rule accepts,
//       including a name or string over 255 characters, an integer over
//       2147483647 and a hexadecimal character over 0xFF;
//   "\nBIGINT type is not supported\nSyntax error, line %d!\n";
//   "Invalid column position\n"  a position whose end lies before its start;
//   "NULLIF position specified for nonpositioned column\n";
//   "NULLIF position references to a different field\n";
//   "NULLIF position length and string length mismatch\n".
// Scanner internal errors are printed on the standard error stream and end
// the process with status 1 (mq0lex).
#pragma once

#include "loader/mq0ctl.h"
#include "loader/mq0lex.h"
#include "services/ssc.h"

struct mq_load_t;

// The parser's record (part of the load record): the look-ahead, the texts
// of the column being parsed and the parsed statement.
struct mq_gram_t {
    int tok;    // the look-ahead token
    int ahead;  // a second token read ahead, or -1
    // Column format and NULLIF text of the column being parsed: the
    // scanner's string holder is overwritten by the next string.
    char lastformat[MQ_CTL_FORMATSIZE];
    char lastnullif[MQ_CTL_STRSIZE];
    // The statement's records and file names: they live until the control
    // file has been run (the load's cursor binds the columns' buffers).
    mq_tablespec_t* tablespec;
    char*           infile;
    char*           badfile;
};

// A load routine: what the top rule calls (mq_load in the product).
typedef void mq_ctl_loadfun_t(mq_load_t* ld, int charset, const char* infile, const char* badfile,
                              mq_tablespec_t* tablespec);

// Parses the control file on ld's scanner input (standard input when none)
// and performs the load through mq_load.  Returns 0 after the statement was
// accepted; every syntax error ends the process through the fatal message.
int mq_ctl_parse(mq_load_t* ld);

// mq_ctl_parse with another load routine in place of mq_load.
int mq_ctl_parse_with(mq_load_t* ld, mq_ctl_loadfun_t* load);

// Frees the statement the last parse of ld built (its records and file
// names), once the load that used it has ended.
void mq_ctl_statement_free(mq_load_t* ld);

// The parser's error report: the fatal loader message
// "\n%s\nSyntax error, line %d!\n" with text and the scanner's line.
[[noreturn]] void mq_ctl_syntaxerror(mq_load_t* ld, const char* text);

// Record builders (every record through the allocator hooks; a parsed
// statement is freed only by mq_ctl_statement_free, once its load has
// ended).  Texts passed as char* are owned by the new record.
mq_tablespec_t* mq_ctl_tablespec_create(char* name, mq_fieldspec_t* fieldspec, mq_colspec_t* cols);
mq_fieldspec_t* mq_ctl_fieldspec_create(mq_term_t* term, mq_encl_t* encl);
mq_term_t* mq_ctl_term_create(ss_int4_t ch);
// end -1: the same as start.  The optional flag starts at 0.
mq_encl_t* mq_ctl_encl_create(ss_int4_t start, ss_int4_t end);
void mq_ctl_encl_setoptional(mq_encl_t* encl);
// A column spec: copies format (or none) and nullif_text; for kind 3 checks
// ld->ctl.nullifpos against the column's position (fatal messages above)
// and takes it over.  The column's dynamic data buffer is created empty.
mq_colspec_t* mq_ctl_colspec_create(mq_load_t* ld, char* name, mq_type_t* type, mq_posref_t* pos,
                                    const char* format, int nullif_kind, const char* nullif_text);
// Appends col at the end of list (none: col alone); returns the list head.
// *tail is the list's last column (none for an empty list): col is linked
// after it without walking the list, and becomes the new *tail.
mq_colspec_t* mq_ctl_list_append(mq_colspec_t* list, mq_colspec_t* col, mq_colspec_t** tail);
// A position {start, end}; sets ld's positional mode.  An end before the
// start is the fatal "Invalid column position\n".
mq_pos_t* mq_ctl_pos_create(mq_load_t* ld, ss_int4_t start, ss_int4_t end);
mq_posref_t* mq_ctl_posref_create(mq_pos_t* pos);
mq_type_t* mq_ctl_type_create(ss_int4_t code, ss_int4_t len, ss_int4_t scale);
