// Helpers shared by the va and v-tuple tests: building tuples from lists of
// byte strings, reading them back, and byte images as vectors.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "tav_testutil.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace vatest {

typedef std::vector<std::string> fields_t;
typedef std::vector<ss_byte_t> bytes_t;

// A field header for n data bytes at h in form 0 (the shortest), 1 (the
// 5-byte form whatever the length) or 2 (the blob form); its length.
inline int field_header(ss_byte_t* h, int form, std::size_t n) {
    if (form == 0) {
        return va_setlen(va_of(h), static_cast<va_index_t>(n));
    }
    h[0] = form == 1 ? VA_LONGVALEN : VA_BLOBVALEN;
    ss_le_store4(h + 1, static_cast<ss_uint4_t>(n));
    return VA_LENGTHMAXLEN;
}

inline bytes_t va_image(const va_t* va) {
    const ss_byte_t* b = va_bytes(va);
    return bytes_t(b, b + va_grosslen(va));
}

inline bytes_t va_data(const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    return bytes_t(d, d + n);
}

// A tuple owned by the test.
struct tuple {
    dynvtpl_t t = nullptr;
    tuple() = default;
    explicit tuple(const fields_t& fs) {
        vtpl_t* e = vtpl_of(SsMemAlloc(1));
        vtpl_setempty(e);
        t = e;
        for (const std::string& f : fs) {
            dynva_t va = nullptr;
            dynva_setdata(&va, f.data(), static_cast<va_index_t>(f.size()));
            dynvtpl_appva(&t, va);
            dynva_free(&va);
        }
    }
    tuple(const tuple& o) { dynvtpl_setvtpl(&t, o.t); }
    tuple& operator=(const tuple& o) {
        if (this != &o) dynvtpl_setvtpl(&t, o.t);
        return *this;
    }
    ~tuple() { dynvtpl_free(&t); }
    const vtpl_t* get() const { return t; }
};

inline fields_t tuple_fields(const vtpl_t* t) {
    fields_t out;
    for (const va_t* f = vtpl_firstva(t); f != nullptr; f = vtpl_nextva(t, f)) {
        bytes_t d = va_data(f);
        out.emplace_back(d.begin(), d.end());
    }
    return out;
}

inline bytes_t tuple_image(const vtpl_t* t) {
    const ss_byte_t* b = vtpl_bytes(t);
    return bytes_t(b, b + vtpl_grosslen(t));
}

inline int sign(int v) { return (v > 0) - (v < 0); }

// A scratch directory made by the test process and removed with everything
// in it when the holder goes; death-test children chdir into it so that the
// error log an assertion writes does not land in the build tree.
struct scratch_dir {
    std::string path;
    bool owner = true;
    const char* env = nullptr;
    scratch_dir() {
        char tmpl[] = "/tmp/tav_va_test_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
    }
    // For the threadsafe death-test style, whose child runs the test again
    // from its start in a fresh process image: the parent makes the folder
    // and names it in the environment variable envname; the child takes
    // that folder, and only the parent removes it.
    explicit scratch_dir(const char* envname) : env(envname) {
        const char* inherited = std::getenv(envname);
        if (inherited != nullptr) {
            path = inherited;
            owner = false;
            return;
        }
        char tmpl[] = "/tmp/tav_va_test_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        setenv(envname, path.c_str(), 1);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    ~scratch_dir() {
        if (owner) {
            if (env != nullptr) unsetenv(env);
            std::filesystem::remove_all(path);
        }
    }
    void enter() const {
        if (chdir(path.c_str()) != 0) std::abort();
    }
    // The error log that death-test children left in the folder.
    std::string error_log() const { return tav_test::read_file(path + "/taverror.out"); }
};

// A death test of an internal error in `module` (a module name such as
// "rs0aval"): the child enters the scratch folder, sends its console to
// stderr and runs fn; it must end with status 3 and an assertion report that
// names the module's source file, and the parent then finds that report in
// the error log the child wrote into the folder.
template <class F>
void expect_internal_error(const scratch_dir& dir, F fn, const std::string& module) {
    const std::string report = "Assertion failure: file " + module + ".cpp, line ";
    std::remove((dir.path + "/taverror.out").c_str());
    EXPECT_EXIT(
        {
            dir.enter();
            dup2(2, 1);
            fn();
        },
        ::testing::ExitedWithCode(3), "Assertion failure: file " + module + "\\.cpp, line [0-9]+");
    std::string log = dir.error_log();
    EXPECT_NE(log.find(report), std::string::npos) << log;
}

}  // namespace vatest
