// su0gtopt: a small getopt-style command-line option parser and a splitter
// of a command string into an argument vector.
//
// The parser comes with two kinds of state: one process-wide state (the
// su_opt* variables, used through su_getopt_global and the loader wrapper
// su_getopt_loader) and parser objects that a caller owns (su_getopt_t).
// Both run the same core, su_getopt_core.
#pragma once

// State of one parser: the same four fields as the process-wide state.
struct su_getopt_t {
    int   optind;  // next argument index, starts at 1
    char* optarg;  // argument of the last option, or nullptr
    char* optpos;  // position inside the current word, nullptr between words
    int   opterr;  // 1: print "Error: invalid command line option" on errors
};

// Process-wide parser state.
extern int   su_optind;
extern char* su_optarg;
extern char* su_optpos;
extern int   su_opterr;

// The loader's own copy of the index, argument and print-errors flag,
// kept up to date by su_getopt_loader.
extern int   su_loader_optind;
extern char* su_loader_optarg;
extern int   su_loader_opterr;

// One step of the parse over argv[0..argc).  Returns the next option
// character, '?' for an option that is not in optstring (or ':') or that
// lacks its argument, and -1 at the end of the options.  *optind, *optarg
// and *optpos are the parser's state; opterr set prints the error line.
// A word not beginning with '-' ends the options and is left at *optind;
// "--" and a lone "-" end them and are consumed.
int su_getopt_core(int argc, char* const argv[], const char* optstring,
                   int* optind, char** optarg, char** optpos, int opterr);

// su_getopt_core over the process-wide state.
int su_getopt_global(int argc, char* const argv[], const char* optstring);
// Process-wide state back to index 1, print errors 0, position none.
void su_getopt_reset(void);

// Parser objects.
void         su_getopt_initobj(su_getopt_t* go);
su_getopt_t* su_getopt_newobj(void);
void         su_getopt_freeobj(su_getopt_t* go);
int          su_getopt_obj(su_getopt_t* go, int argc, char* const argv[], const char* optstring);
int          su_getopt_optind(const su_getopt_t* go);
char*        su_getopt_optarg(const su_getopt_t* go);

// The loader's wrapper: copies su_loader_opterr into the process-wide
// state, runs su_getopt_global, and copies the index and the argument back
// into su_loader_optind and su_loader_optarg.
int su_getopt_loader(int argc, char* const argv[], const char* optstring);

// Splits text into a new argument vector: element 0 is an empty text, then
// one element per word; a null pointer ends the vector.  *count receives the
// number of elements including element 0.  Words are separated by blanks,
// tabs, newlines and carriage returns; a word beginning with '"' runs to the
// next '"'; inside a word \" stands for a '"'.  Free with su_argv_free.
char** su_argv_split(const char* text, int* count);
// Frees the words (last to first) and the vector.
void su_argv_free(int count, char** argv);
// strtok-like word scanner: with text set, starts a new scan of text (which
// it changes in place); with nullptr, continues the previous scan.  Returns
// the start of the next word, terminated by a zero byte, or nullptr at the
// end of the text.
char* su_argv_nexttoken(char* text);
