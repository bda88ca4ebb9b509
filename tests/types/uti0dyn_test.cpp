// Tests of dynamic va and dynamic strings: exact sizes, header growth on
// append, sources inside the value itself, and the guarding assertions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "types/uti0dyn.h"
#include "types/uti0vaf.h"
#include "types/uti0vai.h"
#include "va_testutil.h"

namespace uti0dyn_test {

using namespace vatest;

// One variable goes through all the setters, starting from NULL; each setter replaces the old
// value and its size.
TEST(uti0dyn, SettersAndKeyForms) {
    dynva_t v = nullptr;
    dynva_setdata(&v, "abc", 3);
    EXPECT_EQ(va_image(v), (bytes_t{3, 'a', 'b', 'c'}));
    dynva_setasciiz(&v, "hi");
    EXPECT_EQ(va_image(v), (bytes_t{3, 'h', 'i', 0}));
    dynva_setdataandnull(&v, "xyz", 2);
    EXPECT_EQ(va_image(v), (bytes_t{3, 'x', 'y', 0}));
    dynva_setint(&v, -121);
    EXPECT_EQ(va_image(v), (bytes_t{2, 0x07, 0xFF}));
    EXPECT_EQ(va_getint(v), -121);
    dynva_setlong(&v, 2147483647);
    // One header byte and five of data; the float and the double below take 1 + 4 and 1 + 8.
    EXPECT_EQ(va_grosslen(v), 6u);
    dynva_setfloat(&v, 1.0f);
    EXPECT_EQ(va_grosslen(v), 5u);
    dynva_setdouble(&v, 1.0);
    EXPECT_EQ(va_grosslen(v), 9u);
    // 300 is over the 253 bytes a short header can describe, so the header takes five bytes. The
    // caller has to fill in the data.
    dynva_setdata(&v, nullptr, 300);  // header only, room for the data
    EXPECT_EQ(va_netlen(v), 300u);
    EXPECT_EQ(va_lenlen(v), 5);
    dynva_free(&v);
    EXPECT_EQ(v, nullptr);
    dynva_free(&v);  // NULL: nothing
}

TEST(uti0dyn, SetFromItsOwnData) {
    dynva_t v = nullptr;
    dynva_setdata(&v, "abcdef", 6);
    // The source lies in the block being replaced, so it must be read before that block is
    // released or overwritten. Offset 2 and length 3 of "abcdef" give "cde".
    dynva_setdata(&v, va_getdataptr(v) + 2, 3);  // a part of itself
    EXPECT_EQ(va_image(v), (bytes_t{3, 'c', 'd', 'e'}));
    dynva_setva(&v, v);
    EXPECT_EQ(va_image(v), (bytes_t{3, 'c', 'd', 'e'}));
    // Makes a separate copy, so both values need their own free.
    dynva_t w = dynva_init(v);
    EXPECT_NE(w, v);
    EXPECT_EQ(va_image(w), va_image(v));
    dynva_free(&v);
    dynva_free(&w);
}

TEST(uti0dyn, AppendGrowsTheHeader) {
    std::string d253(253, 'q');
    dynva_t v = nullptr;
    dynva_setdata(&v, d253.data(), 253);
    EXPECT_EQ(va_grosslen(v), 254u);
    // 253 bytes are the most a one-byte header can describe. One more makes the header five bytes,
    // so the old data moves up by four and the gross size goes from 254 to 254 + 5 = 259.
    dynva_appdata(&v, "!", 1);
    EXPECT_EQ(va_bytes(v)[0], 0xFE);
    EXPECT_EQ(va_netlen(v), 254u);
    EXPECT_EQ(va_grosslen(v), 259u);
    bytes_t want(d253.begin(), d253.end());
    want.push_back('!');
    EXPECT_EQ(va_data(v), want);

    // Appending its own data doubles it.
    dynva_t s = nullptr;
    dynva_setdata(&s, "ab", 2);
    dynva_appva(&s, s);
    EXPECT_EQ(va_image(s), (bytes_t{4, 'a', 'b', 'a', 'b'}));
    std::string big(200, 'z');
    dynva_setdata(&s, big.data(), 200);
    // The value grows to 300 bytes while the source points into it, so the append must cope with
    // both the data and the source moving.
    dynva_appdata(&s, va_getdataptr(s), 100);  // crosses the limit from itself
    EXPECT_EQ(va_netlen(s), 300u);
    EXPECT_EQ(va_data(s), bytes_t(300, 'z'));
    dynva_free(&s);
    dynva_free(&v);
}

TEST(uti0dyn, AppendToBlobFormGivesOrdinaryForm) {
    const ss_byte_t ref[4] = {1, 2, 3, 4};
    dynva_t v = nullptr;
    dynva_setblobdata(&v, "data", 4, ref, 4);
    EXPECT_EQ(va_bytes(v)[0], 0xFF);
    EXPECT_EQ(va_grosslen(v), 13u);
    dynva_t copy = nullptr;
    dynva_setva(&copy, v);
    EXPECT_EQ(va_image(copy), va_image(v));  // the copy keeps the blob form
    // The blob value holds 4 + 4 = 8 bytes after its five-byte header. The append makes 9 and
    // changes the mark from 0xFF to 0xFE, keeping the long header although 9 would fit the short
    // one.
    dynva_appdata(&v, "x", 1);
    EXPECT_EQ(va_bytes(v)[0], 0xFE);
    EXPECT_EQ(va_netlen(v), 9u);
    dynva_free(&v);
    dynva_free(&copy);
}

TEST(uti0dyn, DynamicStrings) {
    char* s = nullptr;
    dstr_set(&s, "ab");
    EXPECT_STREQ(s, "ab");
    dstr_app(&s, "cd");
    EXPECT_STREQ(s, "abcd");
    dstr_appdata(&s, "efgh", 2);
    EXPECT_STREQ(s, "abcdef");
    // Takes three characters from offset 1 of "abcdef" out of the string that is being replaced.
    dstr_setdata(&s, s + 1, 3);  // from itself
    EXPECT_STREQ(s, "bcd");
    dstr_set(&s, s);
    EXPECT_STREQ(s, "bcd");
    dstr_free(&s);
    EXPECT_EQ(s, nullptr);
    dstr_app(&s, "new");  // appending to none starts a string
    EXPECT_STREQ(s, "new");
    dstr_free(&s);
}

TEST(uti0dyn_death, GuardsAreAssertions) {
    scratch_dir dir;
    expect_internal_error(
        dir,
        [] {
            dynva_t v = nullptr;
            // With the five-byte header added, this length no longer fits in 32 bits.
            dynva_setdata(&v, nullptr, 0xFFFFFFFCu);
        },
        "uti0dyn");
    expect_internal_error(
        dir,
        [] {
            dynva_t v = nullptr;
            // Appending data needs an existing value; dstr_appdata below refuses NULL too, while
            // dstr_app starts a new string.
            dynva_appdata(&v, "a", 1);
        },
        "uti0dyn");
    expect_internal_error(
        dir,
        [] {
            char* s = nullptr;
            dstr_appdata(&s, "a", 1);
        },
        "uti0dyn");
    expect_internal_error(
        dir,
        [] {
            ss_byte_t b[8] = {};
            b[0] = 3;
            (void)va_getfloat(va_of(b));
        },
        "uti0vaf");
}

}  // namespace uti0dyn_test
