// su0des: the DES block cipher (FIPS 46-3), a chained-overlay mode of its own
// for buffers of any length, and the one-way password transform built on it.
//
// The password transform's 8-byte constant is an installation setting: the
// build passes it as TAV_PWCONST (16 hexadecimal digits, from the CMake
// cache variable of the same name).  Stored passwords depend on the
// constant, the transform and the rounded-up length below; none of them may
// change without making every stored password unusable.
//
// The cipher keeps one key schedule for the process (set by su_des_setkey
// and by the chained-overlay calls).
#pragma once

#include <cstddef>

#include "services/ssc.h"

// Builds the key schedule of the 8-byte key for the following encryptions.
// The lowest bit of each key byte (its parity bit) is not used.
void su_des_setkey(const ss_byte_t key[8]);

// DES encryption of one 64-bit block with the current key schedule; in and
// out may be the same 8 bytes.
void su_des_encryptblock(const ss_byte_t in[8], ss_byte_t out[8]);

// Chained-overlay encryption in place.  The key schedule is built from
// keyblock, which then serves as the working block (so it is overwritten).
// For each piece of up to 8 bytes from the start (at least one piece, also
// for length 0): the piece is copied over the first bytes of the working
// block, the working block is encrypted in place and written back over the
// piece: all 8 bytes, or only the piece's length when partial is nonzero.
// With partial 0 the buffer must hold length rounded up to a multiple of 8
// bytes, at least 8.
void su_des_encrypt_ecb(ss_byte_t* buffer, std::size_t length, ss_byte_t keyblock[8], int partial);

// The same with a separate key (left unchanged), whole blocks written back.
void su_des_encrypt_key(ss_byte_t* buffer, std::size_t length, const ss_byte_t key[8]);

// The one-way password transform in place: the key block is the password
// constant with the first min(length, 8) bytes of the buffer over its start,
// then chained-overlay encryption of the buffer with whole blocks written
// back.  The result is length rounded up to a multiple of 8 bytes (at least
// 8); the caller provides that room.  Copies of key material are wiped.
void su_des_pwcrypt(void* buffer, std::size_t length);

// The same transform, but the last block is written back with only its own
// length, so the result is exactly length bytes long.
void su_des_pwcrypt_keeplen(void* buffer, std::size_t length);
