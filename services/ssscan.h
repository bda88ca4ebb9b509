// ssscan: the system's own scanning of numbers from text: a syntax-checked
// floating-point scan with a range limit, and decimal integer scans (32-bit
// accumulation, plus a variant that reports overflow for readers that must
// refuse it).  The scans never fail on bad input other than by their result.
#pragma once

// Floating-point scan.  Accepts: white space, an optional sign, digits, an
// optional '.', digits (at least one digit in all), then an exponent when
// 'e', 'E', 'd' or 'D' is followed by a signed decimal integer (white space
// allowed before it; 'd' means 'e').  Without a digit the result is 0 and
// nothing is stored.  Otherwise *value (negative zero as +0.0) and *end
// (first character not used; before the marker when no exponent followed)
// are stored, and the result is 1 when the value is 0 or its magnitude lies
// in [2.2250738585072014e-308, 8.988465674311579e307] (half the largest
// double), else 0.  Infinities, not-a-number and subnormals are refused.
int SsStrScanDouble(const char* text, double* value, char** end);

// Decimal integer scan: white space, an optional '+' or '-', decimal digits.
// 1 when at least one digit was read.  *value is the signed number (0 when
// no digit), accumulated in 32 bits without an overflow check: the digits
// wrap modulo 2^32 and the result is that 32-bit two's-complement value.
// *end is the first character not used (after the sign when no digit
// followed).  end may be null.
int SsStrToLong(const char* text, long* value, char** end);

// As SsStrToLong, but *value is written only when the result is 1.
int SsStrScanLong(const char* text, long* value, char** end);

// Results of SsStrToLongChecked.
enum {
    SS_STRTOL_NODIGITS = 0,  // no digit: *value 0, *end after the sign
    SS_STRTOL_OK = 1,        // *value in -2147483648 .. 2147483647
    SS_STRTOL_OVERFLOW = 2   // too large for 32 bits: *value saturated, *end after all digits
};

// As SsStrToLong, but a number outside the signed 32-bit range is reported
// as SS_STRTOL_OVERFLOW instead of wrapping.  Readers of outside input (the
// configuration, the control file, data fields) use it to refuse overflow.
int SsStrToLongChecked(const char* text, long* value, char** end);
