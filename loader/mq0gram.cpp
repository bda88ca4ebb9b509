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

char mq_ctl_dateformat[MQ_CTL_FORMATSIZE];
char mq_ctl_timeformat[MQ_CTL_FORMATSIZE];
char mq_ctl_timestampformat[MQ_CTL_FORMATSIZE];
int mq_ctl_preserveblanks = 0;
int mq_ctl_positional = 0;
mq_pos_t* mq_ctl_nullifpos = nullptr;

void mq_ctl_syntaxerror(const char* text) {
    mq_message(MQ_MSG_FATAL, "\n%s\nSyntax error, line %lld!\n", text, static_cast<long long>(mq_ctl_lineno));
    ss_error;  // the fatal message does not return
}

// ------------------------------------------------------------------ builders

namespace {

// A fatal loader message of the builders (it ends the process).
[[noreturn]] void gram_fatal(const char* text) {
    mq_message(MQ_MSG_FATAL, "%s", text);
    ss_error;
}

template <typename T>
T* gram_new(void) {
    return static_cast<T*>(SsMemCalloc(1, sizeof(T)));
}

}  // namespace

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
    e->end = end == -1 ? start : end;
    e->optional = 0;
    return e;
}

void mq_ctl_encl_setoptional(mq_encl_t* encl) {
    encl->optional = 1;
}

mq_colspec_t* mq_ctl_colspec_create(char* name, mq_type_t* type, mq_posref_t* pos,
                                    const char* format, int nullif_kind, const char* nullif_text) {
    mq_colspec_t* col = gram_new<mq_colspec_t>();
    col->name = name;
    col->pos = pos;
    col->type = type;
    col->next = nullptr;
    col->format = format != nullptr ? SsMemStrdup(format) : nullptr;
    col->nullif_kind = nullif_kind;
    col->nullif_text = SsMemStrdup(nullif_text != nullptr ? nullif_text : "");
    col->nullif_pos = nullptr;
    if (nullif_kind == MQ_NULLIF_POSITION) {
        mq_pos_t* np = mq_ctl_nullifpos;
        ss_assert(np != nullptr);
        if (pos == nullptr) {
            gram_fatal("NULLIF position specified for nonpositioned column\n");
        }
        if (np->start < pos->pos->start || np->end > pos->pos->end) {
            gram_fatal("NULLIF position references to a different field\n");
        }
        // Both positions are ordered (end >= start), so the length is exact.
        ss_int8_t len = static_cast<ss_int8_t>(np->end) - np->start + 1;
        if (len != static_cast<ss_int8_t>(std::strlen(col->nullif_text))) {
            gram_fatal("NULLIF position length and string length mismatch\n");
        }
        col->nullif_pos = np;
        mq_ctl_nullifpos = nullptr;
    }
    col->nullflag = 0;
    col->dynva = sa_dynva_new();
    col->bufsize = 0;
    col->buf = nullptr;
    return col;
}

mq_colspec_t* mq_ctl_list_append(mq_colspec_t* list, mq_colspec_t* col, mq_colspec_t** tail) {
    ss_dassert(tail != nullptr && (list == nullptr) == (*tail == nullptr));
    if (list == nullptr) {
        *tail = col;
        return col;
    }
    (*tail)->next = col;
    *tail = col;
    return list;
}

mq_pos_t* mq_ctl_pos_create(ss_int4_t start, ss_int4_t end) {
    if (end < start) {
        gram_fatal("Invalid column position\n");
    }
    mq_pos_t* p = gram_new<mq_pos_t>();
    p->start = start;
    p->end = end;
    mq_ctl_positional = 1;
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

// The statement's records and file names: they live for the rest of the
// run (the load's cursor binds the columns' buffers).
mq_tablespec_t* gram_tablespec = nullptr;
char* gram_infile = nullptr;
char* gram_badfile = nullptr;

int gram_tok = MQ_TOK_EOF;  // the look-ahead token
int gram_ahead = -1;        // a second token read ahead, or -1

// Column format and NULLIF text of the column being parsed: the scanner's
// string holder is overwritten by the next string.
char gram_lastformat[MQ_CTL_FORMATSIZE];
char gram_lastnullif[MQ_CTL_STRSIZE];

void gram_next(void) {
    if (gram_ahead >= 0) {
        gram_tok = gram_ahead;
        gram_ahead = -1;
    } else {
        gram_tok = mq_ctl_lex();
    }
}

// The token after the look-ahead, read without consuming the look-ahead.
int gram_peek2(void) {
    if (gram_ahead < 0) {
        gram_ahead = mq_ctl_lex();
    }
    return gram_ahead;
}

[[noreturn]] void gram_error(void) {
    mq_ctl_syntaxerror("parse error");
}

void gram_expect(int tok) {
    if (gram_tok != tok) {
        gram_error();
    }
    gram_next();
}

ss_int4_t gram_integer(void) {
    if (gram_tok != MQ_TOK_INT) {
        gram_error();
    }
    ss_int4_t v = mq_ctl_int;
    gram_next();
    return v;
}

// A string token: copied into buf (of size bytes; the scanner's bound keeps
// every string shorter).
void gram_string(char* buf, std::size_t size) {
    if (gram_tok != MQ_TOK_STRING) {
        gram_error();
    }
    std::size_t len = std::strlen(mq_ctl_string);
    ss_assert(len < size);
    std::memcpy(buf, mq_ctl_string, len + 1);
    gram_next();
}

// option: SKIP '=' integer | ERRORS '=' integer | ARRAYSIZE '=' integer
//       | COMMITBATCH '=' integer | NOCHECK | IFEMPTY
// A value given on the command line wins.
void gram_option(void) {
    int kw = gram_tok;
    switch (kw) {
        case MQ_TOK_NOCHECK:
            mq_opt.nointegrity = 1;
            gram_next();
            return;
        case MQ_TOK_IFEMPTY:
            mq_opt.ifempty = 1;
            gram_next();
            return;
        case MQ_TOK_SKIP:
        case MQ_TOK_ERRORS:
        case MQ_TOK_ARRAYSIZE:
        case MQ_TOK_COMMITBATCH:
            break;
        default:
            gram_error();
    }
    gram_next();
    gram_expect('=');
    ss_int4_t v = gram_integer();
    switch (kw) {
        case MQ_TOK_SKIP:
            if (!mq_opt.skip_given) {
                mq_opt.skip = v;
            }
            break;
        case MQ_TOK_ERRORS:
            if (!mq_opt.maxerrors_given) {
                mq_opt.maxerrors = v;
            }
            break;
        case MQ_TOK_ARRAYSIZE:
            if (!mq_opt.arraysize_given) {
                mq_opt.arraysize = static_cast<ss_uint4_t>(v);
            }
            break;
        default:
            if (!mq_opt.commitbatch_given) {
                mq_opt.commitbatch = v;
            }
            break;
    }
}

// options: OPTIONS '(' option { ',' option } ')' | empty
void gram_options(void) {
    if (gram_tok != MQ_TOK_OPTIONS) {
        return;
    }
    gram_next();
    gram_expect('(');
    gram_option();
    while (gram_tok == ',') {
        gram_next();
        gram_option();
    }
    gram_expect(')');
}

// charset-part: CHARACTERSET charset | empty (0)
int gram_charset(void) {
    if (gram_tok != MQ_TOK_CHARACTERSET) {
        return 0;
    }
    gram_next();
    int kind;
    switch (gram_tok) {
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
            gram_error();
    }
    gram_next();
    return kind;
}

// formats: [DATE string] [TIME string] [TIMESTAMP string]
void gram_formats(void) {
    if (gram_tok == MQ_TOK_DATE) {
        gram_next();
        gram_string(mq_ctl_dateformat, sizeof(mq_ctl_dateformat));
    }
    if (gram_tok == MQ_TOK_TIME) {
        gram_next();
        gram_string(mq_ctl_timeformat, sizeof(mq_ctl_timeformat));
    }
    if (gram_tok == MQ_TOK_TIMESTAMP) {
        gram_next();
        gram_string(mq_ctl_timestampformat, sizeof(mq_ctl_timestampformat));
    }
}

// file-name: string (a copy)
char* gram_filename(void) {
    if (gram_tok != MQ_TOK_STRING) {
        gram_error();
    }
    char* name = SsMemStrdup(mq_ctl_string);
    gram_next();
    return name;
}

// table-name, column-name: name (upper-cased) | string (case kept)
char* gram_objname(void) {
    char* name;
    if (gram_tok == MQ_TOK_NAME) {
        name = SsStrupr(SsMemStrdup(mq_ctl_name));
    } else if (gram_tok == MQ_TOK_STRING) {
        name = SsMemStrdup(mq_ctl_string);
    } else {
        gram_error();
    }
    gram_next();
    return name;
}

// term-char, encl-char: string (its first character) | hexadecimal
// character; term-char also WHITESPACE.
ss_int4_t gram_char(bool whitespace_ok) {
    ss_int4_t ch;
    if (gram_tok == MQ_TOK_STRING) {
        ch = static_cast<unsigned char>(mq_ctl_string[0]);
    } else if (gram_tok == MQ_TOK_HEXCHAR) {
        ch = mq_ctl_hexchar;
    } else if (whitespace_ok && gram_tok == MQ_TOK_WHITESPACE) {
        ch = MQ_TERM_WHITESPACE;
    } else {
        gram_error();
    }
    gram_next();
    return ch;
}

// enclosure: ENCLOSED BY encl-char [AND encl-char]
mq_encl_t* gram_enclosure(void) {
    gram_expect(MQ_TOK_ENCLOSED);
    gram_expect(MQ_TOK_BY);
    ss_int4_t start = gram_char(false);
    ss_int4_t end = -1;
    if (gram_tok == MQ_TOK_AND) {
        gram_next();
        end = gram_char(false);
    }
    return mq_ctl_encl_create(start, end);
}

// fields-part: FIELDS field-spec | empty
// field-spec: TERMINATED BY term-char [[OPTIONALLY] enclosure] | enclosure
mq_fieldspec_t* gram_fields(void) {
    if (gram_tok != MQ_TOK_FIELDS) {
        return nullptr;
    }
    gram_next();
    mq_term_t* term = nullptr;
    mq_encl_t* encl = nullptr;
    if (gram_tok == MQ_TOK_TERMINATED) {
        gram_next();
        gram_expect(MQ_TOK_BY);
        term = mq_ctl_term_create(gram_char(true));
        if (gram_tok == MQ_TOK_OPTIONALLY) {
            gram_next();
            encl = gram_enclosure();
            mq_ctl_encl_setoptional(encl);
        } else if (gram_tok == MQ_TOK_ENCLOSED) {
            encl = gram_enclosure();
        }
    } else {
        encl = gram_enclosure();
    }
    return mq_ctl_fieldspec_create(term, encl);
}

// position: '(' integer (':' | '-') integer ')'
mq_pos_t* gram_position(void) {
    gram_expect('(');
    ss_int4_t start = gram_integer();
    if (gram_tok != ':' && gram_tok != '-') {
        gram_error();
    }
    gram_next();
    ss_int4_t end = gram_integer();
    if (gram_tok != ')') {
        gram_error();
    }
    mq_pos_t* pos = mq_ctl_pos_create(start, end);
    gram_next();
    return pos;
}

// length-part: '(' integer ')' | empty (0)
ss_int4_t gram_length(void) {
    if (gram_tok != '(') {
        return 0;
    }
    gram_next();
    ss_int4_t n = gram_integer();
    gram_expect(')');
    return n;
}

// A numeric type with its optional precision and scale: '(' p [',' s] ')'
// gives p and s (0 when absent); none gives -1 and -1.
mq_type_t* gram_numeric(ss_int4_t code) {
    if (gram_tok != '(') {
        return mq_ctl_type_create(code, -1, -1);
    }
    gram_next();
    ss_int4_t prec = gram_integer();
    ss_int4_t scale = 0;
    if (gram_tok == ',') {
        gram_next();
        scale = gram_integer();
    }
    gram_expect(')');
    return mq_ctl_type_create(code, prec, scale);
}

// type, or CHAR (1, 0, 0) when none is written.
mq_type_t* gram_type(void) {
    int kw = gram_tok;
    switch (kw) {
        case MQ_TOK_BIT:
            gram_next();
            return mq_ctl_type_create(4, 0, 0);
        case MQ_TOK_TINYINT:
            gram_next();
            return mq_ctl_type_create(-6, 0, 0);
        case MQ_TOK_BIGINT:
            mq_ctl_syntaxerror("BIGINT type is not supported");
        case MQ_TOK_INTEGER:
            gram_next();
            return mq_ctl_type_create(4, 0, 0);
        case MQ_TOK_SMALLINT:
            gram_next();
            return mq_ctl_type_create(5, 0, 0);
        case MQ_TOK_BINARY:
            gram_next();
            return mq_ctl_type_create(-2, gram_length(), 0);
        case MQ_TOK_VARBINARY:
            gram_next();
            return mq_ctl_type_create(-3, gram_length(), 0);
        case MQ_TOK_CHAR:
            gram_next();
            return mq_ctl_type_create(1, gram_length(), 0);
        case MQ_TOK_VARCHAR:
            gram_next();
            return mq_ctl_type_create(12, gram_length(), 0);
        case MQ_TOK_LONG:
            gram_next();
            if (gram_tok == MQ_TOK_VARBINARY) {
                gram_next();
                return mq_ctl_type_create(-3, gram_length(), 0);
            }
            if (gram_tok == MQ_TOK_VARCHAR) {
                gram_next();
                return mq_ctl_type_create(12, gram_length(), 0);
            }
            gram_error();
        case MQ_TOK_NUMERIC:
        case MQ_TOK_DECIMAL:
            gram_next();
            return gram_numeric(3);
        case MQ_TOK_FLOAT:
            gram_next();
            return gram_numeric(8);
        case MQ_TOK_DOUBLE:
            gram_next();
            gram_expect(MQ_TOK_PRECISION);
            return gram_numeric(8);
        case MQ_TOK_REAL:
            gram_next();
            return gram_numeric(6);
        case MQ_TOK_DATE:
        case MQ_TOK_TIME:
        case MQ_TOK_TIMESTAMP:
            // Followed by a string, the keyword starts the column format.
            if (gram_peek2() != MQ_TOK_STRING) {
                gram_next();
                return mq_ctl_type_create(9, gram_length(), 0);
            }
            break;
        default:
            break;
    }
    return mq_ctl_type_create(1, 0, 0);
}

// column: column-name [type] [POSITION position] [column-format] [nullif]
mq_colspec_t* gram_column(void) {
    char* name = gram_objname();
    mq_type_t* type = gram_type();

    mq_posref_t* pos = nullptr;
    if (gram_tok == MQ_TOK_POSITION) {
        gram_next();
        pos = mq_ctl_posref_create(gram_position());
    }

    const char* format = nullptr;
    if (gram_tok == MQ_TOK_DATE || gram_tok == MQ_TOK_TIME || gram_tok == MQ_TOK_TIMESTAMP) {
        gram_next();
        gram_string(gram_lastformat, sizeof(gram_lastformat));
        format = gram_lastformat;
    }

    int kind = MQ_NULLIF_NONE;
    gram_lastnullif[0] = 0;
    if (gram_tok == MQ_TOK_NULLIF) {
        gram_next();
        if (gram_tok == MQ_TOK_BLANKS) {
            kind = MQ_NULLIF_BLANKS;
            gram_next();
        } else if (gram_tok == MQ_TOK_NULL) {
            kind = MQ_NULLIF_PATTERN;
            std::strcpy(gram_lastnullif, "NULL");
            gram_next();
        } else if (gram_tok == MQ_TOK_STRING) {
            kind = MQ_NULLIF_PATTERN;
            gram_string(gram_lastnullif, sizeof(gram_lastnullif));
        } else if (gram_tok == '(') {
            gram_next();
            mq_pos_t* np = gram_position();
            gram_expect('=');
            if (gram_tok != MQ_TOK_STRING) {
                gram_error();
            }
            std::strcpy(gram_lastnullif, mq_ctl_string);
            gram_next();
            if (gram_tok != ')') {
                gram_error();
            }
            kind = MQ_NULLIF_POSITION;
            mq_ctl_nullifpos = np;
            mq_colspec_t* col = mq_ctl_colspec_create(name, type, pos, format, kind, gram_lastnullif);
            gram_next();
            return col;
        } else {
            gram_error();
        }
    }
    return mq_ctl_colspec_create(name, type, pos, format, kind, gram_lastnullif);
}

// into-part: INTO TABLE table-name [INSERT | APPEND | REPLACE] fields-part
//            '(' column { ',' column } ')'
// The closing parenthesis is left as the look-ahead.
mq_tablespec_t* gram_into(void) {
    gram_expect(MQ_TOK_INTO);
    gram_expect(MQ_TOK_TABLE);
    char* name = gram_objname();
    if (gram_tok == MQ_TOK_INSERT || gram_tok == MQ_TOK_APPEND || gram_tok == MQ_TOK_REPLACE) {
        gram_next();
    }
    mq_fieldspec_t* fields = gram_fields();
    gram_expect('(');
    mq_colspec_t* tail = nullptr;
    mq_colspec_t* cols = mq_ctl_list_append(nullptr, gram_column(), &tail);
    while (gram_tok == ',') {
        gram_next();
        cols = mq_ctl_list_append(cols, gram_column(), &tail);
    }
    if (gram_tok != ')') {
        gram_error();
    }
    return mq_ctl_tablespec_create(name, fields, cols);
}

}  // namespace

int mq_ctl_parse_with(mq_ctl_loadfun_t* load) {
    mq_ctl_dateformat[0] = 0;
    mq_ctl_timeformat[0] = 0;
    mq_ctl_timestampformat[0] = 0;
    mq_ctl_preserveblanks = 0;
    mq_ctl_positional = 0;
    mq_ctl_nullifpos = nullptr;
    gram_ahead = -1;
    mq_ctl_lex_start(mq_ctl_in != nullptr ? mq_ctl_in : stdin);

    gram_next();
    gram_options();
    gram_expect(MQ_TOK_LOAD);
    if (gram_tok == MQ_TOK_DATA) {
        gram_next();
    }
    int charset = gram_charset();
    gram_formats();
    gram_infile = nullptr;
    if (gram_tok == MQ_TOK_INFILE) {
        gram_next();
        gram_infile = gram_filename();
    }
    gram_badfile = nullptr;
    if (gram_tok == MQ_TOK_BADFILE) {
        gram_next();
        gram_badfile = gram_filename();
    }
    if (gram_tok == MQ_TOK_RECLEN) {
        gram_next();
        (void)gram_integer();
    }
    if (gram_tok == MQ_TOK_PRESERVE) {
        gram_next();
        gram_expect(MQ_TOK_BLANKS);
        mq_ctl_preserveblanks = 1;
    }
    gram_tablespec = gram_into();

    // The top rule: with the token after the statement at hand, the load
    // runs to its end; the data-file reader may count its records in the
    // line counter, so the control file's line is kept across it.
    gram_next();
    ss_int8_t line = mq_ctl_lineno;
    load(charset, gram_infile, gram_badfile, gram_tablespec);
    mq_ctl_lineno = line;
    if (gram_tok != MQ_TOK_EOF) {
        gram_error();
    }
    return 0;
}

int mq_ctl_parse(void) {
    return mq_ctl_parse_with(mq_load);
}
