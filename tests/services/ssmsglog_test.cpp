// Tests of ssmsglog: header, rotation to ".bak" (at open and every 100
// size checks), a failed rotation keeping the log, formatted and stamped
// writes, references and the shared trace log.
#include "services/ssmsglog.h"

#include <gtest/gtest.h>

#include "tav_testutil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ssdebug_scratch.h"

namespace ssmsglog_test {

namespace {

using tav_test::read_file;

using tav_test::file_exists;

// Replaces whatever the file held, so the size a test asks for is exactly the size that the log
// finds at open.
void write_text(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}


// Matches text against a shape: '9' a digit, '?' a digit or blank, 'a' an
// ASCII letter, any other character itself.
bool shape_match(const std::string& text, const std::string& shape) {
    // Equal lengths are required, so a shape has to cover the whole text and cannot match just its
    // beginning.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); i++) {
        char t = text[i], s = shape[i];
        bool digit = t >= '0' && t <= '9';
        bool letter = (t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z');
        // The three shape characters cannot stand for themselves: the 'a' in "Operating" accepts
        // any letter, so a shape is slightly looser than it reads.
        bool ok = s == '9' ? digit : s == '?' ? (digit || t == ' ') : s == 'a' ? letter : t == s;
        if (!ok) return false;
    }
    return true;
}

// The date line has a day padded with a blank, hence '?' before the '9'. Only this line varies
// from run to run.
const std::string header_shape = "\n" + std::string(60, '-') +
                                 "\naaa aaa ?9 99:99:99 9999\n"
                                 "Version: 02.20.0007\nOperating system: Linux ix86\n";

using ssmsglog_dir = ssdebug_scratch;

TEST_F(ssmsglog_dir, open_writes_header_and_close_ends_with_newline) {
    SsMsgLogT* log = SsMsgLogOpen("plain.log", 0);
    ASSERT_NE(log, nullptr);
    SsMsgLogPuts(log, "line one\n");
    SsMsgLogPrintf(log, "n=%d %s\n", 5, "x");
    // The added reference has to be matched by a close of its own, so the log may still be
    // examined after the first of the two closes.
    SsMsgLogLink(log);
    SsMsgLogClose(log);  // one reference left: still open
    EXPECT_EQ(SsMsgLogIsClosed(log), 0);
    SsMsgLogClose(log);
    SsMsgLogClose(nullptr);
    std::string text = read_file("plain.log");
    // The last newline of the expected text is not written by the test but comes from the final
    // close.
    EXPECT_TRUE(shape_match(text, header_shape + "line one\nn=5 x\n\n")) << text;
}

TEST_F(ssmsglog_dir, open_failure_gives_none_and_writes_to_none_are_skipped) {
    EXPECT_EQ(SsMsgLogOpen("no/such/dir/x.log", 100), nullptr);
    // A caller may go on using the null from a failed open without testing it before each write.
    SsMsgLogPutsChecked(nullptr, "x");
    SsMsgLogPrintf(nullptr, "%d", 1);
    SsMsgLogPrintfTime(nullptr, "%d", 1);
    SsMsgLogFlush(nullptr);
}

TEST_F(ssmsglog_dir, rotation_at_open_when_file_holds_limit) {
    // The limit itself already rotates: 1000 bytes held against a limit of 1000 do, 999 do not.
    // The names cover both forms of backup name, with ".bak" appended or put in place of the
    // extension.
    struct {
        const char* name;
        const char* bak;
        std::size_t held;
        bool rotates;
    } cases[] = {
        {"log", "log.bak", 1000, true},
        {"x.trc", "x.bak", 1000, true},
        {"y.trc", "y.bak", 999, false},
    };
    for (const auto& c : cases) {
        write_text(c.name, std::string(c.held, 'o'));
        SsMsgLogT* log = SsMsgLogOpen(c.name, 1000);
        ASSERT_NE(log, nullptr);
        SsMsgLogClose(log);
        EXPECT_EQ(file_exists(c.bak), c.rotates) << c.name;
        std::string text = read_file(c.name);
        if (c.rotates) {
            EXPECT_EQ(read_file(c.bak), std::string(c.held, 'o'));
            EXPECT_TRUE(shape_match(text, header_shape + "\n")) << text;
        } else {
            // Without rotation the old content stays in front and the new header is appended after
            // it.
            EXPECT_EQ(text.substr(0, c.held), std::string(c.held, 'o'));
        }
    }
}

TEST_F(ssmsglog_dir, shared_trace_log_rotates_to_tavtrace_bak) {
    // Asking for the shared log does not open it.
    EXPECT_EQ(SsMsgLogTraceLogGet(), nullptr);
    write_text("tavtrace.out", std::string(1000000, 't'));
    SsMsgLogT* a = SsMsgLogTraceLog();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(file_exists("tavtrace.bak"));
    SsMsgLogT* b = SsMsgLogTraceLog();
    SsMsgLogT* c = SsMsgLogTraceLogGet();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // Every successful call above is paired with one close, the Get included, and the shared log
    // is forgotten only when the last of them is done.
    SsMsgLogClose(c);
    SsMsgLogClose(b);
    SsMsgLogClose(a);
    EXPECT_EQ(SsMsgLogTraceLogGet(), nullptr);  // forgotten at the last close
}

TEST_F(ssmsglog_dir, size_checked_every_hundred_calls) {
    SsMsgLogT* log = SsMsgLogOpen("count.log", 1000);
    ASSERT_NE(log, nullptr);
    // The forced check at open is followed by the header's four check calls.
    EXPECT_EQ(log->counter, 4);
    // This call brings the counter to 5. The file is now twice the limit, but its size is not
    // looked at until the counter has run out.
    SsMsgLogPuts(log, std::string(2000, 'b').c_str());  // over the limit now
    // Empty writes count as checks too, so 95 of them take the counter from 5 to 100 without
    // changing the file.
    for (int i = 0; i < 95; i++) SsMsgLogPuts(log, "");
    EXPECT_EQ(log->counter, 100);
    EXPECT_FALSE(file_exists("count.bak"));  // 100 calls after the check: untouched
    SsMsgLogPuts(log, "after\n");             // the 101st looks again
    EXPECT_TRUE(file_exists("count.bak"));
    SsMsgLogClose(log);
    // The rotation happens before the text is written, so "after" lands in the new file. Unlike at
    // open, no header is put in front of it.
    EXPECT_EQ(read_file("count.log"), "after\n\n");
}

TEST_F(ssmsglog_dir, failed_rotation_keeps_the_log) {
    write_text("keep.log", std::string(500, 'k'));
    // A non-empty directory under the backup name: remove and rename fail.
    ASSERT_EQ(mkdir("keep.bak", 0755), 0);
    write_text("keep.bak/inside", "i");
    // 500 bytes against a limit of 100 make the open attempt a rotation. When that fails, the log
    // must still open and append to the old content.
    SsMsgLogT* log = SsMsgLogOpen("keep.log", 100);
    ASSERT_NE(log, nullptr);
    SsMsgLogPuts(log, "more\n");
    SsMsgLogClose(log);
    std::string text = read_file("keep.log");
    EXPECT_EQ(text.substr(0, 500), std::string(500, 'k'));
    EXPECT_NE(text.find("more\n"), std::string::npos);
}

TEST_F(ssmsglog_dir, formatted_lines_are_stamped_and_cut) {
    SsMsgLogT* log = SsMsgLogOpen("fmt.log", 0);
    ASSERT_NE(log, nullptr);
    SsMsgLogPrintfTime(log, "stamped %d\n", 3);
    std::string big(5000, 'w');
    SsMsgLogPrintf(log, "%s", big.c_str());
    SsMsgLogClose(log);
    std::string text = read_file("fmt.log");
    std::size_t at = text.find(" stamped 3\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Guards the subtraction below, which would wrap if the stamp were missing.
    ASSERT_GE(at, 15u);
    // The stamp with the newline before it takes 15 characters and " stamped 3\n" another 11,
    // which gives the 26 compared here. The leading newline shows that the stamp starts its line.
    EXPECT_TRUE(shape_match(text.substr(at - 15, 26), "\n99.99 99:99:99 stamped 3\n")) << text;
    // A formatted write is cut to 3999 characters, so of the 5000 given the rest is lost; the
    // newline after them is the one added at close.
    EXPECT_NE(text.find("stamped 3\n" + std::string(3999, 'w') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(4000, 'w')), std::string::npos);
}

// Only a dot in the last path component starts an extension, so "dir.d/log" gets ".bak" appended.
// With several dots just the part after the last one is replaced, as in "b.c.txt".
TEST(ssmsglog, backup_names) {
    struct {
        const char* name;
        const char* bak;
    } cases[] = {
        {"tavtrace.out", "tavtrace.bak"}, {"log", "log.bak"},
        {"dir.d/log", "dir.d/log.bak"},   {"a/b.c.txt", "a/b.c.bak"},
        {"c:x", "c:x.bak"},               {"d\\e.f", "d\\e.bak"},
    };
    for (const auto& c : cases) {
        char buf[300];
        SsMsgLogBakName(c.name, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.bak) << c.name;
    }
}

}  // namespace

}  // namespace ssmsglog_test
