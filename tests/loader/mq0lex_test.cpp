// Tests of mq0lex: the control-file scanner's tokens and values, keywords
// in upper case only, strings, hexadecimal characters, integers, comments,
// line counting, the bounds of the value holders, input that crosses the
// buffer's refills, and the scanner's internal errors (standard error,
// status 1).
#include "loader/mq0lex.h"

#include <gtest/gtest.h>

#include "services/ssfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace mq0lex_test {

namespace {

// A scanner of its own over a text: a temporary file (the scanner reads the
// descriptor, so an in-memory stream would not do).  The scanner's buffer
// goes with it.
class lex_input {
public:
    explicit lex_input(const std::string& text) { start(text); }
    ~lex_input() {
        yy_delete_buffer(&lx_, yy_current_buffer(&lx_));
        std::fclose(f_);
    }
    lex_input(const lex_input&) = delete;
    lex_input& operator=(const lex_input&) = delete;

    // The same scanner over a new text.
    void restart(const std::string& text) {
        std::fclose(f_);
        start(text);
    }
    mq_lex_t* lx() { return &lx_; }

private:
    void start(const std::string& text) {
        f_ = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f_);
        std::fflush(f_);
        std::rewind(f_);
        mq_ctl_lex_start(&lx_, f_);
    }
    mq_lex_t lx_{};
    std::FILE* f_ = nullptr;
};

// One token of the scanner lx as text: keywords by their number, values in
// parentheses.
std::string tok_text(const mq_lex_t* lx, int tok) {
    switch (tok) {
        case MQ_TOK_NAME:
            return std::string("N(") + lx->name + ")";
        case MQ_TOK_STRING:
            return std::string("S(") + lx->string + ")";
        case MQ_TOK_INT:
            return "I(" + std::to_string(lx->intval) + ")";
        case MQ_TOK_HEXCHAR:
            return "X(" + std::to_string(lx->hexchar) + ")";
        case MQ_TOK_BADHEX:
            return "BADHEX";
        case MQ_TOK_ERROR:
            return "ERR";
        default:
            break;
    }
    if (tok < 256) {
        return std::string("'") + static_cast<char>(tok) + "'";
    }
    return "K" + std::to_string(tok);
}

// The remaining tokens of a scanner, blank-separated.
std::string scan_rest(mq_lex_t* lx) {
    std::string out;
    for (int tok = mq_ctl_lex(lx); tok != MQ_TOK_EOF; tok = mq_ctl_lex(lx)) {
        if (!out.empty()) {
            out += ' ';
        }
        out += tok_text(lx, tok);
    }
    return out;
}

// All tokens of a text, blank-separated.
std::string scan_all(const std::string& text) {
    lex_input in(text);
    return scan_rest(in.lx());
}

TEST(mq0lex, every_keyword_has_its_token_number) {
    struct {
        const char* word;
        int token;
    } const cases[] = {
        {"LOAD", 258},        {"INFILE", 259},      {"BADFILE", 260},    {"INSERT", 261},
        {"APPEND", 262},      {"REPLACE", 263},     {"INTO", 265},       {"TABLE", 266},
        {"TERMINATED", 267},  {"BY", 268},          {"WHITESPACE", 269}, {"ENCLOSED", 272},
        {"AND", 273},         {"BIT", 274},         {"TINYINT", 275},    {"BIGINT", 276},
        {"BINARY", 277},      {"VARBINARY", 278},   {"CHAR", 279},       {"NUMERIC", 280},
        {"DECIMAL", 281},     {"INTEGER", 282},     {"SMALLINT", 283},   {"FLOAT", 284},
        {"REAL", 285},        {"DOUBLE", 286},      {"PRECISION", 287},  {"DATE", 288},
        {"TIME", 289},        {"TIMESTAMP", 290},   {"LONG", 291},       {"VARCHAR", 292},
        {"FIELDS", 293},      {"OPTIONALLY", 294},  {"PRESERVE", 295},   {"BLANKS", 296},
        {"POSITION", 297},    {"EXTERNAL", 300},    {"CHARACTERSET", 301}, {"DATA", 302},
        {"RECLEN", 303},      {"NOCONVERT", 304},   {"NOCNV", 305},      {"ANSI", 306},
        {"MSWINDOWS", 307},   {"PCOEM", 308},       {"IBMPC", 309},      {"SCAND7BIT", 310},
        {"NULLIF", 311},      {"NULL", 312},        {"OPTIONS", 313},    {"SKIP", 314},
        {"ERRORS", 315},      {"ARRAYSIZE", 316},   {"NOCHECK", 317},    {"IFEMPTY", 318},
        {"COMMITBATCH", 319},
    };
    EXPECT_EQ(std::size(cases), 57u);
    for (const auto& c : cases) {
        lex_input in(std::string(" ") + c.word + " ");
        EXPECT_EQ(mq_ctl_lex(in.lx()), c.token) << c.word;
        EXPECT_EQ(mq_ctl_lex(in.lx()), MQ_TOK_EOF) << c.word;
        // Any other spelling is a name.
        std::string lower(c.word);
        for (char& ch : lower) {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        EXPECT_EQ(scan_all(lower), "N(" + lower + ")");
        EXPECT_EQ(scan_all(std::string(c.word) + "X"), std::string("N(") + c.word + "X)");
    }
}

TEST(mq0lex, tokens_and_values) {
    struct {
        const char* text;
        const char* tokens;
    } const cases[] = {
        // Keywords are upper case only; names keep their case here.
        {"LOAD load Load LOADX LOADING", "K258 N(load) N(Load) N(LOADX) N(LOADING)"},
        {"_a1 a_B9 Z", "N(_a1) N(a_B9) N(Z)"},
        // Hexadecimal characters: upper-case X only, digits in either case.
        {"X'41' x'41' X'4G'", "X(65) N(x) S(41) N(X) S(4G)"},
        {"X'0a' X'FF' X'0041' X'0'", "X(10) X(255) X(65) X(0)"},
        {"X'' a", "N(X) N(a)"},
        {"X'41", "N(X) I(41)"},
        // The second of two quotes can open a string of its own.
        {"'' x'", "S( x)"},
        {"XY'41'", "N(XY) S(41)"},
        // Strings: either quote, no escapes, printable characters only.
        {"'a\"b' \"it's\"", "S(a\"b) S(it's)"},
        {"'' a", "N(a)"},
        {"'a b,c' \"=\"", "S(a b,c) S(=)"},
        {"'a\tb'", "N(a) N(b)"},
        {"'abc\nd'", "N(abc) N(d)"},
        {"'\xe4\xff'", "S(\xe4\xff)"},
        // Integers.
        {"12ab 007 0", "I(12) N(ab) I(7) I(0)"},
        {"2147483647", "I(2147483647)"},
        // Comments and single characters.
        {"a--b c\nd", "N(a) N(d)"},
        {"a - b", "N(a) '-' N(b)"},
        {"-- only a comment", ""},
        {"-- it's\n'x'", "S(x)"},
        {", ( ) [ ] : - =", "',' '(' ')' '[' ']' ':' '-' '='"},
        // Skipped without a token.
        {"; . \r \v \f \t ! # \x01 \xe4 ' \"", ""},
        {"a;b.c", "N(a) N(b) N(c)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_all(c.text), c.tokens) << "text: " << c.text;
    }
}

TEST(mq0lex, values_beyond_their_bounds_are_error_tokens) {
    std::string name255(255, 'n');
    std::string str255(255, 's');
    struct {
        std::string text;
        std::string tokens;
    } const cases[] = {
        {"2147483648", "ERR"},
        {"99999999999999999999999 1", "ERR I(1)"},
        {"X'100'", "BADHEX"},
        {"X'ffffffffffffffffff' X'41'", "BADHEX X(65)"},
        {name255, "N(" + name255 + ")"},
        {name255 + "n a", "ERR N(a)"},
        {"'" + str255 + "'", "S(" + str255 + ")"},
        {"\"" + str255 + "s\" a", "ERR N(a)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_all(c.text), c.tokens) << "text: " << c.text.substr(0, 40);
    }
}

TEST(mq0lex, line_counter_starts_at_1_and_counts_newlines) {
    lex_input in("a\nb\n\n-- c\n'x'\n\r\nd\n");
    std::vector<int> lines;
    for (int tok = mq_ctl_lex(in.lx()); tok != MQ_TOK_EOF; tok = mq_ctl_lex(in.lx())) {
        lines.push_back(in.lx()->lineno);
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 5, 7}));
    // At the end of input the counter stands after the last newline.
    EXPECT_EQ(in.lx()->lineno, 8);
    // A new input starts again at line 1.
    in.restart("x");
    EXPECT_EQ(in.lx()->lineno, 1);
}

TEST(mq0lex, tokens_across_the_buffer_refills) {
    // Far more than the buffer and the read size, with tokens of changing
    // length so that every token start falls somewhere new against the
    // 8192-byte reads.
    std::string text;
    std::string expect;
    int lines = 1;
    for (int i = 0; text.size() < 3 * MQ_CTL_BUFSIZE; i++) {
        std::string num = std::to_string(i);
        std::string name = "n";
        name += num;
        name.append(static_cast<std::size_t>(i % 37), 'x');
        text.append(name).append(" '").append(num).append("' ").append(num);
        text.append(i % 5 == 0 ? "\n" : " ");
        lines += i % 5 == 0 ? 1 : 0;
        if (!expect.empty()) {
            expect.append(" ");
        }
        expect.append("N(").append(name).append(") S(").append(num).append(") I(").append(num).append(")");
    }
    // A comment almost as long as the buffer.
    text += "-- " + std::string(MQ_CTL_BUFSIZE - 100, 'c') + "\nend";
    expect += " N(end)";
    lex_input in(text);
    EXPECT_EQ(scan_rest(in.lx()), expect);
    EXPECT_EQ(in.lx()->lineno, lines + 1);
}

TEST(mq0lex, input_and_push_back_around_the_scanner) {
    lex_input in("ab cd");
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "N(ab)");
    EXPECT_EQ(yyinput(in.lx()), ' ');
    EXPECT_EQ(yyinput(in.lx()), 'c');
    yyunput(in.lx(), 'Z');
    yyunput(in.lx(), 'Y');
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "N(YZd)");
    EXPECT_EQ(yyinput(in.lx()), EOF);
    EXPECT_EQ(mq_ctl_lex(in.lx()), MQ_TOK_EOF);
}

TEST(mq0lex, switching_between_buffers_keeps_each_position) {
    std::FILE* other = std::tmpfile();
    std::fputs("INTO 'two' 3", other);
    std::fflush(other);
    std::rewind(other);
    lex_input in("one X'41' last");
    YY_BUFFER_STATE first = yy_current_buffer(in.lx());
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "N(one)");
    YY_BUFFER_STATE second = yy_create_buffer(other, MQ_CTL_BUFSIZE);
    yy_switch_to_buffer(in.lx(), second);
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "K265");
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "S(two)");
    yy_switch_to_buffer(in.lx(), first);
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "X(65)");
    yy_switch_to_buffer(in.lx(), second);
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "I(3)");
    EXPECT_EQ(mq_ctl_lex(in.lx()), MQ_TOK_EOF);
    yy_delete_buffer(in.lx(), second);
    EXPECT_EQ(yy_current_buffer(in.lx()), nullptr);
    yy_switch_to_buffer(in.lx(), first);
    EXPECT_EQ(tok_text(in.lx(), mq_ctl_lex(in.lx())), "N(last)");
    std::fclose(other);
}

TEST(mq0lex, standard_input_when_no_stream_is_set) {
    // The first call creates the buffer over the record's input; with none
    // set it is standard input, here a file put in its place.
    std::FILE* f = std::tmpfile();
    std::fputs("INTO x", f);
    std::fflush(f);
    std::rewind(f);
    int saved = dup(0);
    ASSERT_EQ(dup2(fileno(f), 0), 0);
    mq_lex_t lx{};
    lx.lineno = 1;
    ASSERT_EQ(yy_current_buffer(&lx), nullptr);
    EXPECT_EQ(tok_text(&lx, mq_ctl_lex(&lx)), "K265");
    EXPECT_EQ(tok_text(&lx, mq_ctl_lex(&lx)), "N(x)");
    EXPECT_EQ(mq_ctl_lex(&lx), MQ_TOK_EOF);
    EXPECT_NE(yy_current_buffer(&lx), nullptr);
    yy_delete_buffer(&lx, yy_current_buffer(&lx));
    EXPECT_EQ(yy_current_buffer(&lx), nullptr);
    dup2(saved, 0);
    close(saved);
    std::fclose(f);
}

using mq0lex_death = ::testing::Test;

TEST(mq0lex_death, a_token_longer_than_the_buffer_is_an_input_buffer_overflow) {
    const std::string tokens[] = {
        "-- " + std::string(MQ_CTL_BUFSIZE, 'c') + "\n",  // comment
        "a " + std::string(MQ_CTL_BUFSIZE + 10, 'n'),      // name
        std::string(MQ_CTL_BUFSIZE + 10, '7'),             // integer
    };
    for (const std::string& t : tokens) {
        EXPECT_EXIT(
            {
                lex_input in(t);
                while (mq_ctl_lex(in.lx()) != MQ_TOK_EOF) {
                }
            },
            testing::ExitedWithCode(1), "^fatal error - scanner input buffer overflow\n$");
    }
}

TEST(mq0lex_death, pushing_back_more_than_the_buffer_holds_is_an_overflow) {
    EXPECT_EXIT(
        {
            lex_input in("");
            for (std::size_t i = 0; i <= MQ_CTL_BUFSIZE; i++) {
                yyunput(in.lx(), 'a');
            }
        },
        testing::ExitedWithCode(1), "^flex scanner push-back overflow\n$");
}

// Reads of the control file through the file layer's hooks: the first
// hook_eintr reads are interrupted; the next hook_good_reads go to the file,
// at most hook_chunk bytes each; every read after that fails with EIO.
int hook_good_reads = 0;
std::size_t hook_chunk = 0;
int hook_eintr = 0;
ssize_t hook_read(int fd, void* buf, std::size_t n) {
    if (hook_eintr > 0) {
        hook_eintr--;
        errno = EINTR;
        return -1;
    }
    if (hook_good_reads > 0) {
        hook_good_reads--;
        return ::read(fd, buf, n < hook_chunk ? n : hook_chunk);
    }
    errno = EIO;
    return -1;
}

void set_read_hook(int good_reads, std::size_t chunk, int eintr) {
    hook_good_reads = good_reads;
    hook_chunk = chunk;
    hook_eintr = eintr;
    ss_file_hooks_t hooks{};
    hooks.read_fn = hook_read;
    SsFSetTestHooks(&hooks);
}

TEST(mq0lex, an_interrupted_read_is_repeated) {
    set_read_hook(1000, 3, 4);
    lex_input in("LOAD INTO x");
    std::string got;
    // Three bytes per read: every token crosses a refill.
    for (int tok = mq_ctl_lex(in.lx()); tok != MQ_TOK_EOF; tok = mq_ctl_lex(in.lx())) {
        got += tok_text(in.lx(), tok) + " ";
    }
    SsFSetTestHooks(nullptr);
    EXPECT_EQ(got, "K258 K265 N(x) ");
    EXPECT_EQ(hook_eintr, 0);
    EXPECT_EQ(hook_good_reads, 1000 - 5);  // four reads of data and the one at the end
}

TEST(mq0lex_death, a_failed_read_ends_with_status_1) {
    // At the first read, and after a part of the file was scanned.
    const int good_reads[] = {0, 2};
    for (int good : good_reads) {
        EXPECT_EXIT(
            {
                set_read_hook(good, 2, 0);
                lex_input in("LOAD INTO TABLE T (A)\n");
                while (mq_ctl_lex(in.lx()) != MQ_TOK_EOF) {
                }
            },
            testing::ExitedWithCode(1), "^read\\(\\) in flex scanner failed\n$")
            << good;
    }
    // A buffer over no stream at all fails the same way.
    EXPECT_EXIT(
        {
            mq_lex_t lx{};
            yyrestart(&lx, nullptr);
            mq_ctl_lex(&lx);
        },
        testing::ExitedWithCode(1), "^read\\(\\) in flex scanner failed\n$");
}

}  // namespace

}  // namespace mq0lex_test
