// Tests of sa0uti: the dynamic data buffer (the shared empty text, owned
// and aliased data, the zero byte after owned data, storage reuse), dynamic
// strings, the date and decimal wrappers and the message table.
#include "loader/sa0uti.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader/sa0sing.h"
#include "services/ssmem.h"
#include "services/su0msgs.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"

namespace sa0uti_test {

namespace {

// The text is taken by pointer and length rather than up to the first zero byte, so trailing
// blanks count in a comparison. The zero byte after the data is outside it and has to be checked
// separately.
std::string bytes(sa_dynva_t* d) {
    return std::string(sa_dynva_data(d), static_cast<std::size_t>(sa_dynva_length(d)));
}

TEST(sa0uti_dynva, new_buffers_share_the_empty_text) {
    sa_dynva_t* a = sa_dynva_new();
    sa_dynva_t* b = sa_dynva_new();
    EXPECT_EQ(sa_dynva_length(a), 0);
    // Equal addresses, not just equal texts, show that a new buffer has no storage of its own yet.
    EXPECT_EQ(sa_dynva_data(a), sa_dynva_data(b));
    EXPECT_EQ(sa_dynva_data(a)[0], '\0');
    sa_dynva_free(a);
    sa_dynva_free(b);
}

TEST(sa0uti_dynva, assign_copies_and_terminates) {
    sa_dynva_t* d = sa_dynva_new();
    // The source has no zero byte, and an X follows the three bytes assigned. The zero found at
    // index 3 below must therefore be written by the buffer; it cannot have been copied along.
    char src[] = {'a', 'b', 'c', 'X'};
    sa_dynva_assign(d, src, 3);
    src[0] = 'z';
    EXPECT_EQ(bytes(d), "abc");
    EXPECT_EQ(sa_dynva_data(d)[3], '\0');
    sa_dynva_assign(d, "", 0);
    EXPECT_EQ(sa_dynva_length(d), 0);
    sa_dynva_free(d);
}

TEST(sa0uti_dynva, setlength_pads_with_blanks_and_shrinks) {
    sa_dynva_t* d = sa_dynva_new();
    sa_dynva_assign(d, "abc", 3);
    sa_dynva_setlength(d, 5);
    EXPECT_EQ(bytes(d), "abc  ");
    EXPECT_EQ(sa_dynva_data(d)[5], '\0');
    // The address is noted while the length is 5. The later refill to 4 needs no more room than
    // that, so shrinking to 2 and then 0 must not have released or moved the storage.
    const char* storage = sa_dynva_data(d);
    sa_dynva_setlength(d, 2);
    EXPECT_EQ(bytes(d), "ab");
    EXPECT_EQ(sa_dynva_data(d)[2], '\0');
    sa_dynva_setlength(d, 0);
    EXPECT_EQ(sa_dynva_length(d), 0);
    sa_dynva_setlength(d, 4);  // refilled within the kept storage
    EXPECT_EQ(sa_dynva_data(d), storage);
    EXPECT_EQ(sa_dynva_length(d), 4);
    sa_dynva_reset(d);
    sa_dynva_t* fresh = sa_dynva_new();
    EXPECT_EQ(sa_dynva_data(d), sa_dynva_data(fresh));  // reset gives the storage back
    sa_dynva_free(fresh);
    sa_dynva_free(d);
}

TEST(sa0uti_dynva, alias_is_copied_before_any_change) {
    char caller[] = "hello";
    sa_dynva_t* d = sa_dynva_new();
    sa_dynva_alias(d, caller, 5);
    // Aliasing copies nothing: the buffer hands out the caller's own address until the first
    // change.
    EXPECT_EQ(sa_dynva_data(d), caller);
    sa_dynva_append(d, " you", 4);
    EXPECT_EQ(bytes(d), "hello you");
    EXPECT_NE(sa_dynva_data(d), caller);
    EXPECT_STREQ(caller, "hello");  // never written

    sa_dynva_alias(d, caller, 5);
    sa_dynva_setlength(d, 2);
    EXPECT_EQ(bytes(d), "he");
    EXPECT_STREQ(caller, "hello");
    // Length 0 is tried apart from length 2, because a zero byte written in place at index 0 would
    // turn the caller's text into an empty one.
    sa_dynva_alias(d, caller, 5);
    sa_dynva_setlength(d, 0);
    EXPECT_STREQ(caller, "hello");
    sa_dynva_free(d);  // frees nothing of the caller's
}

TEST(sa0uti_dynva, append_grows_and_may_append_its_own_bytes) {
    sa_dynva_t* d = sa_dynva_new();
    sa_dynva_append(d, "ab", 2);
    for (int i = 0; i < 10; i++) {
        // The source pointer lies in the very storage that has to grow, so its bytes must survive
        // a move of that storage. Each pass doubles the length: 2, 4, 8 and so on, up to 2048
        // after ten passes.
        sa_dynva_append(d, sa_dynva_data(d), sa_dynva_length(d));
    }
    EXPECT_EQ(sa_dynva_length(d), 2 << 10);
    std::string all = bytes(d);
    // Checking pair by pair finds a doubling that copied from the wrong place, which the length
    // alone would not show.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        ASSERT_EQ(all.substr(i, 2), "ab") << i;
    }
    EXPECT_EQ(sa_dynva_data(d)[sa_dynva_length(d)], '\0');
    sa_dynva_free(d);
}

// ---- dynamic strings -------------------------------------------------------------------

TEST(sa0uti_dynstr, empty_assign_concat_and_free) {
    // The address of the shared empty text stands for the empty state, so the pointer comparisons
    // below tell whether a string was allocated, which comparing texts could not.
    char* s = sa_dynstr_empty();
    EXPECT_STREQ(s, "");
    sa_dynstr_assign(&s, "");
    EXPECT_EQ(s, sa_dynstr_empty());  // nothing was allocated
    sa_dynstr_free(&s);                // so nothing is freed
    EXPECT_EQ(s, sa_dynstr_empty());
    sa_dynstr_concat(&s, "");
    EXPECT_EQ(s, sa_dynstr_empty());
    sa_dynstr_concat(&s, "ab");        // the empty state gets a copy
    EXPECT_NE(s, sa_dynstr_empty());
    EXPECT_STREQ(s, "ab");
    sa_dynstr_concat(&s, "cd");
    EXPECT_STREQ(s, "abcd");
    sa_dynstr_concat(&s, s);           // its own text
    EXPECT_STREQ(s, "abcdabcd");
    // The source is the second half of the string being replaced. It must be copied before the old
    // storage goes, or the new text would be read from released memory.
    sa_dynstr_assign(&s, s + 4);
    EXPECT_STREQ(s, "abcd");
    sa_dynstr_assign(&s, "");
    EXPECT_EQ(s, sa_dynstr_empty());
    EXPECT_STREQ(sa_dynstr_empty(), "");  // the shared text was never written
}

// ---- date and decimal wrappers --------------------------------------------------------------

TEST(sa0uti_date, wrappers_answer_record_interface_codes) {
    dt_date_t* d = sa_date_create();
    char buf[64];
    // With a null format the year-month-day form is accepted; the next set names its format and
    // must lead to the same date.
    EXPECT_EQ(sa_date_setasciiz(d, "1997-12-31", nullptr), SA_RC_SUCC);
    EXPECT_EQ(sa_date_getasciiz(d, "YYYY-MM-DD", buf, sizeof buf), SA_RC_SUCC);
    EXPECT_STREQ(buf, "1997-12-31");
    EXPECT_EQ(sa_date_setasciiz(d, "31.12.1997", "DD.MM.YYYY"), SA_RC_SUCC);
    EXPECT_EQ(sa_date_getasciiz(d, "YYYY-MM-DD", buf, sizeof buf), SA_RC_SUCC);
    EXPECT_STREQ(buf, "1997-12-31");
    // Month 13 is refused. The prints below go on using the same object, so a refused set must
    // leave it with a date that still prints in ten characters.
    EXPECT_EQ(sa_date_setasciiz(d, "1997-13-01", nullptr), SA_ERR_FAILED);
    // Prints never pass the buffer: a text that does not fit fails.
    struct fit {
        std::size_t size;
        int want;
    };
    // The printed date has ten characters and needs an eleventh byte for the zero. Size 10 thus
    // fails by one byte, and size 0 allows no write at all.
    const fit fits[] = {{11, SA_RC_SUCC}, {10, SA_ERR_FAILED}, {1, SA_ERR_FAILED}, {0, SA_ERR_FAILED}};
    for (const fit& f : fits) {
        char small[16];
        // The filler makes a write past the stated size visible: with size 10, bytes 10 to 15 must
        // still be x after the call.
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(sa_date_getasciiz(d, "YYYY-MM-DD", small, f.size), f.want) << f.size;
        for (std::size_t i = f.size; i < sizeof small; i++) {
            ASSERT_EQ(small[i], 'x') << f.size;
        }
    }
    EXPECT_EQ(sa_date_settimet(d, 86400L * 365), SA_RC_SUCC);
    long t = 0;
    EXPECT_EQ(sa_date_gettimet(d, &t), SA_RC_SUCC);
    EXPECT_EQ(t, 86400L * 365);
    // No time value zeroes the date and fails.
    EXPECT_EQ(sa_date_settimet(d, 0), SA_ERR_FAILED);
    const char zero[sizeof(dt_date_t)] = {};
    // The whole object is compared byte by byte, so a field left over from the earlier date would
    // show.
    EXPECT_EQ(std::memcmp(d, zero, sizeof zero), 0);
    sa_date_free(d);
}

TEST(sa0uti_dfl, wrappers_answer_record_interface_codes) {
    dt_dfl_t a;
    dt_dfl_t b;
    dt_dfl_t r;
    dt_dfl_t bad;
    ASSERT_EQ(sa_dfl_setasciiz(&a, "12.5"), SA_RC_SUCC);
    ASSERT_EQ(sa_dfl_setasciiz(&b, "0.25"), SA_RC_SUCC);
    // A refused text is tried on r because r is only a result; the first operation below
    // overwrites it.
    EXPECT_EQ(sa_dfl_setasciiz(&r, "abc"), SA_ERR_FAILED);
    char buf[32];
    struct op {
        const char* what;
        int (*fn)(dt_dfl_t*, const dt_dfl_t*, const dt_dfl_t*);
        const char* want;
    };
    // All four take a as the left operand and b as the right, which matters for diff and div: 12.5
    // / 0.25 is 50. A whole result prints with its decimal point and no digit after it.
    const op ops[] = {
        {"sum", sa_dfl_sum, "12.75"}, {"diff", sa_dfl_diff, "12.25"}, {"prod", sa_dfl_prod, "3.125"},
        {"div", sa_dfl_div, "50."},
    };
    for (const op& o : ops) {
        ASSERT_EQ(o.fn(&r, &a, &b), SA_RC_SUCC) << o.what;
        ASSERT_EQ(sa_dfl_getasciiz(&r, buf, sizeof buf), SA_RC_SUCC) << o.what;
        EXPECT_STREQ(buf, o.want) << o.what;
    }
    dt_dfl_t zero;
    ASSERT_EQ(sa_dfl_setasciiz(&zero, "0"), SA_RC_SUCC);
    // The division reports failure and still stores an overflowed value in bad. The checks below
    // depend on that value, so this call must come first.
    EXPECT_EQ(sa_dfl_div(&bad, &a, &zero), SA_ERR_FAILED);
    EXPECT_EQ(sa_dfl_overflow(&bad), 1);
    EXPECT_EQ(sa_dfl_overflow(&a), 0);
    EXPECT_EQ(sa_dfl_underflow(&bad), 0);
    EXPECT_EQ(sa_dfl_compare(&a, &b), 1);
    EXPECT_EQ(sa_dfl_compare(&b, &a), -1);
    EXPECT_EQ(sa_dfl_compare(&a, &a), 0);
    // With an overflowed operand the answer is -1 in either order, so -1 alone does not prove that
    // the first value is smaller.
    EXPECT_EQ(sa_dfl_compare(&a, &bad), -1);
    EXPECT_EQ(sa_dfl_compare(&bad, &a), -1);
    EXPECT_EQ(sa_dfl_getasciiz(&bad, buf, sizeof buf), SA_ERR_FAILED);
    // The print is bounded by the buffer it is given.
    char small[8];
    std::memset(small, 'x', sizeof small);
    // The text 12.5 takes four characters and a zero byte. Size 4 must fail without touching byte
    // 4, and size 5 is just enough.
    EXPECT_EQ(sa_dfl_getasciiz(&a, small, 4), SA_ERR_FAILED);
    EXPECT_EQ(small[4], 'x');
    EXPECT_EQ(sa_dfl_getasciiz(&a, small, 5), SA_RC_SUCC);
    EXPECT_STREQ(small, "12.5");
}

// ---- message table --------------------------------------------------------------------

TEST(sa0uti_errtab, messages_of_component_api) {
    sa_errtab_init();
    sa_errtab_init();  // registered once
    struct msg {
        int code;
        const char* name;
        const char* text;
    };
    // The texts are compared as stored, with their placeholders unfilled; only the formatted
    // message further down puts a value in.
    const msg msgs[] = {
        {15001, "SAP_ERR_SYNTAXERROR_SD", "Syntax error: %.80s, line %d"},
        {15002, "SAP_ERR_ILLCOLNAME_S", "Illegal column name '%.80s'"},
        {15003, "SAP_ERR_TOOMANYPARAMS", "Too many parameters for a string contraints"},
        {15004, "SAP_ERR_TOOFEWPARAMS", "Too few parameters for a string contraints"},
    };
    for (const msg& m : msgs) {
        int slot = -1;
        const su_msg_row_t* row = nullptr;
        ASSERT_EQ(su_err_findcode(m.code, &slot, &row), 1) << m.code;
        EXPECT_EQ(slot, SU_COMP_API);
        EXPECT_EQ(row->type, SU_MSG_ERROR);
        EXPECT_STREQ(row->name, m.name);
        EXPECT_STREQ(row->text, m.text);
    }
    // The formatted text belongs to the caller, who releases it with SsMemFree. Only a part of it
    // is searched for, so other text around that part is accepted.
    char* text = su_err_msgtextf(15002, "X");
    EXPECT_NE(std::string(text).find("API Error 15002: Illegal column name 'X'"), std::string::npos) << text;
    SsMemFree(text);
}

}  // namespace

}  // namespace sa0uti_test
