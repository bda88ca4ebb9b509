// mq0gram: the control-file parser and the builders of its records (the
// language is summed up in mq0gram.h and mq0lex.h).  One parse function per
// nonterminal; each reads from the look-ahead token `gram_tok`.  The actions
// that can end the run (BIGINT, a position, the NULLIF checks) run before
// the token after their rule is read; the top rule runs with that token at
// hand.
#include "loader/mq0gram.h"

#include <cstring>

#include "loader/mq0main.h"
#include "loader/mq0msg.h"
#include "loader/sa0uti.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"

// Parses a load control file by recursive descent and builds the table, column, field and position
// records that the load reads. mq_ctl_parse_with resets the parser outputs, walks the statement
// and calls the load once the column list has closed. The parse functions share the look-ahead
// token in ld->gram, and its value sits in ld->lex only until the next token is read. The builders
// take over the pointers they are given, except the format and NULLIF texts, which they copy.
// mq_ctl_statement_free releases the records afterwards. Errors end the process, so half-built
// records need no cleanup.
void mq_ctl_syntaxerror(mq_load_t* ld, const char* text) {
    mq_message(ld, MQ_MSG_FATAL, "\n%s\nSyntax error, line %lld!\n", text, static_cast<long long>(ld->lex.lineno));
    ss_error;  // the fatal message does not return
}

// ------------------------------------------------------------------ builders

namespace {

// A fatal loader message of the builders (it ends the process).
[[noreturn]] void gram_fatal(mq_load_t* ld, const char* text) {
    mq_message(ld, MQ_MSG_FATAL, "%s", text);
    ss_error;
}

// Zero-filled and without a constructor call, so T must be a plain struct; fields that a builder
// does not set start as null or 0.
template <typename T>
T* gram_new(void) {
    return static_cast<T*>(SsMemCalloc(1, sizeof(T)));
}

}  // namespace

// Takes ownership of all three arguments; fieldspec is null when there is no FIELDS part.
mq_tablespec_t* mq_ctl_tablespec_create(char* name, mq_fieldspec_t* fieldspec, mq_colspec_t* cols) {
    mq_tablespec_t* ts = gram_new<mq_tablespec_t>();
    ts->name = name;
    ts->fieldspec = fieldspec;
    ts->cols = cols;
    return ts;
}

mq_fieldspec_t* mq_ctl_fieldspec_create(mq_term_t* term, mq_encl_t* encl) {
    mq_fieldspec_t* fs = gram_new<mq_fieldspec_t>();
    fs->term = term;
    fs->encl = encl;
    return fs;
}

mq_term_t* mq_ctl_term_create(ss_int4_t ch) {
    mq_term_t* t = gram_new<mq_term_t>();
    t->ch = ch;
    return t;
}

mq_encl_t* mq_ctl_encl_create(ss_int4_t start, ss_int4_t end) {
    mq_encl_t* e = gram_new<mq_encl_t>();
    e->start = start;
    // -1 stands for a missing AND part. ENCLOSED BY '(' AND ')' gives 40 and 41, while ENCLOSED BY
    // '|' gives 124 for both ends.
    e->end = end == -1 ? start : end;
    e->optional = 0;
    return e;
}

void mq_ctl_encl_setoptional(mq_encl_t* encl) {
    encl->optional = 1;
}

mq_colspec_t* mq_ctl_colspec_create(mq_load_t* ld, char* name, mq_type_t* type, mq_posref_t* pos,
                                    const char* format, int nullif_kind, const char* nullif_text) {
    mq_colspec_t* col = gram_new<mq_colspec_t>();
    col->name = name;
    col->pos = pos;
    col->type = type;
    col->next = nullptr;
    // Copied because gram_column passes its shared buffer, which the next column can overwrite.
    col->format = format != nullptr ? SsMemStrdup(format) : nullptr;
    col->nullif_kind = nullif_kind;
    // A null text becomes an empty string, so the strlen below has something to measure.
    col->nullif_text = SsMemStrdup(nullif_text != nullptr ? nullif_text : "");
    col->nullif_pos = nullptr;
    if (nullif_kind == MQ_NULLIF_POSITION) {
        // gram_column puts the position here just before it calls this builder for kind 3.
        mq_pos_t* np = ld->ctl.nullifpos;
        ss_assert(np != nullptr);
        if (pos == nullptr) {
            gram_fatal(ld, "NULLIF position specified for nonpositioned column\n");
        }
        // The compared range must lie inside the column's own range: for POSITION (5:14), 5:7
        // passes and 4:7 does not.
        if (np->start < pos->pos->start || np->end > pos->pos->end) {
            gram_fatal(ld, "NULLIF position references to a different field\n");
        }
        // Both positions are ordered (end >= start), so the length is exact.
        ss_int8_t len = static_cast<ss_int8_t>(np->end) - np->start + 1;
        // Compared in 64 bits, since end - start + 1 can exceed the signed 32-bit range when start
        // is 0. The range 5:7 has length 3 and so fits the text 'N/A'.
        if (len != static_cast<ss_int8_t>(std::strlen(col->nullif_text))) {
            gram_fatal(ld, "NULLIF position length and string length mismatch\n");
        }
        col->nullif_pos = np;
        // Cleared because the column owns the record now; it is freed once, through nullif_pos.
        ld->ctl.nullifpos = nullptr;
    }
    col->nullflag = 0;
    // Created for each column whatever its type, and released with sa_dynva_free, not SsMemFree.
    col->dynva = sa_dynva_new();
    col->bufsize = 0;
    col->buf = nullptr;
    col->text = nullptr;
    return col;
}

mq_colspec_t* mq_ctl_list_append(mq_colspec_t* list, mq_colspec_t* col, mq_colspec_t** tail) {
    // Both pointers are null for an empty list and both are set otherwise. After A and B are
    // appended, the list is still A and the tail is B, so appending needs no walk.
    ss_dassert(tail != nullptr && (list == nullptr) == (*tail == nullptr));
    if (list == nullptr) {
        *tail = col;
        return col;
    }
    (*tail)->next = col;
    *tail = col;
    return list;
}

mq_pos_t* mq_ctl_pos_create(mq_load_t* ld, ss_int4_t start, ss_int4_t end) {
    // Equal ends are accepted: 5:5 is a single character.
    if (end < start) {
        gram_fatal(ld, "Invalid column position\n");
    }
    mq_pos_t* p = gram_new<mq_pos_t>();
    p->start = start;
    p->end = end;
    // Also set for a NULLIF position, but such a column without POSITION ends the run in
    // mq_ctl_colspec_create, so the flag still means that some column is positioned.
    ld->ctl.positional = 1;
    return p;
}

mq_posref_t* mq_ctl_posref_create(mq_pos_t* pos) {
    mq_posref_t* r = gram_new<mq_posref_t>();
    r->pos = pos;
    return r;
}

mq_type_t* mq_ctl_type_create(ss_int4_t code, ss_int4_t len, ss_int4_t scale) {
    mq_type_t* t = gram_new<mq_type_t>();
    t->code = code;
    t->len = len;
    t->scale = scale;
    return t;
}

// -------------------------------------------------------------------- parser

namespace {

void gram_next(mq_load_t* ld) {
    // A token fetched early by gram_peek2 is used up first; -1 marks that there is none.
    if (ld->gram.ahead >= 0) {
        ld->gram.tok = ld->gram.ahead;
        ld->gram.ahead = -1;
    } else {
        ld->gram.tok = mq_ctl_lex(&ld->lex);
    }
}

// The token after the look-ahead, read without consuming the look-ahead.
int gram_peek2(mq_load_t* ld) {
    // Read at most once however often this is called. The scanner's values then belong to the
    // peeked token, so peeking is only for a look-ahead whose own value is not needed, such as a
    // keyword.
    if (ld->gram.ahead < 0) {
        ld->gram.ahead = mq_ctl_lex(&ld->lex);
    }
    return ld->gram.ahead;
}

[[noreturn]] void gram_error(mq_load_t* ld) {
    mq_ctl_syntaxerror(ld, "parse error");
}

void gram_expect(mq_load_t* ld, int tok) {
    if (ld->gram.tok != tok) {
        gram_error(ld);
    }
    gram_next(ld);
}

ss_int4_t gram_integer(mq_load_t* ld) {
    if (ld->gram.tok != MQ_TOK_INT) {
        gram_error(ld);
    }
    // Saved before gram_next, which can overwrite the scanner's value.
    ss_int4_t v = ld->lex.intval;
    gram_next(ld);
    return v;
}

// A string token: copied into buf (of size bytes; the scanner's bound keeps
// every string shorter).
void gram_string(mq_load_t* ld, char* buf, std::size_t size) {
    if (ld->gram.tok != MQ_TOK_STRING) {
        gram_error(ld);
    }
    std::size_t len = std::strlen(ld->lex.string);
    ss_assert(len < size);
    std::memcpy(buf, ld->lex.string, len + 1);
    gram_next(ld);
}

// option: SKIP '=' integer | ERRORS '=' integer | ARRAYSIZE '=' integer
//       | COMMITBATCH '=' integer | NOCHECK | IFEMPTY
// A value given on the command line wins.
void gram_option(mq_load_t* ld) {
    // Kept because the keyword is no longer the look-ahead once its value has been read.
    int kw = ld->gram.tok;
    switch (kw) {
        // The two flags take no value and return early; the four keywords after them share the '='
        // integer part.
        case MQ_TOK_NOCHECK:
            ld->opt.nointegrity = 1;
            gram_next(ld);
            return;
        case MQ_TOK_IFEMPTY:
            ld->opt.ifempty = 1;
            gram_next(ld);
            return;
        case MQ_TOK_SKIP:
        case MQ_TOK_ERRORS:
        case MQ_TOK_ARRAYSIZE:
        case MQ_TOK_COMMITBATCH:
            break;
        default:
            gram_error(ld);
    }
    gram_next(ld);
    gram_expect(ld, '=');
    ss_int4_t v = gram_integer(ld);
    switch (kw) {
        case MQ_TOK_SKIP:
            // The value is parsed either way, so a malformed one is still an error when the
            // command line overrides it.
            if (!ld->opt.skip_given) {
                ld->opt.skip = v;
            }
            break;
        case MQ_TOK_ERRORS:
            if (!ld->opt.maxerrors_given) {
                ld->opt.maxerrors = v;
            }
            break;
        case MQ_TOK_ARRAYSIZE:
            if (!ld->opt.arraysize_given) {
                ld->opt.arraysize = static_cast<ss_uint4_t>(v);
            }
            break;
        // Only COMMITBATCH is left here, since the first switch let just four keywords through.
        default:
            if (!ld->opt.commitbatch_given) {
                ld->opt.commitbatch = v;
            }
            break;
    }
}

// options: OPTIONS '(' option { ',' option } ')' | empty
void gram_options(mq_load_t* ld) {
    if (ld->gram.tok != MQ_TOK_OPTIONS) {
        return;
    }
    gram_next(ld);
    gram_expect(ld, '(');
    gram_option(ld);
    // At least one option is required, and a comma must be followed by another.
    while (ld->gram.tok == ',') {
        gram_next(ld);
        gram_option(ld);
    }
    gram_expect(ld, ')');
}

// charset-part: CHARACTERSET charset | empty (0)
int gram_charset(mq_load_t* ld) {
    if (ld->gram.tok != MQ_TOK_CHARACTERSET) {
        return 0;
    }
    gram_next(ld);
    // Set in each branch that goes on; the default branch does not return.
    int kind;
    switch (ld->gram.tok) {
        case MQ_TOK_NOCONVERT:
        case MQ_TOK_NOCNV:
            kind = 1;
            break;
        case MQ_TOK_ANSI:
        case MQ_TOK_MSWINDOWS:
            kind = 2;
            break;
        case MQ_TOK_PCOEM:
        case MQ_TOK_IBMPC:
            kind = 3;
            break;
        case MQ_TOK_SCAND7BIT:
            kind = 4;
            break;
        default:
            gram_error(ld);
    }
    gram_next(ld);
    return kind;
}

// formats: [DATE string] [TIME string] [TIMESTAMP string]
void gram_formats(mq_load_t* ld) {
    // Each part is optional but the order is fixed: a DATE after TIME is left for the caller,
    // which does not accept it there.
    if (ld->gram.tok == MQ_TOK_DATE) {
        gram_next(ld);
        gram_string(ld, ld->ctl.dateformat, sizeof(ld->ctl.dateformat));
    }
    if (ld->gram.tok == MQ_TOK_TIME) {
        gram_next(ld);
        gram_string(ld, ld->ctl.timeformat, sizeof(ld->ctl.timeformat));
    }
    if (ld->gram.tok == MQ_TOK_TIMESTAMP) {
        gram_next(ld);
        gram_string(ld, ld->ctl.timestampformat, sizeof(ld->ctl.timestampformat));
    }
}

// file-name: string (a copy)
char* gram_filename(mq_load_t* ld) {
    if (ld->gram.tok != MQ_TOK_STRING) {
        gram_error(ld);
    }
    char* name = SsMemStrdup(ld->lex.string);
    gram_next(ld);
    return name;
}

// table-name, column-name: name (upper-cased) | string (case kept)
char* gram_objname(mq_load_t* ld) {
    char* name;
    if (ld->gram.tok == MQ_TOK_NAME) {
        // The upper-casing works on the copy, not on the scanner's buffer.
        name = SsStrupr(SsMemStrdup(ld->lex.name));
    } else if (ld->gram.tok == MQ_TOK_STRING) {
        name = SsMemStrdup(ld->lex.string);
    } else {
        gram_error(ld);
    }
    gram_next(ld);
    return name;
}

// term-char, encl-char: string (its first character) | hexadecimal
// character; term-char also WHITESPACE.
ss_int4_t gram_char(mq_load_t* ld, bool whitespace_ok) {
    ss_int4_t ch;
    if (ld->gram.tok == MQ_TOK_STRING) {
        // Through unsigned char, so byte 255 becomes 255 and not -1, which would read as
        // MQ_TERM_WHITESPACE.
        ch = static_cast<unsigned char>(ld->lex.string[0]);
    } else if (ld->gram.tok == MQ_TOK_HEXCHAR) {
        ch = ld->lex.hexchar;
    } else if (whitespace_ok && ld->gram.tok == MQ_TOK_WHITESPACE) {
        ch = MQ_TERM_WHITESPACE;
    } else {
        gram_error(ld);
    }
    gram_next(ld);
    return ch;
}

// enclosure: ENCLOSED BY encl-char [AND encl-char]
mq_encl_t* gram_enclosure(mq_load_t* ld) {
    gram_expect(ld, MQ_TOK_ENCLOSED);
    gram_expect(ld, MQ_TOK_BY);
    ss_int4_t start = gram_char(ld, false);
    ss_int4_t end = -1;
    if (ld->gram.tok == MQ_TOK_AND) {
        gram_next(ld);
        end = gram_char(ld, false);
    }
    return mq_ctl_encl_create(start, end);
}

// fields-part: FIELDS field-spec | empty
// field-spec: TERMINATED BY term-char [[OPTIONALLY] enclosure] | enclosure
mq_fieldspec_t* gram_fields(mq_load_t* ld) {
    if (ld->gram.tok != MQ_TOK_FIELDS) {
        return nullptr;
    }
    gram_next(ld);
    mq_term_t* term = nullptr;
    mq_encl_t* encl = nullptr;
    if (ld->gram.tok == MQ_TOK_TERMINATED) {
        gram_next(ld);
        gram_expect(ld, MQ_TOK_BY);
        term = mq_ctl_term_create(gram_char(ld, true));
        if (ld->gram.tok == MQ_TOK_OPTIONALLY) {
            gram_next(ld);
            encl = gram_enclosure(ld);
            mq_ctl_encl_setoptional(encl);
        } else if (ld->gram.tok == MQ_TOK_ENCLOSED) {
            encl = gram_enclosure(ld);
        }
    } else {
        // Without TERMINATED an enclosure is required, so a field spec has at least one of the two
        // parts. OPTIONALLY is not accepted here.
        encl = gram_enclosure(ld);
    }
    return mq_ctl_fieldspec_create(term, encl);
}

// position: '(' integer (':' | '-') integer ')'
mq_pos_t* gram_position(mq_load_t* ld) {
    gram_expect(ld, '(');
    ss_int4_t start = gram_integer(ld);
    if (ld->gram.tok != ':' && ld->gram.tok != '-') {
        gram_error(ld);
    }
    gram_next(ld);
    ss_int4_t end = gram_integer(ld);
    if (ld->gram.tok != ')') {
        gram_error(ld);
    }
    // Built while ')' is still the look-ahead, so a range such as 9:3 is reported before the
    // scanner moves on.
    mq_pos_t* pos = mq_ctl_pos_create(ld, start, end);
    gram_next(ld);
    return pos;
}

// length-part: '(' integer ')' | empty (0)
ss_int4_t gram_length(mq_load_t* ld) {
    // The result is the same 0 for no parentheses and for (0).
    if (ld->gram.tok != '(') {
        return 0;
    }
    gram_next(ld);
    ss_int4_t n = gram_integer(ld);
    gram_expect(ld, ')');
    return n;
}

// A numeric type with its optional precision and scale: '(' p [',' s] ')'
// gives p and s (0 when absent); none gives -1 and -1.
mq_type_t* gram_numeric(mq_load_t* ld, ss_int4_t code) {
    if (ld->gram.tok != '(') {
        return mq_ctl_type_create(code, -1, -1);
    }
    gram_next(ld);
    ss_int4_t prec = gram_integer(ld);
    ss_int4_t scale = 0;
    if (ld->gram.tok == ',') {
        gram_next(ld);
        scale = gram_integer(ld);
    }
    gram_expect(ld, ')');
    return mq_ctl_type_create(code, prec, scale);
}

// type, or CHAR (1, 0, 0) when none is written.
mq_type_t* gram_type(mq_load_t* ld) {
    int kw = ld->gram.tok;
    switch (kw) {
        case MQ_TOK_BIT:
            gram_next(ld);
            return mq_ctl_type_create(4, 0, 0);
        case MQ_TOK_TINYINT:
            gram_next(ld);
            return mq_ctl_type_create(-6, 0, 0);
        case MQ_TOK_BIGINT:
            // Does not return, so control never falls into the INTEGER case.
            mq_ctl_syntaxerror(ld, "BIGINT type is not supported");
        case MQ_TOK_INTEGER:
            gram_next(ld);
            return mq_ctl_type_create(4, 0, 0);
        case MQ_TOK_SMALLINT:
            gram_next(ld);
            return mq_ctl_type_create(5, 0, 0);
        case MQ_TOK_BINARY:
            gram_next(ld);
            return mq_ctl_type_create(-2, gram_length(ld), 0);
        case MQ_TOK_VARBINARY:
            gram_next(ld);
            return mq_ctl_type_create(-3, gram_length(ld), 0);
        case MQ_TOK_CHAR:
            gram_next(ld);
            return mq_ctl_type_create(1, gram_length(ld), 0);
        case MQ_TOK_VARCHAR:
            gram_next(ld);
            return mq_ctl_type_create(12, gram_length(ld), 0);
        // LONG is only a prefix: LONG VARBINARY and LONG VARCHAR give the same codes as the words
        // without it, and anything else is an error.
        case MQ_TOK_LONG:
            gram_next(ld);
            if (ld->gram.tok == MQ_TOK_VARBINARY) {
                gram_next(ld);
                return mq_ctl_type_create(-3, gram_length(ld), 0);
            }
            if (ld->gram.tok == MQ_TOK_VARCHAR) {
                gram_next(ld);
                return mq_ctl_type_create(12, gram_length(ld), 0);
            }
            gram_error(ld);
        case MQ_TOK_NUMERIC:
        case MQ_TOK_DECIMAL:
            gram_next(ld);
            return gram_numeric(ld, 3);
        case MQ_TOK_FLOAT:
            gram_next(ld);
            return gram_numeric(ld, 8);
        case MQ_TOK_DOUBLE:
            gram_next(ld);
            gram_expect(ld, MQ_TOK_PRECISION);
            return gram_numeric(ld, 8);
        case MQ_TOK_REAL:
            gram_next(ld);
            return gram_numeric(ld, 6);
        // DATE 'YYYY' leaves DATE unread and gives CHAR with a column format. DATE DATE 'YYYY'
        // gives type 9 first, then the second DATE starts the format.
        case MQ_TOK_DATE:
        case MQ_TOK_TIME:
        case MQ_TOK_TIMESTAMP:
            // Followed by a string, the keyword starts the column format.
            if (gram_peek2(ld) != MQ_TOK_STRING) {
                gram_next(ld);
                return mq_ctl_type_create(9, gram_length(ld), 0);
            }
            break;
        default:
            break;
    }
    // Nothing is consumed on this path, so gram_column sees the same token next.
    return mq_ctl_type_create(1, 0, 0);
}

// column: column-name [type] [POSITION position] [column-format] [nullif]
mq_colspec_t* gram_column(mq_load_t* ld) {
    char* name = gram_objname(ld);
    mq_type_t* type = gram_type(ld);

    mq_posref_t* pos = nullptr;
    if (ld->gram.tok == MQ_TOK_POSITION) {
        gram_next(ld);
        pos = mq_ctl_posref_create(gram_position(ld));
    }

    const char* format = nullptr;
    if (ld->gram.tok == MQ_TOK_DATE || ld->gram.tok == MQ_TOK_TIME || ld->gram.tok == MQ_TOK_TIMESTAMP) {
        gram_next(ld);
        gram_string(ld, ld->gram.lastformat, sizeof(ld->gram.lastformat));
        format = ld->gram.lastformat;
    }

    int kind = MQ_NULLIF_NONE;
    // Emptied per column, or a column without NULLIF would inherit the text of the one before.
    ld->gram.lastnullif[0] = 0;
    if (ld->gram.tok == MQ_TOK_NULLIF) {
        gram_next(ld);
        if (ld->gram.tok == MQ_TOK_BLANKS) {
            kind = MQ_NULLIF_BLANKS;
            gram_next(ld);
        } else if (ld->gram.tok == MQ_TOK_NULL) {
            // NULLIF NULL is handled as the text pattern NULL, just like NULLIF 'NULL'.
            kind = MQ_NULLIF_PATTERN;
            std::strcpy(ld->gram.lastnullif, "NULL");
            gram_next(ld);
        } else if (ld->gram.tok == MQ_TOK_STRING) {
            kind = MQ_NULLIF_PATTERN;
            gram_string(ld, ld->gram.lastnullif, sizeof(ld->gram.lastnullif));
        } else if (ld->gram.tok == '(') {
            gram_next(ld);
            mq_pos_t* np = gram_position(ld);
            gram_expect(ld, '=');
            if (ld->gram.tok != MQ_TOK_STRING) {
                gram_error(ld);
            }
            // The text has to be copied before gram_next reads the token after it.
            std::strcpy(ld->gram.lastnullif, ld->lex.string);
            gram_next(ld);
            if (ld->gram.tok != ')') {
                gram_error(ld);
            }
            kind = MQ_NULLIF_POSITION;
            // Handed over through ld->ctl because the builder has no parameter for it.
            ld->ctl.nullifpos = np;
            // Called before the final ')' is consumed, so the range and length checks report ahead
            // of any error in the next token.
            mq_colspec_t* col = mq_ctl_colspec_create(ld, name, type, pos, format, kind, ld->gram.lastnullif);
            gram_next(ld);
            return col;
        } else {
            gram_error(ld);
        }
    }
    return mq_ctl_colspec_create(ld, name, type, pos, format, kind, ld->gram.lastnullif);
}

// into-part: INTO TABLE table-name [INSERT | APPEND | REPLACE] fields-part
//            '(' column { ',' column } ')'
// The closing parenthesis is left as the look-ahead.
mq_tablespec_t* gram_into(mq_load_t* ld) {
    gram_expect(ld, MQ_TOK_INTO);
    gram_expect(ld, MQ_TOK_TABLE);
    char* name = gram_objname(ld);
    // The mode word is accepted and skipped; no record keeps it.
    if (ld->gram.tok == MQ_TOK_INSERT || ld->gram.tok == MQ_TOK_APPEND || ld->gram.tok == MQ_TOK_REPLACE) {
        gram_next(ld);
    }
    mq_fieldspec_t* fields = gram_fields(ld);
    gram_expect(ld, '(');
    mq_colspec_t* tail = nullptr;
    // The first column is read outside the loop, so an empty pair of parentheses is a syntax
    // error.
    mq_colspec_t* cols = mq_ctl_list_append(nullptr, gram_column(ld), &tail);
    while (ld->gram.tok == ',') {
        gram_next(ld);
        cols = mq_ctl_list_append(cols, gram_column(ld), &tail);
    }
    if (ld->gram.tok != ')') {
        gram_error(ld);
    }
    return mq_ctl_tablespec_create(name, fields, cols);
}

}  // namespace

// Runs one control file with load as the final action; mq_ctl_parse passes mq_load, and another
// caller can pass its own function. The records stay allocated on return until
// mq_ctl_statement_free is called.
int mq_ctl_parse_with(mq_load_t* ld, mq_ctl_loadfun_t* load) {
    ld->ctl.dateformat[0] = 0;
    ld->ctl.timeformat[0] = 0;
    ld->ctl.timestampformat[0] = 0;
    ld->ctl.preserveblanks = 0;
    ld->ctl.positional = 0;
    ld->ctl.nullifpos = nullptr;
    // Has to be reset before the first gram_next, or a leftover peeked token would be taken as the
    // start.
    ld->gram.ahead = -1;
    // Without an input set in ld, the control file comes from standard input.
    mq_ctl_lex_start(&ld->lex, ld->lex.in != nullptr ? ld->lex.in : stdin);

    gram_next(ld);
    gram_options(ld);
    gram_expect(ld, MQ_TOK_LOAD);
    if (ld->gram.tok == MQ_TOK_DATA) {
        gram_next(ld);
    }
    int charset = gram_charset(ld);
    gram_formats(ld);
    // Kept in ld->gram, not in a local, so that mq_ctl_statement_free can release it.
    ld->gram.infile = nullptr;
    if (ld->gram.tok == MQ_TOK_INFILE) {
        gram_next(ld);
        ld->gram.infile = gram_filename(ld);
    }
    ld->gram.badfile = nullptr;
    if (ld->gram.tok == MQ_TOK_BADFILE) {
        gram_next(ld);
        ld->gram.badfile = gram_filename(ld);
    }
    // The record length is checked to be an integer and then dropped.
    if (ld->gram.tok == MQ_TOK_RECLEN) {
        gram_next(ld);
        (void)gram_integer(ld);
    }
    if (ld->gram.tok == MQ_TOK_PRESERVE) {
        gram_next(ld);
        gram_expect(ld, MQ_TOK_BLANKS);
        ld->ctl.preserveblanks = 1;
    }
    ld->gram.tablespec = gram_into(ld);

    // The top rule: with the token after the statement at hand, the load
    // runs to its end; the data-file reader may count its records in the
    // line counter, so the control file's line is kept across it.
    gram_next(ld);
    ss_int8_t line = ld->lex.lineno;
    load(ld, charset, ld->gram.infile, ld->gram.badfile, ld->gram.tablespec);
    ld->lex.lineno = line;
    // Text after the statement is reported only here, when the load has already run.
    if (ld->gram.tok != MQ_TOK_EOF) {
        gram_error(ld);
    }
    return 0;
}

// Frees what the builders and gram_filename allocated, inner records before the ones that point to
// them. The pointers in ld are cleared at the end so that no stale one is left.
void mq_ctl_statement_free(mq_load_t* ld) {
    mq_tablespec_t* ts = ld->gram.tablespec;
    if (ts != nullptr) {
        mq_colspec_t* col = ts->cols;
        while (col != nullptr) {
            mq_colspec_t* next = col->next;
            SsMemFree(col->name);
            // The holder and its range are two allocations.
            if (col->pos != nullptr) {
                SsMemFree(col->pos->pos);
                SsMemFree(col->pos);
            }
            SsMemFree(col->type);
            SsMemFree(col->format);
            SsMemFree(col->nullif_text);
            SsMemFree(col->nullif_pos);
            if (col->dynva != nullptr) {
                sa_dynva_free(col->dynva);
            }
            // col->text is not freed: it points into buf or into the reader's input.
            SsMemFree(col->buf);
            SsMemFree(col);
            col = next;
        }
        if (ts->fieldspec != nullptr) {
            SsMemFree(ts->fieldspec->term);
            SsMemFree(ts->fieldspec->encl);
            SsMemFree(ts->fieldspec);
        }
        SsMemFree(ts->name);
        SsMemFree(ts);
    }
    SsMemFree(ld->gram.infile);
    SsMemFree(ld->gram.badfile);
    ld->gram.tablespec = nullptr;
    ld->gram.infile = nullptr;
    ld->gram.badfile = nullptr;
}

int mq_ctl_parse(mq_load_t* ld) {
    return mq_ctl_parse_with(ld, mq_load);
}
