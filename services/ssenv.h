// ssenv: names of this build's platform, operating system and processor,
// used in internal-error reports and log headers.
#pragma once

#include <cstddef>

// Operating-system kinds and processor kinds of the name tables.
enum {
    SS_OS_MSDOS = 1, SS_OS_WINDOWS, SS_OS_WIN95, SS_OS_WINNT, SS_OS_OS2, SS_OS_OPENVMS,
    SS_OS_DIGITALUNIX, SS_OS_AIX, SS_OS_SCOUNIX, SS_OS_NETWARE, SS_OS_LINUX, SS_OS_SOLARIS,
    SS_OS_HPUX, SS_OS_SVR4, SS_OS_CLIX, SS_OS_IRIX, SS_OS_WINCE
};
enum {
    SS_CPU_IX86 = 1, SS_CPU_VAX, SS_CPU_ALPHA, SS_CPU_POWERPC, SS_CPU_PARISC, SS_CPU_SPARC,
    SS_CPU_MIPS, SS_CPU_CLIPPER
};

// This build: Linux on ix86, platform code 100 ("lux").
constexpr int SS_ENV_OS = SS_OS_LINUX;
constexpr int SS_ENV_CPU = SS_CPU_IX86;
constexpr int SS_ENV_PLATFORM = 100;

// "Linux ix86": the operating system and processor of this build.
const char* SsEnvOsName();
// Composes an environment name into buf (cut to size - 1) and returns buf.
// version 0 means none.
char* SsEnvNameOf(int cpu, int os, int version, char* buf, std::size_t size);
const char* SsEnvCpuName(int kind);
const char* SsEnvOsKindName(int kind);
// Writes this build's three-letter platform name into buf (4 bytes at least).
char* SsEnvPlatformCode(char* buf);
// First platform name with that code; an unknown code is an assertion failure.
const char* SsEnvCodeName(int code);
// First platform code whose name equals name (ASCII case ignored); an
// unknown name is an assertion failure.
int SsEnvCodeByName(const char* name);
// Name of this build's platform.
const char* SsEnvPlatform();
