// rs0avcv: value assignment and text conversion.  The one conversion rule
// of the system (rs_aval_assignfmt: column inserts and updates, constants,
// defaults, function results and the interpreter's assignments all go
// through it), the parsing of text into a value of a given type (the
// loader's data-file fields, SQL literals), the formatting of a value as
// text and as an SQL literal, literal values, and the fitting of character
// and binary values to their declared length.
//
// A missing date format (NULL) always means the type's default format: the
// connection's DATE, TIME or TIMESTAMP mask (rs_atype_defaultformat), which
// may itself be absent.  Formatted numbers and dates pass through 50-byte
// text buffers (RS_AVCV_TEXTBUFSIZE).
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "services/su0error.h"
#include "types/rs0aval.h"

struct rs_sysi_t;
struct rs_atype_t;

// Size of the text buffer of assignments between the character class and
// the other classes: a text of this many characters or more fails.
constexpr int RS_AVCV_TEXTBUFSIZE = 50;

// Assigns the source value to the target value of another (or the same)
// type, converting by the data type classes.  A NULL source makes the
// target NULL (also on a NOT NULL target type: the caller's NOT NULL check
// decides) and succeeds.  Returns 1, or 0 with 13039 E_ILLASSIGN_SS created
// into *p_errh when it is given; a failed assignment leaves the target as it
// was.
int rs_aval_assignfmt(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                      rs_atype_t* src_atype, rs_aval_t* src_aval, const char* dtfmt,
                      su_err_t** p_errh);
int rs_aval_assign(rs_sysi_t* cd, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                   rs_atype_t* src_atype, rs_aval_t* src_aval, su_err_t** p_errh);

// Parses a NUL-terminated text into the value by the type's SQL type; dtfmt
// is a date mask or NULL.  1 when the text was converted, else 0 (no error
// object) and the value keeps its content.  BIT, BIGINT and the NULL type
// have no text form: internal error.
int rs_aval_setstrfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str,
                      const char* dtfmt);
int rs_aval_setstr(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* str);
// The parser rs_aval_setstrfmt runs for the type's SQL type, for a caller
// that converts many texts into values of one type (a bound column): it
// chooses it once and calls it with the same arguments for the same
// result.  The choice depends only on the SQL type.
using rs_aval_strconv_t = int (*)(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval,
                                  const char* str, const char* dtfmt);
rs_aval_strconv_t rs_aval_strconv(const rs_atype_t* atype);
// As rs_aval_setstrfmt for n bytes that are not NUL-terminated.  Character
// and binary types take the bytes as they are (any byte allowed) plus a NUL;
// with data null they get room for n bytes, not copied and not cleared, that
// the caller fills through rs_aval_chardata (other types refuse null data).
int rs_aval_setcharfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* data,
                       std::size_t n, const char* dtfmt);
int rs_aval_setchar(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, const char* data,
                    std::size_t n);

// Writes the text of a non-NULL value into buf of bufsize bytes (at most
// bufsize - 1 characters and a NUL).  Returns the length of the full text,
// so a result not below bufsize means the text was cut; 0 when the value
// cannot be formatted (a date that does not fit its mask's 50-byte text).
// The value is not changed.
std::size_t rs_aval_totextfmt(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval,
                              const char* dtfmt, char* buf, std::size_t bufsize);
std::size_t rs_aval_totext(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, char* buf,
                           std::size_t bufsize);

// A new value (marked RS_AVAL_LITERAL) of an SQL literal text: no text or
// exactly "NULL" gives a NULL value; a character type takes a quoted literal
// (13001 otherwise); other types parse the text (13035, 13038, 13037, 13043
// or 13036 by class).  NULL with the error in *p_errh on failure.
rs_aval_t* rs_aval_createconst(rs_sysi_t* cd, rs_atype_t* atype, const char* sqlvalstr,
                               su_err_t** p_errh);
// A new string (SsMemFree) with the value as an SQL literal: "NULL", a
// quoted character literal with its quotes doubled, or the value's text.
char* rs_aval_sqltext(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);

// Fits a CHAR, VARCHAR, BINARY or VARBINARY value to its type before it is
// stored: with truncate set, data longer than the type length is cut to it
// (result 0); CHAR values always lose their trailing blanks.  1 when
// nothing was cut (also for NULL, blob-form and other values).
int rs_aval_fittotype(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, bool truncate);
