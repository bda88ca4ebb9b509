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

extern const char mq_optstring[] = "b:c:D:i:n:l:L:tx:";

mq_options_t mq_opt = {
    1,        // commitbatch
    0,
    50,       // maxerrors
    0,
    0,        // skip
    0,
    10,       // arraysize
    0,
    0,        // nointegrity
    0,        // ifempty
    nullptr,  // datafile
    nullptr,  // logfile
    0,        // logappend
    nullptr,  // ctlfile
    1,        // standalone
    nullptr,  // con
};

ss_uint8_t mq_rows_passed = 0;
ss_uint8_t mq_rows_failed = 0;
rs_sysi_t* mq_cd = nullptr;
dbe_db_t*  mq_db = nullptr;

namespace {

// Decimal value of a command-line number: leading blanks and a sign
// allowed, stops at the first non-digit, no check (no digits give 0).
ss_int4_t option_number(const char* text) {
    long value = 0;
    SsStrToLong(text, &value, nullptr);
    return static_cast<ss_int4_t>(value);
}

// The -x words; false for a word that is none of them.
bool x_option(const char* word) {
    if (SsStricmp(word, "emptytable") == 0) {
        mq_opt.ifempty = 1;
    } else if (SsStrnicmp(word, "errors:", 7) == 0) {
        mq_opt.maxerrors = option_number(word + 7);
        mq_opt.maxerrors_given = 1;
    } else if (SsStricmp(word, "nointegrity") == 0) {
        mq_opt.nointegrity = 1;
    } else if (SsStrnicmp(word, "skip:", 5) == 0) {
        mq_opt.skip = option_number(word + 5);
        mq_opt.skip_given = 1;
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

void mq_connect(const char* servername, const char* username, const char* password) {
    mq_opt.con = sa_connect(servername, username, password);
    if (mq_opt.con == nullptr) {
        mq_message(MQ_MSG_FATAL, "Failed to connect to the server\n");
    }
}

void mq_disconnect(void) {
    if (mq_opt.con != nullptr) {
        sa_con_t* con = mq_opt.con;
        // Forgotten first: a fatal message during the disconnect must not
        // disconnect the same connection again.
        mq_opt.con = nullptr;
        sa_disconnect(con);
    }
}

void mq_get_dbhandles(void) {
    sa_con_getdbhandles(mq_opt.con, &mq_cd, &mq_db);
}

void mq_ctl_run(const char* path) {
    std::FILE* f = SsFOpen(path, "r");
    if (f == nullptr) {
        mq_message(MQ_MSG_FATAL, "Unable to open control file '%s'\n", path);
    }
    mq_ctl_in = f;
    mq_ctl_parse();
    mq_ctl_in = nullptr;
    std::fclose(f);
}

const char* mq_secs_text(double value, char* buf, std::size_t size) {
    // The empty text when buf is too small (80 bytes hold every value).
    (void)SsDoubleToStrDec(value, buf, size, 50, 1);
    return buf;
}

void mq_print_summary(bool timing, double secs) {
    SsPrintf("\r");
    if (mq_rows_failed != 0) {
        mq_message(MQ_MSG_INFO, "Load completed, %lu rows loaded, %lu rows failed.\n",
                   static_cast<unsigned long>(mq_rows_passed), static_cast<unsigned long>(mq_rows_failed));
    } else {
        mq_message(MQ_MSG_INFO, "Load completed succesfully, %lu rows loaded.\n",
                   static_cast<unsigned long>(mq_rows_passed));
    }
    if (timing && secs > 0.01) {
        unsigned long minutes = static_cast<unsigned long>(secs / 60);
        char sec_text[80];
        char rate_text[80];
        mq_secs_text(secs - 60.0 * static_cast<double>(minutes), sec_text, sizeof(sec_text));
        mq_secs_text(mq_rows_passed / secs, rate_text, sizeof(rate_text));
        mq_message(MQ_MSG_INFO, "Load time %lu minutes, %s seconds, %s rows/second.\n",
                   minutes, sec_text, rate_text);
    }
    if (mq_log != nullptr) {
        std::fputs("\n", mq_log);
        mq_log_close();
    }
}

int mq_main(int argc, char* argv[]) {
    SsDbgInit();

    mq_message(MQ_MSG_INFO, "TAVRO Marquill%s v.%s\n", mq_opt.standalone ? " (standalone)" : "", TAV_VERSION);
    mq_message(MQ_MSG_INFO, "%s\n", TAV_NOTICE);

    bool timing = false;
    int c;
    while ((c = su_getopt_loader(argc, argv, mq_optstring)) != -1) {
        const char* arg = su_loader_optarg;
        switch (c) {
            case 'b':
                mq_opt.commitbatch = option_number(arg);
                mq_opt.commitbatch_given = 1;
                break;
            case 'c':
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
                mq_opt.datafile = arg;
                break;
            case 'l':
                mq_opt.logfile = arg;
                break;
            case 'L':
                mq_opt.logfile = arg;
                mq_opt.logappend = 1;
                break;
            case 'n':
                mq_opt.arraysize = static_cast<ss_uint4_t>(option_number(arg));
                mq_opt.arraysize_given = 1;
                break;
            case 't':
                timing = true;
                break;
            case 'x':
                if (!x_option(arg)) {
                    mq_usage();
                }
                break;
            default:
                mq_usage();
        }
    }

    int next = su_loader_optind;
    int remaining = argc - next;
    const char* servername = "";
    if (remaining == 4) {
        servername = argv[next++];
        remaining--;
    }
    if (remaining != 3) {
        mq_usage();
    }
    const char* username = argv[next];
    // The password stays readable in the process list only until here: it
    // is copied and the argument overwritten in place.
    char* password = SsMemStrdup(argv[next + 1]);
    std::memset(argv[next + 1], 'x', std::strlen(argv[next + 1]));
    mq_opt.ctlfile = argv[next + 2];

    mq_connect(servername, username, password);
    std::memset(password, 0, std::strlen(password));
    SsMemFree(password);

    su_timer_t watch;
    if (timing) {
        su_timer_start(&watch);
    }
    mq_ctl_run(mq_opt.ctlfile);
    if (timing) {
        su_timer_stop(&watch);
    }
    mq_disconnect();

    mq_print_summary(timing, timing ? su_timer_read(&watch) : 0.0);
    return 0;
}
