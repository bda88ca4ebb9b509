// ssltoa: the system's own number-to-text conversions: integers in any base
// from 2 to 36 with an optional fixed width, three ways of writing a double,
// the shortening of a written number to a field width, and the bounded
// formatted-print wrappers.  Every conversion into a caller's buffer is
// bounded by the buffer's size.
#pragma once

#include <cstdarg>
#include <cstddef>

// Buffer size that holds any variable-width SsLtoa text (32 binary digits
// and the terminator).
constexpr std::size_t SS_LTOA_BUFSIZE = 33;

// Writes the low 32 bits of value in base (2 to 36, digits 0-9 then A-Z).
// In base 10 with is_signed set a negative value is a minus sign and its
// magnitude; otherwise the value is taken as unsigned 32 bits.
// width 0: sign and digits and a terminator (at most SS_LTOA_BUFSIZE bytes);
// the result is the number of characters.  width w > 0: exactly w characters
// and a terminator (w + 1 bytes): the digits right-aligned, only the w lowest
// when there are more; the positions to the left hold fill; a minus sign
// stands right before the digits, or first when fill is '0', and is dropped
// when the digits take all w positions.  The result is w.  A base outside 2
// to 36 gives 0 and writes nothing.
int SsLtoa(long value, char* buf, int base, int width, char fill, int is_signed);
// Variable width, with and without the sign handling; return buf.
char* SsLtoaSigned(long value, char* buf, int base);
char* SsLtoaUnsigned(unsigned long value, char* buf, int base);

// The double writers put the whole text and its terminator into buf of size
// bytes and answer true.  A text that does not fit is never cut: buf then
// holds the empty text (when size > 0) and the answer is false.
//
// value in the general floating format ("%g") with n - 1 significant digits
// (at least 1).
[[nodiscard]] bool SsDoubleToStr(double value, char* buf, std::size_t size, int n);
// value in exponent form ("%E") with n digits after the point.
[[nodiscard]] bool SsDoubleToStrExp(double value, char* buf, std::size_t size, int n);
// The text of SsDoubleToStr(value, n); a text with 'e' or 'E' (or a value
// that is not finite) stays as it is; otherwise a '.' is appended when there
// is none and the fraction is padded with '0' or cut (never rounded) to
// exactly decimals digits (0: the text ends with the point).  Only the
// finished text must fit buf.
[[nodiscard]] bool SsDoubleToStrDec(double value, char* buf, std::size_t size, int n, int decimals);

// Shortens a written number in place so that it fits size bytes with its
// terminator.  0: it fitted already, or only zeros (and perhaps the point)
// were removed from the end of the fraction; 1: a nonzero digit was removed
// (cut, not rounded); 2: it cannot be shortened without entering the integer
// part (or has no point before its exponent) and is unchanged.  An exponent
// moves down to close the gap.
int SsDoubleTrimZeros(char* text, std::size_t size);

// Formatted text into buf of size bytes, cut to size - 1 characters and
// always terminated (size > 0).  The result is the number of characters
// stored.  fmt is a trusted format: composed texts go in as "%s" arguments.
int SsSprintf(char* buf, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int SsVsprintf(char* buf, std::size_t size, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
