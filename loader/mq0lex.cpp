// mq0lex: the control-file scanner (token rules in mq0lex.h).  The input
// buffer holds MQ_CTL_BUFSIZE characters and two end bytes and is refilled
// by read() on the stream's descriptor (through the file layer's raw read,
// so that tests can make it fail), at most MQ_CTL_READSIZE bytes at a time.  A token being matched is kept whole in the buffer (so is the
// look-ahead that decides it); one that does not fit is the scanner's
// "input buffer overflow".
#include "loader/mq0lex.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"

struct yy_buffer_state {
    std::FILE*  file;
    char*       buf;   // size + 2 bytes
    std::size_t size;  // characters the buffer can hold
    std::size_t len;   // characters held
    std::size_t pos;   // next character to scan
    int         eof;   // read() reported the end of the file
};

namespace {

struct lex_keyword_t {
    const char* text;
    int         token;
};

constexpr lex_keyword_t lex_keywords[] = {
    {"ANSI", MQ_TOK_ANSI},           {"AND", MQ_TOK_AND},
    {"APPEND", MQ_TOK_APPEND},       {"ARRAYSIZE", MQ_TOK_ARRAYSIZE},
    {"BADFILE", MQ_TOK_BADFILE},     {"BIGINT", MQ_TOK_BIGINT},
    {"BINARY", MQ_TOK_BINARY},       {"BIT", MQ_TOK_BIT},
    {"BLANKS", MQ_TOK_BLANKS},       {"BY", MQ_TOK_BY},
    {"CHAR", MQ_TOK_CHAR},           {"CHARACTERSET", MQ_TOK_CHARACTERSET},
    {"COMMITBATCH", MQ_TOK_COMMITBATCH}, {"DATA", MQ_TOK_DATA},
    {"DATE", MQ_TOK_DATE},           {"DECIMAL", MQ_TOK_DECIMAL},
    {"DOUBLE", MQ_TOK_DOUBLE},       {"ENCLOSED", MQ_TOK_ENCLOSED},
    {"ERRORS", MQ_TOK_ERRORS},       {"EXTERNAL", MQ_TOK_EXTERNAL},
    {"FIELDS", MQ_TOK_FIELDS},       {"FLOAT", MQ_TOK_FLOAT},
    {"IBMPC", MQ_TOK_IBMPC},         {"IFEMPTY", MQ_TOK_IFEMPTY},
    {"INFILE", MQ_TOK_INFILE},       {"INSERT", MQ_TOK_INSERT},
    {"INTEGER", MQ_TOK_INTEGER},     {"INTO", MQ_TOK_INTO},
    {"LOAD", MQ_TOK_LOAD},           {"LONG", MQ_TOK_LONG},
    {"MSWINDOWS", MQ_TOK_MSWINDOWS}, {"NOCHECK", MQ_TOK_NOCHECK},
    {"NOCNV", MQ_TOK_NOCNV},         {"NOCONVERT", MQ_TOK_NOCONVERT},
    {"NULL", MQ_TOK_NULL},           {"NULLIF", MQ_TOK_NULLIF},
    {"NUMERIC", MQ_TOK_NUMERIC},     {"OPTIONALLY", MQ_TOK_OPTIONALLY},
    {"OPTIONS", MQ_TOK_OPTIONS},     {"PCOEM", MQ_TOK_PCOEM},
    {"POSITION", MQ_TOK_POSITION},   {"PRECISION", MQ_TOK_PRECISION},
    {"PRESERVE", MQ_TOK_PRESERVE},   {"REAL", MQ_TOK_REAL},
    {"RECLEN", MQ_TOK_RECLEN},       {"REPLACE", MQ_TOK_REPLACE},
    {"SCAND7BIT", MQ_TOK_SCAND7BIT}, {"SKIP", MQ_TOK_SKIP},
    {"SMALLINT", MQ_TOK_SMALLINT},   {"TABLE", MQ_TOK_TABLE},
    {"TERMINATED", MQ_TOK_TERMINATED}, {"TIME", MQ_TOK_TIME},
    {"TIMESTAMP", MQ_TOK_TIMESTAMP}, {"TINYINT", MQ_TOK_TINYINT},
    {"VARBINARY", MQ_TOK_VARBINARY}, {"VARCHAR", MQ_TOK_VARCHAR},
    {"WHITESPACE", MQ_TOK_WHITESPACE},
};

// Internal error of the scanner machinery: the text on the standard error
// stream, status 1.  The connection is not closed on this path.
[[noreturn]] void lex_fatal(const char* text) {
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    SsExit(1);
}

// Makes room for more input: the characters before the current token are
// dropped and the token moves to the start of the buffer.
void lex_compact(mq_lex_t* lx, YY_BUFFER_STATE b) {
    if (lx->tokstart > 0) {
        std::memmove(b->buf, b->buf + lx->tokstart, b->len - lx->tokstart);
        b->len -= lx->tokstart;
        b->pos -= lx->tokstart;
        lx->tokstart = 0;
    }
}

// True when the character k places after the current one is in the buffer
// (reading more input as needed); false at the end of the file.
bool lex_fill(mq_lex_t* lx, YY_BUFFER_STATE b, std::size_t k) {
    while (b->pos + k >= b->len) {
        if (b->eof) {
            return false;
        }
        lex_compact(lx, b);
        if (b->len >= b->size) {
            lex_fatal("fatal error - scanner input buffer overflow");
        }
        std::size_t n = b->size - b->len;
        if (n > MQ_CTL_READSIZE) {
            n = MQ_CTL_READSIZE;
        }
        int fd = b->file != nullptr ? fileno(b->file) : -1;
        if (fd < 0) {
            lex_fatal("read() in flex scanner failed");
        }
        ssize_t got;
        do {
            got = SsFRawRead(fd, b->buf + b->len, n);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            lex_fatal("read() in flex scanner failed");
        }
        if (got == 0) {
            b->eof = 1;
            return false;
        }
        b->len += static_cast<std::size_t>(got);
        // The two end bytes stay zero after the data.
        b->buf[b->len] = 0;
        b->buf[b->len + 1] = 0;
    }
    return true;
}

// The character k places after the current one as 0-255, or -1 at the end
// of the input.
int lex_peek(mq_lex_t* lx, YY_BUFFER_STATE b, std::size_t k) {
    if (!lex_fill(lx, b, k)) {
        return -1;
    }
    return static_cast<unsigned char>(b->buf[b->pos + k]);
}

bool lex_isalpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool lex_isdigit(int c) { return c >= '0' && c <= '9'; }
bool lex_isnamechar(int c) { return lex_isalpha(c) || lex_isdigit(c) || c == '_'; }
bool lex_isxdigit(int c) {
    return lex_isdigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int lex_xvalue(int c) {
    if (lex_isdigit(c)) {
        return c - '0';
    }
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}
// Characters a string may hold besides the delimiting quote.
bool lex_isstrchar(int c) { return (c >= 0x20 && c <= 0x7E) || c >= 0x80; }

YY_BUFFER_STATE lex_current(mq_lex_t* lx) {
    if (lx->cur == nullptr) {
        lx->cur = yy_create_buffer(lx->in != nullptr ? lx->in : stdin, MQ_CTL_BUFSIZE);
        lx->tokstart = 0;
    }
    return lx->cur;
}

// X'h...' at the current position: the hexadecimal token, its length in
// *len; 0 when the text there is no hexadecimal character.
int lex_hexchar(mq_lex_t* lx, YY_BUFFER_STATE b, std::size_t* len) {
    std::size_t k = 2;
    ss_int4_t value = 0;
    bool toobig = false;
    while (lex_isxdigit(lex_peek(lx, b, k))) {
        value = value * 16 + lex_xvalue(lex_peek(lx, b, k));
        if (value > 0xFF) {
            toobig = true;
            value = 0xFF;
        }
        k++;
    }
    if (k == 2 || lex_peek(lx, b, k) != '\'') {
        return 0;
    }
    *len = k + 1;
    if (toobig) {
        return MQ_TOK_BADHEX;
    }
    lx->hexchar = value;
    return MQ_TOK_HEXCHAR;
}

}  // namespace

int mq_ctl_keyword(const char* text, std::size_t len) {
    for (const lex_keyword_t& kw : lex_keywords) {
        if (std::strlen(kw.text) == len && std::memcmp(kw.text, text, len) == 0) {
            return kw.token;
        }
    }
    return 0;
}

YY_BUFFER_STATE yy_create_buffer(std::FILE* stream, std::size_t size) {
    YY_BUFFER_STATE b = static_cast<YY_BUFFER_STATE>(SsMemAlloc(sizeof(yy_buffer_state)));
    b->buf = static_cast<char*>(SsMemAlloc(size + 2));
    b->buf[0] = 0;
    b->buf[1] = 0;
    b->file = stream;
    b->size = size;
    b->len = 0;
    b->pos = 0;
    b->eof = 0;
    return b;
}

void yy_delete_buffer(mq_lex_t* lx, YY_BUFFER_STATE b) {
    if (b == nullptr) {
        return;
    }
    if (b == lx->cur) {
        lx->cur = nullptr;
    }
    SsMemFree(b->buf);
    SsMemFree(b);
}

YY_BUFFER_STATE yy_current_buffer(mq_lex_t* lx) {
    return lx->cur;
}

void yy_switch_to_buffer(mq_lex_t* lx, YY_BUFFER_STATE b) {
    lx->cur = b;
    lx->tokstart = b != nullptr ? b->pos : 0;
}

void yyrestart(mq_lex_t* lx, std::FILE* stream) {
    if (lx->cur == nullptr) {
        lx->cur = yy_create_buffer(stream, MQ_CTL_BUFSIZE);
    } else {
        lx->cur->file = stream;
        lx->cur->len = 0;
        lx->cur->pos = 0;
        lx->cur->eof = 0;
    }
    lx->tokstart = 0;
    lx->in = stream;
}

void mq_ctl_lex_start(mq_lex_t* lx, std::FILE* stream) {
    yyrestart(lx, stream);
    lx->lineno = 1;
}

void yyunput(mq_lex_t* lx, int c) {
    YY_BUFFER_STATE b = lex_current(lx);
    if (b->pos == 0) {
        if (b->len >= b->size) {
            lex_fatal("flex scanner push-back overflow");
        }
        std::memmove(b->buf + 1, b->buf, b->len);
        b->len++;
        b->buf[b->len] = 0;
    } else {
        b->pos--;
    }
    b->buf[b->pos] = static_cast<char>(c);
    lx->tokstart = b->pos;
}

int yyinput(mq_lex_t* lx) {
    YY_BUFFER_STATE b = lex_current(lx);
    lx->tokstart = b->pos;
    int c = lex_peek(lx, b, 0);
    if (c < 0) {
        return EOF;
    }
    b->pos++;
    lx->tokstart = b->pos;
    return c;
}

int mq_ctl_lex(mq_lex_t* lx) {
    YY_BUFFER_STATE b = lex_current(lx);
    for (;;) {
        lx->tokstart = b->pos;
        int c = lex_peek(lx, b, 0);
        if (c < 0) {
            return MQ_TOK_EOF;
        }
        // Comment: up to, not including, the newline.
        if (c == '-' && lex_peek(lx, b, 1) == '-') {
            std::size_t k = 2;
            for (int d = lex_peek(lx, b, k); d >= 0 && d != '\n'; d = lex_peek(lx, b, k)) {
                k++;
            }
            b->pos += k;
            continue;
        }
        if (lex_isalpha(c) || c == '_') {
            std::size_t len = 0;
            if (c == 'X' && lex_peek(lx, b, 1) == '\'') {
                int tok = lex_hexchar(lx, b, &len);
                if (tok != 0) {
                    b->pos += len;
                    return tok;
                }
            }
            len = 1;
            while (lex_isnamechar(lex_peek(lx, b, len))) {
                len++;
            }
            const char* text = b->buf + b->pos;
            b->pos += len;
            int kw = mq_ctl_keyword(text, len);
            if (kw != 0) {
                return kw;
            }
            if (len >= MQ_CTL_NAMESIZE) {
                return MQ_TOK_ERROR;
            }
            std::memcpy(lx->name, text, len);
            lx->name[len] = 0;
            return MQ_TOK_NAME;
        }
        if (lex_isdigit(c)) {
            std::size_t len = 0;
            ss_int8_t value = 0;
            for (int d = c; lex_isdigit(d); d = lex_peek(lx, b, len)) {
                if (value <= 2147483647) {
                    value = value * 10 + (d - '0');
                }
                len++;
            }
            b->pos += len;
            if (value > 2147483647) {
                return MQ_TOK_ERROR;
            }
            lx->intval = static_cast<ss_int4_t>(value);
            return MQ_TOK_INT;
        }
        if (c == '\'' || c == '"') {
            std::size_t k = 1;
            int d;
            while ((d = lex_peek(lx, b, k)) >= 0 && d != c && lex_isstrchar(d)) {
                k++;
            }
            if (d == c && k > 1) {
                std::size_t len = k - 1;
                const char* text = b->buf + b->pos + 1;
                b->pos += k + 1;
                if (len >= MQ_CTL_STRSIZE) {
                    return MQ_TOK_ERROR;
                }
                std::memcpy(lx->string, text, len);
                lx->string[len] = 0;
                return MQ_TOK_STRING;
            }
            // No complete string here: the quote is an ordinary character.
            b->pos++;
            continue;
        }
        b->pos++;
        switch (c) {
            case ',':
            case '(':
            case ')':
            case '[':
            case ']':
            case ':':
            case '-':
            case '=':
                return c;
            case '\n':
                lx->lineno++;
                break;
            default:
                // Blanks, tabs, vertical tabs, form feeds, carriage returns
                // and every other byte are skipped.
                break;
        }
    }
}
