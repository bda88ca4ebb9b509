// ssmain: the process entry `main` and the test log.
//
// main calls the start hook, sets up the test log, runs the program's main
// routine mq_main and hands its result to the test-log writer.  The test log
// is a facility for automated test runs and is active only when the
// environment variable TAVMAKELOG is set: every run then appends an entry to
// $SSLOGFILEPATH/tavlux.log and keeps the last four run times of each test
// in $SSEXECTIMESPATH/tavlux.tdb, one line per test:
//     <test name> <t1> <t2> <t3> <t4>[ NOTE !!!!]
// (times in whole seconds, oldest first; the mark flags a run whose time
// differs by more than 20 per cent from the average or the previous run).
//
// This module is built into its own library (tav_main), linked only into the
// program binary, so that test executables can bring their own main.
#pragma once

#include <cstddef>

// Supplied by the program linked with this entry: its main routine, and the
// option string its command line is parsed with (the test log uses it to
// find the password among the arguments, so that it never reaches a file).
int mq_main(int argc, char* argv[]);
extern const char mq_optstring[];

// Three-letter code of the platform, part of the test-log file names.
constexpr const char* SS_TESTLOG_PLATFORM = "lux";
// Bounds of the test name and the saved error text (characters, without the
// terminating zero).  A longer test name is cut at the bound.
constexpr std::size_t SS_TESTLOG_NAMEMAX = 254;
constexpr std::size_t SS_TESTLOG_ERRMAX = 255;

// Does nothing unless TAVMAKELOG is set.  Otherwise initialises the trace
// services, takes the test-log path and the test name from argv, registers
// ss_testlog_atexit as an exit callback and ss_testlog_errorfunc as the
// error display callback, and records the start time.
void ss_testlog_init(char* argv[]);

// $SSLOGFILEPATH + "/" + "tavlux.log" (no "/" when the path already ends in
// '/' or '\').  An unset or empty variable prints "Testlog error:
// SSLOGFILEPATH not properly set" and ends the process with status -1.
// The result is a new text (SsMemFree it).
char* ss_testlog_logname(void);
// The same with SSEXECTIMESPATH and ".tdb".
char* ss_testlog_tdbname(void);
// The execution-time file name with its last three characters replaced by
// "BDT" (the file the new history is written to before it is renamed).
char* ss_testlog_tmpname(void);
// Appends "tav" and the platform code to the text in buf (which must have
// room for four more characters and the zero).
void ss_testlog_addprefix(char* buf);

// The test name: the file-name part of argv[0] without its extension, then
// "_" and each further argument, lower-cased through the ISO 8859-1 table;
// white space becomes '_' (so the name is one word of the history file) and
// the password argument is replaced by "x".
void ss_testlog_settestname(char* argv[]);
// The current test name (empty before ss_testlog_settestname).
const char* ss_testlog_gettestname(void);
// The file-name part of path: after its last '/' or '\'.
const char* ss_testlog_basename(const char* path);
// Cuts name at its last '.', unless a '/' or '\' follows that '.'.
void ss_testlog_cutext(char* name);

// Error display callback: keeps a copy (at most 255 characters) as the
// saved error text and prints the text on the console.
void ss_testlog_errorfunc(const char* text);
// Exit callback of the fatal exit: ss_testlog_write(3).
void ss_testlog_atexit(void);

// Writes the run's entry (see ssmain.cpp) and ends the process with status
// 0.  Returns at once when the test log is inactive.
void ss_testlog_write(int status);

// Updates the execution-time file with a run of elapsed seconds.  *avg gets
// the average of the four previous times (truncated), *prev the last one;
// both are 0 for a test seen for the first time.  Returns 1 when the run is
// marked (more than 20 per cent from the average or the previous time).
// The new history replaces the old one only when it was read and written
// whole; otherwise "Testlog error: cannot read (or write) execution-time
// file '%s'" is printed on the console and the old file is kept.
int ss_testlog_exectime(long elapsed, long* avg, long* prev);

// Parses one history line: returns the length of the name (the characters
// before the first white space) and sets t1..t4 from the numbers after it
// (0 when missing).
std::size_t ss_testlog_parsetimes(const char* line, long* t1, long* t2, long* t3, long* t4);
