// Test fixture of the index build and drop: the tuple fixture with rows
// committed in one transaction, new keys made in the test, the build and the
// drop run step by step in a transaction of their own as the transaction's
// data-dictionary commit runs them (a commit number of the counter for the
// reading record, then the commit or, after a failure, the rollback), and
// the format check of the file after a close.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "dbe4tupl_fixture.h"
#include "engine/dbe7ctr.h"

namespace dbe4tupl_kbfx {

using dbe4tupl_fx::relation;
using dbe4tupl_fx::seen;

// How a build or drop ended: the last answer and the number of steps.
struct outcome {
    int rc = 0;
    long steps = 0;
    bool sorted = false;
};

class fixture : public dbe4tupl_fx::fixture {
protected:
    // Rows 1..n with NAME "n<id>" (every dupevery-th row takes the previous
    // row's name when dupevery > 0) and, when textlen > 0, a TEXT of that
    // many characters; committed in one transaction.
    void fill(relation& r, long n, long dupevery = 0, std::size_t textlen = 0) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        for (long id = 1; id <= n; id++) {
            long nameid = dupevery > 0 && id % dupevery == 0 ? id - 1 : id;
            std::string text = textlen > 0 ? std::string(textlen, static_cast<char>('a' + id % 26)) : "";
            ASSERT_EQ(ins(t, r, id, name(nameid).c_str(), text), 0);
        }
        ASSERT_EQ(commitq(t), 0);
    }
    static std::string name(long id) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "n%ld", id);
        return buf;
    }
    // The {id, name} pairs of the rows 1..n (their names as fill made them),
    // in name order: what a key on {NAME, ID} holds.
    static std::vector<seen> byname(long n, long dupevery = 0) {
        std::vector<seen> v;
        for (long id = 1; id <= n; id++) {
            v.push_back({id, name(dupevery > 0 && id % dupevery == 0 ? id - 1 : id)});
        }
        std::sort(v.begin(), v.end(), [](const seen& a, const seen& b) {
            return a.name != b.name ? a.name < b.name : a.id < b.id;
        });
        return v;
    }
    // A new key relid+3 on {column, ID} (unique when asked), not yet a key
    // of the relation.
    static rs_key_t* newkey(relation& r, int column, bool unique, bool ascending = true) {
        ss_byte_t b[VA_LONGBUFSIZE];
        long id = r.relid + 3;
        rs_key_t* k = rs_key_init(r.cd, "K", id, unique, false, false, false, 2);
        rs_key_addpart(r.cd, k, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(b), static_cast<ss_int4_t>(id)));
        rs_key_addpart(r.cd, k, 1, RS_ATTRKIND_USER, ascending, column, nullptr);
        rs_key_addpart(r.cd, k, 2, RS_ATTRKIND_USER, true, dbe4tupl_fx::C_ID, nullptr);
        return k;
    }
    // The build of key as a transaction's commit runs it: committed when it
    // ends with 1002, rolled back otherwise.
    outcome build(relation& r, rs_key_t* key) {
        bool sorted = false;
        outcome o = run(
            [&](ss_int4_t trxid, ss_int4_t cn) {
                dbe_tuple_keybuild_t* kb = dbe_tuple_keybuildinit(user_[0], r.relh, key, trxid, cn, false);
                sorted = dbe_tuple_keybuildsorted(kb);
                return kb;
            },
            dbe_tuple_keybuildstep, dbe_tuple_keybuilddone);
        o.sorted = sorted;
        return o;
    }
    // The drop of key in a transaction, as build.
    outcome drop(relation& r, rs_key_t* key) {
        return run(
            [&](ss_int4_t trxid, ss_int4_t cn) {
                return dbe_tuple_keydropinit(user_[0], r.relh, key, trxid, cn, false);
            },
            dbe_tuple_keydropstep, dbe_tuple_keydropdone);
    }
    // A step machine made by init(trx id, commit number) in a transaction of
    // its own, run to its end and freed; the transaction then committed or
    // rolled back.
    template <typename Init, typename Step, typename Done>
    outcome run(Init init, Step step, Done done) {
        outcome o;
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        EXPECT_EQ(dbe_trx_markwrite(t), 0);
        auto* machine = init(dbe_trx_gettrxid(t), commitnum());
        do {
            o.rc = step(machine);
            o.steps++;
        } while (o.rc == DBE_RC_CONT);
        done(machine);
        if (o.rc == DBE_RC_END) {
            EXPECT_EQ(commitq(t), 0);
        } else {
            EXPECT_EQ(dbe_trx_rollback(t, nullptr), 0);
        }
        return o;
    }
    ss_int4_t commitnum() { return static_cast<ss_int4_t>(dbe_counter_newcommittrxnum(dbe_db_getcounter(db_))); }
    // The values of key keyid a new transaction sees.
    std::vector<seen> keyvalues(long keyid) {
        dbe_trx_t* t = dbe_trx_begin(user_[0]);
        std::vector<seen> v = pairs(t, keyid, 2, 1);
        EXPECT_EQ(commitq(t), 0);
        return v;
    }
};

}  // namespace dbe4tupl_kbfx
