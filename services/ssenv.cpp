// ssenv: platform, operating-system and processor names.
#include "services/ssenv.h"

#include <cstdio>
#include <strings.h>

#include "services/ssdebug.h"

namespace {

// Turns numeric platform, operating-system and processor codes into printable names, and platform
// names back into codes. Platform lookups scan one table linearly in both directions, while the
// other two kinds index arrays by kind minus one. The composed environment name is built from
// those two arrays, and the functions describing this build feed the header's constants into the
// same lookups.
struct platform_t {
    int code;
    const char* name;
};

// Searched in this order; the first entry with a code or name wins.
constexpr platform_t platforms[] = {
    {0, "dos"}, {1, "d4g"}, {10, "w16"}, {11, "w32"}, {12, "w32"}, {13, "nta"},
    {14, "wce"}, {20, "o16"}, {21, "o32"}, {30, "nnw"}, {31, "nnw"}, {50, "a3x"},
    {51, "a4x"}, {60, "h9x"}, {61, "h0x"}, {70, "scx"}, {40, "ovv"}, {41, "ova"},
    {80, "ssx"}, {90, "irx"}, {100, "lux"}, {110, "clx"}, {120, "dix"}, {-1, nullptr},
};

// Order must follow the SS_OS_ enum from 1: SS_OS_LINUX is 11 and reads os_names[10], "Linux". A
// new kind also needs the literal 17 raised in both range checks.
constexpr const char* os_names[] = {
    "MS-DOS", "Windows", "Windows 95", "Windows NT", "OS/2", "OpenVMS", "Digital UNIX",
    "AIX", "SCO UNIX", "Novell NetWare", "Linux", "Solaris", "HP-UX", "SVR4",
    "CLIX System V", "IRIX", "Windows CE",
};

constexpr const char* cpu_names[] = {
    "ix86", "VAX", "Alpha AXP", "PowerPC", "PA-RISC", "SPARC", "MIPS", "CLIPPER",
};

}  // namespace

const char* SsEnvOsKindName(int kind) {
    if (kind < 1 || kind > 17) return "Unknown";
    return os_names[kind - 1];
}

const char* SsEnvCpuName(int kind) {
    if (kind < 1 || kind > 8) return "Unknown";
    return cpu_names[kind - 1];
}

char* SsEnvNameOf(int cpu, int os, int version, char* buf, std::size_t size) {
    if (buf == nullptr || size == 0) return buf;
    switch (os) {
        case SS_OS_WINNT: case SS_OS_OPENVMS: case SS_OS_DIGITALUNIX:
        case SS_OS_LINUX: case SS_OS_SOLARIS: case SS_OS_WINCE:
            std::snprintf(buf, size, "%s %s", SsEnvOsKindName(os), SsEnvCpuName(cpu));
            break;
        case SS_OS_OS2:
            // Version 1 gives "OS/2 16 bit"; any other nonzero version gives 32.
            if (version != 0) {
                std::snprintf(buf, size, "OS/2 %d bit", version == 1 ? 16 : 32);
            } else {
                std::snprintf(buf, size, "%s", SsEnvOsKindName(os));
            }
            break;
        case SS_OS_AIX: case SS_OS_NETWARE:
            if (version != 0) {
                std::snprintf(buf, size, "%s %d.x", SsEnvOsKindName(os), version);
            } else {
                std::snprintf(buf, size, "%s", SsEnvOsKindName(os));
            }
            break;
        default:
            // Kinds named without processor or version land here; 0 or 18 yields "Unknown
            // environment".
            if (os >= 1 && os <= 17) {
                std::snprintf(buf, size, "%s", SsEnvOsKindName(os));
            } else {
                std::snprintf(buf, size, "%s", "Unknown environment");
            }
            break;
    }
    return buf;
}

const char* SsEnvOsName() {
    static char name[64];
    // An empty first byte marks the buffer as not yet composed; later calls return the same
    // storage.
    if (name[0] == '\0') SsEnvNameOf(SS_ENV_CPU, SS_ENV_OS, 0, name, sizeof(name));
    return name;
}

const char* SsEnvCodeName(int code) {
    for (const platform_t* p = platforms; p->code != -1; p++) {
        if (p->code == code) return p->name;
    }
    ss_error;
}

int SsEnvCodeByName(const char* name) {
    for (const platform_t* p = platforms; p->code != -1; p++) {
        // The loop tests the code first, so the end entry's null name never reaches strcasecmp.
        if (strcasecmp(p->name, name) == 0) return p->code;
    }
    ss_error;
}

char* SsEnvPlatformCode(char* buf) {
    // Four bytes hold three letters and the terminator, here "lux".
    std::snprintf(buf, 4, "%s", SsEnvCodeName(SS_ENV_PLATFORM));
    return buf;
}

const char* SsEnvPlatform() {
    return SsEnvCodeName(SS_ENV_PLATFORM);
}
