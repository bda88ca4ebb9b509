// tab0blob: small blob values of a fetched row read into the row, so that
// callers that hand rows on whole see the data and not a reference.
#pragma once

#include "services/ssc.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

struct rs_sysi_t;

// Every value of row that refers to a blob of at most limit bytes is read
// whole into the value (through the cd's engine database); larger blobs
// stay references.  0, or the engine's code of the first blob whose stored
// bytes fall short of its reference (that value is then NULL; the others
// are still read).
[[nodiscard]] int tb_blob_fetchsmall(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* row, ss_uint4_t limit);
