// mq0main: the loader program proper: mq_main (services start-up, banner,
// options and positional arguments, connect, control-file run, disconnect,
// summary), the loader options record that the grammar actions and the load
// routine read and write, and the load record that holds one run's state:
// the options, the row counters, the loader log, the scanner's and the
// parser's records and the row step's batch state.  Every loader function
// that needs a part of it receives the record; nothing of a run lives in
// the process.
#pragma once

#include <cstdio>

#include "loader/mq0ctl.h"
#include "loader/mq0gram.h"
#include "loader/mq0lex.h"
#include "loader/sa0sing.h"
#include "services/ssc.h"

// The loader's option string (also read by the test log of the process
// entry to find the password among the arguments).
extern const char mq_optstring[];

// The loader options record.  A "given" flag set by the command line makes
// the matching OPTIONS(...) value of the control file ineffective; NOCHECK
// and IFEMPTY only turn their flag on; INFILE counts only without -i.
struct mq_options_t {
    ss_int4_t   commitbatch;        // -b, COMMITBATCH (default 1)
    int         commitbatch_given;
    ss_int4_t   maxerrors;          // -x errors:, ERRORS (default 50)
    int         maxerrors_given;
    ss_int4_t   skip;               // -x skip:, SKIP
    int         skip_given;
    ss_uint4_t  arraysize;          // -n, ARRAYSIZE (default 10)
    int         arraysize_given;
    int         nointegrity;        // -x nointegrity, NOCHECK
    int         ifempty;            // -x emptytable, IFEMPTY
    const char* datafile;           // -i, else INFILE, else derived by the load
    const char* logfile;            // -l / -L, else derived by the load
    int         logappend;          // -L
    const char* ctlfile;            // third positional argument
    int         standalone;         // always 1 in this build
    sa_con_t*   con;                // the record-interface connection, or none
};

// The load record: one run's state, from the command line to the summary.
// mq_load_init gives every field its starting value.
struct mq_load_t {
    mq_options_t opt;

    // Row counters of the load: every record after the skipped ones counts
    // as passed to insert, failed or not.  The load routine counts; the
    // summary reads them.
    ss_uint8_t rows_passed;
    ss_uint8_t rows_failed;

    // The connection's system context and engine database object, copied by
    // mq_get_dbhandles for the load's index-merge calls.
    rs_sysi_t* cd;
    dbe_db_t*  db;

    // The loader log, or none while it is not open (mq0msg).
    std::FILE* log;

    // The row step's state (mq0load): the remaining skip count, the commit
    // batch after its 0 became the largest value, and the open batch.
    ss_int4_t  skip_remaining;
    ss_uint4_t commitbatch;
    bool       batch_open;
    ss_uint4_t batch_count;

    mq_lex_t  lex;   // the control-file scanner; its line counter is shared
                     // with the data-file reader
    mq_ctl_t  ctl;   // the parser's outputs that the load reads
    mq_gram_t gram;  // the parser's own state and the parsed statement

    // Test seam: the data-file reader copies every delimited field into its
    // column's buffer, as it does for a field it cannot leave in the input
    // buffer, so that a test can hold the uncopied fields against that road.
    // False after mq_load_init.
    bool copyfields;
};

// A load record as a run starts: the options at their defaults, no
// connection, no log, counters 0, the scanner at line 1 with no input.
void mq_load_init(mq_load_t* ld);

// The loader main: returns 0 after a load and 1 after a failed -c; usage
// errors and fatal messages end the process themselves.  The run's record
// is its own.
int mq_main(int argc, char* argv[]);

// mq_main on a record the caller made with mq_load_init (a test reads the
// options record from it when the run ends).
int mq_main_run(mq_load_t* ld, int argc, char* argv[]);

// Prints the usage text and ends the process with status 1.
[[noreturn]] void mq_usage(void);

// Connects through the record interface and keeps the connection in
// ld->opt.con; no connection is the fatal "Failed to connect to the server".
void mq_connect(mq_load_t* ld, const char* servername, const char* username, const char* password);

// Disconnects the kept connection, if any, and forgets it.
void mq_disconnect(mq_load_t* ld);

// Opens the control file (fatal "Unable to open control file '%s'"), makes
// it the scanner's input, runs the parser (which performs the load) and
// closes the file.  The scanner's buffer and the parsed statement are freed
// then: the load that used them has ended.
void mq_ctl_run(mq_load_t* ld, const char* path);

// Copies the connection's system context and database object to ld->cd and
// ld->db.
void mq_get_dbhandles(mq_load_t* ld);

// The end of a run: "\r" on the console (ends the progress line), the
// summary line (console and log), with timing and more than 0.01 s elapsed
// the load-time line, and the loader log ended with an empty line and
// closed.
void mq_print_summary(mq_load_t* ld, bool timing, double secs);

// The text of an elapsed-time figure: the value with 49 significant digits,
// left with exactly one digit after the point (into buf of size bytes).
const char* mq_secs_text(double value, char* buf, std::size_t size);
