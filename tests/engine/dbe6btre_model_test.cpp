// Randomised model test of one B-tree in a database file of 1024-byte blocks
// (deep trees from few keys) with real checkpoints: inserts, deletes (full
// order and v-tuple only), runs of ascending and descending inserts and
// runs of deletes that empty leaves, exists lookups, searches from random
// keys and ranges walked forwards, backwards and in both directions, search
// cursors kept open (their leaf released) while the tree changes, and
// checkpoints between the steps so that changed paths are relocated.  Key
// values share long prefixes, come in several versions of one v-tuple
// (delete mark, transaction numbers, with and without words) and hold blob
// values.  Every answer is checked against a std::map model, the whole tree
// regularly; at the end the file is closed cleanly, passes the format
// checker and reads back through a fresh cache.  A node search answering a
// wrong position after a change in the middle of a node (a stale search aid)
// shows as a key in the wrong place, a missed or false duplicate, or a walk
// that differs from the model.
//
// TAV_LONG_TESTS=1 runs many more steps.
#include "engine/dbe6btre.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbe6btre_filefx.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe6cpm.h"
#include "engine/dbe6finf.h"
#include "engine/dbe8cfg.h"
#include "services/su0inifi.h"
#include "types/uti0vai.h"
#include "types/va_testutil.h"

namespace dbe6btre_model_test {

namespace {

typedef std::vector<ss_byte_t> keybytes;

struct model_less {
    bool operator()(const keybytes& a, const keybytes& b) const {
        return dbe_bkey_compare(dbe_bkey_of(a.data()), dbe_bkey_of(b.data())) < 0;
    }
};
// Key value -> the step that inserted it.
typedef std::map<keybytes, int, model_less> model_t;

const dbe_bkey_t* KV(const keybytes& b) { return dbe_bkey_of(b.data()); }
keybytes keyof(const dbe_bkey_t* k) {
    return keybytes(dbe_bkey_bytes(k), dbe_bkey_bytes(k) + dbe_bkey_getlength(k));
}
// A key value as text (null: the end); show, a copy of one (empty: the end).
std::string showkey(const dbe_bkey_t* k) {
    if (k == nullptr) return "the end";
    char buf[512];
    dbe_bkey_tostr(buf, sizeof buf, k);
    return buf;
}
std::string show(const keybytes& k) { return k.empty() ? showkey(nullptr) : showkey(KV(k)); }

class dbe6btre_model : public dbe6btre_treefile {
protected:
    void SetUp() override {
        dbe6btre_treefile::SetUp();
        long_ = std::getenv("TAV_LONG_TESTS") != nullptr;
    }
    // ---- key values --------------------------------------------------------------------

    // The v-tuple of a key value: {key id, text} (key id 8000, or 8002 for
    // key values that have one form only, no words and no delete mark, as
    // in the storage tree: the v-tuple-only delete is theirs) or, for key
    // id 8001, a
    // long-column key value {key id, value, row id, blob-attribute list} whose
    // value of more than 10 bytes has the blob form.
    struct shape {
        int keyid;
        std::string text;
        ss_int4_t row;
    };
    keybytes build(const shape& s, ss_int4_t trx, bool del, bool words) {
        ss_byte_t b[VA_LONGBUFSIZE];
        vatest::tuple t{vatest::fields_t{}};
        dynvtpl_appva(&t.t, va_setlong(va_of(b), s.keyid));
        dynva_t va = nullptr;
        bool blob = s.keyid == 8001 && s.text.size() > 10;
        if (blob) {
            std::string ref(9, '\x03');
            ref.append(reinterpret_cast<const char*>(&s.row), 4);
            dynva_setblobdata(&va, s.text.data(), static_cast<va_index_t>(s.text.size()), ref.data(), 13);
        } else {
            dynva_setdata(&va, s.text.data(), static_cast<va_index_t>(s.text.size()));
        }
        dynvtpl_appva(&t.t, va);
        dynva_free(&va);
        if (s.keyid == 8001) {
            dynvtpl_appva(&t.t, va_setlong(va_of(b), s.row));
            if (blob) {
                const ss_byte_t list[4] = {3, 0, 1, 0};
                dynvtpl_appva(&t.t, va_setdata(va_of(b), list, 4));
            }
        }
        dbe_bkey_t* k = words ? dbe_bkey_initleaf(&ki_, 0, trx, t.get()) : dbe_bkey_initnotrxleaf(&ki_, t.get());
        if (del) dbe_bkey_setdeletemark(k);
        if (blob) dbe_bkey_setblob(k);
        keybytes out = keyof(k);
        dbe_bkey_done(k);
        return out;
    }
    // Texts from a few long shared prefixes and short tails over a small
    // alphabet: neighbours share most of their bytes, many differ in the
    // last one, some are a prefix of others.  With shortkeys_ most prefixes
    // are short, so that the sampled key values of a node fit its aid.
    std::string text(std::mt19937& rng) {
        static const std::string prefixes[] = {
            "", "m", std::string(60, 'p'), std::string(150, 'p') + "q",
            std::string(90, 'p') + std::string(40, 'r'),
        };
        static const std::string shortprefixes[] = {"", "m", std::string(12, 'p')};
        std::string s = shortkeys_ && rng() % 10 != 0 ? shortprefixes[rng() % 3] : prefixes[rng() % 5];
        std::size_t tail = rng() % 9;
        for (std::size_t i = 0; i < tail; i++) s += "abc"[rng() % 3];
        return s;
    }
    shape randshape(std::mt19937& rng) {
        static const int ids[] = {8000, 8000, 8001, 8002};
        return shape{ids[rng() % 4], text(rng), static_cast<ss_int4_t>(rng() % 40)};
    }
    keybytes randkey(std::mt19937& rng) {
        shape s = randshape(rng);
        if (s.keyid == 8002) return build(s, 0, false, false);
        bool words = rng() % 4 != 0;
        return build(s, words ? static_cast<ss_int4_t>(1 + rng() % 4) : 0, rng() % 5 == 0, words);
    }
    // Another version of the v-tuple of a key value in the model: another
    // delete mark or transaction number, or the words dropped (a key value
    // of one form comes back as it is: a duplicate).
    keybytes version(std::mt19937& rng) {
        const keybytes& k = pick(rng);
        if (dbe_bkey_getkeyid(KV(k)) == 8002) return k;
        dbe_bkey_t* c = dbe_bkey_init(&ki_);
        bool words = rng() % 5 != 0;
        if (words) {
            dbe_bkey_setleaf(c, 0, static_cast<ss_int4_t>(1 + rng() % 4), dbe_bkey_getvtpl(KV(k)));
        } else {
            dbe_bkey_setnotrxleaf(c);
            dbe_bkey_setvtpl(c, dbe_bkey_getvtpl(KV(k)));
        }
        if (rng() % 2 == 0) dbe_bkey_setdeletemark(c);
        if (dbe_bkey_isblob(KV(k))) dbe_bkey_setblob(c);
        keybytes out = keyof(c);
        dbe_bkey_done(c);
        return out;
    }
    // A key value of the model (not empty), or a fresh one.
    const keybytes& pick(std::mt19937& rng) {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng() % model_.size()));
        return it->first;
    }
    keybytes probe(std::mt19937& rng) {
        if (!model_.empty() && rng() % 2 == 0) return pick(rng);
        return randkey(rng);
    }

    // ---- changes -------------------------------------------------------------------------

    void insert(const keybytes& k, int step) {
        bool present = model_.count(k) != 0;
        int rc = dbe_btree_insert(t_, KV(k), nullptr);
        ASSERT_EQ(rc, present ? DBE_ERR_UNIQUE : 0) << "step " << step << " insert " << show(k);
        model_.emplace(k, step);
    }
    void remove(const keybytes& k, int step) {
        bool present = model_.count(k) != 0;
        int rc = dbe_btree_delete(t_, KV(k));
        ASSERT_EQ(rc, present ? 0 : DBE_ERR_FAILED) << "step " << step << " delete " << show(k);
        model_.erase(k);
    }
    // The v-tuple-only delete of a key value of one form (others: the
    // full-order delete).  Of several versions of one v-tuple it may miss
    // one that lies left of a separator with that v-tuple (one left by a
    // deleted version): the index merge uses it in the storage tree, which
    // holds one form per v-tuple.
    void removevalue(const keybytes& k, int step) {
        if (dbe_bkey_getkeyid(KV(k)) != 8002) {
            remove(k, step);
            return;
        }
        std::vector<model_t::iterator> versions;
        for (auto it = model_.begin(); it != model_.end(); ++it) {
            if (dbe_bkey_equalvtpl(KV(it->first), KV(k))) versions.push_back(it);
        }
        if (versions.size() > 1) return;
        int rc = dbe_btree_deletevalue(t_, KV(k));
        ASSERT_EQ(rc, versions.empty() ? DBE_ERR_FAILED : 0) << "step " << step << " delete value " << show(k);
        if (!versions.empty()) model_.erase(versions[0]);
    }
    // n texts after (or before) a start in order, inserted one after the
    // other: the sequential windows of the splits and the inserts that stay
    // in the leaf of the last one.
    void insertrun(std::mt19937& rng, int step, bool ascending) {
        int n = 20 + static_cast<int>(rng() % 200);
        std::string base = text(rng) + "s";
        int keyid = rng() % 3 == 0 ? 8001 : 8000;
        for (int i = 0; i < n; i++) {
            char num[16];
            std::snprintf(num, sizeof num, "%05d", ascending ? i : n - i);
            shape s{keyid, base + num, static_cast<ss_int4_t>(i % 40)};
            insert(build(s, static_cast<ss_int4_t>(1 + i % 3), false, true), step);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // n neighbouring key values from a random one deleted in order
    // (forwards or backwards): leaves empty and are freed, the root may
    // shrink.
    void deleterun(std::mt19937& rng, int step) {
        if (model_.empty()) return;
        int n = 20 + static_cast<int>(rng() % 300);
        bool forward = rng() % 2 == 0;
        auto it = model_.lower_bound(pick(rng));
        for (int i = 0; i < n && !model_.empty(); i++) {
            if (it == model_.end()) it = std::prev(model_.end());
            keybytes k = it->first;
            if (forward) {
                ++it;
            } else {
                it = it == model_.begin() ? model_.end() : std::prev(it);
            }
            remove(k, step);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // ---- searches ------------------------------------------------------------------------

    struct cursor {
        dbe_btrsea_t sea;
        dbe_btrsea_keycons_t kc;
        keybytes begin, end;  // empty: the whole tree
        cursor(dbe_btree_t* t, const keybytes& b, const keybytes& e) : begin(b), end(e) {
            kc = {b.empty() ? nullptr : KV(begin), e.empty() ? nullptr : KV(end), nullptr, nullptr};
            dbe_btrsea_init(&sea, t, &kc, nullptr, false, false, 0, false);
        }
        ~cursor() { dbe_btrsea_done(&sea); }
        cursor(const cursor&) = delete;
        cursor& operator=(const cursor&) = delete;
    };
    bool inrange(const cursor& c, const keybytes& k) {
        model_less less;
        return (c.begin.empty() || !less(k, c.begin)) && (c.end.empty() || !less(c.end, k));
    }
    // The model's answer to a step from "after at" (forward: the first key
    // value above it, or at or above it when inclusive) in the cursor's
    // range; empty for the end.
    // (The answers are the model's own key values, valid while it does not
    // change.)
    const keybytes& after(const cursor& c, const keybytes& at, bool inclusive) {
        auto it = inclusive ? model_.lower_bound(at) : model_.upper_bound(at);
        if (it == model_.end() || !inrange(c, it->first)) return none_;
        return it->first;
    }
    const keybytes& before(const cursor& c, const keybytes& at, bool inclusive) {
        auto it = inclusive ? model_.upper_bound(at) : model_.lower_bound(at);
        if (it == model_.begin()) return none_;
        --it;
        if (!inrange(c, it->first)) return none_;
        return it->first;
    }
    const keybytes& first(const cursor& c) {
        auto it = c.begin.empty() ? model_.begin() : model_.lower_bound(c.begin);
        if (it == model_.end() || !inrange(c, it->first)) return none_;
        return it->first;
    }
    // One step of the cursor: the key value found (1000), held by the
    // cursor until its next step, or null (1002); 1001 is stepped over,
    // anything else fails.
    const dbe_bkey_t* stepkey(cursor& c, bool forward) {
        for (int guard = 0; guard < 100000; guard++) {
            dbe_srk_t* srk = nullptr;
            int rc = forward ? dbe_btrsea_next(&c.sea, &srk) : dbe_btrsea_prev(&c.sea, &srk);
            if (rc == DBE_RC_FOUND) return dbe_srk_getkey(srk);
            if (rc == DBE_RC_END) return nullptr;
            EXPECT_EQ(rc, DBE_RC_NOTFOUND);
            if (rc != DBE_RC_NOTFOUND) return nullptr;
        }
        ADD_FAILURE() << "a cursor that never ends";
        return nullptr;
    }
    // The same as a copy, empty for the end.
    keybytes step(cursor& c, bool forward) {
        const dbe_bkey_t* k = stepkey(c, forward);
        return k == nullptr ? keybytes() : keyof(k);
    }
    // A step's answer is the model's key value byte for byte (null and
    // empty: the end).  The walks compare in place: under the sanitizers a
    // copy of every key value handed out cost more than the walk itself.
    static bool samekey(const dbe_bkey_t* got, const keybytes& want) {
        if (got == nullptr || want.empty()) return got == nullptr && want.empty();
        return dbe_bkey_getlength(got) == want.size() &&
               std::memcmp(dbe_bkey_bytes(got), want.data(), want.size()) == 0;
    }
    // A random range (ends stored key values or fresh ones, the whole tree
    // now and then).
    void randrange(std::mt19937& rng, keybytes* b, keybytes* e) {
        b->clear();
        e->clear();
        if (rng() % 5 != 0) *b = probe(rng);
        if (rng() % 5 != 0) *e = probe(rng);
        if (!b->empty() && !e->empty() && model_less()(*e, *b)) std::swap(*b, *e);
    }
    // A search over a random range: forward from its start, and from a
    // random key value in it forwards and backwards, with turns of
    // direction; every answer against the model.
    void searchwalk(std::mt19937& rng, int step_no) {
        keybytes b, e;
        randrange(rng, &b, &e);
        cursor c(t_, b, e);
        // The last key value handed out (the model's: it does not change
        // during the walk).
        const keybytes* cur = nullptr;
        if (rng() % 2 == 0 && !model_.empty()) {
            // From a random key value inside the range.
            keybytes at = probe(rng);
            if (inrange(c, at)) {
                dbe_btrsea_reset(&c.sea, KV(at));
                bool forward = rng() % 2 == 0 || !release_;
                const dbe_bkey_t* got = stepkey(c, forward);
                const keybytes& want = forward ? after(c, at, true) : before(c, at, true);
                ASSERT_TRUE(samekey(got, want)) << "step " << step_no << (forward ? " next" : " prev")
                                                << " after a reset to " << show(at) << ": " << showkey(got)
                                                << " want " << show(want);
                if (got == nullptr) return;
                cur = &want;
            }
        }
        if (cur == nullptr) {
            const dbe_bkey_t* got = stepkey(c, true);
            const keybytes& want = first(c);
            ASSERT_TRUE(samekey(got, want)) << "step " << step_no << " first of a range: " << showkey(got)
                                            << " want " << show(want);
            if (got == nullptr) return;
            cur = &want;
        }
        int n = static_cast<int>(rng() % 400);
        bool forward = true;
        for (int i = 0; i < n; i++) {
            if (rng() % 25 == 0) forward = !forward;
            const dbe_bkey_t* got = stepkey(c, forward);
            const keybytes& want = forward ? after(c, *cur, false) : before(c, *cur, false);
            ASSERT_TRUE(samekey(got, want)) << "step " << step_no << " walk " << i << (forward ? " next" : " prev")
                                            << " after " << show(*cur) << ": " << showkey(got) << " want "
                                            << show(want);
            if (got == nullptr) return;
            cur = &want;
        }
    }
    // The whole tree forwards and backwards equals the model, and the
    // tree passes its check.
    void wholetree(int step_no) {
        ASSERT_TRUE(dbe_btree_check(t_, true)) << "step " << step_no;
        cursor c(t_, keybytes(), keybytes());
        std::size_t n = 0;
        auto it = model_.begin();
        for (const dbe_bkey_t* k = stepkey(c, true); k != nullptr; k = stepkey(c, true), ++it, n++) {
            ASSERT_NE(it, model_.end()) << "step " << step_no << " key " << n << " " << showkey(k)
                                        << " beyond the model's " << model_.size();
            ASSERT_TRUE(samekey(k, it->first)) << "step " << step_no << " key " << n << " " << showkey(k)
                                               << " want " << show(it->first);
        }
        ASSERT_EQ(n, model_.size()) << "step " << step_no;
        n = 0;
        auto back = model_.rbegin();
        for (const dbe_bkey_t* k = stepkey(c, false); k != nullptr; k = stepkey(c, false), ++back, n++) {
            ASSERT_NE(back, model_.rend()) << "step " << step_no << " key " << n << " " << showkey(k)
                                           << " beyond the model's " << model_.size();
            ASSERT_TRUE(samekey(k, back->first)) << "step " << step_no << " key " << n << " " << showkey(k)
                                                 << " want " << show(back->first);
        }
        ASSERT_EQ(n, model_.size()) << "step " << step_no;
    }

    // ---- the run ---------------------------------------------------------------------------

    // Steps of random changes and searches.  Cursors are kept across some
    // of them: with release_ they let their leaves go before a change and
    // go on after the key value they held; else they are ended before a
    // change and a new cursor over the same range is reset to that key
    // value (it answers it again when it is still there).
    void run(unsigned seed, int steps, unsigned bs = 1024) {
        configure(bs);
        std::mt19937 rng(seed);
        opendb();
        struct kept {
            cursor* c;
            keybytes cur;
            bool forward;
            bool fresh;  // reset to cur: the next step may answer cur itself
        };
        std::vector<kept> open;
        auto closeall_cursors = [&]() {
            for (kept& k : open) delete k.c;
            open.clear();
        };
        int maxheight = 1;
        for (int s = 0; s < steps; s++) {
            unsigned op = rng() % 100;
            // Open cursors let their leaves go before the tree changes.
            if (op < 70) {
                for (kept& k : open) {
                    if (release_) {
                        dbe_btrsea_releasenode(&k.c->sea);
                    } else {
                        keybytes b = k.c->begin, e = k.c->end;
                        delete k.c;
                        k.c = nullptr;
                        k.c = new cursor(t_, b, e);
                        k.fresh = true;
                    }
                }
            }
            if (op < 30) {
                insert(randkey(rng), s);
            } else if (op < 38) {
                if (!model_.empty()) insert(version(rng), s);
            } else if (op < 52) {
                remove(probe(rng), s);
            } else if (op < 56) {
                removevalue(probe(rng), s);
            } else if (op < 59) {
                insertrun(rng, s, rng() % 3 != 0);
            } else if (op < 61) {
                deleterun(rng, s);
            } else if (op < 64) {
                checkpoint();
            } else if (op < 70) {
                // Several changes in one leaf's neighbourhood: inserts and
                // deletes in the middle of a node, then a lookup of each.
                if (model_.empty()) continue;
                auto it = model_.find(pick(rng));
                std::vector<keybytes> near;
                for (int i = 0; i < 6 && it != model_.end(); i++, ++it) near.push_back(it->first);
                for (const keybytes& k : near) {
                    if (rng() % 2 == 0) {
                        remove(k, s);
                    } else {
                        insert(version(rng), s);
                    }
                    if (HasFatalFailure()) break;
                    for (const keybytes& q : near) {
                        ASSERT_EQ(dbe_btree_exists(t_, KV(q)), model_.count(q) != 0)
                            << "step " << s << " exists " << show(q);
                    }
                }
            } else if (op < 80) {
                keybytes k = probe(rng);
                ASSERT_EQ(dbe_btree_exists(t_, KV(k)), model_.count(k) != 0) << "step " << s << " exists " << show(k);
            } else if (op < 90) {
                searchwalk(rng, s);
            } else if (op < 96) {
                // A kept cursor: opened here, or stepped on.
                if (open.size() < 3 && (open.empty() || rng() % 2 == 0)) {
                    keybytes b, e;
                    randrange(rng, &b, &e);
                    cursor* c = new cursor(t_, b, e);
                    keybytes got = step(*c, true);
                    ASSERT_EQ(got, first(*c)) << "step " << s << " first of a kept cursor";
                    if (got.empty()) {
                        delete c;
                    } else {
                        open.push_back(kept{c, got, true, false});
                    }
                } else if (!open.empty()) {
                    std::size_t i = rng() % open.size();
                    kept& k = open[i];
                    if (rng() % 4 == 0) k.forward = !k.forward;
                    if (k.fresh) {
                        dbe_btrsea_reset(&k.c->sea, KV(k.cur));
                        k.forward = true;
                    }
                    int n = 1 + static_cast<int>(rng() % 30);
                    for (int j = 0; j < n; j++) {
                        keybytes got = step(*k.c, k.forward);
                        keybytes want = k.forward ? after(*k.c, k.cur, k.fresh) : before(*k.c, k.cur, k.fresh);
                        bool again = k.fresh && got == k.cur;
                        k.fresh = false;
                        ASSERT_EQ(got, want) << "step " << s << " kept cursor " << (k.forward ? "next" : "prev")
                                             << " after " << show(k.cur);
                        if (got.empty()) {
                            delete k.c;
                            open.erase(open.begin() + static_cast<long>(i));
                            break;
                        }
                        if (again) j--;
                        k.cur = got;
                    }
                }
            } else if (op < 99) {
                closeall_cursors();
                wholetree(s);
            } else {
                // A clean close and a reopen through a fresh cache.
                closeall_cursors();
                closedb();
                opendb();
                wholetree(s);
            }
            if (HasFatalFailure()) {
                closeall_cursors();
                return;
            }
            maxheight = std::max(maxheight, dbe_btree_getheight(t_));
        }
        closeall_cursors();
        wholetree(steps);
        if (HasFatalFailure()) return;
        EXPECT_GE(maxheight, bs > 1024 ? 2 : 3);
        EXPECT_GT(ncheckpoints_, 10);
        closedb();
        EXPECT_EQ(dbe6btre_checkfile("t.db"), "");
        opendb();
        wholetree(steps + 1);
        for (const auto& kv : model_) {
            ASSERT_TRUE(dbe_btree_exists(t_, KV(kv.first))) << show(kv.first);
        }
        closedb();
        EXPECT_EQ(dbe6btre_checkfile("t.db"), "");
    }

    model_t model_;
    const keybytes none_;  // the model's answer for the end
    bool long_ = false;
    bool shortkeys_ = false;
    // Kept cursors let their leaves go across changes, and a reset to a
    // key value is followed by prev as well as next (also where the key
    // value begins its leaf and equals the leaf's separator).
    bool release_ = false;
};

// Changes at the edges of leaves, one after the other, so that a change
// that could stay in the leaf of the one before is tried at every edge: at
// each separator of the level above the leaves, key values of its v-tuple
// that sort below it (a delete mark, a smaller transaction number), equal
// to it and above it, and the neighbours on both sides, inserted and
// deleted in changing orders, with lookups and whole-tree walks against
// the model; then a checkpoint and the same again over relocated paths.
TEST_F(dbe6btre_model, ChangesAtTheEdgesOfLeaves) {
    configure(1024);
    opendb();
    std::mt19937 rng(8080);
    for (int i = 0; i < 2500 || dbe_btree_getheight(t_) < 3; i++) {
        insert(randkey(rng), i);
        ASSERT_FALSE(HasFatalFailure());
    }
    for (int pass = 0; pass < 2; pass++) {
        // The separators of the nodes above the leaves, in full.
        std::vector<keybytes> seps;
        std::vector<dbe_daddr_t> level{dbe_btree_getrootaddr(t_)};
        for (int l = dbe_btree_getrootlevel(t_); l > 0; l--) {
            std::vector<dbe_daddr_t> below;
            dbe_bkey_t* full = dbe_bkey_init(&ki_);
            for (dbe_daddr_t a : level) {
                dbe_bnode_t* n = dbe_bnode_gettrapped(&go_, a);
                ASSERT_NE(n, nullptr);
                for (ss_uint4_t i = 0; i < n->n_count; i++) {
                    dbe_bnode_fullkeyat(n, i, full);
                    below.push_back(static_cast<dbe_daddr_t>(dbe_bkey_getaddr(full)));
                    if (l == 1 && !(i == 0 && a == level.front())) seps.push_back(keyof(full));
                }
                dbe_bnode_release(n, false);
            }
            dbe_bkey_done(full);
            level = below;
        }
        ASSERT_GT(seps.size(), 20u);
        int step = 100000 * (pass + 1);
        for (const keybytes& sep : seps) {
            const vtpl_t* v = dbe_bkey_getvtpl(KV(sep));
            ss_int4_t trx = dbe_bkey_gettrxnum(KV(sep));
            bool mark = dbe_bkey_isdeletemark(KV(sep));
            // Leaf key values of the separator's v-tuple around it.
            std::vector<keybytes> edge;
            dbe_bkey_t* k = dbe_bkey_init(&ki_);
            auto add = [&](bool words, ss_int4_t t, bool del) {
                if (words) {
                    dbe_bkey_setleaf(k, 0, t, v);
                } else {
                    dbe_bkey_setnotrxleaf(k);
                    dbe_bkey_setvtpl(k, v);
                }
                if (del) dbe_bkey_setdeletemark(k);
                edge.push_back(keyof(k));
            };
            add(trx != 0, trx, mark);   // equal to the separator
            add(false, 0, true);        // below it unless equal
            add(true, trx + 1, mark);   // just above it
            if (trx > 1) add(true, trx - 1, mark);  // just below it
            add(true, 1, !mark);
            dbe_bkey_done(k);
            // The neighbours in the model.
            auto it = model_.lower_bound(sep);
            if (it != model_.end()) edge.push_back(it->first);
            if (it != model_.begin()) edge.push_back(std::prev(it)->first);
            std::shuffle(edge.begin(), edge.end(), rng);
            for (const keybytes& e : edge) {
                if (model_.count(e) != 0 && rng() % 2 == 0) {
                    remove(e, step);
                } else {
                    insert(e, step);
                }
                ASSERT_FALSE(HasFatalFailure());
                for (const keybytes& q : edge) {
                    ASSERT_EQ(dbe_btree_exists(t_, KV(q)), model_.count(q) != 0)
                        << "step " << step << " at " << show(sep) << " exists " << show(q);
                }
                step++;
            }
            std::shuffle(edge.begin(), edge.end(), rng);
            for (std::size_t i = 0; i < edge.size() / 2; i++) {
                if (model_.count(edge[i]) != 0) remove(edge[i], step++);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
        wholetree(step);
        ASSERT_FALSE(HasFatalFailure());
        checkpoint();
    }
    closedb();
    EXPECT_EQ(dbe6btre_checkfile("t.db"), "");
}

// A reset to a key value answers it first, forwards and backwards, and a
// cursor that let its leaf go then goes on after it, whichever key value of
// the tree that is (the first or last of a leaf, one version of several,
// one that begins its leaf and equals its separator).
TEST_F(dbe6btre_model, ReleasedCursorGoesOnAfterEveryKeyValue) {
    configure(1024);
    opendb();
    std::mt19937 rng(77);
    for (int i = 0; i < 1500; i++) {
        insert(randkey(rng), i);
        if (i % 3 == 0) insert(version(rng), i);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_GE(dbe_btree_getheight(t_), 3);
    int n = 0;
    for (auto it = model_.begin(); it != model_.end(); ++it, ++n) {
        for (bool forward : {true, false}) {
            cursor c(t_, keybytes(), keybytes());
            dbe_btrsea_reset(&c.sea, KV(it->first));
            keybytes got = step(c, forward);
            ASSERT_EQ(got, it->first) << "key " << n << (forward ? " next" : " prev") << " after a reset to "
                                      << show(it->first);
            dbe_btrsea_releasenode(&c.sea);
            got = step(c, forward);
            keybytes want = forward ? after(c, it->first, false) : before(c, it->first, false);
            ASSERT_EQ(got, want) << "key " << n << (forward ? " next" : " prev") << " after " << show(it->first);
        }
    }
}

TEST_F(dbe6btre_model, RandomStepsAgainstTheModel) {
    run(190901, long_ ? 60000 : 6000);
}

TEST_F(dbe6btre_model, RandomStepsAgainstTheModelSecondSeed) {
    run(4417, long_ ? 60000 : 6000);
}

// Blocks of 4096 bytes: leaves of a hundred key values and more, whose node
// searches start from the sampled key values of the node's search aid.
TEST_F(dbe6btre_model, RandomStepsAgainstTheModelInLargerBlocks) {
    shortkeys_ = true;
    run(5151, long_ ? 30000 : 8000, 4096);
}

// Kept cursors let their leaves go across changes and go on by themselves,
// and resets are followed by prev too.
TEST_F(dbe6btre_model, RandomStepsWithReleasedCursors) {
    release_ = true;
    run(4417, long_ ? 60000 : 6000);
}

}  // namespace

}  // namespace dbe6btre_model_test
