// Randomised model test of bulk loads in shuffled key order over the whole
// database (opened as the table level opens it, recovery included), in a
// cache far smaller than the trees so that nearly every leaf a commit's
// unique checks or a merge reaches is read from the file again: batches of
// rows in random id order through dbe_rel_insert, the loader's merge check
// every 100 rows (a running merge advanced a few steps, or one started),
// checkpoints whole or in steps at any point (between rows, during a merge,
// between the calls of a commit that answers 1009, with merge steps between
// a stepped checkpoint's flush steps), commits and rollbacks, now and then a
// batch with an id already committed (the commit answers the unique error
// and writes nothing).  At intervals the database is closed cleanly, the
// format checker runs and it opens again; or it crashes with a batch open
// (its files as they stood after the batch's rows, merge steps and maybe a
// checkpoint, which writes the open batch's keys into the file) and
// recovery replays the log:
// after each, a new transaction sees exactly the committed rows of the
// model through both keys, the trees pass their check, and after the next
// clean close the checker finds nothing.
//
// TAV_LONG_TESTS=1 loads more rows.
#include <gtest/gtest.h>

#include "dbe4tupl_loadfx.h"

namespace dbe4tupl_load_model_test {

namespace {

class dbe4tupl_load_model : public dbe4tupl_loadfx::fixture {};

TEST_F(dbe4tupl_load_model, ShuffledLoadWithMergesCheckpointsCrashesAndReopens) {
    run(9101, long_ ? 300000 : 60000);
}

TEST_F(dbe4tupl_load_model, ShuffledLoadSecondSeed) {
    run(9102, long_ ? 150000 : 30000);
}

}  // namespace

}  // namespace dbe4tupl_load_model_test
