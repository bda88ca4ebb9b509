// Tests of su0gtopt: the getopt-style parser (objects, process-wide state,
// the loader wrapper) and su_argv_split.
#include "services/su0gtopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace su0gtopt_test {

namespace {

// An argv built from literals, writable as the parser's callers have it.
struct Args {
    // Owns the characters that ptrs points to. The words must not change after construction, and a
    // copied Args would still point into the strings of the original.
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        for (auto& s : words) ptrs.push_back(s.data());
        // Ends the list with a null pointer as the argv of main does; argc does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

// One parse step as the test sees it.
struct Step {
    int c;
    std::string arg;  // "" for none
    // Tells an absent argument from an empty one, since arg is "" in both cases.
    bool has_arg;
};

// Runs the parser until it returns -1 and records each step. The index is read only after the end,
// when it shows the first word the parser did not consume.
std::vector<Step> parse_all(Args& a, const char* optstring, int* final_index) {
    su_getopt_t go;
    su_getopt_initobj(&go);
    std::vector<Step> out;
    // The limit keeps a parser that never reports the end from hanging the test; the step count
    // would then be wrong and fail the case.
    for (int guard = 0; guard < 50; guard++) {
        int c = su_getopt_obj(&go, a.argc(), a.argv(), optstring);
        if (c == -1) break;
        char* arg = su_getopt_optarg(&go);
        out.push_back({c, arg ? arg : "", arg != nullptr});
    }
    *final_index = su_getopt_optind(&go);
    return out;
}

TEST(su0gtopt, table_of_command_lines) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* optstring;
        std::vector<Step> steps;
        int final_index;
    };
    // Index 0 is the program name "p". In "-tb5" the flag t is followed by b, which takes the rest
    // of the word, "5", as its argument; the one option word is then used up, so the final index
    // is 2.
    const std::vector<Case> cases = {
        {"grouped flags", {"p", "-tb5"}, "b:t", {{'t', "", false}, {'b', "5", true}}, 2},
        {"argument in next word", {"p", "-b", "7", "rest"}, "b:t", {{'b', "7", true}}, 3},
        {"missing argument", {"p", "-b"}, "b:t", {{'?', "", false}}, 2},
        {"double dash ends and is consumed", {"p", "-t", "--", "-b", "x"}, "b:t", {{'t', "", false}}, 3},
        {"lone dash ends and is consumed", {"p", "-", "-t"}, "b:t", {}, 2},
        {"non-option word ends, not consumed", {"p", "-t", "user", "-b", "1"}, "b:t", {{'t', "", false}}, 2},
        {"unknown option", {"p", "-q"}, "b:t", {{'?', "", false}}, 2},
        {"colon is never an option", {"p", "-:"}, "b:t", {{'?', "", false}}, 2},
        {"question mark is unknown", {"p", "-?"}, "b:c:D:i:n:l:L:tx:", {{'?', "", false}}, 2},
        {"unknown in a group then known", {"p", "-qt", "x"}, "b:t", {{'?', "", false}, {'t', "", false}}, 2},
        {"parse goes on after an unknown word", {"p", "-q", "-t", "x"}, "b:t", {{'?', "", false}, {'t', "", false}}, 3},
        {"no arguments", {"p"}, "b:t", {}, 1},
        {"loader options", {"p", "-x", "errors:5", "-tL", "a.log", "u", "pw", "c.ctl"},
         "b:c:D:i:n:l:L:tx:", {{'x', "errors:5", true}, {'t', "", false}, {'L', "a.log", true}}, 5},
    };
    for (const Case& k : cases) {
        Args a(k.words);
        int idx = 0;
        std::vector<Step> got = parse_all(a, k.optstring, &idx);
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(got.size(), k.steps.size()) << k.name;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].c, k.steps[i].c) << k.name << " step " << i;
            EXPECT_EQ(got[i].has_arg, k.steps[i].has_arg) << k.name << " step " << i;
            EXPECT_EQ(got[i].arg, k.steps[i].arg) << k.name << " step " << i;
        }
        EXPECT_EQ(idx, k.final_index) << k.name;
    }
}

TEST(su0gtopt, end_is_sticky_and_argument_points_into_argv) {
    Args a({"p", "-b12"});
    su_getopt_t* go = su_getopt_newobj();
    // The option string is passed anew on each call; the position within the words is kept in the
    // object.
    EXPECT_EQ(su_getopt_obj(go, a.argc(), a.argv(), "b:"), 'b');
    // The argument is the rest of the word itself, not a copy.
    EXPECT_EQ(su_getopt_optarg(go), a.argv()[1] + 2);
    EXPECT_EQ(su_getopt_obj(go, a.argc(), a.argv(), "b:"), -1);
    EXPECT_EQ(su_getopt_obj(go, a.argc(), a.argv(), "b:"), -1);
    // The end also clears the argument, so "12" from the earlier step is no longer reported.
    EXPECT_EQ(su_getopt_optarg(go), nullptr);
    su_getopt_freeobj(go);
}

TEST(su0gtopt_print, errors_are_printed_only_when_asked) {
    // Holds both kinds of error: q is unknown and b lacks its argument because no word follows.
    // Both return '?' and print the same message.
    Args a({"p", "-q", "-b"});
    su_getopt_t go;
    su_getopt_initobj(&go);
    testing::internal::CaptureStdout();
    EXPECT_EQ(su_getopt_obj(&go, a.argc(), a.argv(), "b:"), '?');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Starts again at the first option. opterr is set after this call, since the first half shows
    // that a freshly initialised object prints nothing.
    su_getopt_initobj(&go);
    go.opterr = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(su_getopt_obj(&go, a.argc(), a.argv(), "b:"), '?');
    EXPECT_EQ(su_getopt_obj(&go, a.argc(), a.argv(), "b:"), '?');
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: invalid command line option 'q'\n"
              "Error: invalid command line option 'b'\n");
}

TEST(su0gtopt_global, loader_wrapper_copies_state_back) {
    Args a({"p", "-b", "100", "-t", "user", "pw", "file.ctl"});
    // The parser's state is shared by the whole process, so it is put back first; a position left
    // by an earlier parse would otherwise be continued. The loader's own variables are set by
    // hand.
    su_getopt_reset();
    su_loader_optind = 1;
    su_loader_optarg = nullptr;
    su_loader_opterr = 0;
    EXPECT_EQ(su_getopt_loader(a.argc(), a.argv(), "b:t"), 'b');
    EXPECT_STREQ(su_loader_optarg, "100");
    // Option b used up words 1 and 2, "-b" and "100", so word 3 is next.
    EXPECT_EQ(su_loader_optind, 3);
    EXPECT_EQ(su_getopt_loader(a.argc(), a.argv(), "b:t"), 't');
    EXPECT_EQ(su_loader_optarg, nullptr);
    // "user" is not an option, so the parse ends in front of it and the index stays at 4. The
    // process-wide index must agree with the loader's copy.
    EXPECT_EQ(su_getopt_loader(a.argc(), a.argv(), "b:t"), -1);
    EXPECT_EQ(su_loader_optind, 4);
    EXPECT_EQ(su_optind, 4);
    su_getopt_reset();
    EXPECT_EQ(su_optind, 1);
    EXPECT_EQ(su_optpos, nullptr);
}

std::vector<std::string> split(const char* text) {
    int n = -1;
    char** v = su_argv_split(text, &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        EXPECT_NE(v[i], nullptr);
        out.push_back(v[i]);
    }
    // The list has a null pointer after its n words, which n does not count.
    EXPECT_EQ(v[n], nullptr);
    // The words were copied into out, so the list can be released here; the release needs the
    // count as well.
    su_argv_free(n, v);
    return out;
}

TEST(su0gtopt_argv, split_quotes_and_escapes) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Each result begins with an empty word in the place of the program name, even for empty text.
    // A backslash before a quote gives the quote itself, but before another character it stays, as
    // in back\slash. A pair of quotes with nothing between them counts as a word.
    const std::vector<Case> cases = {
        {"ab \"c d\" e\\\"f", {"", "ab", "c d", "e\"f"}},
        {"", {""}},
        {"  \t\r\n ", {""}},
        {"one", {"", "one"}},
        {"\"quoted \\\" quote\" x", {"", "quoted \" quote", "x"}},
        {"a\tb\nc\rd", {"", "a", "b", "c", "d"}},
        {"\"unclosed word", {"", "unclosed word"}},
        {"\"\" after", {"", "", "after"}},
        {"back\\slash", {"", "back\\slash"}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(split(k.text), k.words) << k.text;
    }
}

TEST(su0gtopt_argv, split_grows_past_ten_words) {
    std::string text;
    std::vector<std::string> want = {""};
    for (int i = 0; i < 37; i++) {
        std::string word = "w";
        word += std::to_string(i);
        text += word;
        // Leaves a blank after the last word too, which must not produce an extra empty word. With
        // the leading empty one, 38 words are expected.
        text += ' ';
        want.push_back(word);
    }
    EXPECT_EQ(split(text.c_str()), want);
}

TEST(su0gtopt_argv, nexttoken_terminates_in_place) {
    // An array and not a pointer to a literal, because the tokenizer writes its terminators into
    // the text.
    char text[] = "  alpha \"be ta\" gamma";
    char* w1 = su_argv_nexttoken(text);
    ASSERT_NE(w1, nullptr);
    EXPECT_STREQ(w1, "alpha");
    // The token lies in the buffer itself, behind the two leading blanks, so it is valid only as
    // long as text is.
    EXPECT_EQ(w1, text + 2);
    // Null means to go on where the last call stopped, so the position is kept between calls. Once
    // the text is used up, further calls keep returning null.
    char* w2 = su_argv_nexttoken(nullptr);
    EXPECT_STREQ(w2, "be ta");
    EXPECT_STREQ(su_argv_nexttoken(nullptr), "gamma");
    EXPECT_EQ(su_argv_nexttoken(nullptr), nullptr);
    EXPECT_EQ(su_argv_nexttoken(nullptr), nullptr);
}

}  // namespace

}  // namespace su0gtopt_test
