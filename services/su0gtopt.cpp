// su0gtopt: getopt-style option parser (process-wide state and parser
// objects over one core) and the command-string splitter su_argv_split.
#include "services/su0gtopt.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"

// Process-wide: the parser state the command line of the process is read
// with (the loader's copy included); a parser object holds its own.
int   su_optind = 1;
char* su_optarg = nullptr;
char* su_optpos = nullptr;
int   su_opterr = 0;

int   su_loader_optind = 1;
char* su_loader_optarg = nullptr;
int   su_loader_opterr = 0;

// A missing argument and an unknown option both end here, so the caller sees '?' for either.
static int getopt_error(int c, char** optarg, int opterr) {
    *optarg = nullptr;
    if (opterr) {
        SsPrintf("Error: invalid command line option '%c'\n", c);
    }
    return '?';
}

int su_getopt_core(int argc, char* const argv[], const char* optstring,
                   int* optind, char** optarg, char** optpos, int opterr) {
    ss_assert(optstring != nullptr);
    if (*optind >= argc) {
        *optpos = nullptr;
        *optarg = nullptr;
        return -1;
    }
    if (*optpos == nullptr) {
        char* word = argv[*optind];
        if (word == nullptr || word[0] != '-') {
            return -1;
        }
        if (word[1] == '-') {
            // "--" ends the options and is consumed.
            (*optind)++;
            return -1;
        }
        *optpos = word + 1;
    }
    // The unsigned cast keeps a byte such as 0xFF at 255, so it cannot be mistaken for the -1 that
    // ends the options.
    int c = static_cast<unsigned char>(**optpos);
    (*optpos)++;
    if (c == 0) {
        // A lone "-": consumed, ends the options.
        (*optind)++;
        *optpos = nullptr;
        return -1;
    }
    // ':' only marks options that take an argument, so it is not looked up as an option itself.
    // The zero byte was dealt with above, because strchr would match it at the end of optstring.
    const char* entry = (c == ':') ? nullptr : std::strchr(optstring, c);
    if (entry == nullptr) {
        // An unknown character that ends its word also consumes the word, so
        // that a caller going on after the error continues with the next
        // word instead of ending the options there.
        if (**optpos == 0) {
            (*optind)++;
            *optpos = nullptr;
        }
        return getopt_error(c, optarg, opterr);
    }
    // Flags may share a word. With optstring "ab:" and the words "-ab" "val", the first call
    // returns 'a' and leaves optpos at 'b'; the second returns 'b' with optarg "val" and optind 3.
    if (entry[1] != ':') {
        if (**optpos == 0) {
            (*optind)++;
            *optpos = nullptr;
        }
        *optarg = nullptr;
        return c;
    }
    (*optind)++;
    // The rest of the word is the argument when there is any ("-bval" gives "val"); otherwise the
    // whole next word is taken, even one that begins with '-'.
    if (**optpos != 0) {
        *optarg = *optpos;
    } else if (*optind < argc && argv[*optind] != nullptr) {
        *optarg = argv[*optind];
        (*optind)++;
    } else {
        *optpos = nullptr;
        return getopt_error(c, optarg, opterr);
    }
    *optpos = nullptr;
    return c;
}

int su_getopt_global(int argc, char* const argv[], const char* optstring) {
    return su_getopt_core(argc, argv, optstring, &su_optind, &su_optarg, &su_optpos, su_opterr);
}

// su_optarg keeps its last value; only the index, the flag and the position go back.
void su_getopt_reset(void) {
    su_optind = 1;
    su_opterr = 0;
    su_optpos = nullptr;
}

void su_getopt_initobj(su_getopt_t* go) {
    go->optind = 1;
    go->optarg = nullptr;
    go->optpos = nullptr;
    go->opterr = 0;
}

su_getopt_t* su_getopt_newobj(void) {
    su_getopt_t* go = static_cast<su_getopt_t*>(SsMemAlloc(sizeof(su_getopt_t)));
    su_getopt_initobj(go);
    return go;
}

void su_getopt_freeobj(su_getopt_t* go) {
    SsMemFree(go);
}

int su_getopt_obj(su_getopt_t* go, int argc, char* const argv[], const char* optstring) {
    return su_getopt_core(argc, argv, optstring, &go->optind, &go->optarg, &go->optpos, go->opterr);
}

int su_getopt_optind(const su_getopt_t* go) {
    return go->optind;
}

char* su_getopt_optarg(const su_getopt_t* go) {
    return go->optarg;
}

int su_getopt_loader(int argc, char* const argv[], const char* optstring) {
    // The loader shares the position of the process-wide parse, so its calls and those of
    // su_getopt_global advance the same index.
    su_opterr = su_loader_opterr;
    int c = su_getopt_global(argc, argv, optstring);
    su_loader_optind = su_optind;
    su_loader_optarg = su_optarg;
    return c;
}

// ------------------------------------------------------------ argv splitting

static char* nexttoken_pos = nullptr;

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position lives in one static variable, so starting a new scan drops the previous one.
char* su_argv_nexttoken(char* text) {
    char* r = (text != nullptr) ? text : nexttoken_pos;
    if (r == nullptr) {
        return nullptr;
    }
    while (*r != 0 && (is_blank(*r) || *r == '\v' || *r == '\f')) {
        r++;
    }
    if (*r == 0) {
        // Staying on the zero byte makes further calls return nullptr as well.
        nexttoken_pos = r;
        return nullptr;
    }
    bool quoted = (*r == '"');
    if (quoted) {
        r++;
    }
    char* start = r;
    // Words are compacted in place: w never passes r, because \" shrinks two characters to one and
    // anything else is copied one for one.
    char* w = r;
    for (;;) {
        char c = *r;
        if (c == 0) {
            break;
        }
        if (c == '\\' && r[1] == '"') {
            // \" stands for a quote that does not end the word.
            *w++ = '"';
            r += 2;
            continue;
        }
        // A '"' ends only a word that began with one; inside an unquoted word it is copied as it
        // stands.
        if (quoted ? (c == '"') : is_blank(c)) {
            break;
        }
        *w++ = c;
        r++;
    }
    // This test must come before the zero is written at w: for a word without escapes w equals r,
    // and the separator would then look like the end of the text.
    if (*r != 0) {
        *r = 0;
        nexttoken_pos = r + 1;
    } else {
        nexttoken_pos = r;
    }
    *w = 0;
    return start;
}

char** su_argv_split(const char* text, int* count) {
    constexpr int grow = 10;
    char* copy = SsMemStrdup(text != nullptr ? text : "");
    int cap = grow;
    char** argv = static_cast<char**>(SsMemAlloc(cap * sizeof(char*)));
    int n = 0;
    // Element 0 takes the place of the program name, since the option parser starts at index 1.
    argv[n++] = SsMemStrdup("");
    for (char* word = su_argv_nexttoken(copy); word != nullptr; word = su_argv_nexttoken(nullptr)) {
        // One slot stays free for the closing null pointer: with cap 10 the vector grows before
        // the word at index 9 is stored.
        if (n + 1 >= cap) {
            cap += grow;
            argv = static_cast<char**>(SsMemRealloc(argv, cap * sizeof(char*)));
        }
        argv[n++] = SsMemStrdup(word);
    }
    argv[n] = nullptr;
    // The scanner still points into the copy that is freed next.
    nexttoken_pos = nullptr;
    SsMemFree(copy);
    *count = n;
    return argv;
}

void su_argv_free(int count, char** argv) {
    if (argv == nullptr) {
        return;
    }
    for (int i = count - 1; i >= 0; i--) {
        SsMemFree(argv[i]);
    }
    SsMemFree(argv);
}
