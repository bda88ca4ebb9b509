// Tests of sa0uti's dynamic data buffer: the shared empty text, owned and
// aliased data, the zero byte after owned data, and storage reuse.
#include "loader/sa0uti.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(sa_dynva_t* d) {
    return std::string(sa_dynva_data(d), static_cast<std::size_t>(sa_dynva_length(d)));
}

TEST(sa0uti_dynva, new_buffers_share_the_empty_text) {
    sa_dynva_t* a = sa_dynva_new();
    sa_dynva_t* b = sa_dynva_new();
    EXPECT_EQ(sa_dynva_length(a), 0);
    EXPECT_EQ(sa_dynva_data(a), sa_dynva_data(b));
    EXPECT_EQ(sa_dynva_data(a)[0], '\0');
    sa_dynva_free(a);
    sa_dynva_free(b);
}

TEST(sa0uti_dynva, assign_copies_and_terminates) {
    sa_dynva_t* d = sa_dynva_new();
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
    EXPECT_EQ(sa_dynva_data(d), caller);
    sa_dynva_append(d, " you", 4);
    EXPECT_EQ(bytes(d), "hello you");
    EXPECT_NE(sa_dynva_data(d), caller);
    EXPECT_STREQ(caller, "hello");  // never written

    sa_dynva_alias(d, caller, 5);
    sa_dynva_setlength(d, 2);
    EXPECT_EQ(bytes(d), "he");
    EXPECT_STREQ(caller, "hello");
    sa_dynva_alias(d, caller, 5);
    sa_dynva_setlength(d, 0);
    EXPECT_STREQ(caller, "hello");
    sa_dynva_free(d);  // frees nothing of the caller's
}

TEST(sa0uti_dynva, append_grows_and_may_append_its_own_bytes) {
    sa_dynva_t* d = sa_dynva_new();
    sa_dynva_append(d, "ab", 2);
    for (int i = 0; i < 10; i++) {
        sa_dynva_append(d, sa_dynva_data(d), sa_dynva_length(d));
    }
    EXPECT_EQ(sa_dynva_length(d), 2 << 10);
    std::string all = bytes(d);
    for (std::size_t i = 0; i < all.size(); i += 2) {
        ASSERT_EQ(all.substr(i, 2), "ab") << i;
    }
    EXPECT_EQ(sa_dynva_data(d)[sa_dynva_length(d)], '\0');
    sa_dynva_free(d);
}

}  // namespace
