// Fixture shared by the scalar-function tests: a context with the table
// level's messages, typed argument values, and calls in the type pass and
// the value pass whose results and errors are kept for checking.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "table/tab1msg.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs1avfun.h"

namespace avfuntest {

// Lets a test run a scalar function by name on typed values and check the outcome. The argument
// builders make types and values in one shared context and record them, call() passes them on as
// null-terminated arrays, and the readers below it unpack the result as text or number. Arguments
// and results belong to the fixture until TearDown, so a test may use the pointers to the end of
// its body but must not free them.
struct arg_t {
    rs_atype_t* t;
    rs_aval_t* v;
};

struct res_t {
    int rc = 0;
    int code = 0;  // error code, 0 without an error
    rs_atype_t* t = nullptr;
    rs_aval_t* v = nullptr;
    // A type pass leaves v null and so counts as NULL here too; rc tells a failed call from a NULL
    // result.
    bool isnull() const { return v == nullptr || (v->ra_flags & RS_AVAL_NULL) != 0; }
};

class fixture : public ::testing::Test {
protected:
    rs_sysi_t* cd = nullptr;
    std::vector<rs_atype_t*> types;
    // Each value is kept with its type because rs_aval_free needs both; a type pass is recorded
    // with a null value, which TearDown skips.
    std::vector<std::pair<rs_atype_t*, rs_aval_t*>> vals;

    // Read by SetUp, where an override in a derived fixture already takes effect.
    virtual int collation() const { return 0; }

    void SetUp() override {
        tb_srv_registermsgs();
        rs_avfun_globalinit(collation());
        cd = rs_sysi_init();
    }
    // Values go first, since freeing one still takes its type; the types follow, and the context
    // all these calls need goes last.
    void TearDown() override {
        for (auto& v : vals) {
            if (v.second != nullptr) rs_aval_free(cd, v.first, v.second);
        }
        for (rs_atype_t* t : types) rs_atype_free(cd, t);
        rs_sysi_done(cd);
    }
    rs_atype_t* type(const char* name, const char* pars = nullptr) {
        rs_atype_t* t = rs_atype_create(cd, name, pars, true, nullptr);
        EXPECT_NE(t, nullptr) << name;
        types.push_back(t);
        return t;
    }
    arg_t null(const char* tname, const char* pars = nullptr) {
        rs_atype_t* t = type(tname, pars);
        rs_aval_t* v = rs_aval_create(cd, t);
        vals.emplace_back(t, v);
        return {t, v};
    }
    // A value of the type from its text (character types take it as is).
    arg_t val(const char* tname, const char* pars, const std::string& text) {
        arg_t a = null(tname, pars);
        EXPECT_EQ(rs_aval_setchar(cd, a.t, a.v, text.data(), text.size()), 1) << text;
        return a;
    }
    arg_t vc(const std::string& s) { return val("VARCHAR", nullptr, s); }
    arg_t ch(int len, const std::string& s) {
        std::string p = std::to_string(len);
        return val("CHAR", p.c_str(), s);
    }
    arg_t in(long x) { return val("INTEGER", nullptr, std::to_string(x)); }
    arg_t dbl(const char* text) { return val("DOUBLE PRECISION", nullptr, text); }
    arg_t dec(const char* text) { return val("DECIMAL", "16,4", text); }

    // With valuepass false the function gets no value array and must give a type without a value.
    // The result is checked for consistency here, so tests need not repeat it: rc 0 goes with an
    // error and no result, any other rc with a type and no error.
    res_t call(const char* name, std::vector<arg_t> args, bool valuepass = true) {
        std::vector<rs_atype_t*> ts;
        std::vector<rs_aval_t*> vs;
        for (auto& a : args) {
            ts.push_back(a.t);
            vs.push_back(a.v);
        }
        // No count is passed along, so the null entry marks the end of each array.
        ts.push_back(nullptr);
        vs.push_back(nullptr);
        res_t r;
        su_err_t* err = nullptr;
        r.rc = rs_avfun_call(cd, name, ts.data(), valuepass ? vs.data() : nullptr, &r.t, &r.v, &err);
        if (r.rc == 0) {
            EXPECT_EQ(r.t, nullptr);
            EXPECT_EQ(r.v, nullptr);
            EXPECT_NE(err, nullptr);
        } else {
            EXPECT_NE(r.t, nullptr);
            EXPECT_EQ(r.v == nullptr, !valuepass);
            EXPECT_EQ(err, nullptr);
        }
        if (err != nullptr) {
            r.code = rs_error_code(cd, err);
            // Copied before the error is freed; a call that succeeds leaves the text of the last
            // failure in place.
            lasttext = rs_error_text(cd, err);
            rs_error_free(cd, err);
        }
        if (r.t != nullptr) {
            types.push_back(r.t);
            vals.emplace_back(r.t, r.v);
        }
        return r;
    }
    res_t typecall(const char* name, std::vector<arg_t> args) { return call(name, args, false); }

    // The text of a non-NULL result: the stored bytes of a character value,
    // the formatted text of any other.
    std::string text(const res_t& r) {
        EXPECT_EQ(r.rc, 1);
        if (r.rc == 0 || r.isnull()) return "<null>";
        if (rs_atype_datatype(cd, r.t) == RS_DT_CHAR) {
            va_index_t n = 0;
            const char* p = rs_aval_chardata(cd, r.t, r.v, &n);
            // Built from pointer and length, so zero bytes inside the value are kept.
            return std::string(p, n);
        }
        char buf[100];
        rs_aval_totext(cd, r.t, r.v, buf, sizeof(buf));
        return buf;
    }
    long lng(const res_t& r) {
        EXPECT_EQ(r.rc, 1);
        EXPECT_FALSE(r.isnull());
        // The fallback number only avoids reading a missing value; the expectations above have by
        // then failed the test.
        return r.rc == 1 && !r.isnull() ? rs_aval_long(cd, r.t, r.v) : -999999;
    }
    double dval(const res_t& r) {
        EXPECT_EQ(r.rc, 1);
        EXPECT_FALSE(r.isnull());
        return r.rc == 1 && !r.isnull() ? rs_aval_double(cd, r.t, r.v) : -999999.0;
    }

    std::string lasttext;
};

}  // namespace avfuntest
