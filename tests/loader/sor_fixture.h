// Shared set-up of the local sorter's tests: a row type of four columns
// (K INTEGER, S VARCHAR, ID INTEGER, PAD VARCHAR), rows built from plain
// values, the sort's TMPDIR pointed at a scratch folder, and a listing of
// the run files in it.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "loader/sor1merg.h"
#include "mq_scratch.h"
#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace sor_test {

enum { COL_K = 0, COL_S = 1, COL_ID = 2, COL_PAD = 3 };

// One row: a NULL is an empty optional.
struct row_t {
    std::optional<int>         k;
    std::optional<std::string> s;
    int                        id = 0;
    std::string                pad;
};

inline bool operator==(const row_t& a, const row_t& b)
{
    return a.k == b.k && a.s == b.s && a.id == b.id && a.pad == b.pad;
}

inline std::ostream& operator<<(std::ostream& o, const row_t& r)
{
    o << "{" << (r.k ? std::to_string(*r.k) : "NULL") << "," << (r.s ? *r.s : "NULL") << "," << r.id
      << "}";
    return o;
}

// An ORDER BY item of the tests.
struct item_t {
    int  col;
    bool asc;
    bool range;
};

class sor_fx : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        tmpdir_ = dir_.path() + "/tmp";
        ASSERT_EQ(mkdir(tmpdir_.c_str(), 0700), 0);
        const char* old = std::getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (had_tmpdir_) {
            old_tmpdir_ = old;
        }
        setenv("TMPDIR", tmpdir_.c_str(), 1);
        cd_ = rs_sysi_init();
        tt_ = rs_ttype_create(cd_);
        const char* names[4] = {"K", "S", "ID", "PAD"};
        rs_atype_t* types[4] = {rs_atype_createinteger(cd_), rs_atype_createvarchar(cd_),
                                rs_atype_createinteger(cd_), rs_atype_createvarchar(cd_)};
        for (int i = 0; i < 4; i++) {
            rs_ttype_sql_setatype(cd_, tt_, i, types[i]);
            rs_ttype_sql_setaname(cd_, tt_, i, names[i]);
            rs_atype_free(cd_, types[i]);
        }
        tv_ = rs_tval_create(cd_, tt_);
    }
    void TearDown() override
    {
        sa_lsort_free(sort_);
        sort_ = nullptr;
        rs_tval_free(cd_, tt_, tv_);
        rs_ttype_free(cd_, tt_);
        rs_sysi_done(cd_);
        if (had_tmpdir_) {
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // A new sort (kept in sort_ and freed by the tear-down) of every
    // column projected, with the given items, buffer, files and range
    // values (nullptr: none).
    sa_lsort_t* make(const std::vector<item_t>& items, long bufsize, int maxfiles,
                     const std::vector<std::optional<std::string>>* range = nullptr)
    {
        su_list_t* list = su_list_init(nullptr);
        for (const item_t& it : items) {
            su_list_insertlast(list, sa_ordkey_create(it.col, it.asc, it.range));
        }
        dynvtpl_t rv = nullptr;
        if (range != nullptr) {
            ss_byte_t empty[1];
            dynvtpl_setvtpl(&rv, vtpl_setempty(vtpl_of(empty)));
            for (std::size_t i = 0; i < range->size(); i++) {
                ss_byte_t v[280];
                dynvtpl_appva(&rv, field(items[i].col, (*range)[i], v));
            }
        }
        static const int proj[] = {COL_K, COL_S, COL_ID, COL_PAD, -1};
        sort_ = sa_lsort_create(cd_, tt_, proj, list, bufsize, maxfiles, rv);
        dynvtpl_free(&rv);
        for (su_list_node_t* nd = su_list_first(list); nd != nullptr; nd = su_list_next(list, nd)) {
            sa_ordkey_free(static_cast<sa_ordkey_t*>(nd->ln_data));
        }
        su_list_done(list);
        return sort_;
    }

    // The stored field of a range value on col: an integer written as text,
    // or a string; nullopt is the empty field.
    va_t* field(int col, const std::optional<std::string>& v, ss_byte_t* buf)
    {
        if (!v) {
            return va_copynull(va_of(buf));
        }
        rs_tval_t* t = rs_tval_create(cd_, tt_);
        if (col == COL_K || col == COL_ID) {
            EXPECT_TRUE(rs_aval_setlong(cd_, rs_ttype_sql_atype(cd_, tt_, col), rs_tval_sql_aval(cd_, tt_, t, col),
                                        std::atoi(v->c_str())));
        } else {
            ss_byte_t sbuf[280];
            EXPECT_TRUE(rs_tval_sql_setva(cd_, tt_, t, col, va_setasciiz(va_of(sbuf), v->c_str())));
        }
        va_setva(va_of(buf), rs_tval_sql_va(cd_, tt_, t, col));
        rs_tval_free(cd_, tt_, t);
        return va_of(buf);
    }

    void set(const row_t& r)
    {
        ss_byte_t buf[4096];
        if (r.k) {
            ASSERT_TRUE(rs_aval_setlong(cd_, rs_ttype_sql_atype(cd_, tt_, COL_K), rs_tval_sql_aval(cd_, tt_, tv_, COL_K), *r.k));
        } else {
            ASSERT_TRUE(rs_tval_sql_setva(cd_, tt_, tv_, COL_K, va_null));
        }
        if (r.s) {
            ASSERT_TRUE(rs_tval_sql_setva(cd_, tt_, tv_, COL_S, va_setasciiz(va_of(buf), r.s->c_str())));
        } else {
            ASSERT_TRUE(rs_tval_sql_setva(cd_, tt_, tv_, COL_S, va_null));
        }
        ASSERT_TRUE(rs_aval_setlong(cd_, rs_ttype_sql_atype(cd_, tt_, COL_ID), rs_tval_sql_aval(cd_, tt_, tv_, COL_ID), r.id));
        ASSERT_TRUE(rs_tval_sql_setva(cd_, tt_, tv_, COL_PAD, va_setasciiz(va_of(buf), r.pad.c_str())));
    }

    // Adds every row: the number added before the first refusal.
    std::size_t add_all(const std::vector<row_t>& rows)
    {
        std::size_t n = 0;
        for (const row_t& r : rows) {
            set(r);
            if (!sa_lsort_add(sort_, tv_)) {
                break;
            }
            n++;
        }
        return n;
    }

    row_t row_of(rs_tval_t* t)
    {
        row_t r;
        rs_aval_t* k = rs_tval_sql_aval(cd_, tt_, t, COL_K);
        rs_atype_t* kt = rs_ttype_sql_atype(cd_, tt_, COL_K);
        if (!rs_aval_isnull(cd_, kt, k)) {
            r.k = rs_aval_long(cd_, kt, k);
        }
        rs_aval_t* s = rs_tval_sql_aval(cd_, tt_, t, COL_S);
        rs_atype_t* st = rs_ttype_sql_atype(cd_, tt_, COL_S);
        if (!rs_aval_isnull(cd_, st, s)) {
            va_index_t len;
            char* p = rs_aval_chardata(cd_, st, s, &len);
            r.s = std::string(p, len);
        }
        rs_atype_t* it = rs_ttype_sql_atype(cd_, tt_, COL_ID);
        r.id = rs_aval_long(cd_, it, rs_tval_sql_aval(cd_, tt_, t, COL_ID));
        rs_atype_t* pt = rs_ttype_sql_atype(cd_, tt_, COL_PAD);
        rs_aval_t* pv = rs_tval_sql_aval(cd_, tt_, t, COL_PAD);
        if (!rs_aval_isnull(cd_, pt, pv)) {
            va_index_t len;
            char* p = rs_aval_chardata(cd_, pt, pv, &len);
            r.pad = std::string(p, len);
        }
        return r;
    }

    // One fetch: 1 and the row, 0 at the end, -1 on failure.
    int fetch(bool forward, row_t* out)
    {
        rs_tval_t* t = nullptr;
        int rc = forward ? sa_lsort_fetchnext(sort_, &t) : sa_lsort_fetchprev(sort_, &t);
        if (rc == 1) {
            EXPECT_NE(t, nullptr);
            *out = row_of(t);
            rs_tval_free(cd_, tt_, t);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        return rc;
    }

    // Every row forward from the position (stops at a failure, noted in *p_rc).
    std::vector<row_t> fetch_all(bool forward, int* p_rc = nullptr)
    {
        std::vector<row_t> out;
        row_t r;
        int rc;
        while ((rc = fetch(forward, &r)) == 1) {
            out.push_back(r);
        }
        if (p_rc != nullptr) {
            *p_rc = rc;
        }
        return out;
    }

    // The stored length of a row as the sort keeps it: the v-tuple of the
    // four columns' stored values.
    std::size_t gross(const row_t& r)
    {
        set(r);
        std::size_t n = 0;
        for (int c = 0; c < 4; c++) {
            n += va_grosslen(rs_tval_sql_va(cd_, tt_, tv_, c));
        }
        return n + (n <= 253 ? 1 : 5);
    }

    // The run files in the sort's TMPDIR.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        DIR* d = opendir(tmpdir_.c_str());
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                out.push_back(tmpdir_ + "/" + e->d_name);
            }
        }
        if (d != nullptr) {
            closedir(d);
        }
        return out;
    }

    // Descriptors of this process open on files in the sort's TMPDIR.
    int open_files() const
    {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
            char target[4096];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
            if (len > 0 && std::string(target, static_cast<std::size_t>(len)).rfind(tmpdir_ + "/", 0) == 0) {
                n++;
            }
        }
        if (d != nullptr) {
            closedir(d);
        }
        return n;
    }

    mq_test::scratch_dir dir_;
    std::string          tmpdir_;
    std::string          old_tmpdir_;
    bool                 had_tmpdir_ = false;
    rs_sysi_t*           cd_ = nullptr;
    rs_ttype_t*          tt_ = nullptr;
    rs_tval_t*           tv_ = nullptr;
    sa_lsort_t*          sort_ = nullptr;
};

// The reference order of the items over rows: NULL below every value,
// strings by unsigned bytes, a descending item turned round.
inline int ref_cmp(const std::vector<item_t>& items, const row_t& a, const row_t& b)
{
    for (const item_t& it : items) {
        int c = 0;
        if (it.col == COL_K) {
            c = !a.k ? (b.k ? -1 : 0) : !b.k ? 1 : (*a.k < *b.k ? -1 : *a.k > *b.k ? 1 : 0);
        } else if (it.col == COL_S) {
            c = !a.s ? (b.s ? -1 : 0) : !b.s ? 1 : std::strcmp(a.s->c_str(), b.s->c_str());
            c = c < 0 ? -1 : c > 0 ? 1 : 0;
        } else if (it.col == COL_ID) {
            c = a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
        }
        if (c != 0) {
            return it.asc ? c : -c;
        }
    }
    return 0;
}

}  // namespace sor_test
