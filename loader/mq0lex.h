// mq0lex: the control-file scanner mq_ctl_lex: its input stream and input
// buffer, the keyword table, the token numbers, the values of the last
// name, string, integer and hexadecimal character and the line counter
// (shared with the data-file reader), all in the scanner's record, and
// the scanner's internal-error texts.
//
// Tokens are matched longest first; of two rules that match the same text
// the earlier wins, so a keyword (upper case only) beats a name spelled the
// same way.  The rules, in order: "--" comment to the end of the line;
// keywords; X'hex digits'; names [A-Za-z_][A-Za-z0-9_]*; integers [0-9]+;
// '...' or "..." strings of at least one printable character without the
// delimiting quote (no escapes; bytes 0x80-0xFF count as printable inside a
// string); the single characters , ( ) [ ] : - =; blanks, tabs, vertical
// tabs, form feeds and carriage returns skipped; newline counted and
// skipped; any other byte skipped.
//
// Values that do not fit their holder are not truncated: a name or string
// longer than 255 characters and an integer above 2147483647 come back as
// MQ_TOK_ERROR, a hexadecimal character above 0xFF as MQ_TOK_BADHEX; no
// grammar rule accepts either, so both are syntax errors.
#pragma once

#include <cstddef>
#include <cstdio>

#include "loader/mq0ctl.h"
#include "services/ssc.h"

// Token numbers; single-character tokens are their character code.
enum {
    MQ_TOK_EOF          = 0,
    MQ_TOK_ERROR        = 256,  // a value beyond its bound (accepted by no rule)
    MQ_TOK_LOAD         = 258,
    MQ_TOK_INFILE       = 259,
    MQ_TOK_BADFILE      = 260,
    MQ_TOK_INSERT       = 261,
    MQ_TOK_APPEND       = 262,
    MQ_TOK_REPLACE      = 263,
    MQ_TOK_NAME         = 264,
    MQ_TOK_INTO         = 265,
    MQ_TOK_TABLE        = 266,
    MQ_TOK_TERMINATED   = 267,
    MQ_TOK_BY           = 268,
    MQ_TOK_WHITESPACE   = 269,
    MQ_TOK_STRING       = 270,
    MQ_TOK_HEXCHAR      = 271,
    MQ_TOK_ENCLOSED     = 272,
    MQ_TOK_AND          = 273,
    MQ_TOK_BIT          = 274,
    MQ_TOK_TINYINT      = 275,
    MQ_TOK_BIGINT       = 276,
    MQ_TOK_BINARY       = 277,
    MQ_TOK_VARBINARY    = 278,
    MQ_TOK_CHAR         = 279,
    MQ_TOK_NUMERIC      = 280,
    MQ_TOK_DECIMAL      = 281,
    MQ_TOK_INTEGER      = 282,
    MQ_TOK_SMALLINT     = 283,
    MQ_TOK_FLOAT        = 284,
    MQ_TOK_REAL         = 285,
    MQ_TOK_DOUBLE       = 286,
    MQ_TOK_PRECISION    = 287,
    MQ_TOK_DATE         = 288,
    MQ_TOK_TIME         = 289,
    MQ_TOK_TIMESTAMP    = 290,
    MQ_TOK_LONG         = 291,
    MQ_TOK_VARCHAR      = 292,
    MQ_TOK_FIELDS       = 293,
    MQ_TOK_OPTIONALLY   = 294,
    MQ_TOK_PRESERVE     = 295,
    MQ_TOK_BLANKS       = 296,
    MQ_TOK_POSITION     = 297,
    MQ_TOK_INT          = 298,
    MQ_TOK_BADHEX       = 299,
    MQ_TOK_EXTERNAL     = 300,
    MQ_TOK_CHARACTERSET = 301,
    MQ_TOK_DATA         = 302,
    MQ_TOK_RECLEN       = 303,
    MQ_TOK_NOCONVERT    = 304,
    MQ_TOK_NOCNV        = 305,
    MQ_TOK_ANSI         = 306,
    MQ_TOK_MSWINDOWS    = 307,
    MQ_TOK_PCOEM        = 308,
    MQ_TOK_IBMPC        = 309,
    MQ_TOK_SCAND7BIT    = 310,
    MQ_TOK_NULLIF       = 311,
    MQ_TOK_NULL         = 312,
    MQ_TOK_OPTIONS      = 313,
    MQ_TOK_SKIP         = 314,
    MQ_TOK_ERRORS       = 315,
    MQ_TOK_ARRAYSIZE    = 316,
    MQ_TOK_NOCHECK      = 317,
    MQ_TOK_IFEMPTY      = 318,
    MQ_TOK_COMMITBATCH  = 319
};

// Bounds of the scanner's value holders and buffer.
constexpr std::size_t MQ_CTL_NAMESIZE = 256;     // 255 characters and a zero
constexpr std::size_t MQ_CTL_STRSIZE = 256;      // 255 characters and a zero
constexpr std::size_t MQ_CTL_BUFSIZE = 16384;    // input buffer (+ 2 end bytes)
constexpr std::size_t MQ_CTL_READSIZE = 8192;    // at most this much per read

// An input buffer over a stream.
struct yy_buffer_state;
typedef yy_buffer_state* YY_BUFFER_STATE;

// The scanner's record (part of the load record): its input, the buffer it
// reads, the values of the last token of each kind and the line counter.
// Zero-initialised except the line counter, which starts at 1.
struct mq_lex_t {
    char       name[MQ_CTL_NAMESIZE];  // last name, as written
    char       string[MQ_CTL_STRSIZE]; // last string, without the quotes
    ss_int4_t  intval;                 // last integer
    ss_int4_t  hexchar;                // last hexadecimal character
    // The line counter: starts at 1 and counts the control file's
    // newlines.  The data-file reader may reset it to 1 and count records
    // with it; the parser keeps the control file's own line across the
    // load, so a syntax error after the statement still reports the
    // control-file line.
    ss_int8_t  lineno;
    // The input: the open control file (standard input when none is set
    // before the first mq_ctl_lex).
    std::FILE* in;
    YY_BUFFER_STATE cur;               // the buffer read, or none yet
    std::size_t tokstart;              // start of the token being matched:
                                       // the buffer keeps it from here on
};

// Returns the next token number, 0 at the end of input.  On the first call
// it creates the input buffer over lx->in.  Internal errors of the scanner
// print their text on the standard error stream and end the process with
// status 1.
int mq_ctl_lex(mq_lex_t* lx);

// Makes the scanner read stream from its start: a fresh input buffer over
// it, and the line counter set to 1.  mq_ctl_parse calls it for its input.
void mq_ctl_lex_start(mq_lex_t* lx, std::FILE* stream);

// A new input buffer of size bytes (plus two end bytes) over stream.
YY_BUFFER_STATE yy_create_buffer(std::FILE* stream, std::size_t size);
// Frees a buffer (none: nothing); the current buffer, when it was b, is
// then none.
void yy_delete_buffer(mq_lex_t* lx, YY_BUFFER_STATE b);
// The buffer the scanner reads, or none before the first call.
YY_BUFFER_STATE yy_current_buffer(mq_lex_t* lx);
// Makes b the buffer the scanner reads.
void yy_switch_to_buffer(mq_lex_t* lx, YY_BUFFER_STATE b);
// Discards what the current buffer holds and reads stream from now on (a
// new buffer when there is none).
void yyrestart(mq_lex_t* lx, std::FILE* stream);
// Pushes c back so that the scanner reads it next.
void yyunput(mq_lex_t* lx, int c);
// Reads one character of the input past the scanner (EOF at the end).
int yyinput(mq_lex_t* lx);

// The keyword spelled exactly by text (upper case), or 0 when text is a
// name.
int mq_ctl_keyword(const char* text, std::size_t len);
