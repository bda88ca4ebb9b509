// Tests of su0msgs: registry, lookup, display texts and the built-in
// Utility table.
#include "services/su0msgs.h"

#include <gtest/gtest.h>

#include <string>

#include "services/ssmem.h"

namespace su0msgs_test {

namespace {

// Compares whole display texts, built from product name, component, class word, code and message,
// with the expected strings. The text builders return allocated strings, which pass through take()
// to be copied and freed, while the name and class lookups are compared in place. Registered
// tables and the product name belong to the process and outlast a test, so tests must tolerate
// earlier registrations and put the product name back.
std::string take(char* s) {
    std::string r = s;
    SsMemFree(s);
    return r;
}

// Registered once for the whole process; in reverse code order so that the
// registration's sort is exercised.
const su_msg_row_t db_rows[] = {
    {10047, 2, "DBE_ERR_LONGARG_SD", "Argument %s too long: %d"},
    {10005, 2, "DBE_ERR_UNIQUE", "Unique constraint violation"},
    {1009, 0, "DBE_RC_CONT", "Continue"},
    {10020, 1, "DBE_WARN_X", ""},
};
const su_msg_row_t db_rows_again[] = {
    {10005, 2, "OTHER", "Other text"},
};

// Called by each test that needs these rows, so the tests work alone and in any order. Repeating
// it is harmless because the first registration stays in force. The count must match the rows in
// db_rows.
void register_db() {
    su_err_registertable(SU_COMP_DATABASE, db_rows, 4);
}

TEST(su0msgs, display_texts_of_registered_rows) {
    register_db();
    EXPECT_EQ(take(su_err_msgtextf(10005)), "TAVRO Database Error 10005: Unique constraint violation");
    EXPECT_EQ(take(su_err_msgtextf(10047, "COL", 12)),
              "TAVRO Database Error 10047: Argument COL too long: 12");
    // msgtext leaves the placeholders as they are; msgtextf fills them from its arguments.
    EXPECT_EQ(take(su_err_msgtext(10047)), "TAVRO Database Error 10047: Argument %s too long: %d");
    EXPECT_EQ(take(su_err_msgtextf(1009)), "TAVRO Database Return Code 1009: Continue");
    EXPECT_EQ(take(su_err_msgtextf(10020)), "TAVRO Database Warning 10020: ");
    EXPECT_STREQ(su_err_codename(10005), "DBE_ERR_UNIQUE");
    EXPECT_STREQ(su_err_compname(10005), "Database");
    EXPECT_STREQ(su_err_codetypename(10005), "Error");
    EXPECT_STREQ(su_err_codetext(10005), "Unique constraint violation");
}

TEST(su0msgs, second_registration_keeps_the_first) {
    register_db();
    su_err_registertable(SU_COMP_DATABASE, db_rows_again, 1);
    EXPECT_STREQ(su_err_codename(10005), "DBE_ERR_UNIQUE");
    EXPECT_STREQ(su_err_codetext(10005), "Unique constraint violation");
}

// An unknown code still gives printable text and never null, so callers can show it unchecked.
// Only findcode reports the miss, by returning 0.
TEST(su0msgs, unknown_code) {
    EXPECT_EQ(take(su_err_msgtext(4711)), "TAVRO Internal Error: Unknown error code 4711");
    EXPECT_EQ(take(su_err_msgtextf(4711, 1, 2)), "TAVRO Internal Error: Unknown error code 4711");
    EXPECT_STREQ(su_err_codetext(4711), "Unknown message number");
    EXPECT_STREQ(su_err_compname(4711), "Unknown message number");
    EXPECT_STREQ(su_err_codename(4711), "Unknown message number");
    EXPECT_STREQ(su_err_codetypename(4711), "Unknown message number");
    int slot = -1;
    const su_msg_row_t* row = nullptr;
    EXPECT_EQ(su_err_findcode(4711, &slot, &row), 0);
}

// No table is registered here, yet the codes 11000 to 11011 are found.
TEST(su0msgs, utility_table_is_built_in) {
    struct {
        int code;
        const char* display;
    } cases[] = {
        {11000, "TAVRO Utility Error 11000: File open failure"},
        {11002, "TAVRO Utility Fatal Error 11002: File write failed, disk full"},
        {11005, "TAVRO Utility Fatal Error 11005: File read beyond end of file"},
        {11009, "TAVRO Utility Fatal Error 11009: File free block list corrupted"},
        {11010, "TAVRO Utility Error 11010: Too long file name"},
        {11011, "TAVRO Utility Error 11011: Duplicate file name specification"},
    };
    for (const auto& c : cases) EXPECT_EQ(take(su_err_msgtext(c.code)), c.display) << c.code;
    int slot = -1;
    const su_msg_row_t* row = nullptr;
    ASSERT_EQ(su_err_findcode(11007, &slot, &row), 1);
    EXPECT_EQ(slot, SU_COMP_UTILITY);
    EXPECT_STREQ(row->name, "SU_ERR_FILE_LOCK_FAILURE");
    // Both output pointers may be null when just the existence of a code is asked.
    for (int code = 11000; code <= 11011; code++) EXPECT_EQ(su_err_findcode(code, nullptr, nullptr), 1);
    EXPECT_EQ(su_err_findcode(11012, nullptr, nullptr), 0);
}

TEST(su0msgs, argument_text_cut_at_511) {
    static const su_msg_row_t rows[] = {{24001, 2, "XS_ERR_S", "%s"}};
    su_err_registertable(SU_COMP_SORTER, rows, 1);
    std::string arg(600, 'a');
    // The limit applies to the expanded message alone: 511 of the 600 letters remain, and the
    // prefix comes on top of them.
    EXPECT_EQ(take(su_err_msgtextf(24001, arg.c_str())),
              "TAVRO Sorter Error 24001: " + std::string(511, 'a'));
}

// Class numbers outside 0 to 3, here -1, 4 and 9, give "Unknown type". formatmsg inserts its text
// as it is, so "t%s" keeps its placeholder.
TEST(su0msgs, class_words_format_and_product) {
    const char* words[] = {"Return Code", "Warning", "Error", "Fatal Error", "Unknown type"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(su_err_typename(i), words[i]);
    EXPECT_STREQ(su_err_typename(-1), "Unknown type");
    EXPECT_EQ(take(su_err_formatmsg(SU_COMP_RPC, 9, 5, "t%s")), "TAVRO RPC Unknown type 5: t%s");
    su_err_setproductname("PROD");
    EXPECT_EQ(take(su_err_formatmsg(SU_COMP_API, 2, 15001, "x")), "PROD API Error 15001: x");
    EXPECT_EQ(take(su_err_msgtext(1)), "PROD Internal Error: Unknown error code 1");
    // The name is shared by the whole process, and the other tests expect TAVRO in their texts.
    su_err_setproductname("TAVRO");
}

}  // namespace

}  // namespace su0msgs_test
