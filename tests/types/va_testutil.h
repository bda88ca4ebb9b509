// Helpers shared by the va and v-tuple tests: building tuples from lists of
// byte strings, reading them back, and byte images as vectors.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace vatest {

typedef std::vector<std::string> fields_t;
typedef std::vector<ss_byte_t> bytes_t;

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
    scratch_dir() {
        char tmpl[] = "/tmp/tav_va_test_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    void enter() const {
        if (chdir(path.c_str()) != 0) std::abort();
    }
};

}  // namespace vatest
