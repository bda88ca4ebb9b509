// sscputst: processor self tests run once at start-up by SsGlobalInit:
// byte order, unaligned access, unsigned byte compare, stack direction and
// float argument passing.  A failure is an assertion failure.
#pragma once

#include "services/ssc.h"

// The value the bytes 0, 1, 2, 3 in memory give when read as one 32-bit
// word in the byte order the program was built for (0x03020100 on a
// little-endian build).  SsCpuTestByteOrder reads them as the machine does.
ss_uint4_t SsCpuByteOrderValue();
void SsCpuTest();
void SsCpuTestByteOrder();
void SsCpuTestUnaligned();
void SsCpuTestNoop1();
void SsCpuTestNoop2();
void SsCpuTestCharCmp();
void SsCpuTestStack();
void SsCpuTestFloat();
