// su0con: console messages and the new-database dialogue.
//
// Hidden input never goes through the platform's password service: the
// terminal is opened directly and echo is switched off for one line, and the
// text is read straight into the caller's buffer.  Every work copy of a
// password is wiped before it is freed.
#include "services/su0con.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"

namespace {

su_con_msgfunc_t* con_msgfunc = nullptr;
char* con_preset_name = nullptr;
char* con_preset_pw = nullptr;

void wipe_free(char*& p) {
    if (p != nullptr) {
        volatile char* v = p;
        while (*v != '\0') {
            *v++ = '\0';
        }
        SsMemFree(p);
        p = nullptr;
    }
}

void wipe(char* p, std::size_t n) {
    volatile char* v = p;
    for (std::size_t i = 0; i < n; i++) {
        v[i] = '\0';
    }
}

// Reads one line with the reader rd (a character or EOF).  A backspace
// removes the last stored character; '\n', '\r' (and "\r\n" as one) or end of
// input ends the line.  Keeps at most maxkeep characters; sets *overflow
// when more were typed.
template <typename Reader, typename Unread>
void read_line(Reader rd, Unread unrd, char* buf, std::size_t maxkeep, bool* overflow) {
    std::size_t n = 0;
    *overflow = false;
    for (;;) {
        int c = rd();
        if (c == EOF || c == '\n') {
            break;
        }
        if (c == '\r') {
            int d = rd();
            if (d != '\n' && d != EOF) {
                unrd(d);
            }
            break;
        }
        if (c == 8) {
            if (n > 0) {
                n--;
            }
            continue;
        }
        if (n < maxkeep) {
            buf[n++] = static_cast<char>(c);
        } else {
            *overflow = true;
        }
    }
    buf[n] = '\0';
}

void read_visible(char* buf, std::size_t maxkeep, bool* overflow) {
    read_line([] { return su_con_getc(stdin); }, [](int c) { std::ungetc(c, stdin); }, buf, maxkeep,
              overflow);
}

// Hidden line: from the controlling terminal with echo off when there is
// one, else from standard input.  On a terminal the echo is switched off
// before the prompt appears, so nothing typed after the prompt is echoed.
void read_hidden(const char* prompt, char* buf, std::size_t maxkeep, bool* overflow) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SsPrintf("%s", prompt);
        read_visible(buf, maxkeep, overflow);
        return;
    }
    struct termios old_tio;
    bool have_tio = tcgetattr(fd, &old_tio) == 0;
    if (have_tio) {
        struct termios tio = old_tio;
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
        tio.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &tio);
    }
    SsPrintf("%s", prompt);
    int pending = EOF;
    auto rd = [&]() -> int {
        if (pending != EOF) {
            int c = pending;
            pending = EOF;
            return c;
        }
        unsigned char ch;
        for (;;) {
            ssize_t r = ::read(fd, &ch, 1);
            if (r == 1) {
                return ch;
            }
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return EOF;
        }
    };
    auto unrd = [&](int c) { pending = c; };
    read_line(rd, unrd, buf, maxkeep, overflow);
    if (have_tio) {
        tcsetattr(fd, TCSAFLUSH, &old_tio);
    }
    ::close(fd);
}

void con_print(const char* fmt, const char* text) { SsPrintf(fmt, text); }

}  // namespace

void su_con_setmsgfunc(su_con_msgfunc_t* fn) { con_msgfunc = fn; }

void su_con_setdialoganswers(const char* name, const char* password) {
    wipe_free(con_preset_name);
    wipe_free(con_preset_pw);
    if (name != nullptr && password != nullptr) {
        con_preset_name = SsMemStrdup(name);
        con_preset_pw = SsMemStrdup(password);
    }
}

void su_con_info(const char* text) {
    if (con_msgfunc != nullptr) {
        con_msgfunc(0, text);
    } else {
        con_print("%s\n", text);
    }
}

void su_con_warning(const char* text) {
    if (con_msgfunc != nullptr) {
        con_msgfunc(1, text);
    } else {
        con_print("Warning! %s\n", text);
    }
}

void su_con_error(const char* text) {
    SsDbgErrorLog(text);
    if (con_msgfunc != nullptr) {
        con_msgfunc(2, text);
    } else {
        con_print("Error! %s\n", text);
    }
}

void su_con_errormsg(const char* text) { su_con_error(text); }

void su_con_warningcode(unsigned code, const char* text) { SsPrintf("Warning %u: %s\n", code, text); }

int su_con_readline(const char* prompt, char* buf, std::size_t size, bool hidden) {
    ss_assert(buf != nullptr && size >= 2);
    bool overflow = false;
    buf[0] = '\0';
    if (hidden) {
        read_hidden(prompt, buf, size - 1, &overflow);
    } else {
        SsPrintf("%s", prompt);
        read_visible(buf, size - 2, &overflow);
    }
    return overflow ? 0 : 1;
}

int su_con_askuserpass(char* name, std::size_t namesize, char* password, std::size_t pwsize) {
    int ok1 = su_con_readline("Username: ", name, namesize, false);
    int ok2 = su_con_readline("Password: ", password, pwsize, true);
    return ok1 && ok2;
}

int su_con_newdbdialog(char* name, std::size_t namesize, char* password, std::size_t pwsize) {
    if (con_preset_name != nullptr && con_preset_pw != nullptr) {
        std::strncpy(name, con_preset_name, namesize);
        name[namesize - 1] = '\0';
        std::strncpy(password, con_preset_pw, pwsize);
        password[pwsize - 1] = '\0';
        return 1;
    }
    char* pw1 = static_cast<char*>(SsMemCalloc(pwsize, 1));
    char* pw2 = static_cast<char*>(SsMemCalloc(pwsize, 1));
    int result = 0;
    for (;;) {
        char answer[80];
        su_con_readline("Database does not exist. Do you want to create a new database (y/n)? ", answer,
                        sizeof(answer) - 1, false);
        const char* a = answer;
        while (*a != '\0' && std::isspace(static_cast<unsigned char>(*a))) {
            a++;
        }
        if (*a != 'Y' && *a != 'y') {
            break;
        }
        SsPrintf("%s", "Give username and password for database administrator.\n");
        int fits = su_con_readline("Username: ", name, namesize, false);
        fits &= su_con_readline("Password: ", pw1, pwsize, true);
        fits &= su_con_readline("Retype password: ", pw2, pwsize, true);
        if (!fits || !su_chk_username(name) || !su_chk_password(pw1)) {
            SsPrintf("%s", "Invalid username or password, please try again.\n");
            continue;
        }
        if (std::strcmp(pw1, pw2) != 0) {
            SsPrintf("%s", "First and retyped passwords were not equal, please try again.\n");
            continue;
        }
        std::strcpy(password, pw1);
        result = 1;
        break;
    }
    wipe(pw1, pwsize);
    wipe(pw2, pwsize);
    SsMemFree(pw1);
    SsMemFree(pw2);
    return result;
}

int su_con_nopassword() { return 0; }

int su_con_getc(std::FILE* fp) { return std::getc(fp); }

char* su_con_fgets(char* buf, int size, std::FILE* fp) { return std::fgets(buf, size, fp); }
