// Small file helpers shared by the test suites.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include <fstream>
#include <sstream>
#include <string>

namespace tav_test {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool file_exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// What print(fp) writes to a stream, as one string ("" when no temporary
// stream can be had).
template <class F>
std::string printed(F print) {
    std::FILE* fp = std::tmpfile();
    if (fp == nullptr) {
        return "";
    }
    print(fp);
    std::rewind(fp);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) {
        out += buf;
    }
    std::fclose(fp);
    return out;
}

}  // namespace tav_test
