// Tests of mq0gram: every rule's effect on the records handed to the load
// routine and on the load record's outputs, the precedence of command-line
// options over OPTIONS(...), the load running inside the top rule, and each
// error text with its line (fatal loader messages, status 3).
#include "loader/mq0gram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "loader/mq0main.h"
#include "loader/sa0uti.h"
#include "services/ssdebug.h"

namespace mq0gram_test {

namespace {

// What the load routine was given.
struct load_call_t {
    int                   calls;
    int                   charset;
    std::string           infile;
    std::string           badfile;
    const mq_tablespec_t* ts;
    ss_int8_t             line;  // the line counter when the load ran
};
load_call_t load_call;

// Every statement parsed, kept for the rest of the test run as the loader
// keeps its one statement (never destroyed, so the leak check at exit still
// sees them).
std::vector<const void*>* const parsed = new std::vector<const void*>;

void capture_load(mq_load_t* ld, int charset, const char* infile, const char* badfile, mq_tablespec_t* ts) {
    parsed->push_back(ts);
    parsed->push_back(infile);
    parsed->push_back(badfile);
    load_call.calls++;
    load_call.charset = charset;
    load_call.infile = infile != nullptr ? infile : "-";
    load_call.badfile = badfile != nullptr ? badfile : "-";
    load_call.ts = ts;
    load_call.line = ld->lex.lineno;
    // The data-file reader counts its records in the same counter.
    ld->lex.lineno = 1000;
    std::fputs("[load ran]", stderr);
}

TEST(mq0gram_list, append_links_after_the_tail_without_walking) {
    mq_colspec_t a{}, b{}, c{};
    mq_colspec_t* tail = nullptr;
    mq_colspec_t* head = mq_ctl_list_append(nullptr, &a, &tail);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(tail, &a);
    EXPECT_EQ(mq_ctl_list_append(head, &b, &tail), &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(tail, &b);
    // The tail decides where the column goes, not a walk from the head: with
    // the chain cut after a, c still follows b.
    a.next = nullptr;
    EXPECT_EQ(mq_ctl_list_append(head, &c, &tail), &a);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(tail, &c);
}

std::ostream& operator<<(std::ostream& os, const mq_pos_t* p) {
    return os << p->start << ':' << p->end;
}

// The records as one line of text.
std::string dump(const mq_tablespec_t* ts) {
    std::ostringstream s;
    s << ts->name;
    if (ts->fieldspec != nullptr) {
        const mq_fieldspec_t* fs = ts->fieldspec;
        s << " FIELDS term=";
        if (fs->term != nullptr) {
            s << fs->term->ch;
        } else {
            s << '-';
        }
        s << " encl=";
        if (fs->encl != nullptr) {
            s << fs->encl->start << '/' << fs->encl->end << (fs->encl->optional ? " opt" : "");
        } else {
            s << '-';
        }
    }
    for (const mq_colspec_t* c = ts->cols; c != nullptr; c = c->next) {
        s << " | " << c->name << ' ' << c->type->code << '/' << c->type->len << '/' << c->type->scale;
        if (c->pos != nullptr) {
            s << " pos=" << c->pos->pos;
        }
        if (c->format != nullptr) {
            s << " fmt=" << c->format;
        }
        if (c->nullif_kind != MQ_NULLIF_NONE) {
            s << " nullif=" << c->nullif_kind << '\'' << c->nullif_text << '\'';
        }
        if (c->nullif_pos != nullptr) {
            s << '@' << c->nullif_pos;
        }
    }
    return s.str();
}

// Runs the parser over a control-file text with the capturing load.
class mq0gram_parse : public ::testing::Test {
protected:
    mq_load_t ld;
    std::FILE* f = nullptr;

    void SetUp() override {
        mq_load_init(&ld);
        load_call = load_call_t{};
    }
    void TearDown() override {
        ld.lex.in = nullptr;
        yy_delete_buffer(&ld.lex, yy_current_buffer(&ld.lex));
        if (f != nullptr) {
            std::fclose(f);
        }
    }
    void parse(const std::string& text) {
        if (f != nullptr) {
            std::fclose(f);
        }
        f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        std::rewind(f);
        ld.lex.in = f;
        load_call = load_call_t{};
        testing::internal::CaptureStderr();
        int rc = mq_ctl_parse_with(&ld, capture_load);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[load ran]");
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(load_call.calls, 1);
    }
};

TEST_F(mq0gram_parse, minimal_statement) {
    parse("LOAD INTO TABLE T (COL1)");
    EXPECT_EQ(load_call.charset, 0);
    EXPECT_EQ(load_call.infile, "-");
    EXPECT_EQ(load_call.badfile, "-");
    EXPECT_EQ(dump(load_call.ts), "T | COL1 1/0/0");
    EXPECT_STREQ(ld.ctl.dateformat, "");
    EXPECT_STREQ(ld.ctl.timeformat, "");
    EXPECT_STREQ(ld.ctl.timestampformat, "");
    EXPECT_EQ(ld.ctl.preserveblanks, 0);
    EXPECT_EQ(ld.ctl.positional, 0);
    // The column's dynamic data buffer exists and is empty; the reader's
    // fields start empty.
    const mq_colspec_t* c = load_call.ts->cols;
    ASSERT_NE(c->dynva, nullptr);
    EXPECT_EQ(sa_dynva_length(c->dynva), 0);
    EXPECT_EQ(c->nullflag, 0);
    EXPECT_EQ(c->buf, nullptr);
    EXPECT_EQ(c->nullif_kind, MQ_NULLIF_NONE);
    EXPECT_EQ(c->nullif_pos, nullptr);
}

TEST_F(mq0gram_parse, statements_and_their_records) {
    struct {
        const char* text;
        const char* records;
    } const cases[] = {
        // Names: unquoted upper-cased (ISO 8859-1), quoted kept.
        {"LOAD INTO TABLE orders (a, 'b', \"Cd\", x_1)", "ORDERS | A 1/0/0 | b 1/0/0 | Cd 1/0/0 | X_1 1/0/0"},
        {"LOAD INTO TABLE 'orders' (id)", "orders | ID 1/0/0"},
        // Load modes are accepted and change nothing.
        {"LOAD INTO TABLE T INSERT (A)", "T | A 1/0/0"},
        {"LOAD INTO TABLE T APPEND (A)", "T | A 1/0/0"},
        {"LOAD INTO TABLE T REPLACE (A)", "T | A 1/0/0"},
        // Field specs.
        {"LOAD INTO TABLE T FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' (A)",
         "T FIELDS term=44 encl=34/34 opt | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY ';' ENCLOSED BY '[' AND ']' (A)",
         "T FIELDS term=59 encl=91/93 | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS ENCLOSED BY '\"' (A)", "T FIELDS term=- encl=34/34 | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY WHITESPACE (A)", "T FIELDS term=-1 encl=- | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY X'09' ENCLOSED BY X'22' AND \"'\" (A)",
         "T FIELDS term=9 encl=34/39 | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY '|x' (A)", "T FIELDS term=124 encl=- | A 1/0/0"},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY '\xa7' (A)", "T FIELDS term=167 encl=- | A 1/0/0"},
        // Types.
        {"LOAD INTO TABLE T (A BIT, B TINYINT, C INTEGER, D SMALLINT)",
         "T | A 4/0/0 | B -6/0/0 | C 4/0/0 | D 5/0/0"},
        {"LOAD INTO TABLE T (A BINARY, B BINARY(8), C VARBINARY(9), D LONG VARBINARY, E LONG VARBINARY(7))",
         "T | A -2/0/0 | B -2/8/0 | C -3/9/0 | D -3/0/0 | E -3/7/0"},
        {"LOAD INTO TABLE T (A CHAR, B CHAR(10), C VARCHAR(20), D LONG VARCHAR, E LONG VARCHAR(30))",
         "T | A 1/0/0 | B 1/10/0 | C 12/20/0 | D 12/0/0 | E 12/30/0"},
        {"LOAD INTO TABLE T (A NUMERIC, B NUMERIC(10), C DECIMAL(10,2), D DECIMAL)",
         "T | A 3/-1/-1 | B 3/10/0 | C 3/10/2 | D 3/-1/-1"},
        {"LOAD INTO TABLE T (A FLOAT, B FLOAT(5,1), C DOUBLE PRECISION, D DOUBLE PRECISION(15), E REAL, F REAL(7,3))",
         "T | A 8/-1/-1 | B 8/5/1 | C 8/-1/-1 | D 8/15/0 | E 6/-1/-1 | F 6/7/3"},
        {"LOAD INTO TABLE T (A DATE, B TIME(8), C TIMESTAMP(26))", "T | A 9/0/0 | B 9/8/0 | C 9/26/0"},
        // Positions set positional mode; either separator.
        {"LOAD INTO TABLE T (A POSITION(1:5), B CHAR(3) POSITION (6-8), C POSITION(9:9))",
         "T | A 1/0/0 pos=1:5 | B 1/3/0 pos=6:8 | C 1/0/0 pos=9:9"},
        // Column formats, the keyword not kept; DATE, TIME or TIMESTAMP and
        // a string right after the name is a format on an untyped column.
        {"LOAD INTO TABLE T (A DATE 'YYYY-MM-DD', B DATE DATE 'DD.MM.YYYY', C CHAR TIME 'HH:NN')",
         "T | A 1/0/0 fmt=YYYY-MM-DD | B 9/0/0 fmt=DD.MM.YYYY | C 1/0/0 fmt=HH:NN"},
        {"LOAD INTO TABLE T (A TIMESTAMP(19) POSITION(1:19) TIMESTAMP 'YYYY-MM-DD HH:NN:SS', B TIME 'HH')",
         "T | A 9/19/0 pos=1:19 fmt=YYYY-MM-DD HH:NN:SS | B 1/0/0 fmt=HH"},
        // NULLIF kinds.
        {"LOAD INTO TABLE T (A NULLIF BLANKS, B NULLIF NULL, C INTEGER NULLIF 'N%', D)",
         "T | A 1/0/0 nullif=1'' | B 1/0/0 nullif=2'NULL' | C 4/0/0 nullif=2'N%' | D 1/0/0"},
        {"LOAD INTO TABLE T (A CHAR POSITION(1:5) NULLIF((2:3)='AB'), B POSITION(6:9) NULLIF ((6-9)='    '))",
         "T | A 1/0/0 pos=1:5 nullif=3'AB'@2:3 | B 1/0/0 pos=6:9 nullif=3'    '@6:9"},
        {"LOAD INTO TABLE T (A DATE POSITION(1:10) DATE 'YYYY-MM-DD' NULLIF((1:4)='0000'))",
         "T | A 9/0/0 pos=1:10 fmt=YYYY-MM-DD nullif=3'0000'@1:4"},
        // Comments, blank lines and skipped characters between tokens.
        {"-- a load\nLOAD -- here\n  INTO TABLE T\n\n ( A ,\n B ) ;\n", "T | A 1/0/0 | B 1/0/0"},
    };
    for (const auto& c : cases) {
        parse(c.text);
        if (load_call.ts != nullptr) {
            EXPECT_EQ(dump(load_call.ts), c.records) << c.text;
        }
    }
}

TEST_F(mq0gram_parse, statement_level_parts) {
    parse("LOAD DATA CHARACTERSET ANSI DATE 'YYYY-MM-DD' TIME 'HH:NN' TIMESTAMP 'YYYY-MM-DD HH:NN:SS'\n"
          "INFILE 'in.dat' BADFILE \"bad.dat\" RECLEN 80 PRESERVE BLANKS\n"
          "INTO TABLE T FIELDS TERMINATED BY ',' (A POSITION(1:2), B DATE 'DD')");
    EXPECT_EQ(load_call.charset, 2);
    EXPECT_EQ(load_call.infile, "in.dat");
    EXPECT_EQ(load_call.badfile, "bad.dat");
    EXPECT_STREQ(ld.ctl.dateformat, "YYYY-MM-DD");
    EXPECT_STREQ(ld.ctl.timeformat, "HH:NN");
    EXPECT_STREQ(ld.ctl.timestampformat, "YYYY-MM-DD HH:NN:SS");
    EXPECT_EQ(ld.ctl.preserveblanks, 1);
    EXPECT_EQ(ld.ctl.positional, 1);
    EXPECT_EQ(dump(load_call.ts), "T FIELDS term=44 encl=- | A 1/0/0 pos=1:2 | B 1/0/0 fmt=DD");

    // Each default format alone; a second parse starts from empty outputs.
    parse("LOAD TIME 'HH' INTO TABLE T (A)");
    EXPECT_STREQ(ld.ctl.dateformat, "");
    EXPECT_STREQ(ld.ctl.timeformat, "HH");
    EXPECT_STREQ(ld.ctl.timestampformat, "");
    EXPECT_EQ(ld.ctl.preserveblanks, 0);
    EXPECT_EQ(ld.ctl.positional, 0);
}

TEST_F(mq0gram_parse, character_set_codes) {
    struct {
        const char* word;
        int code;
    } const cases[] = {
        {"NOCONVERT", 1}, {"NOCNV", 1}, {"ANSI", 2}, {"MSWINDOWS", 2},
        {"PCOEM", 3},     {"IBMPC", 3}, {"SCAND7BIT", 4},
    };
    for (const auto& c : cases) {
        parse(std::string("LOAD CHARACTERSET ") + c.word + " INTO TABLE T (A)");
        EXPECT_EQ(load_call.charset, c.code) << c.word;
    }
}

TEST_F(mq0gram_parse, options_apply_unless_given_on_the_command_line) {
    const char* text =
        "OPTIONS (SKIP=10, ERRORS=5, ARRAYSIZE=20, COMMITBATCH=100, NOCHECK, IFEMPTY)\n"
        "LOAD INTO TABLE T (A)";
    ld.opt.skip = 0;
    ld.opt.maxerrors = 50;
    ld.opt.arraysize = 10;
    ld.opt.commitbatch = 1;
    ld.opt.skip_given = ld.opt.maxerrors_given = ld.opt.arraysize_given = ld.opt.commitbatch_given = 0;
    ld.opt.nointegrity = ld.opt.ifempty = 0;
    parse(text);
    EXPECT_EQ(ld.opt.skip, 10);
    EXPECT_EQ(ld.opt.maxerrors, 5);
    EXPECT_EQ(ld.opt.arraysize, 20u);
    EXPECT_EQ(ld.opt.commitbatch, 100);
    EXPECT_EQ(ld.opt.nointegrity, 1);
    EXPECT_EQ(ld.opt.ifempty, 1);

    // The command line set every value: only the two flags still turn on.
    ld.opt.skip = 3;
    ld.opt.maxerrors = 4;
    ld.opt.arraysize = 6;
    ld.opt.commitbatch = 7;
    ld.opt.skip_given = ld.opt.maxerrors_given = ld.opt.arraysize_given = ld.opt.commitbatch_given = 1;
    ld.opt.nointegrity = ld.opt.ifempty = 0;
    parse(text);
    EXPECT_EQ(ld.opt.skip, 3);
    EXPECT_EQ(ld.opt.maxerrors, 4);
    EXPECT_EQ(ld.opt.arraysize, 6u);
    EXPECT_EQ(ld.opt.commitbatch, 7);
    EXPECT_EQ(ld.opt.nointegrity, 1);
    EXPECT_EQ(ld.opt.ifempty, 1);

    // One option alone; ERRORS=0 and the largest integer are values too.
    ld.opt.maxerrors_given = ld.opt.commitbatch_given = 0;
    parse("OPTIONS(ERRORS=0,COMMITBATCH=2147483647) LOAD INTO TABLE T (A)");
    EXPECT_EQ(ld.opt.maxerrors, 0);
    EXPECT_EQ(ld.opt.commitbatch, 2147483647);
}

TEST_F(mq0gram_parse, the_load_runs_with_the_token_after_the_statement_at_hand) {
    // The line counter has passed the newlines before the end of input when
    // the load runs; afterwards the control file's line is back.
    parse("LOAD INTO TABLE T (A)\n\n");
    EXPECT_EQ(load_call.line, 3);
    EXPECT_EQ(ld.lex.lineno, 3);
}

// ----------------------------------------------------------------- errors

// The text as a regular expression matching it exactly.
std::string literal(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

std::string syntax(const char* text, int line) {
    return std::string("TAVRO Marquill fatal error: \n") + text + "\nSyntax error, line " + std::to_string(line) + "!\n";
}

// Parses text in a child process; the console goes to the standard error
// stream, where the death test reads it.
void parse_dying(const std::string& text) {
    SsDbgSetOptions("/STDERR");
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::rewind(f);
    mq_load_t ld;
    mq_load_init(&ld);
    ld.lex.in = f;
    mq_ctl_parse_with(&ld, capture_load);
    std::fputs("[parser returned]", stderr);
    std::exit(0);
}

TEST(mq0gram_death, error_texts_with_their_lines) {
    std::string name256(256, 'n');
    std::string str256(256, 's');
    struct {
        std::string text;
        std::string output;
    } const cases[] = {
        // Keywords are upper case only.
        {"load into table t (a)", syntax("parse error", 1)},
        {"", syntax("parse error", 1)},
        {"\n\nLOAD INTO TABLE T (A", syntax("parse error", 3)},
        {"LOAD INTO TABLE T (A) LOAD", "[load ran]" + syntax("parse error", 1)},
        // A syntax error after the load reports the control file's line,
        // whatever the data-file reader left in the counter.
        {"LOAD INTO TABLE T (A)\n\n  x", "[load ran]" + syntax("parse error", 3)},
        {"LOAD INTO TABLE T (A BIGINT)", syntax("BIGINT type is not supported", 1)},
        {"LOAD INTO TABLE T\n(A,\n B BIGINT)", syntax("BIGINT type is not supported", 3)},
        {"LOAD INTO TABLE T (A, B CHAR, C BIGINT(5) POSITION(1:2))", syntax("BIGINT type is not supported", 1)},
        {"LOAD INTO TABLE T [A]", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A CHAR EXTERNAL)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T ()", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A,)", syntax("parse error", 1)},
        {"LOAD INTO T (A)", syntax("parse error", 1)},
        {"OPTIONS (SKIP=1,) LOAD INTO TABLE T (A)", syntax("parse error", 1)},
        {"OPTIONS () LOAD INTO TABLE T (A)", syntax("parse error", 1)},
        {"OPTIONS (SKIP 1) LOAD INTO TABLE T (A)", syntax("parse error", 1)},
        {"OPTIONS (BADFILE=1) LOAD INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD DATE INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD TIME 'x' DATE 'y' INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD INFILE 'x' CHARACTERSET ANSI INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD CHARACTERSET UTF8 INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD INFILE x INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD PRESERVE INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T FIELDS OPTIONALLY ENCLOSED BY '\"' (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T FIELDS ENCLOSED BY WHITESPACE (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T FIELDS TERMINATED ',' (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A LONG CHAR)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A INTEGER(5))", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A DOUBLE)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A CHAR(1,2))", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A DATE 'x' POSITION(1:2))", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A POSITION(1,2))", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A NULLIF)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (A POSITION(1:2) NULLIF ((1:2)=BLANKS))", syntax("parse error", 1)},
        // Values beyond their bounds.
        {"LOAD INTO TABLE T (A POSITION(1:2147483648))", syntax("parse error", 1)},
        {"OPTIONS (SKIP=99999999999) LOAD INTO TABLE T (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T FIELDS TERMINATED BY X'100' (A)", syntax("parse error", 1)},
        {"LOAD INTO TABLE T (" + name256 + ")", syntax("parse error", 1)},
        {"LOAD INFILE '" + str256 + "' INTO TABLE T (A)", syntax("parse error", 1)},
        // Positions.
        {"LOAD INTO TABLE T (A POSITION(5:3))", "TAVRO Marquill fatal error: Invalid column position\n"},
        {"LOAD INTO TABLE T (A POSITION(1:5) NULLIF((3:2)='A'))",
         "TAVRO Marquill fatal error: Invalid column position\n"},
        {"LOAD INTO TABLE T (A NULLIF((2:3)='AB'))",
         "TAVRO Marquill fatal error: NULLIF position specified for nonpositioned column\n"},
        {"LOAD INTO TABLE T (A POSITION(1:5) NULLIF((4:7)='ABCD'))",
         "TAVRO Marquill fatal error: NULLIF position references to a different field\n"},
        {"LOAD INTO TABLE T (A POSITION(2:5) NULLIF((1:2)='AB'))",
         "TAVRO Marquill fatal error: NULLIF position references to a different field\n"},
        {"LOAD INTO TABLE T (A POSITION(1:5) NULLIF((4:7)='AB'))",
         "TAVRO Marquill fatal error: NULLIF position references to a different field\n"},
        {"LOAD INTO TABLE T (A POSITION(1:5) NULLIF((2:3)='ABC'))",
         "TAVRO Marquill fatal error: NULLIF position length and string length mismatch\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(parse_dying(c.text), testing::ExitedWithCode(3), literal(c.output))
            << "text: " << c.text.substr(0, 80);
    }
}

TEST(mq0gram_death, scanner_errors_end_with_status_1_before_the_load) {
    // The token after the statement is read before the load runs.
    std::string text = "LOAD INTO TABLE T (A)\n-- " + std::string(MQ_CTL_BUFSIZE, 'c');
    EXPECT_EXIT(parse_dying(text), testing::ExitedWithCode(1),
                "^fatal error - scanner input buffer overflow\n$");
}

}  // namespace

}  // namespace mq0gram_test
