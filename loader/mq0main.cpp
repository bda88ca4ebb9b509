// mq0main: the loader main and its run sequence, the options record, the
// usage text and the summary.
#include "loader/mq0main.h"

#include <cstdio>
#include <cstring>

#include "loader/mq0gram.h"
#include "loader/mq0msg.h"
#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssltoa.h"
#include "services/ssmem.h"
#include "services/ssscan.h"
#include "services/su0chcvt.h"
#include "services/su0gtopt.h"
#include "services/su0prof.h"

#ifndef TAV_VERSION
#error "TAV_VERSION must be set by the build"
#endif
#ifndef TAV_NOTICE
#error "TAV_NOTICE must be set by the build"
#endif

// Runs one load from the command line to the summary, with the whole run's state in a single
// mq_load_t that each step receives. Options are read into the record first, then the positional
// arguments give the login and the control file. The run connects, parses the control file (the
// parser performs the load as it goes), disconnects, and prints the row counts and optional
// timing. Usage errors and fatal messages end the process where they occur, so later steps rely on
// the earlier ones having succeeded.
extern const char mq_optstring[] = "b:c:D:i:n:l:L:tx:";

// The assignment zeroes every field, leaving no connection and no log, so only the defaults that
// differ from zero are set after it. It must come before the first mq_message, which tests
// ld->log.
void mq_load_init(mq_load_t* ld) {
    *ld = mq_load_t{};
    ld->opt.commitbatch = 1;
    ld->opt.maxerrors = 50;
    ld->opt.arraysize = 10;
    ld->opt.standalone = 1;
    ld->commitbatch = 1;
    ld->lex.lineno = 1;
    ld->gram.tok = MQ_TOK_EOF;
    ld->gram.ahead = -1;
}

namespace {

// Decimal value of a command-line number: leading blanks and a sign
// allowed, stops at the first non-digit, no check (no digits give 0).
ss_int4_t option_number(const char* text) {
    long value = 0;
    SsStrToLong(text, &value, nullptr);
    return static_cast<ss_int4_t>(value);
}

// The -x words; false for a word that is none of them.
bool x_option(mq_options_t* opt, const char* word) {
    if (SsStricmp(word, "emptytable") == 0) {
        opt->ifempty = 1;
    } else if (SsStrnicmp(word, "errors:", 7) == 0) {
        // The offset equals the length of the compared prefix, and the two must change together:
        // "errors:20" leaves "20" and sets maxerrors to 20.
        opt->maxerrors = option_number(word + 7);
        opt->maxerrors_given = 1;
    } else if (SsStricmp(word, "nointegrity") == 0) {
        opt->nointegrity = 1;
    } else if (SsStrnicmp(word, "skip:", 5) == 0) {
        opt->skip = option_number(word + 5);
        opt->skip_given = 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void mq_usage(void) {
    SsPrintf("Usage: tavload(s) [options] [servername] <username> <password> <control file>\n");
    SsPrintf("Options:\n");
    SsPrintf("  -b<records>         Number of records to commit in one batch\n");
    SsPrintf("  -c<dir>             Change working directory\n");
    SsPrintf("  -l<filename>        Write log entries to this file\n");
    SsPrintf("  -L<filename>        Append log entries to this file\n");
    SsPrintf("  -n<records>         Insert array size (network version)\n");
    SsPrintf("  -t                  Print load time\n");
    SsPrintf("  -x emptytable       Load data only if there are no rows in the table\n");
    SsPrintf("  -x errors:<count>   Maximum error count\n");
    SsPrintf("  -x nointegrity      No integrity checks during load (standalone version)\n");
    SsPrintf("  -x skip:<records>   Number of records to skip\n");
    SsPrintf("  -?                  Help = Usage\n");
    SsExit(1);
}

// The result is stored before it is tested, so on a failure the fatal message finds opt.con null
// and its mq_disconnect does nothing. A return from here therefore means there is a connection.
void mq_connect(mq_load_t* ld, const char* servername, const char* username, const char* password) {
    ld->opt.con = sa_connect(servername, username, password);
    if (ld->opt.con == nullptr) {
        mq_message(ld, MQ_MSG_FATAL, "Failed to connect to the server\n");
    }
}

void mq_disconnect(mq_load_t* ld) {
    if (ld->opt.con != nullptr) {
        sa_con_t* con = ld->opt.con;
        // Forgotten first: a fatal message during the disconnect must not
        // disconnect the same connection again.
        ld->opt.con = nullptr;
        sa_disconnect(con);
    }
}

// Reads opt.con without testing it, so it belongs between mq_connect and mq_disconnect.
void mq_get_dbhandles(mq_load_t* ld) {
    sa_con_getdbhandles(ld->opt.con, &ld->cd, &ld->db);
}

void mq_ctl_run(mq_load_t* ld, const char* path) {
    std::FILE* f = SsFOpen(path, "r");
    if (f == nullptr) {
        mq_message(ld, MQ_MSG_FATAL, "Unable to open control file '%s'\n", path);
    }
    ld->lex.in = f;
    mq_ctl_parse(ld);
    // Cleared before the close, so that the record never holds a closed stream.
    ld->lex.in = nullptr;
    std::fclose(f);
    yy_delete_buffer(&ld->lex, yy_current_buffer(&ld->lex));
    mq_ctl_statement_free(ld);
}

const char* mq_secs_text(double value, char* buf, std::size_t size) {
    // The empty text when buf is too small (80 bytes hold every value).
    (void)SsDoubleToStrDec(value, buf, size, 50, 1);
    // This is the caller's own buffer, so two figures in one message need two buffers, as in
    // mq_print_summary.
    return buf;
}

void mq_print_summary(mq_load_t* ld, bool timing, double secs) {
    SsPrintf("\r");
    if (ld->rows_failed != 0) {
        mq_message(ld, MQ_MSG_INFO, "Load completed, %lu rows loaded, %lu rows failed.\n",
                   static_cast<unsigned long>(ld->rows_passed), static_cast<unsigned long>(ld->rows_failed));
    } else {
        mq_message(ld, MQ_MSG_INFO, "Load completed succesfully, %lu rows loaded.\n",
                   static_cast<unsigned long>(ld->rows_passed));
    }
    // The lower bound also keeps the division by secs below away from zero.
    if (timing && secs > 0.01) {
        // The cast drops the fraction: 125.5 s gives 2 whole minutes, and 125.5 - 120 leaves 5.5
        // for the seconds text.
        unsigned long minutes = static_cast<unsigned long>(secs / 60);
        char sec_text[80];
        char rate_text[80];
        mq_secs_text(secs - 60.0 * static_cast<double>(minutes), sec_text, sizeof(sec_text));
        mq_secs_text(ld->rows_passed / secs, rate_text, sizeof(rate_text));
        mq_message(ld, MQ_MSG_INFO, "Load time %lu minutes, %s seconds, %s rows/second.\n",
                   minutes, sec_text, rate_text);
    }
    if (ld->log != nullptr) {
        // Written straight to the log, so the console gets no empty line; it has to precede
        // mq_log_close, which sets ld->log to null.
        std::fputs("\n", ld->log);
        mq_log_close(ld);
    }
}

int mq_main(int argc, char* argv[]) {
    mq_load_t ld;
    mq_load_init(&ld);
    return mq_main_run(&ld, argc, argv);
}

int mq_main_run(mq_load_t* ld, int argc, char* argv[]) {
    SsDbgInit();

    // No log is open yet, so the banner reaches the console only.
    mq_message(ld, MQ_MSG_INFO, "TAVRO Marquill%s v.%s\n", ld->opt.standalone ? " (standalone)" : "", TAV_VERSION);
    mq_message(ld, MQ_MSG_INFO, "%s\n", TAV_NOTICE);

    bool timing = false;
    int c;
    while ((c = su_getopt_loader(argc, argv, mq_optstring)) != -1) {
        const char* arg = su_loader_optarg;
        switch (c) {
            case 'b':
                ld->opt.commitbatch = option_number(arg);
                ld->opt.commitbatch_given = 1;
                break;
            case 'c':
                // Takes effect at once, and the control file is opened after the option loop, so a
                // relative control-file path is resolved against the new directory.
                if (!SsFChdir(arg)) {
                    SsPrintf("Failed to change directory to %s\n", arg);
                    return 1;
                }
                break;
            case 'D':
                SsPrintf("SS_DEBUG=%s\n", arg);
                SsDbgSetOptions(arg);
                break;
            case 'i':
                // Only the pointer is kept, as for the log and control-file names, so argv must
                // outlive the run.
                ld->opt.datafile = arg;
                break;
            case 'l':
                ld->opt.logfile = arg;
                break;
            case 'L':
                ld->opt.logfile = arg;
                ld->opt.logappend = 1;
                break;
            case 'n':
                ld->opt.arraysize = static_cast<ss_uint4_t>(option_number(arg));
                ld->opt.arraysize_given = 1;
                break;
            case 't':
                timing = true;
                break;
            case 'x':
                if (!x_option(&ld->opt, arg)) {
                    mq_usage();
                }
                break;
            default:
                // mq_usage does not return, so no break is needed; -? also ends up here.
                mq_usage();
        }
    }

    int next = su_loader_optind;
    int remaining = argc - next;
    const char* servername = "";
    // A fourth argument can only be the leading server name. With "-t srv usr pwd ctl", argc is 6
    // and next is 2, so the server is argv[2], and next becomes 3 with 3 arguments remaining.
    if (remaining == 4) {
        servername = argv[next++];
        remaining--;
    }
    // Any count other than three or four ends here, which keeps the argv indexes below in range.
    if (remaining != 3) {
        mq_usage();
    }
    const char* username = argv[next];
    // The password stays readable in the process list only until here: it
    // is copied and the argument overwritten in place.
    char* password = SsMemStrdup(argv[next + 1]);
    // The terminator is left alone, so the argument keeps its length.
    std::memset(argv[next + 1], 'x', std::strlen(argv[next + 1]));
    ld->opt.ctlfile = argv[next + 2];

    mq_connect(ld, servername, username, password);
    std::memset(password, 0, std::strlen(password));
    SsMemFree(password);

    su_timer_t watch;
    // Started after the connect and stopped before the disconnect, so the time covers only the
    // control-file run, load included.
    if (timing) {
        su_timer_start(&watch);
    }
    mq_ctl_run(ld, ld->opt.ctlfile);
    if (timing) {
        su_timer_stop(&watch);
    }
    mq_disconnect(ld);

    // The timer is read only if it was started; the log is still open here, and mq_print_summary
    // closes it.
    mq_print_summary(ld, timing, timing ? su_timer_read(&watch) : 0.0);
    // Reached even when some rows failed; those show only in the summary, not in the exit status.
    return 0;
}
