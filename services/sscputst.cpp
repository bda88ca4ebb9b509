// sscputst: processor self tests.  Written so that they hold under an
// optimising compiler and the sanitizers: the stack-direction test compares
// addresses of locals in non-inlined functions as integers, the unaligned
// test goes through memcpy, and the float test passes its values through
// volatile variables so they really travel as arguments.
#include "services/sscputst.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/ssdebug.h"

ss_uint4_t SsCpuByteOrderValue() {
    return std::endian::native == std::endian::little ? 0x03020100u : 0x00010203u;
}

void SsCpuTestByteOrder() {
    // The word is read as the machine reads memory (not through the
    // portable load helpers, which give the same value on every machine).
    volatile ss_byte_t bytes[4] = {0, 1, 2, 3};
    ss_byte_t copy[4];
    for (int i = 0; i < 4; i++) copy[i] = bytes[i];
    ss_uint4_t v;
    std::memcpy(&v, copy, sizeof v);
    if (v != SsCpuByteOrderValue()) {
        SsPrintf("expected byte order 0x%08lX but test gives 0x%08lX\n",
                 static_cast<unsigned long>(SsCpuByteOrderValue()), static_cast<unsigned long>(v));
    }
    ss_assert(v == SsCpuByteOrderValue());
}

void SsCpuTestUnaligned() {
    ss_byte_t buf[8];
    const ss_uint4_t value = 1234567890u;
    for (int off = 0; off < 4; off++) {
        std::memcpy(buf + off, &value, sizeof(value));
        ss_uint4_t back;
        std::memcpy(&back, buf + off, sizeof(back));
        ss_assert(back == value);
    }
}

void SsCpuTestNoop1() {}
void SsCpuTestNoop2() {}

void SsCpuTestCharCmp() {
    volatile char a = static_cast<char>(0x80);
    volatile char b = 0x7f;
    char s1[1] = {a};
    char s2[1] = {b};
    ss_assert(std::memcmp(s1, s2, 1) > 0);
    volatile std::size_t zero = 0;
    ss_assert(std::memcmp(s1, s2, zero) == 0);
}

namespace {

__attribute__((noinline)) std::uintptr_t callee_local_address() {
    volatile int local = 0;
    std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(&local);
    asm volatile("" ::: "memory");
    return addr;
}

__attribute__((noinline)) void test_stack_dir() {
    volatile int local = 0;
    std::uintptr_t mine = reinterpret_cast<std::uintptr_t>(&local);
    std::uintptr_t theirs = callee_local_address();
    ss_assert(theirs < mine);
}

__attribute__((noinline)) void test_float_args(float a, float b) {
    volatile float va = a;
    volatile float vb = b;
    ss_assert(va == 1.0f);
    ss_assert(vb == 2.0f);
}

}  // namespace

void SsCpuTestStack() {
    test_stack_dir();
}

void SsCpuTestFloat() {
    volatile float one = 1.0f;
    volatile float two = 2.0f;
    test_float_args(one, two);
}

void SsCpuTest() {
    SsCpuTestByteOrder();
    SsCpuTestUnaligned();
    SsCpuTestNoop1();
    SsCpuTestNoop2();
    SsCpuTestCharCmp();
    SsCpuTestStack();
    SsCpuTestFloat();
}
