// rs0relh tests: entity-name order, saturating cardinalities, relation
// handles (system test, keys, defaults, pending DD operations, change
// counter, cardinality take-over, sample change tracking), view handles and
// the reserved column names.
#include "types/rs0relh.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "services/ssmem.h"
#include "types/rs0sysi.h"
#include "types/uti0vai.h"

namespace rs0relh_test {

namespace {

// Gives each test a system context and a row type with two integer columns, A and B, which the
// relation handles made by make share. The type is released before the context that made it. Tests
// create a handle, change it through its functions and drop their reference with rs_relh_done
// while both are still live. The entity-name, cardinality and reserved-name tests need neither and
// use plain TEST, with a null context where one is asked for.
class rs0relh : public ::testing::Test {
protected:
    void SetUp() override {
        cd = rs_sysi_init();
        ttype = rs_ttype_create(cd);
        rs_atype_t* at = rs_atype_createinteger(cd);
        rs_ttype_sql_setatype(cd, ttype, 0, at);
        rs_ttype_sql_setaname(cd, ttype, 0, "A");
        rs_ttype_sql_setatype(cd, ttype, 1, at);
        rs_ttype_sql_setaname(cd, ttype, 1, "B");
        // Both columns were set from the same attribute type, which is freed here, so the row type
        // may not depend on at after this point.
        rs_atype_free(cd, at);
    }
    void TearDown() override {
        rs_ttype_free(cd, ttype);
        rs_sysi_done(cd);
    }
    // The caller owns the single reference of the returned handle. The entity name lives on this
    // function's stack, so the handle must keep its own copy of it.
    rs_relh_t* make(const char* schema, const char* name, long relid) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        return rs_relh_init(cd, &en, relid, ttype);
    }
    rs_sysi_t* cd = nullptr;
    rs_ttype_t* ttype = nullptr;
};

// Reduces a comparison result to -1, 0 or 1, so that the tests check the order and not the size of
// the difference.
int relh_sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(rs0relh_entname, order) {
    struct {
        const char *s1, *n1, *s2, *n2;
        int cmp, namecmp;
    } cases[] = {
        {nullptr, "T", "A", "T", -1, 0},   // no schema sorts first
        {"Z", "S", "A", "T", -1, -1},      // names decide before schemas
        {"A", "T", "B", "T", -1, 0},
        {"B", "T", "A", "T", 1, 0},
        {nullptr, "T", nullptr, "T", 0, 0},
        {"A", "T", nullptr, "T", 1, 0},
        {"A", "T", "A", "T", 0, 0},
        {"a", "T", "A", "T", 1, 0},        // byte compare, case matters
    };
    // Each pair is compared in both directions, and the result must change sign. In the second row
    // S sorts before T, which decides the order although schema Z comes after A. The name-only
    // comparison must ignore the schemas, so pairs that differ only there give 0.
    for (const auto& c : cases) {
        rs_entname_t a, b;
        rs_entname_initbuf(&a, c.s1, c.n1);
        rs_entname_initbuf(&b, c.s2, c.n2);
        EXPECT_EQ(relh_sign(rs_entname_cmp(&a, &b)), c.cmp) << c.s1 << "." << c.n1;
        EXPECT_EQ(relh_sign(rs_entname_cmp(&b, &a)), -c.cmp);
        EXPECT_EQ(relh_sign(rs_entname_namecmp(&a, &b)), c.namecmp);
    }
}

TEST(rs0relh_entname, empty_schema_is_none_and_copies_are_deep) {
    rs_entname_t buf;
    rs_entname_initbuf(&buf, "", "T");
    // An empty schema string is stored as no schema, both in a caller's buffer and in an allocated
    // name. Callers can therefore test for a null schema alone.
    EXPECT_EQ(rs_entname_schema(&buf), nullptr);
    rs_entname_t* en = rs_entname_create("", "T");
    EXPECT_EQ(rs_entname_schema(en), nullptr);
    rs_entname_free(en);

    char schema[] = "S", name[] = "N";
    en = rs_entname_create(schema, name);
    rs_entname_t* copy = rs_entname_copy(en);
    // Overwrites the source strings and then frees the first name. The copy can keep its text only
    // if both steps, creating and copying, duplicated the strings.
    schema[0] = 'X';
    name[0] = 'Y';
    rs_entname_free(en);
    EXPECT_STREQ(rs_entname_schema(copy), "S");
    EXPECT_STREQ(rs_entname_name(copy), "N");
    rs_entname_free(copy);
    // Freeing a null name is allowed and does nothing.
    rs_entname_free(nullptr);
}

TEST(rs0relh_card, counts_and_changed_flag) {
    rs_card_t* c = rs_card_init(nullptr);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 0);
    EXPECT_FALSE(rs_card_ischanged(nullptr, c));

    // Deleting from an empty cardinality leaves both counts at 0 but still sets the changed flag,
    // which is why the flag is cleared before the next step.
    rs_card_delrow(nullptr, c, 50);  // at 0 nothing goes negative
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 0);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), 0);
    EXPECT_TRUE(rs_card_ischanged(nullptr, c));
    rs_card_clearchanged(nullptr, c);

    rs_card_setdata(nullptr, c, 10, 1000);  // leaves the flag alone
    EXPECT_FALSE(rs_card_ischanged(nullptr, c));
    // One row and its length are added: 10 + 1 = 11 rows and 1000 + 20 = 1020 bytes.
    rs_card_insrow(nullptr, c, 20);
    long rows = 0, bytes = 0;
    rs_card_getdata(nullptr, c, &rows, &bytes);
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(bytes, 1020);
    EXPECT_TRUE(rs_card_ischanged(nullptr, c));

    // The two counts are clamped separately. The rows go from 11 to 10, while 1020 - 2000 would be
    // negative and becomes 0.
    rs_card_delrow(nullptr, c, 2000);  // bytes clamp at 0 on their own
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 10);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), 0);

    rs_card_clearchanged(nullptr, c);
    // Takes signed changes for both counts: 10 - 3 = 7 rows and 0 + 70 = 70 bytes.
    rs_card_update(nullptr, c, -3, 70);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 7);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), 70);
    EXPECT_TRUE(rs_card_ischanged(nullptr, c));

    rs_card_t* d = rs_card_init(nullptr);
    // The copy takes the changed flag along with the counts. The update just before set it in c,
    // so it must also be set in the new d.
    rs_card_copydata(nullptr, d, c);
    EXPECT_EQ(rs_card_ntuples(nullptr, d), 7);
    EXPECT_EQ(rs_card_nbytes(nullptr, d), 70);
    EXPECT_TRUE(rs_card_ischanged(nullptr, d));
    rs_card_done(nullptr, d);

    rs_card_link(nullptr, c);
    rs_card_done(nullptr, c);
    EXPECT_EQ(c->cr_nlink, 1u);
    rs_card_done(nullptr, c);
}

TEST(rs0relh_card, counts_saturate) {
    rs_card_t* c = rs_card_init(nullptr);
    rs_card_setdata(nullptr, c, INT_MAX, INT_MAX - 5);
    // The rows are already at INT_MAX and stay there. The bytes would reach INT_MAX + 95 and stop
    // at INT_MAX instead of wrapping round to a negative count.
    rs_card_insrow(nullptr, c, 100);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), INT_MAX);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), INT_MAX);
    rs_card_update(nullptr, c, LONG_MAX, LONG_MAX);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), INT_MAX);
    // Even the most negative change must end at 0. Adding the extremes of long without a check
    // first could overflow in the sum itself.
    rs_card_update(nullptr, c, LONG_MIN, LONG_MIN);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 0);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), 0);
    // Setting the counts directly clamps them too: -4 becomes 0 and 5000000000 becomes INT_MAX.
    rs_card_setdata(nullptr, c, -4, 5000000000L);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 0);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), INT_MAX);
    // A row length beyond the counts adds the most there is; a negative one
    // counts as 0 and takes nothing away.
    rs_card_insrow(nullptr, c, LONG_MAX);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 1);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), INT_MAX);
    // The row still goes, 1 - 1 = 0, but the negative length is taken as 0 and leaves the bytes at
    // INT_MAX. Subtracting it as it stands would be adding to the count.
    rs_card_delrow(nullptr, c, LONG_MIN);
    EXPECT_EQ(rs_card_ntuples(nullptr, c), 0);
    EXPECT_EQ(rs_card_nbytes(nullptr, c), INT_MAX);
    rs_card_done(nullptr, c);
}

TEST_F(rs0relh, init_copies_the_name_and_shares_the_type) {
    rs_relh_t* r = make("S", "T", 20000);
    EXPECT_STREQ(rs_relh_name(cd, r), "T");
    EXPECT_STREQ(rs_relh_schema(cd, r), "S");
    EXPECT_EQ(rs_relh_relid(cd, r), 20000);
    EXPECT_EQ(rs_relh_nattrs(cd, r), 2);
    // The handle shares the body of the row type instead of duplicating its columns, so the two
    // body pointers must be equal.
    EXPECT_EQ(rs_relh_ttype(cd, r)->tt_body, ttype->tt_body);
    EXPECT_EQ(rs_relh_mode(cd, r), RS_RELMODE_OPTIMISTIC);
    EXPECT_EQ(rs_relh_ntuples(cd, r), 0);
    EXPECT_EQ(rs_relh_clusterkey(cd, r), nullptr);
    EXPECT_EQ(rs_relh_checkstring(cd, r), nullptr);
    EXPECT_FALSE(rs_relh_hassamples(cd, r, 0));
    EXPECT_EQ(rs_relh_accessmode(cd, r), 0);
    rs_relh_setrelid(cd, r, 20001);
    EXPECT_EQ(rs_relh_relid(cd, r), 20001);
    rs_relh_link(cd, r);
    rs_relh_done(cd, r);
    EXPECT_EQ(r->rh_nlink, 1u);
    rs_relh_done(cd, r);
}

TEST_F(rs0relh, system_relation_test) {
    // A relation counts as a system relation if its id is below 10000, whatever the schema, or if
    // its schema is exactly _SYSTEM. The rows 9999 and 10000 mark the border, and the lower-case
    // and longer schema names show that the match is exact. Views must follow the same rule, so
    // the loop checks both kinds of handle.
    struct {
        const char* schema;
        long id;
        bool sys;
    } cases[] = {
        {"ANY", 5, true},        {nullptr, 5, true},      {"_SYSTEM", 20000, true},
        {"_system", 20000, false}, {nullptr, 20000, false}, {"S", 9999, true},
        {"S", 10000, false},     {"S", -1, false},        // -1 is 4294967295 unsigned
        {"_SYSTEMX", 20000, false},
    };
    for (const auto& c : cases) {
        rs_relh_t* r = make(c.schema, "T", c.id);
        EXPECT_EQ(rs_relh_issysrel(cd, r), c.sys) << (c.schema ? c.schema : "-") << " " << c.id;
        rs_relh_done(cd, r);
        rs_entname_t en;
        rs_entname_initbuf(&en, c.schema, "V");
        rs_viewh_t* v = rs_viewh_init(cd, &en, c.id, nullptr);
        EXPECT_EQ(rs_viewh_issysview(cd, v), c.sys);
        rs_viewh_done(cd, v);
    }
}

TEST_F(rs0relh, keys) {
    rs_relh_t* r = make("S", "T", 20000);
    rs_key_t* k1 = rs_key_init(cd, "$CLUST", 101, false, true, false, false, 2);
    rs_key_t* k2 = rs_key_init(cd, "$PRIM", 102, false, false, true, false, 2);
    rs_key_t* k3 = rs_key_init(cd, "IDX", 103, false, false, false, false, 2);
    rs_key_t* fk = rs_key_init(cd, "FK", 104, false, false, false, false, 2);
    // Adding a key hands the test's reference to the relation handle, so the test does not release
    // k1, k2 or fk itself. The handle finds its clustering and primary key by the flags the keys
    // were created with.
    EXPECT_EQ(rs_relh_addkey(cd, r, k1), 1);
    EXPECT_EQ(rs_relh_addkey(cd, r, k2), 1);
    EXPECT_EQ(rs_relh_addkey(cd, r, k3), 1);
    // Foreign keys go into a list of their own. They are not found by name or by id among the
    // indexes.
    EXPECT_EQ(rs_relh_addrefkey(cd, r, fk), 1);
    EXPECT_EQ(rs_relh_clusterkey(cd, r), k1);
    EXPECT_EQ(rs_relh_primkey(cd, r), k2);
    EXPECT_EQ(su_pa_nelems(rs_relh_keys(cd, r)), 3u);
    EXPECT_EQ(su_pa_nelems(rs_relh_refkeys(cd, r)), 1u);
    rs_entname_t en;
    rs_entname_initbuf(&en, "OTHER", "IDX");  // only the name part counts
    EXPECT_EQ(rs_relh_keybyname(cd, r, &en), k3);
    rs_entname_initbuf(&en, nullptr, "idx");
    EXPECT_EQ(rs_relh_keybyname(cd, r, &en), nullptr);
    rs_entname_initbuf(&en, nullptr, "FK");  // foreign keys are not indexes
    EXPECT_EQ(rs_relh_keybyname(cd, r, &en), nullptr);
    EXPECT_EQ(rs_relh_keybyid(cd, r, 102), k2);
    EXPECT_EQ(rs_relh_keybyid(cd, r, 104), nullptr);
    // A key shared with another holder survives the handle.
    rs_key_link(cd, k3);
    rs_relh_done(cd, r);
    // The link made two references and the handle gave up one when it ended, so the key is still
    // valid and the test releases the last one.
    EXPECT_EQ(k3->k_nlink, 1u);
    rs_key_done(cd, k3);
}

TEST_F(rs0relh, flags_modes_and_dd_operations) {
    rs_relh_t* r = make(nullptr, "T", 20000);
    EXPECT_FALSE(rs_relh_isddop(cd, r));
    rs_relh_ddopbegin(cd, r);
    rs_relh_ddopbegin(cd, r);
    // Begins and ends are counted, so after two begins one end still leaves an operation pending.
    rs_relh_ddopend(cd, r);
    EXPECT_TRUE(rs_relh_isddop(cd, r));
    rs_relh_ddopend(cd, r);
    EXPECT_FALSE(rs_relh_isddop(cd, r));
    rs_relh_setdropped(cd, r);
    EXPECT_TRUE(rs_relh_isdropped(cd, r));
    // The counter is back at 0 here, but a dropped relation also reports a pending operation.
    EXPECT_TRUE(rs_relh_isddop(cd, r));

    rs_relh_setmode(cd, r, RS_RELMODE_MAINMEMORY);
    EXPECT_EQ(rs_relh_mode(cd, r), RS_RELMODE_MAINMEMORY);
    rs_relh_setnocheck(cd, r);
    EXPECT_TRUE(rs_relh_isnocheck(cd, r));
    rs_relh_clearnocheck(cd, r);
    EXPECT_FALSE(rs_relh_isnocheck(cd, r));

    rs_relh_setcheckstring(cd, r, "A > 0");
    EXPECT_STREQ(rs_relh_checkstring(cd, r), "A > 0");
    // The argument points into the text that is about to be replaced, so the setter must not free
    // the old text before it has dealt with the new one.
    rs_relh_setcheckstring(cd, r, rs_relh_checkstring(cd, r));  // its own text
    EXPECT_STREQ(rs_relh_checkstring(cd, r), "A > 0");
    rs_relh_setcheckstring(cd, r, nullptr);
    EXPECT_EQ(rs_relh_checkstring(cd, r), nullptr);

    rs_relh_changebegin(cd, r);
    rs_relh_changebegin(cd, r);
    rs_relh_changeend(cd, r);
    // The counter counts begins only. Ending a change does not lower it, so two begins and one end
    // give 2.
    EXPECT_EQ(rs_relh_changecount(cd, r), 2);
    // Sets the counter directly to just below its limit, since reaching it by real changes would
    // take far too long.
    r->rh_changecount = INT_MAX - 1;
    rs_relh_changebegin(cd, r);
    EXPECT_EQ(rs_relh_changecount(cd, r), INT_MAX);
    rs_relh_changebegin(cd, r);  // would be negative: restarts at 0
    EXPECT_EQ(rs_relh_changecount(cd, r), 0);
    rs_relh_done(cd, r);
}

TEST_F(rs0relh, defaults_are_copied_and_cleared) {
    rs_relh_t* r = make(nullptr, "T", 20000);
    ss_int4_t* flags = nullptr;
    rs_tval_t* row = nullptr;
    // Having no defaults is not a failure: the call returns 1 and sets both outputs to null.
    EXPECT_EQ(rs_relh_defaults(cd, r, &flags, &row), 1);
    EXPECT_EQ(flags, nullptr);
    EXPECT_EQ(row, nullptr);

    ss_int4_t given[2] = {1, 0};
    rs_tval_t* tv = rs_tval_create(cd, ttype);
    ss_byte_t buf[16];
    ASSERT_TRUE(rs_tval_setva(cd, ttype, tv, 0, va_setlong(va_of(buf), 42)));
    rs_relh_setdefaults(cd, r, given, tv);
    // Changes the caller's array and then frees the caller's row. The handle must still return 1
    // and 42, which shows that it copied both.
    given[0] = 9;
    rs_tval_free(cd, ttype, tv);  // the handle has its own row
    rs_relh_defaults(cd, r, &flags, &row);
    ASSERT_NE(flags, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(va_getlong(rs_tval_va(cd, ttype, row, 0)), 42);

    // Replacing the defaults by the handle's own ones keeps them intact.
    rs_relh_setdefaults(cd, r, flags, row);
    // The pointers fetched earlier belonged to the defaults just replaced, so they have to be
    // fetched again before they are read.
    rs_relh_defaults(cd, r, &flags, &row);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(va_getlong(rs_tval_va(cd, ttype, row, 0)), 42);

    rs_relh_setdefaults(cd, r, nullptr, nullptr);
    rs_relh_defaults(cd, r, &flags, &row);
    EXPECT_EQ(flags, nullptr);
    EXPECT_EQ(row, nullptr);
    // Flags may be set without a row.
    rs_relh_setdefaults(cd, r, given, nullptr);
    rs_relh_done(cd, r);  // frees the flags still set
}

TEST_F(rs0relh, cardinality_through_the_handle) {
    rs_relh_t* r = make(nullptr, "T", 20000);
    rs_relh_insrow(cd, r, 30);
    rs_relh_insrow(cd, r, 10);
    rs_relh_delrow(cd, r, 30);
    long rows, bytes;
    // Two inserts and one delete leave 1 row and 30 + 10 - 30 = 10 bytes.
    rs_relh_carddata(cd, r, &rows, &bytes);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(bytes, 10);
    EXPECT_TRUE(rs_relh_cardchanged(cd, r));
    rs_relh_clearcardchanged(cd, r);
    EXPECT_FALSE(rs_relh_cardchanged(cd, r));
    rs_relh_setcarddata(cd, r, 100, 5000);
    rs_relh_updatecard(cd, r, 1, 50);
    EXPECT_EQ(rs_relh_ntuples(cd, r), 101);
    EXPECT_EQ(rs_relh_nbytes(cd, r), 5050);

    // Taking over another cardinality copies its counts and flag into the
    // handle's own one.
    rs_card_t* old = rs_card_init(cd);
    rs_card_setdata(cd, old, 7, 70);
    rs_card_clearchanged(cd, old);
    rs_card_t* own = rs_relh_card(cd, r);
    // The handle keeps its own cardinality object and returns it, so pointers to it held elsewhere
    // stay valid and the test must still release old. The changed flag, set by the update above,
    // is overwritten with the cleared one from old.
    EXPECT_EQ(rs_relh_takecard(cd, r, old), own);
    EXPECT_EQ(rs_relh_ntuples(cd, r), 7);
    EXPECT_EQ(rs_relh_nbytes(cd, r), 70);
    EXPECT_FALSE(rs_relh_cardchanged(cd, r));
    // Taking over its own cardinality must leave it as it is.
    EXPECT_EQ(rs_relh_takecard(cd, r, own), own);
    rs_card_done(cd, old);

    // The cardinality outlives the handle while referenced.
    rs_card_link(cd, own);
    rs_relh_done(cd, r);
    EXPECT_EQ(rs_card_ntuples(cd, own), 7);
    rs_card_done(cd, own);
}

TEST_F(rs0relh, changes_drop_samples_past_a_fifth_of_the_rows) {
    rs_relh_t* r = make(nullptr, "T", 20000);
    // Plant samples as the estimator would: one sample for attribute 1.
    rs_relh_samples_t* s = static_cast<rs_relh_samples_t*>(SsMemAlloc(sizeof(rs_relh_samples_t)));
    s->sa_count = 1;
    s->sa_diffpct = 100;
    s->sa_vas = static_cast<va_t**>(SsMemAlloc(sizeof(va_t*)));
    s->sa_vas[0] = va_setlong(va_of(SsMemAlloc(8)), 5);
    su_pa_insertat(r->rh_samples, 1, s);
    // The number of rows at sampling time is the base for the percentage of changes checked below.
    r->rh_sampledrows = 10000;
    rs_relh_setsampled(cd, r);
    EXPECT_TRUE(rs_relh_hassamples(cd, r, 1));
    EXPECT_FALSE(rs_relh_hassamples(cd, r, 0));
    EXPECT_FALSE(rs_relh_hassamples(cd, r, 9));

    // 2099 changes are 20 % of 10000 (integer division): the samples stay.
    for (int i = 0; i < 1050; i++) rs_relh_insrow(cd, r, 10);
    for (int i = 0; i < 1049; i++) rs_relh_delrow(cd, r, 10);
    EXPECT_TRUE(rs_relh_hassamples(cd, r, 1));
    EXPECT_TRUE(rs_relh_issampled(cd, r));
    // 2100 * 100 / 10000 gives 21, which is over the limit. The samples, the sampled flag, the
    // change count and the base are all reset together.
    rs_relh_insrow(cd, r, 10);  // the 2100th
    EXPECT_FALSE(rs_relh_hassamples(cd, r, 1));
    EXPECT_FALSE(rs_relh_issampled(cd, r));
    EXPECT_EQ(r->rh_nchanges, 0u);
    EXPECT_EQ(r->rh_sampledrows, 0);

    // Without samples the changes are only counted.
    for (int i = 0; i < 5000; i++) rs_relh_insrow(cd, r, 1);
    EXPECT_EQ(r->rh_nchanges, 5000u);
    rs_relh_done(cd, r);
}

TEST_F(rs0relh, view_handles) {
    rs_entname_t en;
    rs_entname_initbuf(&en, "S", "V");
    rs_viewh_t* v = rs_viewh_init(cd, &en, 30000, ttype);
    EXPECT_STREQ(rs_viewh_name(cd, v), "V");
    EXPECT_STREQ(rs_viewh_schema(cd, v), "S");
    EXPECT_EQ(rs_entname_cmp(rs_viewh_entname(cd, v), &en), 0);
    // As with relations, the view shares the body of the row type.
    EXPECT_EQ(rs_viewh_ttype(cd, v)->tt_body, ttype->tt_body);
    EXPECT_EQ(rs_viewh_viewid(cd, v), 30000);
    rs_viewh_setviewid(cd, v, 30001);
    EXPECT_EQ(rs_viewh_viewid(cd, v), 30001);
    EXPECT_EQ(rs_viewh_deftext(cd, v), nullptr);
    rs_viewh_setdeftext(cd, v, "SELECT A FROM T");
    // Setting the text a second time replaces the first one.
    rs_viewh_setdeftext(cd, v, "SELECT B FROM T");
    EXPECT_STREQ(rs_viewh_deftext(cd, v), "SELECT B FROM T");
    rs_viewh_link(cd, v);
    rs_viewh_done(cd, v);
    EXPECT_EQ(v->vh_nlink, 1u);
    rs_viewh_done(cd, v);

    // A view can be created without a row type, and the accessor then returns null, so callers
    // must be ready for that.
    rs_viewh_t* nt = rs_viewh_init(cd, &en, 30000, nullptr);
    EXPECT_EQ(rs_viewh_ttype(cd, nt), nullptr);
    rs_viewh_done(cd, nt);
}

TEST(rs0relh_aname, reserved_names_are_exact) {
    // The match covers the whole name and respects case. The lower-case rowid, ROWID with a
    // trailing blank, the beginnings ROW and RS_ANAME_TUPLE and the empty name are therefore not
    // reserved.
    struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"RS_ANAME_TUPLE_ID", true}, {"RS_ANAME_TUPLE_VERSION", true}, {"ROWID", true},
        {"ROWVER", true},            {"rowid", false},                  {"ROWID ", false},
        {"ROW", false},              {"", false},                       {"RS_ANAME_TUPLE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rs_aname_isreserved(c.name), c.reserved) << '"' << c.name << '"';
    }
}

}  // namespace

}  // namespace rs0relh_test
