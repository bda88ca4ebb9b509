// su0slike: the SQL LIKE matcher and the check of a pattern's escapes.
// Texts and patterns carry explicit lengths (no terminator is needed) and
// bytes compare exactly; '%' matches any run of characters, '_' any one
// character, and an escape character makes the next pattern character
// match itself.
#pragma once

#include <cstddef>

// No escape character.
constexpr int SU_LIKE_NOESCAPE = -1;

// 1 when the text matches the pattern, else 0.  escape is a byte value
// (0 to 255) or SU_LIKE_NOESCAPE.  An escape character that ends the
// pattern matches nothing.  The cost is at most proportional to the text
// length times the pattern length, whatever the number of '%'.
int su_like_match(const char* text, std::size_t textlen,
                  const char* pattern, std::size_t patlen, int escape);

// The same, also adding the number of matcher steps taken to *steps (for
// tests of the cost bound).
int su_like_match_counted(const char* text, std::size_t textlen,
                          const char* pattern, std::size_t patlen, int escape,
                          std::size_t* steps);

// 0 when an escape character is the last pattern character or is followed
// by anything but '%', '_' or itself; 1 otherwise (always 1 without an
// escape).
int su_like_checkescape(const char* pattern, std::size_t patlen, int escape);
