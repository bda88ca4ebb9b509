// su0crc32: the CRC-32 update used for the check values of the database
// header, for lock names and elsewhere in the engine.  The table is the
// reflected IEEE 802.3 polynomial (0xEDB88320); unlike the usual file
// checksum there is no inversion before or after, so the start value is the
// caller's and values chain across calls.
#pragma once

#include <cstddef>

#include "services/ssc.h"

// For each byte b in order: crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF].
void su_crc32_update(const void* buffer, std::size_t length, ss_uint4_t* crc);

// The CRC, from start value 0, of the four bytes of w taken least
// significant byte first.
ss_uint4_t su_crc32_word(ss_uint4_t w);
