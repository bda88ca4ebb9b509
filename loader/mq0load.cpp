// mq0load: the load routine, the data-file reader and the row step.
//
// The data file is read through one buffer of its own straight from the
// descriptor through the file layer's raw read (a pipe delivers its records
// as they arrive, no stdio locking runs per character, and tests can make a
// read fail).  Each column keeps its field buffer, null
// flag and dynamic data buffer in its column spec; the insert cursor is
// bound to those, so the road of one record is: fill the buffers, insert,
// and nothing is allocated once the buffers are as wide as the widest field.
// A delimited field that is not enclosed and lies whole in the input buffer
// is not copied: its text is bound where it was read, ended by a zero byte
// over its terminator.  Before the input buffer is read over in the middle
// of a record, the fields of that record still in it move into their own
// buffers (once per refill, not per field).
#include "loader/mq0load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loader/mq0main.h"
#include "loader/mq0msg.h"
#include "loader/sa0sing.h"
#include "loader/sa0uti.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssfnsplt.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "services/su0chcvt.h"
#include "services/su0slike.h"
#include "table/tab0imrg.h"

namespace {

// Character values read from the data file are 0 to 255; end of file and
// "no such character" (an absent enclosure, the WHITESPACE terminator -1)
// are distinct values that equal no character and each other.
constexpr int IN_EOF = -1000;
constexpr int NO_CHAR = -2000;

constexpr std::size_t IN_BUFSIZE = 64 * 1024;
constexpr std::size_t FIELD_INITSIZE = 256;

// White space of the C locale.
inline bool is_ws(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The data file: a descriptor and a read buffer.
struct mq_input_t {
    int            fd;
    bool           own;   // opened here (closed at the end), not stdin
    unsigned char* buf;
    std::size_t    pos;
    std::size_t    len;
    ss_uint8_t     base;  // bytes of the file before buf[0]
    bool           eof;
};

// What the reader keeps per column, gathered once so that the per-field
// road does not follow the spec's pointers or measure texts again.
struct mq_col_t {
    mq_colspec_t* spec;
    bool          binary;
    int           nullif_kind;
    const char*   nullif_text;
    std::size_t   nullif_len;
    std::size_t   nullif_off;  // kind 3: offset of the compared range in the field
    ss_int8_t     start;       // positional: first character (1-based)
    std::size_t   width;       // positional: field width
};

// A field of the record being read whose text lies in the input buffer:
// len bytes and the zero byte after them.
struct mq_borrow_t {
    mq_colspec_t* spec;
    std::size_t   len;
};

// The data-file reader's record: one load's input, columns and field
// separators, made by mq_load and handed down the reader's functions.
struct mq_reader_t {
    mq_load_t*      ld;
    mq_input_t      in;
    mq_col_t*       cols;
    std::size_t     ncols;
    mq_borrow_t*    borrowed;   // ncols entries
    std::size_t     nborrowed;  // fields of the current record in the input buffer
    sa_cur_t*       insert_cur;
    mq_fieldspec_t* fields;  // the FIELDS part of the table being loaded
    bool            preserveblanks;  // PRESERVE BLANKS, read once per load
    bool            borrow;          // fields may stay in the input buffer (mq_load_t::copyfields off)

    // Field separators of the delimited reader.
    int  term_ch;
    int  encl_start;
    int  encl_end;
    bool encl_given;
    bool encl_optional;
    bool ws_term;          // TERMINATED BY WHITESPACE: a run of blanks and tabs ends a field
    bool stop_table[256];  // plain field ends: T (blank and tab for WHITESPACE), CR, LF
};

// fmt prints the 64-bit line counter with "%lld" where the message says
// "line %d".
[[noreturn]] void fatal_line(mq_load_t* ld, const char* fmt) {
    mq_message(ld, MQ_MSG_FATAL, fmt, static_cast<long long>(ld->lex.lineno));
    ss_error;  // mq_message does not return from level 3
}

[[noreturn]] void fatal(mq_load_t* ld, const char* text) {
    mq_message(ld, MQ_MSG_FATAL, "%s", text);
    ss_error;
}

void field_grow(mq_colspec_t* spec, std::size_t need);

// Moves the current record's fields out of the input buffer into their own
// buffers, before the buffer is read over.
void unborrow(mq_reader_t* rd) {
    for (std::size_t k = 0; k < rd->nborrowed; k++) {
        mq_colspec_t* spec = rd->borrowed[k].spec;
        std::size_t len = rd->borrowed[k].len;
        const char* src = spec->text;
        if (len > spec->bufsize) {
            field_grow(spec, len);
        }
        std::memcpy(spec->buf, src, len + 1);
        spec->text = spec->buf;
    }
    rd->nborrowed = 0;
}

// Refills the buffer: the first new character, or IN_EOF.
int in_fill(mq_reader_t* rd) {
    if (rd->in.eof) {
        return IN_EOF;
    }
    if (rd->nborrowed > 0) {
        unborrow(rd);
    }
    rd->in.base += rd->in.len;
    rd->in.pos = 0;
    rd->in.len = 0;
    for (;;) {
        ssize_t n = SsFRawRead(rd->in.fd, rd->in.buf, IN_BUFSIZE);
        if (n > 0) {
            rd->in.len = static_cast<std::size_t>(n);
            rd->in.pos = 1;
            return rd->in.buf[0];
        }
        if (n == 0) {
            rd->in.eof = true;
            return IN_EOF;
        }
        if (errno != EINTR) {
            // A failing device must not look like the end of the data.
            fatal_line(rd->ld, "File read error, line %lld\n");
        }
    }
}

inline int in_get(mq_reader_t* rd) {
    return rd->in.pos < rd->in.len ? rd->in.buf[rd->in.pos++] : in_fill(rd);
}

// Puts back the character just read (never IN_EOF).
inline void in_unget(mq_reader_t* rd) {
    ss_dassert(rd->in.pos > 0);
    rd->in.pos--;
}

// Bytes of the file consumed so far.
inline ss_uint8_t in_offset(const mq_reader_t* rd) {
    return rd->in.base + rd->in.pos;
}

// Makes room for at least need characters in the column's field buffer
// (doubling), keeping its contents.
void field_grow(mq_colspec_t* spec, std::size_t need) {
    std::size_t cap = spec->bufsize == 0 ? FIELD_INITSIZE : spec->bufsize;
    while (cap < need) {
        cap *= 2;
    }
    spec->buf = static_cast<char*>(SsMemRealloc(spec->buf, cap + 1));
    spec->bufsize = cap;
    spec->text = spec->buf;
}

inline void field_put(mq_colspec_t* spec, std::size_t& len, int c) {
    if (len == spec->bufsize) {
        field_grow(spec, len + 1);
    }
    spec->buf[len++] = static_cast<char>(c);
}

inline void field_append(mq_colspec_t* spec, std::size_t& len, const unsigned char* p, std::size_t n) {
    if (n == 0) {
        return;
    }
    if (len + n > spec->bufsize) {
        field_grow(spec, len + n);
    }
    std::memcpy(spec->buf + len, p, n);
    len += n;
}

// Trimming, NULL decision and hexadecimal decoding of a read field; kind 3
// has been decided by the caller.
void field_convert(mq_reader_t* rd, const mq_col_t* col, std::size_t len, int enclosed) {
    mq_colspec_t* spec = col->spec;
    // Most fields have no blank at either end: they stand as read (the
    // reader has ended them with a zero byte already).
    char* buf = spec->text;
    if (!enclosed && !rd->preserveblanks && len > 0 &&
        (is_ws(static_cast<unsigned char>(buf[0])) || is_ws(static_cast<unsigned char>(buf[len - 1])))) {
        len = mq_field_trim(buf, len);
    }
    spec->nullflag = mq_nullif_check(col->nullif_kind, col->nullif_text, col->nullif_len, buf, len,
                                     enclosed, spec->nullflag);
    if (!spec->nullflag && col->binary) {
        mq_field_hexdecode(rd->ld, spec->dynva, buf, len);
    }
}

// ---------------------------------------------------------------------------
// Delimited records.

inline bool is_blank(int c) {
    return c == ' ' || c == '\t';
}

// TERMINATED BY WHITESPACE, after the blank or tab that ended a field: the
// rest of the run is one terminator.  A run that reaches the line end or the
// end of the file is no terminator (trailing blanks of a record are not an
// empty field): the field then ends with that line end or end of file.
// Returns the character that ended the field (' ' for the terminator).
int ws_run_end(mq_reader_t* rd) {
    for (;;) {
        int c = in_get(rd);
        if (is_blank(c)) {
            continue;
        }
        if (c == IN_EOF || c == '\r' || c == '\n') {
            return c;
        }
        in_unget(rd);
        return ' ';
    }
}

// Skips the blanks and tabs that start a WHITESPACE-terminated record.
void ws_skip_leading(mq_reader_t* rd) {
    int c;
    do {
        c = in_get(rd);
    } while (is_blank(c));
    if (c != IN_EOF) {
        in_unget(rd);
    }
}

// Reads a field that is not enclosed, up to T, CR, LF or the end of the
// file; returns the character that ended it.  A field that starts empty
// and ends inside the input buffer stays there (spec->text, ended by a
// zero byte over its end character); otherwise it is copied into spec->buf.
int read_plain(mq_reader_t* rd, mq_colspec_t* spec, std::size_t& len) {
    for (;;) {
        if (rd->in.pos >= rd->in.len) {
            if (in_fill(rd) == IN_EOF) {
                return IN_EOF;
            }
            in_unget(rd);
        }
        unsigned char* p = rd->in.buf + rd->in.pos;
        unsigned char* e = rd->in.buf + rd->in.len;
        unsigned char* q = p;
        while (q < e && !rd->stop_table[*q]) {
            q++;
        }
        std::size_t n = static_cast<std::size_t>(q - p);
        rd->in.pos = static_cast<std::size_t>(q - rd->in.buf);
        if (q == e) {
            field_append(spec, len, p, n);
            continue;
        }
        int c = *q;
        rd->in.pos++;
        if (len == 0 && rd->borrow) {
            *q = 0;
            spec->text = reinterpret_cast<char*>(p);
            len = n;
            rd->borrowed[rd->nborrowed++] = mq_borrow_t{spec, n};
        } else {
            field_append(spec, len, p, n);
        }
        return rd->ws_term && is_blank(c) ? ws_run_end(rd) : c;
    }
}

// Reads the rest of an enclosed field: doubled S or E stand for one, a
// single E ends the field.  Returns 1 when it ended at E, 0 at end of file.
int read_enclosed(mq_reader_t* rd, mq_colspec_t* spec, std::size_t& len) {
    for (;;) {
        int c = in_get(rd);
        if (c == IN_EOF) {
            return 0;
        }
        if (c == rd->encl_start || c == rd->encl_end) {
            int d = in_get(rd);
            if (d == c) {
                field_put(spec, len, c);
                continue;
            }
            if (d != IN_EOF) {
                in_unget(rd);
            }
            if (c == rd->encl_end) {
                return 1;
            }
        }
        field_put(spec, len, c);
    }
}

void read_delimited(mq_reader_t* rd, sa_con_t* con) {
    mq_fieldspec_t* fs = rd->fields;
    if (fs == nullptr || fs->term == nullptr) {
        fatal(rd->ld, "Either column position or termination character must be specified\n");
    }
    rd->ws_term = fs->term->ch == MQ_TERM_WHITESPACE;
    rd->term_ch = rd->ws_term ? NO_CHAR : fs->term->ch;
    rd->encl_given = fs->encl != nullptr;
    if (rd->encl_given) {
        rd->encl_start = fs->encl->start;
        rd->encl_end = fs->encl->end;
        rd->encl_optional = fs->encl->optional != 0;
        if (rd->term_ch == rd->encl_start || rd->term_ch == rd->encl_end ||
            (rd->ws_term && (is_blank(rd->encl_start) || is_blank(rd->encl_end)))) {
            fatal(rd->ld, "Termination and enclosure characters cannot be equal\n");
        }
    }
    for (int c = 0; c < 256; c++) {
        rd->stop_table[c] = c == rd->term_ch || c == '\r' || c == '\n' || (rd->ws_term && is_blank(c));
    }

    // Loop invariants of the record road, read once.
    const std::size_t ncols = rd->ncols;
    const mq_col_t* const cols = rd->cols;
    const bool encl_given = rd->encl_given;
    mq_load_t* const ld = rd->ld;
    sa_cur_t* const cur = rd->insert_cur;

    for (;;) {
        if (rd->ws_term) {
            ws_skip_leading(rd);
        }
        const ss_uint8_t record_start = in_offset(rd);
        int end = NO_CHAR;
        for (std::size_t i = 0; i < ncols; i++) {
            const mq_col_t* col = &cols[i];
            mq_colspec_t* spec = col->spec;
            spec->text = spec->buf;
            const bool first = i == 0;
            const bool last = i + 1 == ncols;
            int enclosed = 0;
            std::size_t len = 0;

            if (encl_given && !rd->encl_optional) {
                // Everything before S on the line is dropped.
                for (;;) {
                    int c = in_get(rd);
                    if (c == IN_EOF) {
                        break;
                    }
                    if (c == rd->encl_start) {
                        enclosed = 1;
                        break;
                    }
                    if (c == '\r' || c == '\n') {
                        in_unget(rd);
                        break;
                    }
                }
            } else if (encl_given) {
                for (;;) {
                    int c = in_get(rd);
                    if (c == IN_EOF) {
                        break;
                    }
                    if (rd->stop_table[c]) {
                        in_unget(rd);
                        break;
                    }
                    if (is_ws(c)) {
                        field_put(spec, len, c);
                        continue;
                    }
                    if (c == rd->encl_start) {
                        len = 0;
                        enclosed = 1;
                        break;
                    }
                    in_unget(rd);
                    break;
                }
            }

            if (!enclosed) {
                end = read_plain(rd, spec, len);
            } else if (read_enclosed(rd, spec, len)) {
                // After the closing E: skip to the field's end.
                int c;
                do {
                    c = in_get(rd);
                } while (c != IN_EOF && !rd->stop_table[c]);
                end = rd->ws_term && is_blank(c) ? ws_run_end(rd) : c;
            } else {
                end = IN_EOF;
            }

            if (end == IN_EOF) {
                if (first && in_offset(rd) == record_start) {
                    // Nothing left: the end of the data.
                    mq_load_end(rd->ld, con);
                    return;
                }
                if (!last) {
                    // A record cut short by the end of the file, including
                    // one of which only a first field was read.
                    fatal(rd->ld, "Unexpected end of file\n");
                }
                // The last field stands as read.
            } else if ((end == '\r' || end == '\n') && !last) {
                if (first) {
                    int c = in_get(rd);
                    if (c == IN_EOF && !enclosed && mq_field_trim(spec->text, len) == 0) {
                        // A blank last line.
                        mq_load_end(rd->ld, con);
                        return;
                    }
                    if (c == IN_EOF) {
                        // A first field alone on the last line.
                        fatal(rd->ld, "Unexpected end of file\n");
                    }
                }
                fatal_line(rd->ld, "File format error, line %lld\n");
            }

            spec->text[len] = 0;
            field_convert(rd, col, len, enclosed);
        }

        mq_row_step(ld, con, cur);
        // The row is in: its fields need not survive a refill.
        rd->nborrowed = 0;

        if (end != '\n' && end != IN_EOF) {
            // Extra fields at the end of the line are ignored.
            int c;
            do {
                c = in_get(rd);
            } while (c != '\n' && c != IN_EOF);
        }
        ld->lex.lineno++;
    }
}

// ---------------------------------------------------------------------------
// Fixed-position records.

// A line end inside a record: the end of the data when it is the first byte
// of the record and the file ends right after it (a final empty line),
// otherwise the fatal read error.
void positional_newline(mq_reader_t* rd, sa_con_t* con, bool record_first_byte) {
    if (record_first_byte && in_get(rd) == IN_EOF) {
        mq_load_end(rd->ld, con);
        return;
    }
    fatal_line(rd->ld, "File read error, line %lld\n");
}

// Reads n bytes of the record into the column's field buffer, after the
// len characters it holds (spec nullptr: skips them).  The buffer grows as
// the bytes arrive, so a wide POSITION costs memory only for data that is
// there.  Returns false when the load has ended (the file ended at the
// start of the record, or a final empty line was met).
bool positional_read(mq_reader_t* rd, sa_con_t* con, mq_colspec_t* spec, std::size_t& len, std::size_t n, ss_uint8_t record_start) {
    while (n > 0) {
        if (rd->in.pos >= rd->in.len) {
            if (in_fill(rd) == IN_EOF) {
                if (in_offset(rd) == record_start) {
                    mq_load_end(rd->ld, con);
                    return false;
                }
                fatal_line(rd->ld, "File read error, line %lld\n");
            }
            in_unget(rd);
        }
        std::size_t avail = rd->in.len - rd->in.pos;
        if (avail > n) {
            avail = n;
        }
        const unsigned char* p = rd->in.buf + rd->in.pos;
        const void* nl = std::memchr(p, '\n', avail);
        if (nl != nullptr) {
            std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - p);
            bool first_byte = in_offset(rd) + k == record_start;
            rd->in.pos += k + 1;
            positional_newline(rd, con, first_byte);
            return false;
        }
        if (spec != nullptr) {
            field_append(spec, len, p, avail);
        }
        rd->in.pos += avail;
        n -= avail;
    }
    return true;
}

// The enclosure rule of a fixed-position field: returns 1 and the new
// length when the field was enclosed.
int positional_unenclose(mq_reader_t* rd, char* buf, std::size_t& len) {
    std::size_t i = 0;
    while (i < len && is_ws(static_cast<unsigned char>(buf[i]))) {
        i++;
    }
    if (i >= len || static_cast<unsigned char>(buf[i]) != rd->encl_start) {
        if (rd->encl_optional) {
            return 0;
        }
        fatal_line(rd->ld, "Enclose start character missing, line %lld\n");
    }
    i++;
    std::size_t out = 0;
    while (i < len) {
        int c = static_cast<unsigned char>(buf[i]);
        bool next_same = i + 1 < len && static_cast<unsigned char>(buf[i + 1]) == c;
        if (c == rd->encl_end) {
            if (!next_same) {
                len = out;
                buf[len] = 0;
                return 1;
            }
            buf[out++] = buf[i];
            i += 2;
        } else if (c == rd->encl_start && next_same) {
            buf[out++] = buf[i];
            i += 2;
        } else {
            buf[out++] = buf[i++];
        }
    }
    fatal_line(rd->ld, "Enclose end character missing, line %lld\n");
}

void read_positional(mq_reader_t* rd, sa_con_t* con) {
    ss_int8_t prev_end = 0;
    for (std::size_t i = 0; i < rd->ncols; i++) {
        mq_col_t* col = &rd->cols[i];
        mq_colspec_t* spec = col->spec;
        if (spec->pos == nullptr || spec->pos->pos == nullptr) {
            fatal(rd->ld, "Column position must be given to all columns\n");
        }
        const mq_pos_t* p = spec->pos->pos;
        if (p->start < 1 || p->start <= prev_end || p->end < p->start) {
            fatal(rd->ld, "Invalid column position\n");
        }
        prev_end = p->end;
        col->start = p->start;
        col->width = static_cast<std::size_t>(static_cast<ss_int8_t>(p->end) - p->start + 1);
        if (col->nullif_kind == MQ_NULLIF_POSITION && spec->nullif_pos != nullptr) {
            col->nullif_off = static_cast<std::size_t>(spec->nullif_pos->start - p->start);
        }
    }
    mq_fieldspec_t* fs = rd->fields;
    rd->encl_given = fs != nullptr && fs->encl != nullptr;
    if (rd->encl_given) {
        rd->encl_start = fs->encl->start;
        rd->encl_end = fs->encl->end;
        rd->encl_optional = fs->encl->optional != 0;
    }

    // Loop invariants of the record road, read once.
    const std::size_t ncols = rd->ncols;
    const mq_col_t* const cols = rd->cols;
    const bool encl_given = rd->encl_given;
    mq_load_t* const ld = rd->ld;
    sa_cur_t* const cur = rd->insert_cur;

    for (;;) {
        const ss_uint8_t record_start = in_offset(rd);
        ss_int8_t at = 1;
        for (std::size_t i = 0; i < ncols; i++) {
            const mq_col_t* col = &cols[i];
            mq_colspec_t* spec = col->spec;
            std::size_t len = 0;
            if (at < col->start) {
                if (!positional_read(rd, con, nullptr, len, static_cast<std::size_t>(col->start - at), record_start)) {
                    return;
                }
            }
            if (!positional_read(rd, con, spec, len, col->width, record_start)) {
                return;
            }
            spec->buf[len] = 0;
            int enclosed = 0;
            if (encl_given) {
                enclosed = positional_unenclose(rd, spec->buf, len);
            }
            if (col->nullif_kind == MQ_NULLIF_POSITION) {
                spec->nullflag = col->nullif_off + col->nullif_len <= len &&
                                 std::memcmp(spec->buf + col->nullif_off, col->nullif_text, col->nullif_len) == 0;
            }
            field_convert(rd, col, len, enclosed);
            at = col->start + static_cast<ss_int8_t>(col->width);
        }

        mq_row_step(ld, con, cur);

        // The rest of the line, its newline included.
        int c;
        do {
            c = in_get(rd);
        } while (c != '\n' && c != IN_EOF);
        ld->lex.lineno++;
    }
}

// ---------------------------------------------------------------------------
// Preparation.

void open_datafile(mq_reader_t* rd, const char* name) {
    if (SsStricmp(name, "stdin") == 0) {
        rd->in.fd = 0;
        rd->in.own = false;
    } else {
        rd->in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (rd->in.fd < 0) {
            mq_message(rd->ld, MQ_MSG_FATAL, "Unable to open input file '%s'\n", name);
        }
        rd->in.own = true;
    }
    if (rd->in.buf == nullptr) {
        rd->in.buf = static_cast<unsigned char*>(SsMemAlloc(IN_BUFSIZE));
    }
    rd->in.pos = 0;
    rd->in.len = 0;
    rd->in.base = 0;
    rd->in.eof = false;
}

void close_datafile(mq_reader_t* rd) {
    if (rd->in.own && rd->in.fd >= 0) {
        ::close(rd->in.fd);
    }
    rd->in.fd = -1;
    rd->in.own = false;
    SsMemFree(rd->in.buf);
    rd->in.buf = nullptr;
}

bool same_file(const struct stat& a, const char* path) {
    struct stat b;
    return path != nullptr && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The empty-table test: true when the table has a row.
bool table_has_rows(mq_load_t* ld, sa_con_t* con, const char* table) {
    sa_cur_t* cur = sa_cur_create(con, table);
    if (cur == nullptr) {
        mq_message(ld, MQ_MSG_FATAL, "Unable to open table '%s'\n", table);
    }
    char* rowid = nullptr;
    unsigned int rowid_len = 0;
    int rc = sa_cur_colbind_data(cur, "ROWID", &rowid, &rowid_len);
    if (rc != SA_RC_SUCC) {
        mq_message(ld, MQ_MSG_FATAL, "Column 'ROWID' binding failed (error %d)\n", rc);
    }
    rc = sa_cur_open(cur);
    if (rc != SA_RC_SUCC) {
        mq_message(ld, MQ_MSG_FATAL, "Failed to open cursor (error %d)\n", rc);
    }
    rc = sa_cur_search(cur);
    if (rc > SA_RC_END) {
        mq_message(ld, MQ_MSG_FATAL, "Failed to search from cursor (error %d)\n", rc);
    }
    if (rc == SA_RC_SUCC) {
        // A search that found nothing at its start ends the set at once.
        rc = sa_cur_fetchnext(cur);
        if (rc > SA_RC_END) {
            mq_message(ld, MQ_MSG_FATAL, "Failed to search from cursor (error %d)\n", rc);
        }
    }
    sa_cur_free(cur);
    return rc == SA_RC_SUCC;
}

void bind_columns(mq_reader_t* rd, sa_cur_t* cur) {
    for (std::size_t i = 0; i < rd->ncols; i++) {
        mq_col_t* col = &rd->cols[i];
        mq_colspec_t* spec = col->spec;
        if (spec->buf == nullptr || spec->bufsize < FIELD_INITSIZE) {
            spec->buf = static_cast<char*>(SsMemRealloc(spec->buf, FIELD_INITSIZE + 1));
            spec->bufsize = FIELD_INITSIZE;
        }
        spec->buf[0] = 0;
        spec->text = spec->buf;
        spec->nullflag = 0;
        int rc = col->binary ? sa_cur_colbind_dyndata(cur, spec->name, spec->dynva)
                             : sa_cur_colbind_str(cur, spec->name, &spec->text);
        if (rc == SA_RC_SUCC) {
            rc = sa_cur_colsetnullflag(cur, spec->name, &spec->nullflag);
        }
        if (rc == SA_RC_SUCC && spec->format != nullptr && spec->format[0] != 0) {
            rc = sa_cur_colsetformat(cur, spec->name, spec->format);
        }
        if (rc != SA_RC_SUCC) {
            mq_message(rd->ld, MQ_MSG_FATAL, "Column '%s' binding failed (error %d)\n", spec->name, rc);
        }
    }
    int rc = sa_cur_open(cur);
    if (rc != SA_RC_SUCC) {
        mq_message(rd->ld, MQ_MSG_FATAL, "Failed to open cursor (error %d)\n", rc);
    }
}

// Gathers the column specs into the reader's array.
void collect_columns(mq_reader_t* rd, mq_tablespec_t* ts) {
    rd->ncols = 0;
    for (mq_colspec_t* c = ts->cols; c != nullptr; c = c->next) {
        rd->ncols++;
    }
    rd->cols = static_cast<mq_col_t*>(SsMemCalloc(rd->ncols == 0 ? 1 : rd->ncols, sizeof(mq_col_t)));
    rd->borrowed = static_cast<mq_borrow_t*>(SsMemCalloc(rd->ncols == 0 ? 1 : rd->ncols, sizeof(mq_borrow_t)));
    rd->nborrowed = 0;
    std::size_t i = 0;
    for (mq_colspec_t* c = ts->cols; c != nullptr; c = c->next, i++) {
        mq_col_t* col = &rd->cols[i];
        col->spec = c;
        col->binary = mq_type_isbinary(c->type);
        col->nullif_kind = c->nullif_kind;
        col->nullif_text = c->nullif_text != nullptr ? c->nullif_text : "";
        col->nullif_len = std::strlen(col->nullif_text);
    }
}

void free_load_state(mq_reader_t* rd) {
    for (std::size_t i = 0; i < rd->ncols; i++) {
        mq_colspec_t* spec = rd->cols[i].spec;
        SsMemFree(spec->buf);
        spec->buf = nullptr;
        spec->text = nullptr;
        spec->bufsize = 0;
        if (spec->dynva != nullptr) {
            sa_dynva_reset(spec->dynva);
        }
    }
    SsMemFree(rd->cols);
    rd->cols = nullptr;
    SsMemFree(rd->borrowed);
    rd->borrowed = nullptr;
    rd->nborrowed = 0;
    rd->ncols = 0;
    close_datafile(rd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Field conversion.

std::size_t mq_field_trim(char* buf, std::size_t len) {
    if (buf == nullptr) {
        return 0;
    }
    std::size_t e = len;
    while (e > 0 && is_ws(static_cast<unsigned char>(buf[e - 1]))) {
        e--;
    }
    std::size_t s = 0;
    while (s < e && is_ws(static_cast<unsigned char>(buf[s]))) {
        s++;
    }
    if (s > 0) {
        std::memmove(buf, buf + s, e - s);
    }
    buf[e - s] = 0;
    return e - s;
}

int mq_nullif_check(int kind, const char* pattern, std::size_t patlen, const char* buf, std::size_t len,
                    int enclosed, int nullflag) {
    switch (kind) {
        case MQ_NULLIF_NONE:
            return len == 0 && !enclosed;
        case MQ_NULLIF_BLANKS:
            return len == 0;
        case MQ_NULLIF_PATTERN:
            return !enclosed && su_like_match(buf, len, pattern, patlen, SU_LIKE_NOESCAPE);
        default:
            return nullflag;
    }
}

namespace {

// Value of a hexadecimal digit, or -1.
struct hex_table_t {
    signed char v[256];
    constexpr hex_table_t() : v() {
        for (int c = 0; c < 256; c++) {
            v[c] = -1;
        }
        for (int c = '0'; c <= '9'; c++) {
            v[c] = static_cast<signed char>(c - '0');
        }
        for (int c = 'a'; c <= 'f'; c++) {
            v[c] = static_cast<signed char>(c - 'a' + 10);
            v[c - 'a' + 'A'] = static_cast<signed char>(c - 'a' + 10);
        }
    }
};
constexpr hex_table_t hex_table;

}  // namespace

void mq_field_hexdecode(mq_load_t* ld, sa_dynva_t* dynva, const char* buf, std::size_t len) {
    // Odd, or longer than a dynamic data buffer holds (a field of 4 GiB or
    // more among them).
    if (len % 2 != 0 || len / 2 > static_cast<std::size_t>(SA_DYNVA_MAXLEN)) {
        fatal_line(ld, "Invalid binary field length, line %lld\n");
    }
    sa_dynva_setlength(dynva, static_cast<ss_int4_t>(len / 2));
    char* out = sa_dynva_data(dynva);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf);
    for (std::size_t i = 0; i < len; i += 2) {
        int hi = hex_table.v[p[i]];
        int lo = hex_table.v[p[i + 1]];
        if (hi < 0 || lo < 0) {
            fatal_line(ld, "Invalid binary field character, line %lld\n");
        }
        out[i / 2] = static_cast<char>((hi << 4) | lo);
    }
}

// ---------------------------------------------------------------------------
// Names and the log.

char* mq_name_withext(const char* path, const char* ext) {
    std::size_t size = std::strlen(path) + std::strlen(ext) + 2;
    char* dir = static_cast<char*>(SsMemAlloc(size));
    char* file = static_cast<char*>(SsMemAlloc(size));
    char* out = static_cast<char*>(SsMemAlloc(size));
    int ok = SsFnSplitPath(path, dir, size, file, size);
    ss_assert(ok);
    char* dot = std::strrchr(file, '.');
    if (dot != nullptr) {
        *dot = 0;
    }
    std::strcat(file, ext);
    ok = SsFnMakePath(dir, file, out, size);
    ss_assert(ok);
    SsMemFree(dir);
    SsMemFree(file);
    return out;
}

char* mq_datafile_default(const char* ctlfile) {
    return mq_name_withext(ctlfile, ".dat");
}

void mq_log_open(mq_load_t* ld, const char* logname, const char* datafile, int append) {
    // A database file's name is refused before anything is opened: the
    // database's next log file does not exist yet, and created here it
    // would be the file the engine then writes its log into.
    if (ld->opt.con != nullptr && sa_con_isdbfile(ld->opt.con, logname)) {
        mq_message(ld, MQ_MSG_FATAL, "Unable to open log file '%s'\n", logname);
    }
    // Opened without truncating, so that a name that turns out to be one of
    // the run's own inputs or a database file is left as it was.
    int fd = ::open(logname, (append ? O_RDWR | O_APPEND : O_WRONLY) | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    bool refused = fd < 0 || ::fstat(fd, &st) != 0;
    if (!refused) {
        struct stat in_st;
        bool reads_stdin = SsStricmp(datafile, "stdin") == 0;
        refused = (reads_stdin ? ::fstat(0, &in_st) == 0 && in_st.st_dev == st.st_dev && in_st.st_ino == st.st_ino
                               : same_file(st, datafile)) ||
                  same_file(st, ld->opt.ctlfile) ||
                  (ld->opt.con != nullptr && sa_con_isdbfile(ld->opt.con, logname));
    }
    // Only a regular file is emptied: a device, a FIFO or a terminal
    // (-l /dev/null, -l /dev/stdout) is written as it is.
    std::FILE* f = nullptr;
    if (!refused && (append || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0)) {
        f = ::fdopen(fd, append ? "a+" : "w");
    }
    if (f == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        mq_message(ld, MQ_MSG_FATAL, "Unable to open log file '%s'\n", logname);
    }
    ld->log = f;
    mq_log_showfatal(ld);
    std::fputs(SsCtime(SsTime(nullptr)), f);
    std::fprintf(f, "CONTROL FILE '%s'\n", ld->opt.ctlfile != nullptr ? ld->opt.ctlfile : "");
    std::fprintf(f, "DATA FILE '%s'\n", datafile);
    std::fprintf(f, "OPTIONS(SKIP=%ld, ERRORS=%ld, ARRAYSIZE=%u%s, COMMITBATCH=%ld)\n",
                 static_cast<long>(ld->opt.skip), static_cast<long>(ld->opt.maxerrors),
                 static_cast<unsigned>(ld->opt.arraysize), ld->opt.nointegrity ? ", NOCHECK" : "",
                 static_cast<long>(ld->opt.commitbatch));
    std::fflush(f);
}

// ---------------------------------------------------------------------------
// Row step, merges and messages.

const char* mq_insert_errtext(int code) {
    switch (code) {
        case SA_ERR_FAILED:
            return "Operation failed";
        case SA_ERR_ILLCOLNAME:
            return "Illegal column name";
        case SA_ERR_INVALIDDATA:
            return "Invalid column data";
        case SA_ERR_UNIQUE:
            return "Unique constraint violation";
        case SA_ERR_NULLNOTALLOWED:
            return "Null data in NOT NULL column";
        default:
            return "Unrecognized error";
    }
}

void mq_insert_errprint(mq_load_t* ld, int code, unsigned long row) {
    mq_message(ld, MQ_MSG_ERROR, "Insert failed, row %ld: %s (%d)\n", static_cast<long>(row), mq_insert_errtext(code),
               code);
}

namespace {

// The merge's console lines: every 1000th step and the end.
void merge_report(void* ctx, unsigned long step, bool ended) {
    const mq_load_t* ld = static_cast<const mq_load_t*>(ctx);
    if (ended) {
        SsPrintf("\r%8lu rows, %8lu merge steps completed  ", static_cast<unsigned long>(ld->rows_passed), step);
    } else if (step % 1000 == 0) {
        SsPrintf("\r%8lu rows, %8lu merge steps           ", static_cast<unsigned long>(ld->rows_passed), step);
    }
}

// A failed merge ends the load: it must not be reported as a success.
void merge_failed(mq_load_t* ld, int fatal) {
    if (fatal != 0) {
        SsPrintf("\n");
        mq_message(ld, MQ_MSG_FATAL, "Index merge failed (error %d)\n", fatal);
    }
}

}  // namespace

void mq_merge_run(mq_load_t* ld) {
    merge_failed(ld, tb_imrg_run(ld->cd, ld->db, merge_report, ld));
}

void mq_merge_check(mq_load_t* ld) {
    merge_failed(ld, tb_imrg_check(ld->cd, ld->db, merge_report, ld));
}

void mq_set_nointegrity(sa_con_t* con) {
    sa_con_setnointegrity(con);
}

void mq_row_step(mq_load_t* ld, sa_con_t* con, sa_cur_t* cur) {
    if (ld->skip_remaining > 0) {
        ld->skip_remaining--;
        return;
    }
    if (cur == nullptr) {
        if (ld->batch_open) {
            ld->batch_open = false;
            ld->batch_count = 0;
            if (sa_commit(con) != SA_RC_SUCC) {
                mq_message(ld, MQ_MSG_FATAL, "Transaction commit failed, row count %ld.\n",
                           static_cast<long>(ld->rows_passed));
            }
        }
        return;
    }
    if (ld->commitbatch != 1) {
        if (!ld->batch_open) {
            sa_con_autocommitoff(con);
            ld->batch_open = true;
        }
        ld->batch_count++;
    }
    if (ld->rows_passed % 1000 == 0) {
        SsPrintf("\r%8lu rows ", static_cast<unsigned long>(ld->rows_passed));
    }
    if (ld->rows_passed % 100 == 0) {
        mq_merge_check(ld);
    }
    ld->rows_passed++;
    int rc = sa_cur_insert(cur);
    if (rc != SA_RC_SUCC) {
        SsPrintf("\n");
        mq_insert_errprint(ld, rc, ld->rows_passed);
        ld->rows_failed++;
    }
    if (ld->batch_open && ld->batch_count >= ld->commitbatch) {
        ld->batch_open = false;
        ld->batch_count = 0;
        if (sa_commit(con) != SA_RC_SUCC) {
            mq_message(ld, MQ_MSG_FATAL, "Transaction commit failed, row count %ld.\n",
                       static_cast<long>(ld->rows_passed));
        }
    }
    if (static_cast<ss_int8_t>(ld->rows_failed) >= ld->opt.maxerrors) {
        SsPrintf("\n");
        mq_message(ld, MQ_MSG_FATAL, "Maximum error count %lu reached.\n",
                   static_cast<unsigned long>(static_cast<ss_uint4_t>(ld->opt.maxerrors)));
    }
}

void mq_load_end(mq_load_t* ld, sa_con_t* con) {
    mq_row_step(ld, con, nullptr);
    mq_merge_run(ld);
}

// ---------------------------------------------------------------------------
// The load.

void mq_load(mq_load_t* ld, int charset, const char* infile, const char* badfile, mq_tablespec_t* tablespec) {
    (void)badfile;
    ss_assert(tablespec != nullptr);
    sa_con_t* con = ld->opt.con;
    ld->lex.lineno = 1;

    char* derived_data = nullptr;
    const char* datafile = ld->opt.datafile != nullptr ? ld->opt.datafile : infile;
    if (datafile == nullptr) {
        derived_data = mq_datafile_default(ld->opt.ctlfile);
        datafile = derived_data;
    }

    if (ld->opt.arraysize == 0) {
        ld->opt.arraysize = 1;
    } else if (ld->opt.arraysize > 1000) {
        ld->opt.arraysize = 1000;
    }

    char* derived_log = nullptr;
    const char* logname = ld->opt.logfile;
    if (logname == nullptr) {
        derived_log = mq_name_withext(datafile, ".log");
        logname = derived_log;
    }
    mq_log_open(ld, logname, datafile, ld->opt.logappend);
    SsMemFree(derived_log);

    mq_reader_t reader{};
    mq_reader_t* rd = &reader;
    rd->ld = ld;
    rd->in.fd = -1;
    rd->term_ch = NO_CHAR;
    rd->encl_start = NO_CHAR;
    rd->encl_end = NO_CHAR;
    rd->preserveblanks = ld->ctl.preserveblanks != 0;
    rd->borrow = !ld->copyfields;
    open_datafile(rd, datafile);

    if (ld->opt.nointegrity) {
        mq_set_nointegrity(con);
    }
    int rc = sa_con_setcharset(con, charset);
    ss_rc_assert(rc == SA_RC_SUCC, rc);
    if (ld->ctl.dateformat[0] != 0) {
        rc = sa_con_setdateformat(con, ld->ctl.dateformat);
        ss_rc_assert(rc == SA_RC_SUCC, rc);
    }
    if (ld->ctl.timeformat[0] != 0) {
        rc = sa_con_settimeformat(con, ld->ctl.timeformat);
        ss_rc_assert(rc == SA_RC_SUCC, rc);
    }
    if (ld->ctl.timestampformat[0] != 0) {
        rc = sa_con_settimestampformat(con, ld->ctl.timestampformat);
        ss_rc_assert(rc == SA_RC_SUCC, rc);
    }

    ld->commitbatch = ld->opt.commitbatch == 0 ? 2147483647u : static_cast<ss_uint4_t>(ld->opt.commitbatch);
    ld->skip_remaining = ld->opt.skip;
    ld->batch_open = false;
    ld->batch_count = 0;

    if (ld->opt.ifempty && table_has_rows(ld, con, tablespec->name)) {
        close_datafile(rd);
        SsMemFree(derived_data);
        return;
    }

    rd->insert_cur = sa_cur_create(con, tablespec->name);
    if (rd->insert_cur == nullptr) {
        mq_message(ld, MQ_MSG_FATAL, "Unable to open table '%s'\n", tablespec->name);
    }
    collect_columns(rd, tablespec);
    bind_columns(rd, rd->insert_cur);
    mq_get_dbhandles(ld);

    rd->fields = tablespec->fieldspec;
    if (ld->ctl.positional) {
        read_positional(rd, con);
    } else {
        read_delimited(rd, con);
    }
    rd->fields = nullptr;

    sa_cur_free(rd->insert_cur);
    rd->insert_cur = nullptr;
    free_load_state(rd);
    SsMemFree(derived_data);
}
