// Test fixture of the index system and its searches: the database
// fixture's index system and method table, writers entered in the
// transaction buffer with chosen ids and states, key values {key id 8000,
// integer} put in through slots 1 and 2, and whole scans through slots 3
// to 6.
#pragma once

#include <string>
#include <vector>

#include "dbe0db_fixture.h"
#include "engine/dbe5inde.h"
#include "engine/dbe5isea.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssmem.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace dbe5inde_fx {

constexpr long KEYID = 8000;

// The key v-tuple {8000, n}, padded by a third field of pad bytes.
inline dynvtpl_t keyvtpl(long n, std::size_t pad = 0)
{
    ss_byte_t b[VA_LONGBUFSIZE];
    dynvtpl_t t = nullptr;
    vtpl_t* e = vtpl_of(SsMemAlloc(1));
    vtpl_setempty(e);
    t = e;
    dynvtpl_appva(&t, va_setlong(va_of(b), KEYID));
    dynvtpl_appva(&t, va_setlong(va_of(b), static_cast<ss_int4_t>(n)));
    if (pad > 0) {
        dynva_t va = nullptr;
        std::string s(pad, 'x');
        dynva_setdata(&va, s.data(), static_cast<va_index_t>(s.size()));
        dynvtpl_appva(&t, va);
        dynva_free(&va);
    }
    return t;
}

class fixture : public dbe0db_fx::fixture {
protected:
    void SetUp() override
    {
        dbe0db_fx::fixture::SetUp();
        attach();
    }
    void attach()
    {
        ind_ = dbe_db_getindex(db_);
        m_ = dbe_db_getindmethods(db_, 0);
        tb_ = dbe_db_gettrxbuf(db_);
    }
    static long valueof(dbe_srk_t* srk)
    {
        return va_getlong(vtpl_getva_at(dbe_srk_getkeyvtpl(srk), 1));
    }
    // A writer in the transaction buffer: its id, state, commit number and
    // statement ids.
    void addtrx(ss_int4_t id, int state, ss_int4_t cn, std::vector<ss_int4_t> stmts = {})
    {
        dbe_trxinfo_t* ti = dbe_trxinfo_init();
        ti->ti_trxid = id;
        ti->ti_state = state;
        ti->ti_committrxnum = cn;
        dbe_trxbuf_add(tb_, id, ti);
        for (ss_int4_t s : stmts) {
            dbe_trxbuf_add(tb_, s, ti);
        }
        dbe_trxinfo_unlink(ti);
    }
    int ins(long n, ss_int4_t stmt, int flags = 0, std::size_t pad = 0)
    {
        dynvtpl_t t = keyvtpl(n, pad);
        int rc = m_->im_insert(m_->im_index, KEYID, t, 0, stmt, nullptr, nullptr, flags);
        dynvtpl_free(&t);
        return rc;
    }
    int del(long n, ss_int4_t stmt, int flags = 0, bool* p_lone = nullptr, std::size_t pad = 0)
    {
        dynvtpl_t t = keyvtpl(n, pad);
        bool lone = false;
        int rc = m_->im_delete(m_->im_index, KEYID, t, 0, stmt, nullptr, flags, p_lone != nullptr ? p_lone : &lone);
        dynvtpl_free(&t);
        return rc;
    }
    int insstorage(long n) { return ins(n, 0, DBE_INDEX_STORAGE); }
    // A search of every key value of key id 8000 for the validation record.
    void* open(const dbe_btrsea_valid_t& v)
    {
        dynvtpl_t b = keyvtpl(-1000000);
        dynvtpl_t e = keyvtpl(1000000);
        dbe_indrange_t r{b, e};
        void* s = m_->im_searchinit(nullptr, m_->im_index, KEYID, &v, &r, nullptr, 0);
        dynvtpl_free(&b);
        dynvtpl_free(&e);
        return s;
    }
    // One answer other than 1001 of next (fwd) or prev; the value in *p_n.
    int step(void* s, bool fwd, long* p_n)
    {
        for (int i = 0; i < 1000; i++) {
            dbe_srk_t* srk = nullptr;
            int rc = fwd ? m_->im_next(s, nullptr, nullptr, 0, &srk) : m_->im_prev(s, nullptr, nullptr, 0, &srk);
            if (rc == DBE_RC_NOTFOUND) {
                continue;
            }
            if (srk != nullptr && p_n != nullptr) {
                *p_n = valueof(srk);
            }
            return rc;
        }
        ADD_FAILURE() << "no end";
        return -1;
    }
    // Every value a whole scan hands out; a kind of 0 or more makes it a
    // validating search of that kind (early validation).
    std::vector<long> scan(const dbe_btrsea_valid_t& v, bool fwd, int validkind = -1)
    {
        std::vector<long> got;
        void* s = open(v);
        if (validkind >= 0) {
            m_->im_setvalidation(s, validkind, true);
        }
        long n = 0;
        int rc;
        while ((rc = step(s, fwd, &n)) == DBE_RC_FOUND) {
            got.push_back(n);
        }
        EXPECT_EQ(rc, DBE_RC_END);
        m_->im_searchdone(s);
        return got;
    }
    // The database closed and its file through the format checker: the
    // checker's errors, empty when it is sound.
    std::string closeandcheck()
    {
        close();
        return dbe0db_fx::checkfile();
    }
    dbe_btrsea_valid_t reader(ss_int4_t readlevel, ss_int4_t own = 0, ss_int4_t maxstmt = 0)
    {
        return dbe_btrsea_valid_t{1, readlevel, own, maxstmt, tb_};
    }
    dbe_index_t* ind_ = nullptr;
    dbe_indmethods_t* m_ = nullptr;
    dbe_trxbuf_t* tb_ = nullptr;
};

}  // namespace dbe5inde_fx
