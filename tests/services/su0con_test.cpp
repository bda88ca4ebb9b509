// Tests of the console messages and the new-database dialogue: answers from
// a pipe in a session without a controlling terminal, and on a
// pseudo-terminal as a person would meet it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/su0con.h"
#include "tav_testutil.h"

namespace su0con_test {

namespace {

// Runs the dialogue in a child process in a new session (no controlling
// terminal), feeding `input` on standard input.  Returns everything the child
// printed; the last line is "rc name password".
std::string run_dialog_pipe(const std::string& input) {
    tav_test::piped_child child([] {
        char name[81], pw[81];
        int rc = su_con_newdbdialog(name, sizeof(name), pw, sizeof(pw));
        if (rc) {
            // The leading newline puts the result on a line of its own, since the last prompt
            // leaves the cursor behind its text. tail_line depends on this.
            std::printf("\n%d %s %s\n", rc, name, pw);
        } else {
            std::printf("\n%d\n", rc);
        }
    });
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(child.send(input));
    // Closing the input gives the child an end of file, so a dialogue with too few answers ends
    // and does not wait for more.
    child.close_input();
    std::string result = child.receive();
    (void)child.finish();
    return result;
}

const char* const kAsk = "Database does not exist. Do you want to create a new database (y/n)? ";
const char* const kGive = "Give username and password for database administrator.\n";

std::string tail_line(const std::string& s) {
    // Trailing newlines are skipped, then the text after the newline before that is taken. If
    // there is none, rfind gives npos, and adding 1 wraps to 0, which selects from the start of
    // the string.
    std::size_t end = s.find_last_not_of('\n');
    std::size_t start = s.rfind('\n', end);
    return s.substr(start + 1, end - start);
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    // An absent text ends the loop at once with 0, and the search moves on by one character after
    // each hit.
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) {
        n++;
    }
    return n;
}

}  // namespace

TEST(su0con_dialog, AnswersFromPipe) {
    struct Case {
        const char* input;
        const char* result;
        // How often the y/n question must appear. Refused input leads back to that question, so
        // those rows need an "n" or the end of input to finish.
        int asks;
        const char* message;
    } cases[] = {
        {" yes\nDBA\nsecret1\nsecret1\n", "1 DBA secret1", 1, nullptr},
        {"n\n", "0", 1, nullptr},
        {"\n", "0", 1, nullptr},
        {"", "0", 1, nullptr},
        {"y\na\npw1\npw1\nn\n", "0", 2, "Invalid username or password, please try again.\n"},
        {"y\nDBA\npw1\npw2\n", "0", 2, "First and retyped passwords were not equal, please try again.\n"},
        {"y\nDBX\bA\nabc\nabc\n", "1 DBA abc", 1, nullptr},
        {"y\r\nDBA\r\nabc\r\nabc\r\n", "1 DBA abc", 1, nullptr},
        {"y\nDBA\nab\nab\nn\n", "0", 2, "Invalid username or password, please try again.\n"},
    };
    // An empty line and an empty input both count as no. A one-letter name and a two-letter
    // password are refused, while three letters pass. The backspace in "DBX\bA" removes the X and
    // gives "DBA", and a carriage return before the newline is not part of the answer.
    for (const Case& c : cases) {
        std::string out = run_dialog_pipe(c.input);
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tail_line(out), c.result);
        EXPECT_EQ(count(out, kAsk), static_cast<std::size_t>(c.asks));
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos);
        }
    }
}

TEST(su0con_dialog, AcceptedDialogPrintsPromptsInOrder) {
    std::string out = run_dialog_pipe("y\nDBA\nsecret1\nsecret1\n");
    std::string expect = std::string(kAsk) + kGive + "Username: Password: Retype password: ";
    // Just the beginning is compared, because the child prints its result after the prompts.
    EXPECT_EQ(out.substr(0, expect.size()), expect);
}

TEST(su0con_dialog, OverlongPasswordIsInvalidNotCut) {
    // The password buffer holds 80 characters and a terminator. If both entries were cut to that
    // length they would still be equal and pass, leaving a password that differs from the one
    // typed. The refusal is followed by the question again, which the final "n" answers.
    std::string longpw(100, 'p');
    std::string out = run_dialog_pipe("y\nDBA\n" + longpw + "\n" + longpw + "\nn\n");
    EXPECT_NE(out.find("Invalid username or password, please try again.\n"), std::string::npos);
    EXPECT_EQ(tail_line(out), "0");
}

TEST(su0con_dialog, PresetAnswersReadNothing) {
    // The answers are kept for the whole process, and the null pointers at the end remove them so
    // that other tests are asked again.
    su_con_setdialoganswers("ADMIN", "pw123");
    char name[81], pw[81];
    EXPECT_EQ(su_con_newdbdialog(name, sizeof(name), pw, sizeof(pw)), 1);
    EXPECT_STREQ(name, "ADMIN");
    EXPECT_STREQ(pw, "pw123");
    su_con_setdialoganswers(nullptr, nullptr);
}

namespace {

// Reads from the pty master until `what` has appeared in the accumulated text.
bool wait_for(int fd, std::string& seen, const std::string& what) {
    char buf[256];
    // Text that has already arrived is accepted without reading. Otherwise up to 2000 rounds with
    // pauses of 5 ms limit the waiting to about ten seconds, so a silent child cannot hang the
    // test.
    for (int i = 0; i < 2000 && seen.find(what) == std::string::npos; i++) {
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r > 0) {
            seen.append(buf, static_cast<std::size_t>(r));
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            usleep(5000);
        }
    }
    return seen.find(what) != std::string::npos;
}

}  // namespace

TEST(su0con_dialog, TerminalHidesPasswordButEchoesName) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process
    // itself.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The name is copied because ptsname may return storage that a later call overwrites.
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // A process can take a controlling terminal only as the leader of a session that has none,
        // so setsid must come before the TIOCSCTTY request.
        setsid();
        int s = open(slave.c_str(), O_RDWR);
        ioctl(s, TIOCSCTTY, 0);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        char name[81], pw[81];
        int rc = su_con_newdbdialog(name, sizeof(name), pw, sizeof(pw));
        std::printf("RESULT %d %s %s\n", rc, rc ? name : "", rc ? pw : "");
        // _exit does not write out buffered output, so without this flush the result line could be
        // lost. _exit is used because the child must not run the exit handlers it inherited from
        // the test program.
        std::fflush(stdout);
        _exit(0);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string seen;
    // Each answer is sent after its prompt has appeared, as a person would do. Text sent earlier
    // could be echoed before the dialogue has turned the echo off. The texts end in a carriage
    // return, which is what the Enter key sends.
    auto answer = [&](const char* prompt, const char* text) {
        ASSERT_TRUE(wait_for(master, seen, prompt)) << seen;
        std::size_t mark = seen.size();
        (void)mark;
        ASSERT_EQ(write(master, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    };
    answer("(y/n)? ", "y\r");
    answer("Username: ", "DBA\r");
    answer("Password: ", "hush123\r");
    // The small p in this prompt keeps it distinct from "Password: ", so the two waits cannot be
    // confused in the collected text.
    answer("Retype password: ", "hush123\r");
    ASSERT_TRUE(wait_for(master, seen, "RESULT")) << seen;
    wait_for(master, seen, "\n");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    std::size_t result = seen.find("RESULT");
    // The result line contains the password on purpose, so the check for hidden typing looks only
    // at what came before it.
    std::string screen = seen.substr(0, result);
    EXPECT_NE(screen.find("Username: DBA"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("hush123"), std::string::npos) << screen;
    EXPECT_NE(seen.find("RESULT 1 DBA hush123"), std::string::npos) << seen;
}

TEST(su0con, MessagesGoToCallbackOrConsole) {
    // A lambda passed as a plain function pointer cannot capture, but it can use static variables.
    static int last_level;
    static std::string last_text;
    su_con_setmsgfunc([](int level, const char* text) {
        last_level = level;
        last_text = text;
    });
    su_con_info("hello");
    EXPECT_EQ(last_level, 0);
    su_con_warning("careful");
    EXPECT_EQ(last_level, 1);
    EXPECT_EQ(last_text, "careful");
    // A null callback sends messages to standard output again, where the kinds are told apart by
    // their prefix. Information has none.
    su_con_setmsgfunc(nullptr);
    testing::internal::CaptureStdout();
    su_con_warning("w");
    su_con_warningcode(17, "code text");
    su_con_info("i");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning! w\nWarning 17: code text\ni\n");
}

TEST(su0con, ErrorIsLoggedThenShown) {
    char dir[] = "/tmp/su0conXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The log file is created in the current directory, so the test moves to a scratch directory
    // first and finds the file there by its bare name.
    ASSERT_EQ(chdir(dir), 0);
    testing::internal::CaptureStdout();
    su_con_error("disk on fire");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error! disk on fire\n");
    FILE* f = std::fopen("taverror.out", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    std::string all;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        all += line;
    }
    std::fclose(f);
    // The text is searched for and not compared as a whole, which leaves room for other content in
    // the log. The newline shows that the message ends its line.
    EXPECT_NE(all.find("disk on fire\n"), std::string::npos);
    // The test goes back before the directory is removed, so that later tests do not run in a
    // directory that no longer exists.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(tav_test::remove_tree(dir), 0);
}

}  // namespace su0con_test
