// folder_digest: a digest of every file of a folder (its size and a 64-bit
// FNV-1a hash of its bytes, by name), taken before and after a run, so that
// a test shows a refused run wrote nothing.  Left out are the system's own
// diagnostics, which every fatal message goes to (taverror.out and the
// trace files, with their rotated copies), and the files the test runner's
// runs read and print to ("in", "out", "err"); every other file counts,
// the database file, its log files and any file a run leaves behind.
//
//   folder_digest::digest_t before = folder_digest::take();
//   ... a run that must refuse ...
//   EXPECT_EQ(folder_digest::changes(before, folder_digest::take()), "");
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace folder_digest {

// Name -> "<size> bytes, <hash>".
using digest_t = std::map<std::string, std::string>;

inline const std::set<std::string>& not_counted() {
    static const std::set<std::string> names = {"taverror.out", "taverror.bak", "tavtrace.out", "tavtrace.bak",
                                                "ssdebug.out",  "ssdebug.bak",  "ssdebug.log",  "in",
                                                "out",          "err"};
    return names;
}

// The digest of one file ("" when it cannot be read).
inline std::string of_file(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        return "";
    }
    std::uint64_t h = 14695981039346656037ull;
    unsigned long long size = 0;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        for (std::size_t i = 0; i < n; i++) {
            h = (h ^ buf[i]) * 1099511628211ull;
        }
        size += n;
    }
    std::fclose(fp);
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes, %016llx", size, static_cast<unsigned long long>(h));
    return text;
}

// Every regular file of dir but those of skip.
inline digest_t take(const std::string& dir = ".", const std::set<std::string>& skip = not_counted()) {
    digest_t d;
    DIR* dp = opendir(dir.c_str());
    if (dp == nullptr) {
        return d;
    }
    while (struct dirent* e = readdir(dp)) {
        std::string name = e->d_name;
        std::string path = dir + "/" + name;
        struct stat st;
        if (skip.count(name) != 0 || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        d[name] = of_file(path);
    }
    closedir(dp);
    return d;
}

// What differs between two digests, a line per file ("" when nothing).
inline std::string changes(const digest_t& before, const digest_t& after) {
    std::string out;
    for (const auto& [name, digest] : before) {
        auto it = after.find(name);
        if (it == after.end()) {
            out += "removed " + name + "\n";
        } else if (it->second != digest) {
            out += "written " + name + ": " + digest + " -> " + it->second + "\n";
        }
    }
    for (const auto& [name, digest] : after) {
        if (before.count(name) == 0) {
            out += "made " + name + ": " + digest + "\n";
        }
    }
    return out;
}

}  // namespace folder_digest
