// Tests of mq0load's field conversion steps (trim, NULLIF kinds 0 to 2,
// hexadecimal decoding), the data-file and log name rules, the insert
// message texts and the log header with its same-file refusal.  The reader
// and the row step as a whole run end to end on tavload-testri
// (tests/e2e/cases/load_*).
#include "loader/mq0load.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/mq0main.h"
#include "loader/mq0msg.h"
#include "loader/sa0uti.h"
#include "mq_scratch.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace mq0load_test {

namespace {

// The trim works in place, so it gets a writable copy. The result is read from the start of the
// buffer, which means leading white space has to be moved out and not merely stepped over: "  a b
// " (7 characters) must come back as "a b" with n = 3.
std::string trimmed(const std::string& in) {
    std::string buf = in;
    std::size_t n = mq_field_trim(buf.data(), buf.size());
    // When nothing is cut, n equals buf.size() and this reads the string's own terminator, which
    // is valid even for an empty input.
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf.data(), n);
}

TEST(mq0load_trim, removes_c_locale_white_space_at_both_ends) {
    struct { const char* in; const char* out; } cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {"  a b  ", "a b"},
        {"\t\v\f\r\n x \n", "x"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // no-break space is data in the C locale
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.in), c.out) << "input [" << c.in << "]";
    }
}

TEST(mq0load_nullif, kinds_zero_to_two) {
    struct {
        int kind; const char* pat; const char* field; int enclosed; int want;
    } cases[] = {
        {MQ_NULLIF_NONE, "", "", 0, 1},        // empty field is NULL
        {MQ_NULLIF_NONE, "", "", 1, 0},        // "" is an empty string
        {MQ_NULLIF_NONE, "", "x", 0, 0},
        {MQ_NULLIF_BLANKS, "", "", 1, 1},      // BLANKS makes "" NULL too
        {MQ_NULLIF_BLANKS, "", "  ", 1, 0},    // enclosed blanks are not trimmed
        {MQ_NULLIF_PATTERN, "N%", "NONE", 0, 1},
        {MQ_NULLIF_PATTERN, "N%", "NONE", 1, 0},  // enclosed text never matches
        {MQ_NULLIF_PATTERN, "N%", "none", 0, 0},  // case-sensitive
        {MQ_NULLIF_PATTERN, "a_c", "abc", 0, 1},
        {MQ_NULLIF_PATTERN, "a_c", "abbc", 0, 0},
        {MQ_NULLIF_PATTERN, "NULL", "NULL", 0, 1},
        {MQ_NULLIF_PATTERN, "NULL", "", 0, 0},    // the pattern decides, not emptiness
        {MQ_NULLIF_PATTERN, "a\\%", "a\\x", 0, 1}, // no escape character
    };
    for (const auto& c : cases) {
        // The last argument is the flag that only the positional kind hands back. It is 7 here,
        // neither 0 nor 1, so a kind that returned it by mistake would fail its row.
        EXPECT_EQ(mq_nullif_check(c.kind, c.pat, std::strlen(c.pat), c.field, std::strlen(c.field), c.enclosed, 7),
                  c.want)
            << "kind " << c.kind << " pattern [" << c.pat << "] field [" << c.field << "] enclosed " << c.enclosed;
    }
}

// Neither field matches the pattern "AB", yet the answers differ: the last argument alone decides,
// whatever text is left after trimming.
TEST(mq0load_nullif, positional_kind_keeps_the_flag_decided_before_trimming) {
    EXPECT_EQ(mq_nullif_check(MQ_NULLIF_POSITION, "AB", 2, "", 0, 0, 0), 0);
    EXPECT_EQ(mq_nullif_check(MQ_NULLIF_POSITION, "AB", 2, "xx", 2, 0, 1), 1);
}

// The length is passed explicitly because decoded values may hold zero bytes, which would end a C
// string early.
std::string bytes(sa_dynva_t* d) {
    return std::string(sa_dynva_data(d), static_cast<std::size_t>(sa_dynva_length(d)));
}

TEST(mq0load_hexdecode, decodes_pairs_high_nibble_first_into_the_reused_buffer) {
    mq_load_t ld;
    mq_load_init(&ld);
    sa_dynva_t* d = sa_dynva_new();
    mq_field_hexdecode(&ld, d, "0aFF", 4);
    EXPECT_EQ(bytes(d), std::string("\x0a\xff", 2));
    mq_field_hexdecode(&ld, d, "00112233445566778899aAbBcCdDeEfF", 32);
    // The count of 16 is needed on the expected side too: the first byte is zero, so a string
    // built from the literal alone would be empty.
    EXPECT_EQ(bytes(d), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    // Taken after the 16-byte value, so the one-byte value that follows is certain to fit the
    // storage already there.
    const char* storage = sa_dynva_data(d);
    mq_field_hexdecode(&ld, d, "7f", 2);
    EXPECT_EQ(bytes(d), "\x7f");
    EXPECT_EQ(sa_dynva_data(d), storage);  // a shorter field reuses the storage
    // Index 1 held 0x11 from the longer value, so a zero here shows that a terminator is written
    // after the new, shorter data.
    EXPECT_EQ(sa_dynva_data(d)[1], '\0');
    // An empty field has an even length and no digits to refuse: it gives an empty value, not a
    // fatal error.
    mq_field_hexdecode(&ld, d, "", 0);
    EXPECT_EQ(sa_dynva_length(d), 0);
    sa_dynva_free(d);
}

// A fatal conversion error: the message on the console (here standard
// error) with the reader's line, status 3.
void hexdecode_dies(const char* field, ss_int8_t line, std::size_t len) {
    // EXPECT_EXIT matches its pattern against the child's standard error only, so the message has
    // to be sent there before the decoding starts.
    SsDbgSetOptions("/STDERR");
    mq_load_t ld;
    mq_load_init(&ld);
    // No reader runs in this test, so the line that the message reports is set by hand.
    ld.lex.lineno = line;
    static sa_dynva_t* d = sa_dynva_new();  // reachable when the process ends
    mq_field_hexdecode(&ld, d, field, len);
}
// The usual form, with the field's true length. The three-argument form lets a test claim a length
// that the buffer does not have.
void hexdecode_dies(const char* field, ss_int8_t line) {
    hexdecode_dies(field, line, std::strlen(field));
}

TEST(mq0load_hexdecode_death, odd_length_and_bad_digits_are_fatal_with_the_line) {
    // "0G1" is wrong in both ways, an odd length and a bad digit. The length error is the one
    // expected, so the length must be checked before the digits.
    EXPECT_EXIT(hexdecode_dies("0G1", 4), testing::ExitedWithCode(3),
                "TAVRO Marquill fatal error: Invalid binary field length, line 4");
    EXPECT_EXIT(hexdecode_dies("0G", 9), testing::ExitedWithCode(3),
                "TAVRO Marquill fatal error: Invalid binary field character, line 9");
    // The length is even and the first digit good; the blank in the low position must be refused,
    // not skipped or read as zero.
    EXPECT_EXIT(hexdecode_dies("a ", 1), testing::ExitedWithCode(3), "Invalid binary field character, line 1");
    // The line counter is 64-bit.
    EXPECT_EXIT(hexdecode_dies("0G", 3000000000), testing::ExitedWithCode(3),
                "Invalid binary field character, line 3000000000\n");
}

TEST(mq0load_hexdecode_death, a_field_longer_than_a_binary_value_is_a_length_error) {
    // Refused before a byte is read: the lengths are claimed over a small
    // buffer.  2^32 - 2 characters would make 2^31 - 1 bytes, one more than a
    // dynamic data buffer holds; 4 GiB and 8 GiB no longer fit 32 bits.
    const std::size_t lens[] = {(std::size_t(1) << 32) - 2, std::size_t(1) << 32, std::size_t(1) << 33};
    // Cut to 32 bits, the last two lengths would both become 0 and pass as an empty field, so the
    // check has to be made on the full size. The first length is even and fits 32 unsigned bits;
    // only the limit on the decoded size, 4294967294 / 2 = 2147483647, refuses it.
    for (std::size_t len : lens) {
        // The pattern is anchored at both ends: this message must be all that reaches standard
        // error.
        EXPECT_EXIT(hexdecode_dies("0a", 7, len), testing::ExitedWithCode(3),
                    "^TAVRO Marquill fatal error: Invalid binary field length, line 7\n$")
            << len;
    }
}

// Only a dot after the last slash counts. In "dir.d/file" the dot belongs to the directory, so
// ".log" is appended, while in "a.b/c.d.e" just ".e" is replaced. A dot at the very end is an
// empty extension and is replaced as well.
TEST(mq0load_names, extension_from_the_last_dot_of_the_file_name_part) {
    struct { const char* path; const char* ext; const char* want; } cases[] = {
        {"load.ctl", ".dat", "load.dat"},
        {"my.load.ctl", ".dat", "my.load.dat"},
        {"noext", ".dat", "noext.dat"},
        {"dir.d/file", ".log", "dir.d/file.log"},
        {"a.b/c.d.e", ".log", "a.b/c.d.log"},
        {"/abs/path/x.ctl", ".dat", "/abs/path/x.dat"},
        {"stdin", ".log", "stdin.log"},
        {"trailing.", ".log", "trailing.log"},
    };
    for (const auto& c : cases) {
        // The name comes back in memory that the caller owns and must release with SsMemFree.
        char* got = mq_name_withext(c.path, c.ext);
        EXPECT_STREQ(got, c.want) << c.path;
        SsMemFree(got);
    }
    char* dat = mq_datafile_default("x/y.z.ctl");
    EXPECT_STREQ(dat, "x/y.z.dat");
    SsMemFree(dat);
}

// 110 lies between known codes, which shows that the texts are chosen by exact code and not by
// range; a code without a text of its own gets the general one.
TEST(mq0load_messages, insert_failure_texts_by_code) {
    struct { int code; const char* text; } cases[] = {
        {100, "Operation failed"},
        {106, "Illegal column name"},
        {108, "Invalid column data"},
        {109, "Unique constraint violation"},
        {114, "Null data in NOT NULL column"},
        {110, "Unrecognized error"},
        {1, "Unrecognized error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(mq_insert_errtext(c.code), c.text) << c.code;
    }
    mq_load_t ld;
    mq_load_init(&ld);
    testing::internal::CaptureStdout();
    // The code is passed before the row, but the message prints the row first and the code last,
    // in parentheses.
    mq_insert_errprint(&ld, 109, 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TAVRO Marquill error: Insert failed, row 12: Unique constraint violation (109)\n");
}

// A scratch directory of its own for the log tests, the working directory
// while a test runs.
class mq0load_log : public testing::Test {
protected:
    // The old directory is saved before the change, since TearDown needs it to get back. From here
    // on the relative names in the tests fall inside the scratch directory.
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_NE(getcwd(oldcwd, sizeof(oldcwd)), nullptr);
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    }
    void TearDown() override {
        // Runs after tests that closed the log themselves or never opened one in this process, so
        // mq_log_close must accept a load without an open log.
        mq_log_close(&ld);
        ASSERT_EQ(chdir(oldcwd), 0);
    }
    // Returns void because ASSERT_NE leaves the function with a plain return; a failure therefore
    // ends this helper, not the calling test.
    static void write(const char* name, const char* text) {
        std::FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    static std::string read(const char* name) {
        std::string out;
        std::FILE* f = std::fopen(name, "r");
        if (f == nullptr) return "<none>";
        // An int, so that EOF stays distinct from a byte of value 0xff.
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }
    mq_test::scratch_dir scratch;
    char oldcwd[4096];
    // Initialized through a function because mq_load_init fills a structure by pointer; each test
    // gets a fresh one.
    mq_load_t ld = fresh_load();
    static mq_load_t fresh_load() {
        mq_load_t l;
        mq_load_init(&l);
        return l;
    }
};

TEST_F(mq0load_log, header_lines_after_the_time_text) {
    ld.opt.ctlfile = "load.ctl";
    ld.opt.skip = 5;
    ld.opt.maxerrors = -1;
    ld.opt.arraysize = 1000;
    ld.opt.nointegrity = 1;
    ld.opt.commitbatch = 0;
    // Earlier contents, longer-lived than the run unless the open with append 0 truncates the
    // file; the exact size check below would then fail.
    write("out.log", "old contents\n");
    mq_log_open(&ld, "out.log", "load.dat", 0);
    // Read while the log is still open, so mq_log_open must have flushed the header by the time it
    // returns.
    std::string log = read("out.log");
    const std::string header =
        "CONTROL FILE 'load.ctl'\nDATA FILE 'load.dat'\n"
        "OPTIONS(SKIP=5, ERRORS=-1, ARRAYSIZE=1000, NOCHECK, COMMITBATCH=0)\n";
    ASSERT_EQ(log.size(), 25 + header.size());
    EXPECT_EQ(log[24], '\n');  // the standard 25-character time text
    EXPECT_EQ(log.substr(25), header);
    mq_log_close(&ld);

    // With the flag off, the NOCHECK word and its comma drop out of the OPTIONS line altogether.
    ld.opt.nointegrity = 0;
    mq_log_open(&ld, "out.log", "load.dat", 1);  // appending keeps the first run
    std::string both = read("out.log");
    EXPECT_EQ(both.substr(0, log.size()), log);
    EXPECT_EQ(both.substr(log.size() + 25),
              "CONTROL FILE 'load.ctl'\nDATA FILE 'load.dat'\n"
              "OPTIONS(SKIP=5, ERRORS=-1, ARRAYSIZE=1000, COMMITBATCH=0)\n");
}

TEST_F(mq0load_log, a_device_or_a_fifo_is_written_as_it_is) {
    ld.opt.ctlfile = "load.ctl";
    ld.opt.skip = 0;
    ld.opt.maxerrors = 50;
    ld.opt.arraysize = 10;
    ld.opt.nointegrity = 0;
    ld.opt.commitbatch = 1;
    mq_log_open(&ld, "/dev/null", "load.dat", 0);
    EXPECT_NE(ld.log, nullptr);
    mq_log_close(&ld);

    // A FIFO with a reader: the header arrives through it.
    ASSERT_EQ(mkfifo("log.fifo", 0600), 0);
    // The reading end is opened first: with O_NONBLOCK it does not wait for a writer, and once it
    // exists the log's open for writing does not block either. The other way round, a single
    // process would wait for itself.
    int rd = open("log.fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    mq_log_open(&ld, "log.fifo", "load.dat", 0);
    ASSERT_NE(ld.log, nullptr);
    mq_log_close(&ld);
    char buf[512];
    // The :: is needed because the fixture's own read hides the system call. The log is closed by
    // now and the short header sits in the pipe, so one read takes it whole.
    ssize_t n = ::read(rd, buf, sizeof(buf));
    close(rd);
    const std::string header =
        "CONTROL FILE 'load.ctl'\nDATA FILE 'load.dat'\n"
        "OPTIONS(SKIP=0, ERRORS=50, ARRAYSIZE=10, COMMITBATCH=1)\n";
    ASSERT_EQ(n, static_cast<ssize_t>(25 + header.size()));
    EXPECT_EQ(buf[24], '\n');
    EXPECT_EQ(std::string(buf + 25, header.size()), header);
}

// A free function with its own load structure, run in the child process of EXPECT_EXIT; its append
// argument is 0, the mode that would wipe an existing file.
void log_open_dies(const char* logname, const char* datafile) {
    SsDbgSetOptions("/STDERR");
    mq_load_t ld;
    mq_load_init(&ld);
    ld.opt.ctlfile = "load.ctl";
    mq_log_open(&ld, logname, datafile, 0);
}

TEST_F(mq0load_log, never_the_data_or_control_file_which_stay_intact) {
    write("load.ctl", "LOAD INTO TABLE T (A)\n");
    write("x.log", "1,a\n");
    // A second name for the same file: comparing the names as text would not notice that
    // "hard.log" is the data file.
    ASSERT_EQ(link("x.log", "hard.log"), 0);
    EXPECT_EXIT(log_open_dies("x.log", "x.log"), testing::ExitedWithCode(3),
                "TAVRO Marquill fatal error: Unable to open log file 'x\\.log'");
    EXPECT_EXIT(log_open_dies("hard.log", "x.log"), testing::ExitedWithCode(3), "Unable to open log file 'hard\\.log'");
    EXPECT_EXIT(log_open_dies("./load.ctl", "x.log"), testing::ExitedWithCode(3),
                "Unable to open log file '\\./load\\.ctl'");
    // The refused opens shared this directory, so unchanged contents show that the check comes
    // before any truncation.
    EXPECT_EQ(read("x.log"), "1,a\n");
    EXPECT_EQ(read("load.ctl"), "LOAD INTO TABLE T (A)\n");
    // An ordinary failure to open, here a missing directory, ends with the same message and status
    // as a refusal.
    EXPECT_EXIT(log_open_dies("no/such/dir.log", "x.log"), testing::ExitedWithCode(3),
                "Unable to open log file 'no/such/dir\\.log'");
}

}  // namespace

}  // namespace mq0load_test
