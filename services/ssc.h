// ssc: basic types shared by every layer, and the little-endian load and
// store helpers used for every on-disk and log format (the one place for them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef unsigned char  ss_byte_t;
typedef std::int8_t    ss_int1_t;
typedef std::uint8_t   ss_uint1_t;
typedef std::int16_t   ss_int2_t;
typedef std::uint16_t  ss_uint2_t;
typedef std::int32_t   ss_int4_t;
typedef std::uint32_t  ss_uint4_t;
typedef std::int64_t   ss_int8_t;
typedef std::uint64_t  ss_uint8_t;

// Fence word carried by many records next to their check word.
constexpr ss_uint4_t SS_FENCE_WORD = 0xf000f000u;
// Value written over a check word when its record is freed.
constexpr int SS_CHK_FREED = 0xdead;

// Little-endian stores and loads of fixed-width integers at any address.
inline void ss_le_store2(void* p, ss_uint2_t v) {
    ss_byte_t* b = static_cast<ss_byte_t*>(p);
    b[0] = static_cast<ss_byte_t>(v);
    b[1] = static_cast<ss_byte_t>(v >> 8);
}
inline void ss_le_store4(void* p, ss_uint4_t v) {
    ss_byte_t* b = static_cast<ss_byte_t*>(p);
    b[0] = static_cast<ss_byte_t>(v);
    b[1] = static_cast<ss_byte_t>(v >> 8);
    b[2] = static_cast<ss_byte_t>(v >> 16);
    b[3] = static_cast<ss_byte_t>(v >> 24);
}
inline void ss_le_store8(void* p, ss_uint8_t v) {
    ss_le_store4(p, static_cast<ss_uint4_t>(v));
    ss_le_store4(static_cast<ss_byte_t*>(p) + 4, static_cast<ss_uint4_t>(v >> 32));
}
inline ss_uint2_t ss_le_load2(const void* p) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    return static_cast<ss_uint2_t>(b[0] | (b[1] << 8));
}
inline ss_uint4_t ss_le_load4(const void* p) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    return static_cast<ss_uint4_t>(b[0]) | (static_cast<ss_uint4_t>(b[1]) << 8) |
           (static_cast<ss_uint4_t>(b[2]) << 16) | (static_cast<ss_uint4_t>(b[3]) << 24);
}
inline ss_uint8_t ss_le_load8(const void* p) {
    return static_cast<ss_uint8_t>(ss_le_load4(p)) |
           (static_cast<ss_uint8_t>(ss_le_load4(static_cast<const ss_byte_t*>(p) + 4)) << 32);
}

// Big-endian helpers, for the order-preserving value encodings.
inline void ss_be_store2(void* p, ss_uint2_t v) {
    ss_byte_t* b = static_cast<ss_byte_t*>(p);
    b[0] = static_cast<ss_byte_t>(v >> 8);
    b[1] = static_cast<ss_byte_t>(v);
}
inline void ss_be_store4(void* p, ss_uint4_t v) {
    ss_byte_t* b = static_cast<ss_byte_t*>(p);
    b[0] = static_cast<ss_byte_t>(v >> 24);
    b[1] = static_cast<ss_byte_t>(v >> 16);
    b[2] = static_cast<ss_byte_t>(v >> 8);
    b[3] = static_cast<ss_byte_t>(v);
}
inline ss_uint2_t ss_be_load2(const void* p) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    return static_cast<ss_uint2_t>((b[0] << 8) | b[1]);
}
inline ss_uint4_t ss_be_load4(const void* p) {
    const ss_byte_t* b = static_cast<const ss_byte_t*>(p);
    return (static_cast<ss_uint4_t>(b[0]) << 24) | (static_cast<ss_uint4_t>(b[1]) << 16) |
           (static_cast<ss_uint4_t>(b[2]) << 8) | static_cast<ss_uint4_t>(b[3]);
}
