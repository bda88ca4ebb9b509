// su0con: console messages and the new-database dialogue.
//
// Informative, warning and error messages go to a message callback set by
// the program, or to the console.  Prompts read one line from standard
// input; hidden input (passwords) is read from the controlling terminal with
// echo turned off, or from standard input through the same stream as the
// visible answers when there is no terminal.
#pragma once

#include <cstddef>
#include <cstdio>

// Message callback: level 0 information, 1 warning, 2 error.
typedef void su_con_msgfunc_t(int level, const char* text);

void su_con_setmsgfunc(su_con_msgfunc_t* fn);

// Presets the dialogue's answers (test code only: the program never calls
// it).  Both must be given for them to be used; none clears them.
void su_con_setdialoganswers(const char* name, const char* password);

void su_con_info(const char* text);
void su_con_warning(const char* text);
void su_con_error(const char* text);
void su_con_errormsg(const char* text);
void su_con_warningcode(unsigned code, const char* text);

// Prints the prompt and reads one line into buf (always zero-terminated).
// Visible input keeps at most size - 2 characters and drops the rest; hidden
// input keeps at most size - 1.  Returns 1, or 0 when the line did not fit
// (the kept part stays in buf).
int su_con_readline(const char* prompt, char* buf, std::size_t size, bool hidden);

// "Username: " visible, then "Password: " hidden.  Returns 1 when both
// answers fit their buffers.
int su_con_askuserpass(char* name, std::size_t namesize, char* password, std::size_t pwsize);

// Asks whether to create a new database and for the administrator's name and
// password.  1 with the answers in the buffers, 0 when the user does not want
// a new database (or input ends).
int su_con_newdbdialog(char* name, std::size_t namesize, char* password, std::size_t pwsize);

int su_con_nopassword();

int su_con_getc(std::FILE* fp);
char* su_con_fgets(char* buf, int size, std::FILE* fp);
