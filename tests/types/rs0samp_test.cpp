// Tests of column samples on a relation handle and of the sample-based row
// estimates, with hand-built clustering-key values {key id, A, B}.
#include "types/rs0samp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "services/su0slike.h"
#include "types/rs0atype.h"
#include "types/rs0cons.h"
#include "types/rs0sysi.h"
#include "types/uti0vai.h"
#include "va_testutil.h"

namespace rs0samp_test {

namespace {

// Stored-form data of an INTEGER and of a character value.
std::string intdata(ss_int4_t v) {
    ss_byte_t buf[16];
    va_t* va = va_setlong(va_of(buf), v);
    vatest::bytes_t d = vatest::va_data(va);
    return std::string(d.begin(), d.end());
}
std::string chardata(const std::string& s) { return s + std::string(1, '\0'); }

// A va holding the given stored-form data.
struct va_holder {
    std::vector<ss_byte_t> buf;
    explicit va_holder(const std::string& data) : buf(data.size() + 8) {
        va_setdata(va_of(buf.data()), data.data(), static_cast<va_index_t>(data.size()));
    }
    va_t* get() { return va_of(buf.data()); }
};

class rs0samp : public ::testing::Test {
protected:
    static constexpr int ANO_A = 0;  // INTEGER, clustering key part 1
    static constexpr int ANO_B = 1;  // VARCHAR, clustering key part 2
    static constexpr int ANO_C = 2;  // INTEGER, not in the clustering key

    rs_sysi_t* cd = nullptr;
    rs_ttype_t* ttype = nullptr;
    rs_relh_t* relh = nullptr;

    void SetUp() override {
        cd = rs_sysi_init();
        ttype = rs_ttype_create(cd);
        rs_atype_t* i = rs_atype_createinteger(cd);
        rs_atype_t* v = rs_atype_createvarchar(cd);
        rs_ttype_sql_setatype(cd, ttype, ANO_A, i);
        rs_ttype_sql_setaname(cd, ttype, ANO_A, "A");
        rs_ttype_sql_setatype(cd, ttype, ANO_B, v);
        rs_ttype_sql_setaname(cd, ttype, ANO_B, "B");
        rs_ttype_sql_setatype(cd, ttype, ANO_C, i);
        rs_ttype_sql_setaname(cd, ttype, ANO_C, "C");
        rs_atype_free(cd, i);
        rs_atype_free(cd, v);
        rs_entname_t en;
        rs_entname_initbuf(&en, "S", "T");
        relh = rs_relh_init(cd, &en, 20000, ttype);
        rs_key_t* key = rs_key_init(cd, "$CLUST", 101, false, true, false, false, 3);
        ss_byte_t buf[16];
        rs_key_addpart(cd, key, 0, RS_ATTRKIND_KEYID, true, -1, va_setlong(va_of(buf), 101));
        rs_key_addpart(cd, key, 1, RS_ATTRKIND_USER, true, ANO_A, nullptr);
        rs_key_addpart(cd, key, 2, RS_ATTRKIND_USER, true, ANO_B, nullptr);
        rs_relh_addkey(cd, relh, key);
    }
    void TearDown() override {
        rs_relh_done(cd, relh);
        rs_ttype_free(cd, ttype);
        rs_sysi_done(cd);
    }
    void setrows(long n) { rs_card_setdata(cd, rs_relh_card(cd, relh), n, n * 10); }

    // Samples of A and B from rows (a, b), given in any order.
    void sample(const std::vector<std::pair<ss_int4_t, std::string>>& rows,
                std::vector<int> anos = {ANO_A, ANO_B}) {
        std::vector<vatest::tuple> keys;
        for (const auto& r : rows) {
            keys.emplace_back(vatest::fields_t{intdata(101), intdata(r.first), chardata(r.second)});
        }
        std::vector<vtpl_t*> ptrs;
        for (auto& k : keys) ptrs.push_back(k.t);
        for (int ano : anos) {
            rs_relh_setsamples(cd, relh, ano, ptrs.data(), static_cast<int>(ptrs.size()));
        }
    }
    // 100 rows: A = 0..99 (given in reverse), B = "v00".."v99" with each
    // tenth value repeated ten times: "w0" x 10 .. "w9" x 10 when dup is set.
    void sample100(bool dup = false) {
        std::vector<std::pair<ss_int4_t, std::string>> rows;
        for (int i = 99; i >= 0; i--) {
            char b[8];
            std::snprintf(b, sizeof b, dup ? "w%d" : "v%02d", dup ? i / 10 : i);
            rows.emplace_back(i, b);
        }
        sample(rows);
    }
    const rs_relh_samples_t* samples(int ano) {
        return static_cast<const rs_relh_samples_t*>(
            su_pa_getdata(relh->rh_samples, static_cast<unsigned int>(ano)));
    }
    long est(int ano, int relop, va_t* value, int expect_rc = 1, int escape = SU_LIKE_NOESCAPE) {
        long n = -1;
        EXPECT_EQ(rs_relh_estconstr(cd, relh, ano, relop, value, escape, &n), expect_rc);
        return n;
    }
    long range(va_t* b, bool bi, va_t* e, bool ei, bool few = false) {
        long n = -1;
        EXPECT_EQ(rs_relh_estrangeconstr(cd, relh, ANO_A, b, bi, e, ei, few, &n), 1);
        return n;
    }
};

TEST_F(rs0samp, storing_sorts_counts_distinct_and_notes_rows) {
    setrows(10000);
    relh->rh_nchanges = 77;
    sample({{3, "b"}, {1, "a"}, {2, "a"}});
    const rs_relh_samples_t* a = samples(ANO_A);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->sa_count, 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vatest::va_data(a->sa_vas[i]), vatest::va_data(va_holder(intdata(i + 1)).get()));
    }
    EXPECT_EQ(a->sa_diffpct, 100u);
    const rs_relh_samples_t* b = samples(ANO_B);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->sa_diffpct, 66u);  // 2 of 3, truncated
    EXPECT_EQ(relh->rh_sampledrows, 10000);
    EXPECT_EQ(relh->rh_nchanges, 0u);
    EXPECT_TRUE(rs_relh_hassamples(cd, relh, ANO_A));

    // Later samples keep the first row count and replace the old ones.
    setrows(20000);
    relh->rh_nchanges = 5;
    sample({{9, "z"}}, {ANO_A});
    EXPECT_EQ(relh->rh_sampledrows, 10000);
    EXPECT_EQ(relh->rh_nchanges, 5u);
    EXPECT_EQ(samples(ANO_A)->sa_count, 1u);
}

TEST_F(rs0samp, no_samples_give_the_default_estimate) {
    setrows(10000);
    va_holder v(intdata(5));
    EXPECT_EQ(est(ANO_A, RS_RELOP_EQUAL, v.get(), 0), 1000);
    // An attribute outside the clustering key, and a count of 0, stay
    // without samples.
    sample100();
    sample({{1, "a"}}, {ANO_C});
    EXPECT_FALSE(rs_relh_hassamples(cd, relh, ANO_C));
    EXPECT_EQ(est(ANO_C, RS_RELOP_EQUAL, v.get(), 0), 1000);
    rs_relh_setsamples(cd, relh, ANO_B, nullptr, 0);
    EXPECT_FALSE(rs_relh_hassamples(cd, relh, ANO_B));
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, v.get(), 0), 1000);
    EXPECT_TRUE(rs_relh_hassamples(cd, relh, ANO_A));
    EXPECT_EQ(est(99, RS_RELOP_EQUAL, v.get(), 0), 1000);
}

TEST_F(rs0samp, relop_estimates_over_distinct_samples) {
    setrows(10000);
    sample100();
    va_holder v50(intdata(50));
    va_holder vmiss(intdata(1000));
    va_holder vlow(intdata(-5));
    struct {
        int relop;
        va_t* value;
        long want;
    } cases[] = {
        {RS_RELOP_EQUAL, v50.get(), 1},         // one match: few-matches rule
        {RS_RELOP_EQUAL, vmiss.get(), 1},
        {RS_RELOP_EQUAL, nullptr, 1},
        {RS_RELOP_NOTEQUAL, v50.get(), 9999},
        {RS_RELOP_GT, v50.get(), 4950},         // 100 x 49 + 50
        {RS_RELOP_GT_VECTOR, v50.get(), 4950},
        {RS_RELOP_GE, v50.get(), 5050},
        {RS_RELOP_GE_VECTOR, v50.get(), 5050},
        {RS_RELOP_LT, v50.get(), 5050},
        {RS_RELOP_LT_VECTOR, v50.get(), 5050},
        {RS_RELOP_LE, v50.get(), 5150},
        {RS_RELOP_LE_VECTOR, v50.get(), 5150},
        {RS_RELOP_GE, vlow.get(), 9950},        // all samples match: capped at m - 1
        {RS_RELOP_LT, vlow.get(), 50},
        {RS_RELOP_GT, vmiss.get(), 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(est(ANO_A, c.relop, c.value), c.want) << "relop " << c.relop;
    }
}

TEST_F(rs0samp, duplicates_and_the_few_matches_rule) {
    setrows(10000);
    sample100(true);  // B: 10 distinct values, 10 samples each
    EXPECT_EQ(samples(ANO_B)->sa_diffpct, 10u);
    va_holder w3(chardata("w3"));
    va_holder absent(chardata("x"));
    EXPECT_EQ(est(ANO_B, RS_RELOP_EQUAL, w3.get()), 1050);
    EXPECT_EQ(est(ANO_B, RS_RELOP_NOTEQUAL, w3.get()), 9050);  // 90 samples
    EXPECT_EQ(est(ANO_B, RS_RELOP_GT, w3.get()), 6050);
    // No sample equal: the table gives 1000 rows per value for 10 %
    // distinct in 10000 rows, above half a sample's share, so q / 2.
    EXPECT_EQ(est(ANO_B, RS_RELOP_EQUAL, absent.get()), 50);
    EXPECT_EQ(est(ANO_B, RS_RELOP_NOTEQUAL, absent.get()), 9950);
    // Without a value the table's guess stands.
    EXPECT_EQ(est(ANO_B, RS_RELOP_EQUAL, nullptr), 1000);
}

TEST_F(rs0samp, few_matches_in_a_large_relation) {
    setrows(1000000);
    sample100();
    va_holder v50(intdata(50));
    // c = 1 in a relation above 10000 rows: q = 10000, (q / 1000) x 2 + 1.
    EXPECT_EQ(est(ANO_A, RS_RELOP_EQUAL, v50.get()), 21);
    setrows(50000);
    // q = 500, below 1000: 2.
    EXPECT_EQ(est(ANO_A, RS_RELOP_EQUAL, v50.get()), 2);
}

TEST_F(rs0samp, like_counts_matching_samples) {
    setrows(10000);
    sample100();
    va_holder p1(chardata("v1%"));
    va_holder pone(chardata("v12"));
    va_holder pnone(chardata("q%"));
    va_holder pall(chardata("%"));
    va_holder pesc(chardata("v!_%"));
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, p1.get()), 1050);
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, pone.get()), 1);
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, pnone.get()), 1);
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, pall.get()), 9950);
    EXPECT_EQ(est(ANO_B, RS_RELOP_LIKE, pesc.get(), 1, '!'), 1);  // no B has "_"
}

TEST_F(rs0samp, range_estimates) {
    setrows(10000);
    sample100();
    va_holder v10(intdata(10)), v20(intdata(20)), v5(intdata(5)), v95(intdata(95));
    EXPECT_EQ(range(v10.get(), true, v20.get(), true), 1150);    // 11 samples
    EXPECT_EQ(range(v10.get(), false, v20.get(), false), 950);   // 9
    EXPECT_EQ(range(v10.get(), true, v20.get(), false), 1050);
    EXPECT_EQ(range(nullptr, false, v5.get(), false), 550);
    EXPECT_EQ(range(v95.get(), true, nullptr, false), 550);
    EXPECT_EQ(range(nullptr, false, nullptr, false), 9950);
    EXPECT_EQ(range(v20.get(), true, v10.get(), true), 50);       // empty range
    // One sample in range: the equality guess only with the flag.
    EXPECT_EQ(range(v10.get(), true, v10.get(), true), 150);
    EXPECT_EQ(range(v10.get(), true, v10.get(), true, true), 1);
    EXPECT_EQ(range(v10.get(), true, v20.get(), true, true), 1150);
}

TEST_F(rs0samp, change_count_drops_samples) {
    setrows(10000);
    sample100();
    for (int i = 0; i < 2099; i++) rs_relh_notechange(cd, relh);
    EXPECT_TRUE(rs_relh_hassamples(cd, relh, ANO_A));  // 2099 x 100 / 10000 = 20
    rs_relh_notechange(cd, relh);                      // 21
    EXPECT_FALSE(rs_relh_hassamples(cd, relh, ANO_A));
    EXPECT_FALSE(rs_relh_hassamples(cd, relh, ANO_B));
    EXPECT_EQ(relh->rh_sampledrows, 0);
    va_holder v(intdata(5));
    EXPECT_EQ(est(ANO_A, RS_RELOP_EQUAL, v.get(), 0), 1000);
    // Sampling again notes the row count of that moment.
    setrows(30000);
    sample100();
    EXPECT_EQ(relh->rh_sampledrows, 30000);
    EXPECT_EQ(relh->rh_nchanges, 0u);
}

}  // namespace

}  // namespace rs0samp_test
