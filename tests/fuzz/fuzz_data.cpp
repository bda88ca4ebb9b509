// fuzz_data: the data-file reader (delimited fields with enclosures, runs of
// blanks, fixed positions, NULLIF, dates, decimals, hexadecimal binary) on
// arbitrary data-file bytes under a few control files, chosen by the first
// input byte; the load goes over the record-interface test double.
#include "fuzz_forkrun.h"

namespace {

const char schema[] =
    "TABLE T\n"
    "COL ID INTEGER NOTNULL\n"
    "COL NAME VARCHAR\n"
    "COL D DATE\n"
    "COL N DECIMAL\n"
    "COL B VARBINARY\n"
    "COL TS TIMESTAMP\n";

const char* const controls[] = {
    "LOAD INTO TABLE T FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
    "(ID, NAME NULLIF BLANKS, D DATE 'YYYY-MM-DD', N, B, TS)",
    "LOAD INTO TABLE T FIELDS TERMINATED BY WHITESPACE OPTIONALLY ENCLOSED BY '[' AND ']' "
    "(ID, NAME, D, N)",
    "LOAD INTO TABLE T (ID POSITION(1:3), NAME POSITION(4:8) NULLIF((5:6)='XX'), "
    "N POSITION(9:12), B POSITION(13:16))",
    "LOAD PRESERVE BLANKS INTO TABLE T FIELDS TERMINATED BY X'09' ENCLOSED BY '|' "
    "(ID, NAME NULLIF 'N%', TS TIMESTAMP 'YYYYMMDDHHNNSS', B)",
    "OPTIONS (SKIP=1, ERRORS=1000, COMMITBATCH=2) "
    "LOAD DATE 'DD.MM.YYYY' INTO TABLE T FIELDS TERMINATED BY ';' (ID, D, NAME, N)",
};
constexpr std::size_t ncontrols = sizeof(controls) / sizeof(controls[0]);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzrun::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    if (n == 0) return 0;
    const char* ctl = controls[d[0] % ncontrols];
    fuzzrun::run_load(schema, ctl, std::strlen(ctl), d + 1, n - 1);
    return 0;
}
