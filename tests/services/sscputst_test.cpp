// Tests of sscputst: the processor self tests hold on this machine.
#include "services/sscputst.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sscputst_test {

namespace {

TEST(sscputst, self_tests_pass) {
    // The expected order is the machine's own, read through memcpy.
    const ss_byte_t bytes[4] = {0, 1, 2, 3};
    ss_uint4_t native;
    std::memcpy(&native, bytes, sizeof native);
    EXPECT_EQ(SsCpuByteOrderValue(), native);
    SsCpuTestByteOrder();
    SsCpuTestUnaligned();
    SsCpuTestCharCmp();
    SsCpuTestStack();
    SsCpuTestFloat();
    SsCpuTest();
}

}  // namespace

}  // namespace sscputst_test
