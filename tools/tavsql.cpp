// tavsql: the SQL command line.  It connects to the database of tavro.ini
// the way tavload does (a missing database is offered for creation on the
// console), then runs SQL statements through the interpreter one by one,
// each in a transaction of its own (an INSERT, UPDATE or DELETE also as a
// statement of it), and prints what they give.
//
// Usage: tavsql [-c<dir>] [-e <statement> | -f <file>] <username> [<password>]
//
// Input: the -e text, the file, or else standard input.  A ";" that is the
// last thing on a line (blanks and a "--" comment may follow), outside
// quotes and comments, ends a statement, as does the end of the input;
// blank and comment lines before a statement are dropped, so the
// interpreter's line numbers count from the statement's first line.
//
// Output, in statement order, on standard output: a SELECT prints the
// column names joined by "|" once its first fetch has answered, one line
// per row with the values as SQL literals joined by "|", then "ROWS n";
// other statements print "OK n" with their row count.  A failure prints
// "ERROR <code>: <text>" and, when the table level gave a reason,
// " [<code>: <text>]" on the same line.  A statement that succeeds is
// committed (COMMIT WORK); one that fails, or whose commit fails, is
// rolled back (ROLLBACK WORK), so a failed statement changes nothing.
// Usage and connection failures go to standard error, and so does all the
// console output of the connect (the "Password: " prompt, the new-database
// dialogue, recovery notices) and of the disconnect, and the text of a
// fatal error: standard output carries the results alone.
//
// Index merges: after each statement's commit the engine's schedule is
// asked whether merge rounds are due, and a due merge runs to its end, as
// the loader runs them; before the close of a database the session
// changed, one more merge runs, as at a load's end.  So changes made only
// through tavsql do not pile up in the Tamsel tree.  The console output of
// a merge goes to standard error.
//
// Exit status: 0 when every statement ran, 1 when one failed (the later
// ones still run), 2 for a usage error, an unreadable file or no
// connection (also when the database cannot be opened: locked by another
// program, read-only, a full disk), 3 after an internal error or a failed
// index merge (which end the process at once: the statements after a
// failed merge do not run, and the next open recovers the database).
//
// No statement text is echoed, so a password in CREATE USER never reaches
// the output; the password argument is overwritten in the argument list as
// soon as it is copied, and the copy is wiped after the connect.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0con.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "table/tab0imrg.h"
#include "sql/int02lex.h"
#include "table/tab0srv.h"
#include "table/tab0tli.h"
#include "table/tab0tran.h"

namespace {

constexpr int EXIT_ALLRAN = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERNAL = 3;

// The console's hidden input keeps at most this many characters less one.
constexpr std::size_t PASSWORD_SIZE = 256;

// The fatal exit's text goes to standard error, as do the notices shown
// on the way (a recovery's warnings).
bool connecting = false;

void showfatal(const char* text) {
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Runs among the fatal exit's callbacks, before its own exit, whatever its
// text says: a fatal error while the connection is made (the database
// cannot be opened, recovered or created) is a connection failure, and the
// process ends with the status of one.
void fatalexit() {
    if (connecting) {
        SsExit(EXIT_USAGE);
    }
}

// For its lifetime, what the program writes to standard output lands on
// standard error.  The table level writes its prompts and notices to
// standard output, as the loader wants them; here they are no results.
class stdout_to_stderr {
public:
    stdout_to_stderr() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~stdout_to_stderr() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            (void)dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    stdout_to_stderr(const stdout_to_stderr&) = delete;
    stdout_to_stderr& operator=(const stdout_to_stderr&) = delete;

private:
    int saved_ = -1;
};

void usage() {
    std::fputs("Usage: tavsql [-c<dir>] [-e <statement> | -f <file>] <username> [<password>]\n", stderr);
}

void wipe(char* p, std::size_t n) {
    volatile char* v = p;
    for (std::size_t i = 0; i < n; i++) {
        v[i] = '\0';
    }
}

bool isblank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Cuts SQL input into statements, one line at a time.
class splitter {
public:
    // Takes one line (without its newline).  Returns true when the line
    // ended a statement, which is then in *stmt.
    bool line(const std::string& l, std::string* stmt) {
        lineno_++;
        if (!started_) {
            std::size_t i = 0;
            while (i < l.size() && isblank_char(l[i])) {
                i++;
            }
            if (i == l.size() || l.compare(i, 2, "--") == 0) {
                return false;  // blank or comment line before a statement
            }
            started_ = true;
            first_ = lineno_;
        }
        // The ';' that may end the statement: the last significant character
        // of the line outside quotes and comments.
        std::size_t semi = std::string::npos;
        for (std::size_t i = 0; i < l.size(); i++) {
            char c = l[i];
            if (quote_ != 0) {
                if (c == quote_) {
                    quote_ = 0;  // a doubled quote reopens at once
                }
                semi = std::string::npos;
                continue;
            }
            if (c == '-' && i + 1 < l.size() && l[i + 1] == '-') {
                break;
            }
            if (c == '\'' || c == '"') {
                quote_ = c;
                semi = std::string::npos;
            } else if (c == ';') {
                semi = i;
            } else if (!isblank_char(c)) {
                semi = std::string::npos;
            }
        }
        if (semi == std::string::npos || quote_ != 0) {
            text_ += l;
            text_ += '\n';
            return false;
        }
        text_.append(l, 0, semi);
        return take(stmt);
    }

    // The input line (from 1) on which the last statement began.
    long firstline() const { return first_; }

    // The end of the input: true with the statement left over, if any.
    bool end(std::string* stmt) {
        if (!started_) {
            return false;
        }
        while (!text_.empty() && (text_.back() == '\n' || isblank_char(text_.back()))) {
            text_.pop_back();
        }
        return take(stmt);
    }

private:
    bool take(std::string* stmt) {
        stmt->swap(text_);
        text_.clear();
        started_ = false;
        quote_ = 0;
        return true;
    }

    std::string text_;
    long lineno_ = 0;
    long first_ = 0;
    bool started_ = false;
    char quote_ = 0;
};

// Where the statements come from: a text in memory, or standard input.
class source {
public:
    explicit source(const std::string* text) : text_(text) {}

    // The next line without its newline; false at the end.
    bool next(std::string* l) {
        l->clear();
        if (text_ != nullptr) {
            if (pos_ >= text_->size()) {
                return false;
            }
            std::size_t nl = text_->find('\n', pos_);
            if (nl == std::string::npos) {
                nl = text_->size();
            }
            l->assign(*text_, pos_, nl - pos_);
            pos_ = nl + 1;
            return true;
        }
        int c;
        bool any = false;
        while ((c = std::getc(stdin)) != EOF) {
            any = true;
            if (c == '\n') {
                return true;
            }
            l->push_back(static_cast<char>(c));
        }
        return any;
    }

private:
    const std::string* text_;
    std::size_t pos_ = 0;
};

// The whole file into *text; false when it cannot be read.
bool readfile(const char* path, std::string* text) {
    std::FILE* f = SsFOpen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text->append(buf, n);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

class session {
public:
    explicit session(tb_tlicon_t* tcon)
        : cd_(tb_tlicon_cd(tcon)), trans_(tb_tlicon_trans(tcon)), db_(tb_tlicon_db(tcon)), dmf_(tb_srv_dmf()),
          sys_(tb_srv_createsql(cd_)) {}
    ~session() { tb_srv_freesql(cd_, sys_); }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Runs one statement and ends its transaction; true when both worked.
    bool run(const std::string& text, long line) {
        bool ok = text.find('\0') == std::string::npos ? statement(text.c_str()) : zerobyte(line);
        if (ok && !sql_sys_execdirect(cd_, sys_, trans_, "COMMIT WORK")) {
            printerror();
            ok = false;
        }
        if (!ok && !sql_sys_execdirect(cd_, sys_, trans_, "ROLLBACK WORK")) {
            printerror();
        }
        std::fflush(stdout);
        // The schedule counts what commits hand over: asked once the
        // statement's transaction has ended, when the merge can move its
        // rows.  A read costs this question only.
        if (tb_imrg_isdue(db_)) {
            merge(tb_imrg_run);
        }
        return ok;
    }

    // Before the close: the merge a load's end runs too.
    void lastmerge() { merge(tb_imrg_atclose); }

private:
    bool statement(const char* text) {
        sql_stmt_t* stmt = sql_stmt_prepare(cd_, sys_, trans_, text);
        if (stmt == nullptr) {
            printerror();
            return false;
        }
        bool ok;
        if (stmt->type == SQL_STMT_INSERT || stmt->type == SQL_STMT_UPDATE || stmt->type == SQL_STMT_DELETE) {
            beginstmt();
        }
        rs_ttype_t* rowtype = sql_stmt_resulttype(cd_, sys_, stmt);
        if (rowtype != nullptr) {
            ok = select(stmt, rowtype);
        } else if (sql_stmt_execute(cd_, sys_, stmt)) {
            std::printf("OK %ld\n", sql_stmt_rowcount(stmt));
            ok = true;
        } else {
            printerror();
            ok = false;
        }
        sql_stmt_free(cd_, sys_, stmt);
        return ok;
    }

    // A change runs as a statement of the transaction, which COMMIT WORK
    // or ROLLBACK WORK ends with it.  Until the statement commits, the
    // searches of the transaction pass over the key values it wrote, so
    // the change's own scan does not meet the rows it wrote: without the
    // statement an UPDATE that moves keys forward changed a row again
    // where it had moved it to, until the values overflowed.  A
    // transaction the engine refuses to begin is left to the execute,
    // which reports it.
    void beginstmt() {
        su_err_t* err = nullptr;
        if (tb_trans_beginifneeded(cd_, trans_, &err) != TB_TRANS_REFUSED) {
            tb_trans_stmtbegin(cd_, trans_);
        }
        su_err_done(err);
    }

    bool select(sql_stmt_t* stmt, rs_ttype_t* rowtype) {
        int ncols = dmf_->ttype_ncols(cd_, rowtype);
        long rows = 0;
        bool first = true;
        for (;;) {
            rs_tval_t* row = sql_cursor_fetchnext(cd_, sys_, stmt);
            if (row == nullptr && sql_stmt_failed(stmt)) {
                printerror();
                return false;
            }
            if (first) {
                for (int i = 0; i < ncols; i++) {
                    if (i > 0) {
                        std::fputc('|', stdout);
                    }
                    std::fputs(dmf_->ttype_colname(cd_, rowtype, i), stdout);
                }
                std::fputc('\n', stdout);
                first = false;
            }
            if (row == nullptr) {
                break;
            }
            for (int i = 0; i < ncols; i++) {
                if (i > 0) {
                    std::fputc('|', stdout);
                }
                char* lit = dmf_->aval_totext(cd_, dmf_->ttype_coltype(cd_, rowtype, i),
                                              dmf_->tval_aval(cd_, rowtype, row, i));
                std::fputs(lit, stdout);
                dmf_->mem_free(cd_, lit);
            }
            std::fputc('\n', stdout);
            rows++;
        }
        std::printf("ROWS %ld\n", rows);
        return true;
    }

    // A zero byte would cut the text the interpreter sees: the statement
    // is refused rather than run shortened.
    bool zerobyte(long line) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavsql: the statement of input line %ld holds a zero byte and is not run\n", line);
        return false;
    }

    void printerror() {
        int code = 0;
        int rscode = 0;
        const char* text = "";
        const char* rstext = "";
        sql_sys_geterror(cd_, sys_, &code, &text, &rscode, &rstext);
        std::printf("ERROR %d: %s", code, text);
        if (rscode != 0) {
            std::printf(" [%d: %s]", rscode, rstext);
        }
        std::fputc('\n', stdout);
    }

    // Runs a merge entry with the merge's console output on standard
    // error; a failure ends the process (the engine has latched it, so the
    // close writes nothing over the database and the next open recovers).
    void merge(int (*entry)(rs_sysi_t*, dbe_db_t*, tb_imrg_reportfn_t*, void*)) {
        int fatal;
        {
            stdout_to_stderr console;
            fatal = entry(cd_, db_, nullptr, nullptr);
        }
        if (fatal != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "tavsql: index merge failed (error %d)\n", fatal);
            std::fflush(stderr);
            SsExit(EXIT_INTERNAL);
        }
    }

    rs_sysi_t* cd_;
    tb_trans_t* trans_;
    dbe_db_t* db_;
    const sql_dmf_t* dmf_;
    sql_sys_t* sys_;
};

}  // namespace

int main(int argc, char* argv[]) {
    SsStartHook();
    SsDbgInit();

    const char* dir = nullptr;
    const char* etext = nullptr;
    const char* file = nullptr;
    int a = 1;
    while (a < argc && argv[a][0] == '-' && argv[a][1] != '\0') {
        const char* opt = argv[a];
        if (std::strcmp(opt, "--") == 0) {
            a++;
            break;
        }
        char c = opt[1];
        if (c != 'c' && c != 'e' && c != 'f') {
            usage();
            return EXIT_USAGE;
        }
        const char* value = opt + 2;
        if (*value == '\0') {
            if (a + 1 >= argc) {
                usage();
                return EXIT_USAGE;
            }
            value = argv[++a];
        }
        if (c == 'c') {
            dir = value;
        } else if (etext != nullptr || file != nullptr) {
            usage();
            return EXIT_USAGE;
        } else if (c == 'e') {
            etext = value;
        } else {
            file = value;
        }
        a++;
    }
    int npos = argc - a;
    if (npos != 1 && npos != 2) {
        usage();
        return EXIT_USAGE;
    }
    const char* username = argv[a];
    char* password = nullptr;
    if (npos == 2) {
        // Readable in the process list only until here.
        password = SsMemStrdup(argv[a + 1]);
        std::memset(argv[a + 1], 'x', std::strlen(argv[a + 1]));
    }

    if (dir != nullptr && !SsFChdir(dir)) {
        std::fprintf(stderr, "Failed to change directory to %s\n", dir);
        return EXIT_USAGE;
    }
    std::string input;
    if (etext != nullptr) {
        input = etext;
    } else if (file != nullptr && !readfile(file, &input)) {
        std::fprintf(stderr, "tavsql: cannot read %s: %s\n", file, std::strerror(errno));
        return EXIT_USAGE;
    }

    SsDbgSetErrorFunc(showfatal);
    SsDbgAddExitFunc(fatalexit);
    tb_tlicon_t* tcon;
    {
        stdout_to_stderr console;
        if (password == nullptr) {
            password = static_cast<char*>(SsMemCalloc(PASSWORD_SIZE, 1));
            if (!su_con_readline("Password: ", password, PASSWORD_SIZE, true)) {
                // Cut: it cannot be the right one.
                password[0] = '\0';
            }
        }
        connecting = true;
        tcon = password[0] != '\0' ? tb_tlicon_connect("", username, password) : nullptr;
        connecting = false;
    }
    wipe(password, std::strlen(password));
    SsMemFree(password);
    if (tcon == nullptr) {
        std::fputs("Failed to connect to the server\n", stderr);
        return EXIT_USAGE;
    }

    int status = EXIT_ALLRAN;
    {
        session s(tcon);
        source src(etext != nullptr || file != nullptr ? &input : nullptr);
        splitter split;
        std::string l;
        std::string stmt;
        for (;;) {
            bool more = src.next(&l);
            bool have = more ? split.line(l, &stmt) : split.end(&stmt);
            if (have && stmt.find_first_not_of(" \t\r\n\f\v") != std::string::npos && !s.run(stmt, split.firstline())) {
                status = EXIT_FAILED;
            }
            if (!more) {
                break;
            }
        }
        s.lastmerge();
    }
    {
        stdout_to_stderr console;
        tb_tlicon_disconnect(tcon);
    }
    std::fflush(stdout);
    return status;
}
