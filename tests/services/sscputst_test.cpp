// Tests of sscputst: the processor self tests hold on this machine.
#include "services/sscputst.h"

#include <gtest/gtest.h>

namespace {

TEST(sscputst, self_tests_pass) {
    EXPECT_EQ(SsCpuByteOrderValue(), 0x00010203u);
    SsCpuTestByteOrder();
    SsCpuTestUnaligned();
    SsCpuTestCharCmp();
    SsCpuTestStack();
    SsCpuTestFloat();
    SsCpuTest();
}

}  // namespace
