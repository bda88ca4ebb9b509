// mq0main: the loader program proper: mq_main (services start-up, banner,
// options and positional arguments, connect, control-file run, disconnect,
// summary), the process-wide loader options record that the grammar actions
// and the load routine read and write, and the run's row counters.
#pragma once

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
extern mq_options_t mq_opt;

// Row counters of the load: every record after the skipped ones counts as
// passed to insert, failed or not.  The load routine counts; the summary
// reads them.
extern ss_uint8_t mq_rows_passed;
extern ss_uint8_t mq_rows_failed;

// The connection's system context and engine database object, copied by
// mq_get_dbhandles for the load's index-merge calls.
extern rs_sysi_t* mq_cd;
extern dbe_db_t*  mq_db;

// The loader main: returns 0 after a load and 1 after a failed -c; usage
// errors and fatal messages end the process themselves.
int mq_main(int argc, char* argv[]);

// Prints the usage text and ends the process with status 1.
[[noreturn]] void mq_usage(void);

// Connects through the record interface and keeps the connection in
// mq_opt.con; no connection is the fatal "Failed to connect to the server".
void mq_connect(const char* servername, const char* username, const char* password);

// Disconnects the kept connection, if any, and forgets it.
void mq_disconnect(void);

// Opens the control file (fatal "Unable to open control file '%s'"), makes
// it the scanner's input, runs the parser (which performs the load) and
// closes the file.
void mq_ctl_run(const char* path);

// Copies the connection's system context and database object to mq_cd and
// mq_db.
void mq_get_dbhandles(void);

// The end of a run: "\r" on the console (ends the progress line), the
// summary line (console and log), with timing and more than 0.01 s elapsed
// the load-time line, and the loader log ended with an empty line and
// closed.
void mq_print_summary(bool timing, double secs);

// The text of an elapsed-time figure: the value with 49 significant digits,
// left with exactly one digit after the point (into buf of size bytes).
const char* mq_secs_text(double value, char* buf, std::size_t size);
