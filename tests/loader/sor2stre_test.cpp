// Run streams of the local sorter: the polyphase distribution's ideal
// counts and dummy runs, and the record format of a stream's file.
#include <gtest/gtest.h>

#include <vector>

#include "loader/sor2stre.h"

namespace sor2stre_test {

namespace {

TEST(sor2stre, distribution_over_three_files)
{
    sa_streamset_t* set = sa_streamset_init(3);
    struct step {
        int  stream;    // where the run goes
        long ideal2, ideal3;
    } steps[] = {
        {3, 0, 1},
        {2, 1, 1},
        {3, 1, 2},
        {2, 2, 3},
    };
    for (const step& s : steps) {
        EXPECT_EQ(sa_streamset_nextrun(set), s.stream);
        EXPECT_EQ(set->ss_ideal[2], s.ideal2);
        EXPECT_EQ(set->ss_ideal[3], s.ideal3);
    }
    // Four runs, two on each: stream 3 gets one dummy run before the merge.
    EXPECT_EQ(set->ss_actual[0], 4);
    EXPECT_EQ(set->ss_actual[2], 2);
    EXPECT_EQ(set->ss_actual[3], 2);
    EXPECT_EQ(set->ss_ideal[3] - set->ss_actual[3], 1);
    EXPECT_EQ(set->ss_ideal[2] - set->ss_actual[2], 0);
    sa_streamset_done(set);
}

TEST(sor2stre, ideal_totals_are_the_sums_of_the_counts)
{
    for (int n : {2, 3, 4, 5, 7, 9}) {
        sa_streamset_t* set = sa_streamset_init(n);
        EXPECT_EQ(set->ss_n, n < 3 ? 3 : n);
        for (int run = 0; run < 500; run++) {
            (void)sa_streamset_nextrun(set);
            long sum = 0;
            for (int i = 2; i <= set->ss_n; i++) {
                sum += set->ss_ideal[i];
                ASSERT_LE(set->ss_actual[i], set->ss_ideal[i]);
            }
            ASSERT_EQ(sum, set->ss_ideal[0]) << n << " files, run " << run;
            ASSERT_EQ(set->ss_ideal[1], 0);
        }
        sa_streamset_done(set);
    }
}

}  // namespace

}  // namespace sor2stre_test
