// est1pla tests: begin and end keys, flags and counts of plans for the
// planner's edge cases (as hex), the LIKE prefix and successor, the count
// check, and real engine searches over plans on an ascending and a
// descending index holding NULL.
#include "table/est1pla.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dbe4srch.h"
#include "engine/dbe4tupl_fixture.h"
#include "est_testrel.h"
#include "services/ssmem.h"
#include "types/va_testutil.h"

namespace est1pla_test {

namespace {

using est_fx::A;
using est_fx::B;
using est_fx::C;
using est_fx::D;
using est_fx::keydef;
using est_fx::rel;
using est_fx::val;

// Gives two-digit uppercase hex with single spaces between the bytes and none at either end, so 01
// and 85 become "01 85", the same form the expected texts use. The four bytes of b just hold a
// space, two digits and the ending 0.
std::string hexbytes(const ss_byte_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof(b), i == 0 ? "%02X" : " %02X", p[i]);
        s += b;
    }
    return s;
}
// A null tuple becomes "none", which is how the tests recognise a plan that has no range.
// Otherwise the gross length is dumped, so a wrong length header shows up as well as wrong field
// data.
std::string hex(const vtpl_t* t) {
    return t == nullptr ? "none" : hexbytes(vtpl_bytes(t), vtpl_grosslen(t));
}

// The hex of a v-tuple whose fields are given as hex va texts; "K" stands
// for the integer form of the key id keyid, "K0" for it followed by a
// byte 0.
std::string tuple(long keyid, const std::vector<std::string>& fields) {
    dynvtpl_t t = nullptr;
    for (const std::string& f : fields) {
        std::vector<ss_byte_t> bytes;
        // "K0" makes the smallest field above the key id: a 0 byte is appended and the length in
        // bytes[0] goes up by one, as "01 85" would become "02 85 00". Used as an exclusive end,
        // it takes in every entry that starts with the key id. Raising bytes[0] is enough only
        // while the length fits the one-byte header.
        if (f == "K" || f == "K0") {
            ss_byte_t b[VA_LONGBUFSIZE];
            const va_t* va = va_setlong(va_of(b), static_cast<ss_int4_t>(keyid));
            bytes.assign(va_bytes(va), va_bytes(va) + va_grosslen(va));
            if (f == "K0") {
                bytes.push_back(0);
                bytes[0]++;
            }
        } else {
            // Each byte takes three characters, two digits and a space, so the texts must have
            // exactly one space between bytes. "01 85" is read at offsets 0 and 3.
            for (std::size_t i = 0; i < f.size(); i += 3) {
                bytes.push_back(static_cast<ss_byte_t>(std::stoul(f.substr(i, 2), nullptr, 16)));
            }
        }
        dynvtpl_appva(&t, va_of(bytes.data()));
    }
    std::string s = hex(t);
    dynvtpl_free(&t);
    return s;
}

// The false after a column makes that key part descending, as in KAD and KCD. Column C is in
// neither KAB nor KAD, which the cases needing a row fetch depend on. CK goes first in the
// relations planned here, ahead of the key under test.
const keydef CK = {"CK", 1001, true, true, 2, {{A}, {B}, {C}, {D}}};
const keydef KAB = {"KAB", 1005, false, false, 4, {{A}, {B}, {D}}};
const keydef KAD = {"KAD", 1007, false, false, 4, {{A, false}, {B}, {D}}};
const keydef KCD = {"KCD", 1009, false, false, 3, {{C, false}, {D}}};
const keydef KC = {"KC", 1008, false, false, 3, {{C}, {D}}};

// Integer forms: 3, 5 and 9, and 5 in the descending key form.
const std::string I3 = "01 83", I5 = "01 85", I9 = "01 89";
// This is the four-byte integer 5 with its sign bit flipped, 80 00 00 05, and then all bits
// complemented, giving 7F FF FF FA. Larger numbers therefore get smaller bytes: 9 ends in F6 and
// sorts before 5.
const std::string D5 = "04 7F FF FF FA";

struct pcons {
    int relop;
    int ano;
    val v;
};

// Each case builds a fresh relation, plans its constraints on one key and compares range, counts,
// fetch flag and remaining key constraints with hand-written values. The expected tuples are built
// by tuple() independently of the planner.
TEST(est1pla, plans_of_the_edge_cases) {
    struct kase {
        const char* what;
        const keydef* key;
        std::vector<pcons> cons;
        std::vector<int> proj;
        bool nonempty;
        // Fields after "K" follow the key parts. For a > 3 AND b = 5 the begin is K, 3, 5: entries
        // with a = 3 and b below 5 are skipped, but those with a = 3 and a larger b are still in
        // range, so both constraints also appear in keycons.
        std::vector<std::string> begin;  // fields
        // An exclusive begin leaves out only the exact tuple. For a > 5 it is (K, 5), and a real
        // entry (K, 5, b, d) is longer and sorts after it, so a = 5 entries are still scanned and
        // the constraint has to be tested on the key.
        bool begininc;
        // For a = 5 the end is "02 85 00", the value 5 with a 0 byte added. It sorts after every
        // entry whose a is 5 and before those with a = 6, so the exclusive end covers the equal
        // entries whatever follows in the key.
        std::vector<std::string> end;    // fields; empty: none
        // Constraints fully met by the range, tested on the key entry, and tested on the row. In
        // the nonempty cases the three add up to the number of constraints; the contradictory a >
        // 5 AND a < 3 has zero for all of them.
        int nsettled, nkey, nrow;
        bool fetch;
        // Part 1 is the first column after the key id. On a descending part the operator is
        // mirrored and the value is in key form: a > 5 becomes "1 2 04 7F FF FF FA", a less-than.
        // In a descending LIKE the text bytes are complemented but the wildcard stays 25.
        std::string keycons;             // "kpno relop va" of each key constraint
    } cases[] = {
        {"a = 5", &KAB, {{RS_RELOP_EQUAL, A, val::num(5)}}, {A, B}, true,
         {"K", I5}, true, {"K", "02 85 00"}, 1, 0, 0, false, ""},
        {"a > 5 AND a < 9", &KAB, {{RS_RELOP_GT, A, val::num(5)}, {RS_RELOP_LT, A, val::num(9)}}, {A}, true,
         {"K", I5}, false, {"K", I9}, 0, 2, 0, false, "1 3 01 85;1 2 01 89;"},
        {"a >= 5 AND a <= 9", &KAB, {{RS_RELOP_GE, A, val::num(5)}, {RS_RELOP_LE, A, val::num(9)}}, {A}, true,
         {"K", I5}, true, {"K", "02 89 00"}, 2, 0, 0, false, ""},
        {"a > 5 AND a < 3", &KAB, {{RS_RELOP_GT, A, val::num(5)}, {RS_RELOP_LT, A, val::num(3)}}, {A}, false,
         {}, false, {}, 0, 0, 0, false, ""},
        {"a > 3 AND b = 5", &KAB, {{RS_RELOP_GT, A, val::num(3)}, {RS_RELOP_EQUAL, B, val::num(5)}}, {A}, true,
         {"K", I3, I5}, true, {"K0"}, 0, 2, 0, false, "1 3 01 83;2 0 01 85;"},
        {"a IS NULL", &KAB, {{RS_RELOP_ISNULL, A, val::null()}}, {A}, true,
         {"K", "00"}, true, {"K", "01 00"}, 1, 0, 0, false, ""},
        {"c LIKE 'abc%'", &KC, {{RS_RELOP_LIKE, C, val::str("abc%")}}, {C}, true,
         {"K", "04 61 62 63 00"}, true, {"K", "04 61 62 64 00"}, 0, 1, 0, false, "1 6 05 61 62 63 25 00;"},
        {"c LIKE '%abc'", &KC, {{RS_RELOP_LIKE, C, val::str("%abc")}}, {C}, true,
         {"K"}, true, {"K0"}, 0, 1, 0, false, "1 6 05 25 61 62 63 00;"},
        {"c LIKE 'ab\\xFF%'", &KC, {{RS_RELOP_LIKE, C, val::str("ab\xFF%")}}, {C}, true,
         {"K", "04 61 62 FF 00"}, true, {"K", "03 61 63 00"}, 0, 1, 0, false, "1 6 05 61 62 FF 25 00;"},
        {"descending a > 5", &KAD, {{RS_RELOP_GT, A, val::num(5)}}, {A}, true,
         {"K", "00"}, false, {"K", D5}, 0, 1, 0, false, "1 2 04 7F FF FF FA;"},
        {"descending c LIKE 'ab%'", &KCD, {{RS_RELOP_LIKE, C, val::str("ab%")}}, {C}, true,
         {"K", "03 9E 9C FF"}, false, {"K", "04 9E 9D FF 00"}, 0, 1, 0, false, "1 6 04 9E 9D 25 FF;"},
        {"a column outside the key", &KAB, {{RS_RELOP_EQUAL, A, val::num(5)}}, {A, C}, true,
         {"K", I5}, true, {"K", "02 85 00"}, 1, 0, 0, true, ""},
        {"a constraint outside the key", &KAB, {{RS_RELOP_EQUAL, A, val::num(5)}, {RS_RELOP_EQUAL, C, val::str("x")}},
         {A}, true, {"K", I5}, true, {"K", "02 85 00"}, 1, 0, 1, true, ""},
        // NULL rows: NULL is the empty field in either direction, so a
        // part whose begin is open (a descending part's after the swap)
        // leaves its constraints to the key test.
        {"a <= 5", &KAB, {{RS_RELOP_LE, A, val::num(5)}}, {A}, true,
         {"K", "00"}, false, {"K", "02 85 00"}, 0, 1, 0, false, "1 4 01 85;"},
        {"a IS NOT NULL", &KAB, {{RS_RELOP_ISNOTNULL, A, val::null()}}, {A}, true,
         {"K", "00"}, false, {"K0"}, 0, 1, 0, false, "1 8 00;"},
        {"descending a <= 5", &KAD, {{RS_RELOP_LE, A, val::num(5)}}, {A}, true,
         {"K", D5}, true, {"K0"}, 1, 0, 0, false, ""},
        {"descending a >= 5", &KAD, {{RS_RELOP_GE, A, val::num(5)}}, {A}, true,
         {"K", "00"}, false, {"K", "05 7F FF FF FA 00"}, 0, 1, 0, false, "1 4 04 7F FF FF FA;"},
        {"descending a <> 5", &KAD, {{RS_RELOP_NOTEQUAL, A, val::num(5)}}, {A}, true,
         {"K"}, true, {"K0"}, 0, 1, 0, false, "1 1 04 7F FF FF FA;"},
        {"descending a IS NOT NULL", &KAD, {{RS_RELOP_ISNOTNULL, A, val::null()}}, {A}, true,
         {"K", "00"}, false, {"K0"}, 0, 1, 0, false, "1 8 00;"},
        {"descending a IS NULL", &KAD, {{RS_RELOP_ISNULL, A, val::null()}}, {A}, true,
         {"K", "00"}, true, {"K", "01 00"}, 1, 0, 0, false, ""},
        {"descending a < 9 AND b = 5", &KAD, {{RS_RELOP_LT, A, val::num(9)}, {RS_RELOP_EQUAL, B, val::num(5)}},
         {A}, true, {"K", "04 7F FF FF F6", I5}, true, {"K0"}, 0, 2, 0, false,
         "1 3 04 7F FF FF F6;2 0 01 85;"},
    };
    for (const kase& k : cases) {
        rel r({CK, *k.key});
        std::vector<rs_cons_t*> cs;
        for (const pcons& c : k.cons) {
            cs.push_back(r.cons(c.relop, c.ano, c.v));
        }
        std::vector<int> proj = k.proj;
        // The planner reads the projection up to a -1, so the case lists leave it out and it is
        // added here.
        proj.push_back(-1);
        rs_pla_t* p = est_plan(r.cd, r.relh, r.key(k.key->name), r.list(cs), proj.data());
        ASSERT_NE(p, nullptr) << k.what;
        EXPECT_EQ(rs_pla_isnonempty(r.cd, p), k.nonempty) << k.what;
        // Both flags start at the opposite of what a typical case expects, so a call that failed
        // to write them would be noticed. The end is exclusive in every nonempty case, hence the
        // fixed check on einc.
        bool binc = false, einc = true;
        std::string begin = hex(rs_pla_rangebegin(r.cd, p, &binc));
        std::string end = hex(rs_pla_rangeend(r.cd, p, &einc));
        if (k.nonempty) {
            EXPECT_EQ(begin, tuple(k.key->id, k.begin)) << k.what;
            EXPECT_EQ(binc, k.begininc) << k.what;
            EXPECT_EQ(end, tuple(k.key->id, k.end)) << k.what;
            EXPECT_FALSE(einc) << k.what;
        } else {
            EXPECT_EQ(begin, "none") << k.what;
            EXPECT_EQ(end, "none") << k.what;
        }
        // No expected count is -1, so a count left unwritten fails the comparison.
        int ns = -1, nk = -1, nr = -1;
        rs_pla_counts(r.cd, p, &ns, &nk, &nr);
        EXPECT_EQ(ns, k.nsettled) << k.what;
        EXPECT_EQ(nk, k.nkey) << k.what;
        EXPECT_EQ(nr, k.nrow) << k.what;
        bool fetch = false;
        (void)rs_pla_select(r.cd, p, &fetch);
        EXPECT_EQ(fetch, k.fetch) << k.what;
        std::string kc;
        // The list may be null when no constraint is left for the key test; kc then stays empty
        // and matches the "" in the table.
        if (su_list_t* l = rs_pla_keyconslist(r.cd, p); l != nullptr) {
            su_list_do(l, n) {
                rs_placons_t* pc = static_cast<rs_placons_t*>(su_listnode_getdata(n));
                const va_t* va = rs_pla_consva(r.cd, pc);
                kc += std::to_string(rs_pla_conskpno(r.cd, pc)) + " " + std::to_string(rs_pla_consrelop(r.cd, pc)) +
                      " " + hexbytes(va_bytes(va), va_grosslen(va)) + ";";
            }
        }
        EXPECT_EQ(kc, k.keycons) << k.what;
        // Only the descending LIKE case uses KCD. Complementing can turn a text byte into a
        // wildcard, as DA becomes 25, which is '%', so the converted pattern needs an escape
        // character even though the case gives none.
        if (k.key == &KCD) {
            su_list_t* l = rs_pla_keyconslist(r.cd, p);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(rs_pla_consescchar(r.cd, static_cast<rs_placons_t*>(su_listnode_getdata(su_list_first(l)))),
                      '\\')
                << k.what;
        }
        rs_pla_done(r.cd, p);
    }
}

// Fields past the one-byte length header: the begin and end keys of an
// equality on a long string, with the end key's extra 0 byte moving the
// field across the header's limit too.
TEST(est1pla, keys_of_long_fields) {
    // Builds the expected header by hand: one length byte up to VA_MAXSHORTLEN, otherwise the
    // VA_LONGVALEN marker followed by the length in four little-endian bytes. The length counts
    // the ending 0, so it is n + 1.
    auto longva = [](std::size_t n) {  // hex of the va of n bytes 'x' and the 0 ending
        ss_byte_t h[5];
        std::size_t net = n + 1;
        std::string s;
        if (net <= VA_MAXSHORTLEN) {
            char b[4];
            std::snprintf(b, sizeof(b), "%02X", static_cast<unsigned>(net));
            s = b;
        } else {
            h[0] = VA_LONGVALEN;
            ss_le_store4(h + 1, static_cast<ss_uint4_t>(net));
            s = hexbytes(h, 5);
        }
        for (std::size_t i = 0; i < n; i++)
            s += " 78";
        return s + " 00";
    };
    // The begin fields have net lengths 252, 253 and 301, and the end fields one more each, so
    // begin and end may need different header forms.
    for (std::size_t n : {std::size_t{251}, std::size_t{252}, std::size_t{300}}) {
        rel r({CK, KC});
        std::string text(n, 'x');
        std::vector<rs_cons_t*> cs = {r.cons(RS_RELOP_EQUAL, C, val::str(text))};
        std::vector<int> proj = {C, -1};
        rs_pla_t* p = est_plan(r.cd, r.relh, r.key("KC"), r.list(cs), proj.data());
        ASSERT_NE(p, nullptr) << n;
        bool binc = false, einc = true;
        EXPECT_EQ(hex(rs_pla_rangebegin(r.cd, p, &binc)), tuple(KC.id, {"K", longva(n)})) << n;
        EXPECT_TRUE(binc) << n;
        // longva(n + 1) already has the right header for n + 2 bytes. Cutting the last six
        // characters, " 78 00", and adding " 00 00" turns the surplus 'x' into a 0. For n = 251
        // that leaves 251 'x' and two 0 bytes under a length of 253.
        std::string end = longva(n + 1);  // n + 1 bytes: the text, its 0 and one more 0
        end = end.substr(0, end.size() - 6) + " 00 00";
        EXPECT_EQ(hex(rs_pla_rangeend(r.cd, p, &einc)), tuple(KC.id, {"K", end})) << n;
        rs_pla_done(r.cd, p);
    }
}

// The prefix is the literal text before the first unescaped wildcard, and the successor is the
// smallest string above all those starting with it. Trailing FF bytes can't be raised, so they are
// dropped and the byte before goes up: 61 62 FF gives "ac". A prefix of FF bytes alone has no
// successor.
TEST(est1pla, like_prefix_and_successor) {
    struct kase {
        const char* pattern;
        // -1 means no escape character. With '!', the pattern "a!%b%" has the prefix "a%b", since
        // the first '%' is literal, and a lone '!' at the end adds nothing.
        int esc;
        const char* prefix;  // NULL: none
        const char* succ;    // NULL: none
    } cases[] = {
        {"abc%", -1, "abc", "abd"},
        {"abc_d", -1, "abc", "abd"},
        {"abc", -1, "abc", "abd"},
        {"%abc", -1, nullptr, nullptr},
        {"ab\xFF", -1, "ab\xFF", "ac"},
        {"\xFF\xFF%", -1, "\xFF\xFF", nullptr},
        {"a!%b%", '!', "a%b", "a%c"},
        {"ab!", '!', "ab", "ac"},
    };
    for (const kase& k : cases) {
        ss_byte_t* prefix = nullptr;
        std::string pat = k.pattern;
        std::size_t n = est_plan_likeprefix(reinterpret_cast<const ss_byte_t*>(pat.data()), pat.size(), k.esc, &prefix);
        if (k.prefix == nullptr) {
            EXPECT_EQ(n, 0u) << pat;
            EXPECT_EQ(prefix, nullptr) << pat;
            // Without a prefix no buffer was handed out, so there is nothing to free.
            continue;
        }
        ASSERT_NE(prefix, nullptr) << pat;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(prefix), n), k.prefix) << pat;
        // The successor is written over the prefix in place and its new length returned, 0 for
        // none. The prefix therefore has to be compared before this call.
        std::size_t m = est_plan_successor(prefix, n);
        EXPECT_EQ(m == 0 ? std::string("none") : std::string(reinterpret_cast<char*>(prefix), m),
                  k.succ == nullptr ? "none" : k.succ)
            << pat;
        SsMemFree(prefix);
    }
}

TEST(est1pla, counts_that_do_not_add_up_are_an_internal_failure) {
    // A constraint whose value is still to come can be neither settled nor
    // tested.
    rel r({CK, KAB});
    // a = 5 can be settled by the range, but b < (no value yet) fits none of the three counts, so
    // only one of the two constraints is accounted for.
    su_list_t* cons = r.list({r.cons(RS_RELOP_EQUAL, A, val::num(5)), r.cons(RS_RELOP_LT, B, val::none())});
    int proj[] = {A, -1};
    vatest::scratch_dir dir;
    vatest::expect_internal_error(dir, [&] { (void)est_plan(r.cd, r.relh, r.key("KAB"), cons, proj); }, "est1pla");
}

TEST(est1pla, an_always_false_constraint_gives_an_empty_plan) {
    rel r({CK, KAB});
    // In SQL a comparison with NULL by = is not true for any row, so the plan is empty without any
    // contradiction between bounds. IS NULL, tested above, is the operator that finds NULL.
    su_list_t* cons = r.list({r.cons(RS_RELOP_EQUAL, A, val::null())});
    int proj[] = {A, -1};
    rs_pla_t* p = est_plan(r.cd, r.relh, r.key("KAB"), cons, proj);
    EXPECT_FALSE(rs_pla_isnonempty(r.cd, p));
    // The inclusive flag is not wanted here, so a null pointer is passed for it.
    EXPECT_EQ(rs_pla_rangebegin(r.cd, p, nullptr), nullptr);
    rs_pla_done(r.cd, p);
}

// Real searches: the engine fixture's relation with rows whose NAME is 2,
// 4, 6, 8 and NULL, planned on its secondary key over NAME, ascending in
// one relation and descending in another.
class est1pla_search : public dbe4tupl_fx::fixture {};

// The same rows go into both relations, and every constraint is run on both, so the answers must
// agree whichever way the key sorts. NULL is the empty field in both directions and lies at the
// low end of the key, where a range open at its begin would otherwise let it through.
TEST_F(est1pla_search, null_rows_meet_exactly_the_constraints_that_take_them) {
    using dbe4tupl_fx::C_ID;
    using dbe4tupl_fx::C_NAME;
    dbe4tupl_fx::relation asc(cd_[0], 21000, RS_RELMODE_OPTIMISTIC);
    dbe4tupl_fx::relation desc(cd_[0], 21100, RS_RELMODE_OPTIMISTIC, false, true);
    const char* names[] = {"2", "4", "6", "8", nullptr};
    dbe_trx_t* t = dbe_trx_begin(user_[0]);
    long id = 1;
    for (const char* n : names) {
        ASSERT_EQ(ins(t, asc, id, n), 0);
        ASSERT_EQ(ins(t, desc, id, n), 0);
        id++;
    }
    // The rows are committed before the searches start in a transaction of their own.
    ASSERT_EQ(commitq(t), 0);

    struct kase {
        const char* what;
        int relop;
        const char* value;  // NULL: the NULL value
        // Names are compared as text, and since they are single digits text order equals number
        // order. The lists must be written in sorted order because got is sorted before the
        // comparison.
        std::vector<std::string> rows;  // "-" is the NULL row
    } cases[] = {
        {"a <= 5", RS_RELOP_LE, "5", {"2", "4"}},
        {"a < 5", RS_RELOP_LT, "5", {"2", "4"}},
        {"a <> 5", RS_RELOP_NOTEQUAL, "5", {"2", "4", "6", "8"}},
        {"a IS NOT NULL", RS_RELOP_ISNOTNULL, nullptr, {"2", "4", "6", "8"}},
        {"a IS NULL", RS_RELOP_ISNULL, nullptr, {"-"}},
        {"a >= 5", RS_RELOP_GE, "5", {"6", "8"}},
        {"a > 4", RS_RELOP_GT, "4", {"6", "8"}},
        {"a = 4", RS_RELOP_EQUAL, "4", {"4"}},
        {"a LIKE '%'", RS_RELOP_LIKE, "%", {"2", "4", "6", "8"}},
        {"a LIKE '6%'", RS_RELOP_LIKE, "6%", {"6"}},
    };
    rs_sysi_t* cd = cd_[0];
    t = dbe_trx_begin(user_[0]);
    for (dbe4tupl_fx::relation* r : {&asc, &desc}) {
        rs_atype_t* ct = rs_ttype_atype(cd, r->ttype(), C_NAME);
        for (const kase& k : cases) {
            // For a null k.value nothing is set, and the value as created serves as NULL.
            rs_aval_t* v = rs_aval_create(cd, ct);
            if (k.value != nullptr) {
                dynva_t va = nullptr;
                dynva_setdataandnull(&va, k.value, static_cast<va_index_t>(std::strlen(k.value)));
                rs_aval_setva(cd, ct, v, va);
                dynva_free(&va);
            }
            rs_cons_t* c = rs_cons_create(cd, k.relop, C_NAME, ct, v, -1, ct, nullptr);
            su_list_t* cons = su_list_init(nullptr);
            su_list_insertlast(cons, c);
            int proj[] = {C_ID, C_NAME, -1};
            rs_pla_t* p = est_plan(cd, r->relh, r->skey, cons, proj);
            dbe_search_t* s = dbe_cursor_init(t, r->ttype(), proj, p, nullptr, 0, nullptr);
            // The plan is given up as soon as the cursor is open; the scan below goes on without
            // the test's own hold on it.
            rs_pla_done(cd, p);
            std::vector<std::string> got;
            rs_tval_t* tv = rs_tval_create(cd, r->ttype());
            int rc;
            // DBE_RC_NOTFOUND only means that this step produced no row, so the loop goes on. Any
            // code other than these two ends it, and the check after the loop accepts only
            // DBE_RC_END, so an error can't pass as a short result.
            while ((rc = dbe_cursor_next(s, t, tv, nullptr, nullptr)) == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
                if (rc == DBE_RC_FOUND) {
                    std::string name = dbe4tupl_fx::strof(rs_tval_va(cd, r->ttype(), tv, C_NAME));
                    // No inserted name is empty, so an empty text can only come from the NULL row.
                    got.push_back(name.empty() ? "-" : name);
                }
            }
            EXPECT_EQ(rc, DBE_RC_END) << k.what;
            rs_tval_free(cd, r->ttype(), tv);
            dbe_cursor_done(s, t);
            // The two keys deliver rows in opposite orders; sorting makes one expected list serve
            // both.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, k.rows) << k.what << (r == &asc ? " ascending" : " descending");
            su_list_done(cons);
            // The list does not free its constraints, so c is freed separately, and v goes last
            // because c was made from it.
            rs_cons_free(cd, c);
            rs_aval_free(cd, ct, v);
        }
    }
    // One transaction serves all twenty searches, ten constraints on two relations, and is closed
    // only after every cursor is done.
    ASSERT_EQ(commitq(t), 0);
}

}  // namespace

}  // namespace est1pla_test
