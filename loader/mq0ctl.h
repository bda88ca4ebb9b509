// mq0ctl: the records that the control-file grammar builds and the load
// reads (table spec, field spec, terminator, enclosure, column specs,
// positions and types), the record of the parser's outputs (default date
// and time formats, preserve-blanks and positional-mode flags), and the load
// routine that the grammar's top rule calls.
//
// The grammar's builders (mq_ctl_*_create in mq0gram) allocate every record
// through the allocator hooks; the records live until the control file has
// been run (mq_ctl_statement_free).
// The load (mq0load) owns the reader's part of each column spec: the null
// flag, the dynamic data buffer's contents, the buffer capacity and the
// field buffer.
#pragma once

#include <cstddef>

#include "services/ssc.h"

// Dynamic data buffer of the record-interface utilities (sa0uti): the
// decoded bytes of a binary column.
struct sa_dynva_t;

// Size of the default DATE, TIME and TIMESTAMP format buffers.
constexpr std::size_t MQ_CTL_FORMATSIZE = 260;

// NULLIF kinds of a column spec.
enum {
    MQ_NULLIF_NONE     = 0,  // empty and not enclosed is NULL
    MQ_NULLIF_BLANKS   = 1,  // NULLIF BLANKS: empty after trimming is NULL
    MQ_NULLIF_PATTERN  = 2,  // NULLIF 'text' or NULLIF NULL: LIKE pattern
    MQ_NULLIF_POSITION = 3   // NULLIF ((a:b)='text'): positional compare
};

// Terminator code of TERMINATED BY WHITESPACE.
constexpr ss_int4_t MQ_TERM_WHITESPACE = -1;

// A character position in the record: 1-based, start and end inclusive.
struct mq_pos_t {
    ss_int4_t start;
    ss_int4_t end;
};

// Position holder of a column: POSITION (start:end).
struct mq_posref_t {
    mq_pos_t* pos;
};

// Column type as written: the SQL type code (1 CHAR, 3 NUMERIC/DECIMAL,
// 4 INTEGER/BIT, 5 SMALLINT, 6 REAL, 8 FLOAT/DOUBLE PRECISION, 9 DATE/TIME/
// TIMESTAMP, 12 VARCHAR, -2 BINARY, -3 VARBINARY, -6 TINYINT), the length or
// precision and the scale (-1 and -1 for a numeric type without them).
// Only binary (codes -2 to -4) versus the rest changes the load.
struct mq_type_t {
    ss_int4_t code;
    ss_int4_t len;
    ss_int4_t scale;
};

// True for the binary type codes (-2 to -4): hexadecimal text in the data.
inline bool mq_type_isbinary(const mq_type_t* type) {
    return type->code <= -2 && type->code >= -4;
}

// Terminator holder: the character code, or MQ_TERM_WHITESPACE.
struct mq_term_t {
    ss_int4_t ch;
};

// Enclosure: start and end character codes (equal when no AND part was
// given) and the OPTIONALLY flag (0 or 1).
struct mq_encl_t {
    ss_int4_t start;
    ss_int4_t end;
    ss_int4_t optional;
};

// FIELDS part: terminator and enclosure, either may be none.
struct mq_fieldspec_t {
    mq_term_t* term;
    mq_encl_t* encl;
};

// One column of the column list, in the control file's order.
struct mq_colspec_t {
    char*         name;         // upper-cased unless written quoted
    mq_posref_t*  pos;          // POSITION, or none
    mq_type_t*    type;         // never none (no type written: CHAR)
    mq_colspec_t* next;         // next column, or none
    char*         format;       // column DATE/TIME/TIMESTAMP format, or none
    int           nullif_kind;  // MQ_NULLIF_*
    char*         nullif_text;  // copy (empty text for kinds 0 and 1)
    mq_pos_t*     nullif_pos;   // kind 3: the compared range, else none
    // The data-file reader's part:
    int           nullflag;     // 1 when the current field is NULL
    sa_dynva_t*   dynva;        // decoded binary field (created empty)
    std::size_t   bufsize;      // capacity of buf, in characters
    char*         buf;          // field buffer (bufsize + 1 bytes), or none
    // The current field's text as bound to the cursor: buf, or (delimited
    // records) the field's own bytes in the reader's input buffer, ended by
    // a zero byte written over the character that ended the field.
    char*         text;
};

// The INTO TABLE part: table name, FIELDS part (or none), column list.
struct mq_tablespec_t {
    char*           name;
    mq_fieldspec_t* fieldspec;
    mq_colspec_t*   cols;
};

// Parser outputs (part of the load record), set by the grammar before it
// calls mq_load.
struct mq_ctl_t {
    // Default formats: empty text when the control file gives none.
    char      dateformat[MQ_CTL_FORMATSIZE];
    char      timeformat[MQ_CTL_FORMATSIZE];
    char      timestampformat[MQ_CTL_FORMATSIZE];
    int       preserveblanks;  // PRESERVE BLANKS given: 1, else 0
    int       positional;      // some column has POSITION: 1 (fixed-position records), else 0
    // The NULLIF position of the column being parsed (rule NULLIF
    // ((a:b)='t')), taken over and cleared by mq_ctl_colspec_create; none
    // otherwise.
    mq_pos_t* nullifpos;
};

struct mq_load_t;

// The load (mq0load) of the run ld, called by the top rule of the grammar
// once the column list has closed: charset is the CHARACTERSET code (0 when
// none given, 1 NOCONVERT, 2 ANSI, 3 PCOEM, 4 SCAND7BIT); infile and badfile
// are the INFILE and BADFILE names or none; tablespec the INTO TABLE part.
// Returns at the end of the data or when the empty-table test skips the
// load; every error ends the process through a fatal loader message.
void mq_load(mq_load_t* ld, int charset, const char* infile, const char* badfile, mq_tablespec_t* tablespec);
