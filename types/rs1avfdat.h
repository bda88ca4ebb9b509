// rs1avfdat: the handlers of the date and time rows, the system rows
// (DATABASE, IFNULL, NULLVAL_CHAR, NULLVAL_INT) and the CONVERT rows of the
// scalar-function table (types/rs1avfun.h gives the handler protocol).  The
// calendar arithmetic is dt0date's; the value conversions are rs0avcv's.
#pragma once

#include "types/rs1avfun.h"

// CURDATE, CURTIME and NOW (chosen by the name).
RS_AVFUN_HANDLER(rs_avfdat_curdate);
// DAYNAME, DAYOFMONTH, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, MONTH, MONTHNAME,
// QUARTER, SECOND, WEEK and YEAR (chosen by the name).
RS_AVFUN_HANDLER(rs_avfdat_datepart);
RS_AVFUN_HANDLER(rs_avfdat_timestampadd);
RS_AVFUN_HANDLER(rs_avfdat_timestampdiff);
// DATABASE, NULLVAL_CHAR and NULLVAL_INT: always NULL.
RS_AVFUN_HANDLER(rs_avfdat_nullval);
RS_AVFUN_HANDLER(rs_avfdat_ifnull);
// Every implemented CONVERT_ row; the target type follows from the name.
RS_AVFUN_HANDLER(rs_avfun_convert);
