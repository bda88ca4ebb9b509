// fuzz_ctl: the control-file scanner and parser, and the load they run, on
// arbitrary control-file text; the load goes over the record-interface test
// double with a fixed table and data file.
#include "fuzz_forkrun.h"

namespace {

const char schema[] =
    "TABLE T\n"
    "COL ID INTEGER NOTNULL UNIQUE\n"
    "COL NAME VARCHAR\n"
    "COL D DATE\n"
    "COL N DECIMAL\n"
    "COL B VARBINARY\n"
    "COL TS TIMESTAMP\n"
    "COL S SMALLINT\n"
    "COL C CHAR\n";

const char data[] =
    "1,abc,2000-01-02,1.5,0A0B,2000-01-02 03:04:05,7,x\n"
    "2,\"q,uoted\",1999-12-31,-0.25,FF,1999-12-31 23:59:59,-3,  \n"
    "3 , tab\tsep , 31.12.1999 , 1e3 , zz , 12:00:00 , 70000 , y\n"
    "4,,,,,,,\n"
    "  5   six   2001-02-03\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzrun::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    fuzzrun::run_load(schema, d, n, data, sizeof(data) - 1);
    return 0;
}
