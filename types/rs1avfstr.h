// rs1avfstr: the handlers of the string rows of the scalar-function table
// (types/rs1avfun.h gives the handler protocol): ASCII, CHAR, CONCAT,
// INSERT, LCASE, LEFT, LENGTH, LOCATE, LTRIM, REPEAT, REPLACE, RIGHT, RTRIM,
// SPACE, SUBSTRING and UCASE.  Where a function pads, an argument of SQL
// type CHAR counts as its value filled with blanks to its declared length
// (the blanks are made, never read from storage); any other character
// argument counts with its stored bytes.
#pragma once

#include "types/rs1avfun.h"

RS_AVFUN_HANDLER(rs_avfstr_ascii);
RS_AVFUN_HANDLER(rs_avfstr_char);
RS_AVFUN_HANDLER(rs_avfstr_concat);
RS_AVFUN_HANDLER(rs_avfstr_insert);
RS_AVFUN_HANDLER(rs_avfstr_lcase);
RS_AVFUN_HANDLER(rs_avfstr_ucase);
RS_AVFUN_HANDLER(rs_avfstr_left);
RS_AVFUN_HANDLER(rs_avfstr_right);
RS_AVFUN_HANDLER(rs_avfstr_length);
RS_AVFUN_HANDLER(rs_avfstr_locate);
RS_AVFUN_HANDLER(rs_avfstr_ltrim);
RS_AVFUN_HANDLER(rs_avfstr_rtrim);
RS_AVFUN_HANDLER(rs_avfstr_repeat);
RS_AVFUN_HANDLER(rs_avfstr_replace);
RS_AVFUN_HANDLER(rs_avfstr_space);
RS_AVFUN_HANDLER(rs_avfstr_substring);
