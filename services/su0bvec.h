// su0bvec: searches for the first or last set or clear bit of a bit array.
//
// Bit i of an array is bit (i mod 8), counted from the least significant, of
// byte i / 8.
#pragma once

// Index of the first bit among the first nbits whose state is value (any
// nonzero value means 1), or -1.
long su_bitv_findfirst(const unsigned char* bits, long nbits, int value);
// Index of the last such bit, or -1.
long su_bitv_findlast(const unsigned char* bits, long nbits, int value);
