// rs0rbuf tests: the LRU of user handles with the cardinality hand-over,
// system handles that are never evicted, lookups (kinds, ambiguous
// schema-less names, hit counts), reservations, removal, rename, the
// iteration over a snapshot and the report text.
#include "types/rs0rbuf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "types/rs0sysi.h"
#include "tav_testutil.h"

namespace rs0rbuf_test {

namespace {

// Sets up a system context, an empty row type and a buffer for each test, and releases them in
// reverse order because the buffered handles were made with that context and type. Tests fill the
// buffer through add or the name functions, look entries up through find and check the counters
// through the printed report. An entry may exist without a handle, so most checks tell apart a
// buffered handle, a known name and no entry at all.
class rs0rbuf : public ::testing::Test {
protected:
    void SetUp() override {
        cd = rs_sysi_init();
        ttype = rs_ttype_create(cd);
        rbuf = rs_rbuf_init(cd);
    }
    void TearDown() override {
        rs_rbuf_done(cd, rbuf);
        rs_ttype_free(cd, ttype);
        rs_sysi_done(cd);
    }
    // Fills a plain struct that the tests never free. Names handed out through a pointer, such as
    // those looked up by id, are different: the caller must pass them to rs_entname_free.
    static rs_entname_t name(const char* schema, const char* n) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, n);
        return en;
    }
    // Returns a handle whose single reference belongs to the test. It must either be accepted by
    // the buffer or be released with rs_relh_done, so tests that expect a refusal call this
    // instead of add.
    rs_relh_t* relh(const char* schema, const char* n, long id) {
        rs_entname_t en = name(schema, n);
        return rs_relh_init(cd, &en, id, ttype);
    }
    // Buffers a new handle; the buffer takes its reference.
    rs_relh_t* add(const char* schema, const char* n, long id) {
        rs_relh_t* r = relh(schema, n, id);
        EXPECT_EQ(rs_rbuf_addrelh(cd, rbuf, r), 1);
        // The returned pointer is only borrowed, since the reference now belongs to the buffer. A
        // test that reads the handle after it may have been dropped must link it first.
        return r;
    }
    // Looks up a relation and gives back the reference that came with a buffered handle, so
    // lookups do not change the reference counts. A lookup is not neutral, though: it refreshes
    // the handle's place in the LRU and counts towards the hit rate.
    int find(const char* schema, const char* n, long* p_id = nullptr) {
        rs_entname_t en = name(schema, n);
        rs_relh_t* r = nullptr;
        int rc = rs_rbuf_findrel(cd, rbuf, &en, &r, p_id);
        if (r != nullptr) {
            rs_relh_done(cd, r);
        }
        return rc;
    }
    std::string report() {
        return tav_test::printed([&](std::FILE* fp) { rs_rbuf_printinfo(fp, rbuf); });
    }
    rs_sysi_t* cd = nullptr;
    rs_ttype_t* ttype = nullptr;
    rs_rbuf_t* rbuf = nullptr;
};

TEST_F(rs0rbuf, lru_drops_the_oldest_user_handle_and_keeps_its_counts) {
    rs_rbuf_setmaxbuffered(cd, rbuf, 2);
    rs_relh_t* r1 = add("S", "T1", 20001);
    rs_relh_setcarddata(cd, r1, 5, 500);
    // The counts become 5 + 1 = 6 rows and 500 + 10 = 510 bytes, and the changed flag is set. All
    // three must survive the loss of this handle.
    rs_relh_insrow(cd, r1, 10);  // changed
    add("S", "T2", 20002);
    add("S", "T3", 20003);
    // T1 lost its handle when T3 came in, but its entry remains: two handles buffered, three
    // relations in total. With no lookups yet the rate must print as 0.0% and not divide by zero.
    EXPECT_EQ(report(),
              "  Relations : Buffered    2 Total    3\n"
              "  Views     : Buffered    0 Total    0\n"
              "  Hit rate 0.0% (0/0) MaxLRU 2\n");

    long id = 0;
    EXPECT_EQ(find("S", "T1", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20001);
    EXPECT_EQ(find("S", "T2"), RSRBUF_BUFFERED);
    EXPECT_EQ(find("S", "T3"), RSRBUF_BUFFERED);

    // A new handle of T1 continues its counts.  The lookups touched T2 and
    // then T3, so T2 is the oldest and gives way.
    rs_relh_t* again = relh("S", "T1", 20001);
    ASSERT_EQ(rs_rbuf_addrelh(cd, rbuf, again), 1);
    // The entry kept the cardinality of the evicted handle, and the new handle starts from it,
    // including the changed flag.
    EXPECT_EQ(rs_relh_ntuples(cd, again), 6);
    EXPECT_EQ(rs_relh_nbytes(cd, again), 510);
    EXPECT_TRUE(rs_relh_cardchanged(cd, again));
    EXPECT_EQ(find("S", "T2"), RSRBUF_EXISTS);
    EXPECT_EQ(find("S", "T3"), RSRBUF_BUFFERED);
    EXPECT_EQ(find("S", "T1"), RSRBUF_BUFFERED);

    // The entry now follows the new handle's cardinality.
    rs_relh_insrow(cd, again, 1);
    // The buffer's reference was the only one to this handle, so again must not be used after the
    // drop. The row added just before makes 6 + 1 = 7, which the next handle must show.
    EXPECT_EQ(rs_rbuf_droprelh(cd, rbuf, rs_relh_entname(cd, again)), 1);
    rs_relh_t* third = relh("S", "T1", 20001);
    ASSERT_EQ(rs_rbuf_addrelh(cd, rbuf, third), 1);
    EXPECT_EQ(rs_relh_ntuples(cd, third), 7);
}

TEST_F(rs0rbuf, system_handles_are_never_evicted_but_still_evict) {
    rs_rbuf_setmaxbuffered(cd, rbuf, 2);
    add("S", "U1", 20001);
    add("S", "U2", 20002);
    // The limit is 2 and U1 and U2 fill it. Adding a system handle still makes room by dropping
    // the oldest user handle, even though it can never be dropped itself.
    add("_SYSTEM", "SYS_TABLES", 1);  // full LRU: U1 loses its handle first
    EXPECT_EQ(find("S", "U1"), RSRBUF_EXISTS);
    EXPECT_EQ(find("S", "U2"), RSRBUF_BUFFERED);
    EXPECT_EQ(find("_SYSTEM", "SYS_TABLES"), RSRBUF_BUFFERED);
    for (int i = 0; i < 5; i++) {
        char n[16];
        std::snprintf(n, sizeof n, "X%d", i);
        add("S", n, 30000 + i);
    }
    EXPECT_EQ(find("_SYSTEM", "SYS_TABLES"), RSRBUF_BUFFERED);
    // Five more user handles have passed through, yet the list is back at its limit of 2 and the
    // system handle is still buffered.
    EXPECT_EQ(su_list_length(rbuf->rb_lru), 2u);
}

TEST_F(rs0rbuf, lookup_results) {
    add("A", "T", 20001);
    add("B", "T", 20002);
    add(nullptr, "ONLY", 20003);
    add("C", "SOLE", 20004);
    rs_entname_t vn = name("A", "V");
    rs_viewh_t* v = rs_viewh_init(cd, &vn, 20010, nullptr);
    ASSERT_EQ(rs_rbuf_addviewh(cd, rbuf, v), 1);
    rs_entname_t nn = name("A", "N");
    ASSERT_EQ(rs_rbuf_addrelname(cd, rbuf, &nn, 20011), 1);

    long id = -1;
    // Without a schema, T matches both A.T and B.T. The ambiguous result must leave the id alone,
    // so it keeps the -1 set before the call.
    EXPECT_EQ(find(nullptr, "T", &id), RSRBUF_AMBIGUOUS);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(find("A", "T", &id), RSRBUF_BUFFERED);
    EXPECT_EQ(id, 20001);
    EXPECT_EQ(find("B", "T", &id), RSRBUF_BUFFERED);
    EXPECT_EQ(id, 20002);
    EXPECT_EQ(find("C", "T"), RSRBUF_NOTEXIST);
    EXPECT_EQ(find(nullptr, "ONLY"), RSRBUF_BUFFERED);
    // The leniency works in one direction only. A lookup without a schema finds an entry in a
    // schema, but a lookup with a schema does not find an entry that has none.
    EXPECT_EQ(find("A", "ONLY"), RSRBUF_NOTEXIST);
    EXPECT_EQ(find(nullptr, "SOLE", &id), RSRBUF_BUFFERED);  // any schema matches one entry
    EXPECT_EQ(id, 20004);
    EXPECT_EQ(find("A", "N", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20011);
    EXPECT_EQ(find("A", "V"), RSRBUF_NOTEXIST);  // a view is not a relation
    EXPECT_EQ(find("Z", "NOPE"), RSRBUF_NOTEXIST);

    rs_viewh_t* got = nullptr;
    EXPECT_EQ(rs_rbuf_findview(cd, rbuf, &vn, &got, &id), RSRBUF_BUFFERED);
    EXPECT_EQ(got, v);
    // One reference is the buffer's and the other came with the lookup. The caller must return its
    // own with rs_viewh_done.
    EXPECT_EQ(v->vh_nlink, 2u);  // handed out with a reference
    rs_viewh_done(cd, got);
    EXPECT_EQ(rs_rbuf_findview(cd, rbuf, &nn, nullptr, nullptr), RSRBUF_NOTEXIST);

    // Found entries of the asked kind count as lookups; hits need a handle.
    EXPECT_EQ(report(),
              "  Relations : Buffered    4 Total    5\n"
              "  Views     : Buffered    1 Total    1\n"
              "  Hit rate 83.3% (5/6) MaxLRU -1\n");
}

TEST_F(rs0rbuf, adding_handles_is_refused_for_taken_names) {
    rs_relh_t* r = add("S", "T", 20001);
    rs_relh_t* dup = relh("S", "T", 20001);
    // A refused add returns 0 and does not take the reference, so the test has to release the
    // handle itself. The same holds for each refusal below.
    EXPECT_EQ(rs_rbuf_addrelh(cd, rbuf, dup), 0);  // already has a handle
    rs_relh_done(cd, dup);

    rs_entname_t en = name("S", "V");
    ASSERT_EQ(rs_rbuf_addviewname(cd, rbuf, &en, 20002), 1);
    rs_relh_t* asview = relh("S", "V", 20002);
    EXPECT_EQ(rs_rbuf_addrelh(cd, rbuf, asview), 0);  // the name is a view
    rs_relh_done(cd, asview);
    // Adding a bare name is refused as well when the name is taken, even if the id passed differs
    // from the stored one.
    EXPECT_EQ(rs_rbuf_addrelname(cd, rbuf, rs_relh_entname(cd, r), 1), 0);
    EXPECT_EQ(rs_rbuf_addviewname(cd, rbuf, &en, 1), 0);

    rs_entname_t res = name("S", "R");
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &res, RSRBUF_ENTITY_RELATION, 20003), 1);
    rs_relh_t* reserved = relh("S", "R", 20003);
    // A reservation does not accept a handle, even with the same id. It must first be turned into
    // a relation with rs_rbuf_reservedtorel.
    EXPECT_EQ(rs_rbuf_addrelh(cd, rbuf, reserved), 0);  // still a reservation
    rs_relh_done(cd, reserved);

    rs_viewh_t* vh = rs_viewh_init(cd, &en, 20002, nullptr);
    EXPECT_EQ(rs_rbuf_addviewh(cd, rbuf, vh), 1);  // fills the view entry
    rs_viewh_t* vh2 = rs_viewh_init(cd, &en, 20002, nullptr);
    EXPECT_EQ(rs_rbuf_addviewh(cd, rbuf, vh2), 0);
    rs_viewh_done(cd, vh2);
}

TEST_F(rs0rbuf, reservations) {
    add("S", "T", 20001);
    rs_entname_t t = name("S", "T");
    EXPECT_EQ(rs_rbuf_reservename(cd, rbuf, &t, RSRBUF_ENTITY_RELATION, 5), 0);

    rs_entname_t n1 = name("S", "NEW");
    rs_entname_t n2 = name("S", "SEQ");
    rs_entname_t n3 = name(nullptr, "EVT");
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &n1, RSRBUF_ENTITY_RELATION, 20005), 1);
    // A reservation stores the entity code and the id together, and lookups and releases must
    // match its code. Id 77 is therefore found with code 4 but not with code 5.
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &n2, 4, 77), 1);
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &n3, 5, 78), 1);
    EXPECT_EQ(find("S", "NEW"), RSRBUF_NOTEXIST);  // a reservation is no relation

    rs_entname_t* got = nullptr;
    ASSERT_EQ(rs_rbuf_reservednamebyid(cd, rbuf, 77, 4, &got), 1);
    EXPECT_STREQ(rs_entname_name(got), "SEQ");
    EXPECT_STREQ(rs_entname_schema(got), "S");
    rs_entname_free(got);
    EXPECT_EQ(rs_rbuf_reservednamebyid(cd, rbuf, 77, 5, &got), 0);
    EXPECT_EQ(rs_rbuf_reservednamebyid(cd, rbuf, 20001, 1, &got), 0);  // a relation, not a reservation

    EXPECT_EQ(rs_rbuf_releasename(cd, rbuf, &n2, 5), 0);  // wrong code
    // This succeeds only because the attempt with the wrong code left the reservation in place.
    EXPECT_EQ(rs_rbuf_releasename(cd, rbuf, &n2, 4), 1);
    EXPECT_EQ(rs_rbuf_releasename(cd, rbuf, &t, 1), 0);    // relations are not released

    // The entry changes from a reservation into a relation and has no handle yet, so the lookup
    // reports that it exists but not that it is buffered.
    EXPECT_EQ(rs_rbuf_reservedtorel(cd, rbuf, &n1, 20005), 1);
    long id = 0;
    EXPECT_EQ(find("S", "NEW", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20005);

    rs_entname_t nv = name("S", "NEWV");
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &nv, RSRBUF_ENTITY_VIEW, 20006), 1);
    EXPECT_EQ(rs_rbuf_reservedtoview(cd, rbuf, &nv, 20006), 1);
    EXPECT_EQ(rs_rbuf_findview(cd, rbuf, &nv, nullptr, &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20006);

    rs_entname_t n4 = name("S", "P");
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &n4, 3, 79), 1);
    // Releases the reservations still open, EVT and P. NEW was converted into a relation earlier
    // and must not go with them.
    rs_rbuf_releaseallnames(cd, rbuf);
    EXPECT_EQ(rs_rbuf_reservednamebyid(cd, rbuf, 78, 5, nullptr), 0);
    EXPECT_EQ(rs_rbuf_reservednamebyid(cd, rbuf, 79, 3, nullptr), 0);
    EXPECT_EQ(find("S", "T"), RSRBUF_BUFFERED);  // other entries stay
    EXPECT_EQ(find("S", "NEW"), RSRBUF_EXISTS);
    // The names are free again.
    EXPECT_EQ(rs_rbuf_reservename(cd, rbuf, &n3, 5, 78), 1);
}

TEST_F(rs0rbuf, remove_drop_and_names_by_id) {
    rs_relh_t* r = add("S", "T", 20001);
    rs_relh_link(cd, r);  // the test's own reference
    rs_entname_t t = name("S", "T");
    rs_entname_t* got = nullptr;
    ASSERT_EQ(rs_rbuf_relnamebyid(cd, rbuf, 20001, &got), 1);
    EXPECT_STREQ(rs_entname_name(got), "T");
    rs_entname_free(got);
    EXPECT_EQ(rs_rbuf_viewnamebyid(cd, rbuf, 20001, &got), 0);

    EXPECT_EQ(rs_rbuf_droprelh(cd, rbuf, &t), 1);
    // The drop gave up the buffer's reference and the test's own is left. Without the link above,
    // reading the count here would touch a freed handle.
    EXPECT_EQ(r->rh_nlink, 1u);
    EXPECT_EQ(find("S", "T"), RSRBUF_EXISTS);
    // Removal checks the kind: asking to remove a relation as a view fails and leaves the entry,
    // so the next call still finds it. Unlike a drop, removal takes away the name and id too, and
    // a second removal returns 0.
    EXPECT_EQ(rs_rbuf_removeview(cd, rbuf, &t), 0);
    EXPECT_EQ(rs_rbuf_removerel(cd, rbuf, &t), 1);
    EXPECT_EQ(find("S", "T"), RSRBUF_NOTEXIST);
    EXPECT_EQ(rs_rbuf_relnamebyid(cd, rbuf, 20001, &got), 0);
    EXPECT_EQ(rs_rbuf_removerel(cd, rbuf, &t), 0);
    rs_relh_done(cd, r);

    // Removing an entry with a buffered handle releases it, and the LRU
    // forgets it.
    rs_rbuf_setmaxbuffered(cd, rbuf, 2);
    rs_relh_t* a = add("S", "A", 20002);
    rs_relh_link(cd, a);
    add("S", "B", 20003);
    rs_entname_t an = name("S", "A");
    EXPECT_EQ(rs_rbuf_removerel(cd, rbuf, &an), 1);
    EXPECT_EQ(a->rh_nlink, 1u);
    rs_relh_done(cd, a);
    add("S", "C", 20004);  // room for it without dropping B
    // With a limit of 2, removing A leaves one free place, so B and C can both stay buffered.
    EXPECT_EQ(find("S", "B"), RSRBUF_BUFFERED);

    rs_entname_t vn = name("S", "V");
    rs_viewh_t* v = rs_viewh_init(cd, &vn, 20005, nullptr);
    ASSERT_EQ(rs_rbuf_addviewh(cd, rbuf, v), 1);
    ASSERT_EQ(rs_rbuf_viewnamebyid(cd, rbuf, 20005, &got), 1);
    EXPECT_STREQ(rs_entname_name(got), "V");
    rs_entname_free(got);
    // Views follow the same two steps as relations: the drop releases the handle but keeps the
    // entry, and only the removal forgets the name.
    EXPECT_EQ(rs_rbuf_dropviewh(cd, rbuf, &vn), 1);
    EXPECT_EQ(rs_rbuf_findview(cd, rbuf, &vn, nullptr, nullptr), RSRBUF_EXISTS);
    EXPECT_EQ(rs_rbuf_removeview(cd, rbuf, &vn), 1);
}

TEST_F(rs0rbuf, rename_keeps_the_id) {
    rs_relh_t* r = add("S", "OLD", 20001);
    rs_entname_t newname = name("S", "NEW");
    // The new name is reserved under the relation's own id before the rename, and the rename takes
    // over that reservation instead of treating the name as taken.
    ASSERT_EQ(rs_rbuf_reservename(cd, rbuf, &newname, RSRBUF_ENTITY_RELATION, 20001), 1);
    // The caller may pass the handle's own name: it goes with the handle.
    EXPECT_EQ(rs_rbuf_renamerel(cd, rbuf, rs_relh_entname(cd, r), &newname), 1);
    long id = 0;
    // The old handle carries the old name, so the rename gives it up and keeps only the entry. The
    // new name exists with the same id but has no handle, and r must not be used from here on.
    EXPECT_EQ(find("S", "NEW", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20001);
    EXPECT_EQ(find("S", "OLD"), RSRBUF_NOTEXIST);

    rs_entname_t missing = name("S", "MISSING");
    rs_entname_t other = name("S", "OTHER");
    EXPECT_EQ(rs_rbuf_renamerel(cd, rbuf, &missing, &other), 0);

    // A new name that is already a relation is refused and nothing changes.
    add("S", "TAKEN", 20002);
    rs_entname_t taken = name("S", "TAKEN");
    EXPECT_EQ(rs_rbuf_renamerel(cd, rbuf, &newname, &taken), 0);
    EXPECT_EQ(find("S", "NEW"), RSRBUF_EXISTS);
    EXPECT_EQ(find("S", "TAKEN", &id), RSRBUF_BUFFERED);
    EXPECT_EQ(id, 20002);

    // Without a reservation the rename works too.
    EXPECT_EQ(rs_rbuf_renamerel(cd, rbuf, &newname, &other), 1);
    EXPECT_EQ(find("S", "OTHER", &id), RSRBUF_EXISTS);
    EXPECT_EQ(id, 20001);
}

// What the callback saw in one call. It records whether there was a handle, not the pointer,
// because the callback may remove the entry and the handle with it.
struct iter_seen {
    int isrel;
    bool hashandle;
    long id;
    long ntuples;  // -1 without a cardinality
};

// Carries the context, the buffer and the results into the callback, which is a plain function and
// gets them through its void pointer.
struct iter_ctx {
    rs_sysi_t* cd;
    rs_rbuf_t* rbuf;
    std::vector<iter_seen> seen;
};

// Records the call first and changes the buffer afterwards, since the removal can free the handle
// and the cardinality passed in. Only relations with a handle are removed; other entries are just
// recorded.
void iter_removing(void* p, int isrel, void* handle, long id, rs_card_t* card) {
    iter_ctx* ctx = static_cast<iter_ctx*>(p);
    ctx->seen.push_back({isrel, handle != nullptr, id, card ? rs_card_ntuples(ctx->cd, card) : -1});
    // Changing the buffer from the callback is allowed: remove every entry.
    if (handle != nullptr && isrel) {
        // The name belongs to the handle that the removal releases, so the callback works on its
        // own copy and frees it afterwards.
        rs_entname_t* en = rs_entname_copy(rs_relh_entname(ctx->cd, static_cast<rs_relh_t*>(handle)));
        rs_rbuf_removerel(ctx->cd, ctx->rbuf, en);
        rs_entname_free(en);
    }
}

TEST_F(rs0rbuf, iteration_over_a_snapshot) {
    rs_relh_t* a = add("S", "A", 20001);
    rs_relh_setcarddata(cd, a, 3, 30);
    rs_relh_t* b = add("S", "B", 20002);
    rs_relh_setcarddata(cd, b, 4, 40);
    rs_entname_t bn = name("S", "B");
    rs_rbuf_droprelh(cd, rbuf, &bn);  // entry without handle, card kept
    rs_entname_t cn = name("S", "C");
    rs_rbuf_addrelname(cd, rbuf, &cn, 20003);  // no card yet
    rs_entname_t vn = name("S", "D");
    rs_viewh_t* v = rs_viewh_init(cd, &vn, 20004, nullptr);
    rs_rbuf_addviewh(cd, rbuf, v);
    rs_entname_t rn = name("S", "E");
    rs_rbuf_reservename(cd, rbuf, &rn, 1, 20005);  // skipped

    iter_ctx ctx{cd, rbuf, {}};
    rs_rbuf_iterbuffered(cd, rbuf, &ctx, iter_removing);
    // Five entries are in the buffer, but the reservation E is not visited, which leaves four.
    // Removing A during the first call must not shorten or disturb the rest of the walk.
    ASSERT_EQ(ctx.seen.size(), 4u);
    EXPECT_EQ(ctx.seen[0].id, 20001);
    EXPECT_TRUE(ctx.seen[0].hashandle);
    EXPECT_EQ(ctx.seen[0].ntuples, 3);
    EXPECT_EQ(ctx.seen[1].id, 20002);
    EXPECT_FALSE(ctx.seen[1].hashandle);
    // B lost its handle before the walk, but its entry kept the cardinality, so the callback still
    // gets 4 rows.
    EXPECT_EQ(ctx.seen[1].ntuples, 4);
    EXPECT_EQ(ctx.seen[2].id, 20003);
    EXPECT_EQ(ctx.seen[2].ntuples, -1);
    EXPECT_EQ(ctx.seen[3].isrel, 0);
    EXPECT_TRUE(ctx.seen[3].hashandle);
    EXPECT_EQ(ctx.seen[3].ntuples, -1);
    EXPECT_EQ(find("S", "A"), RSRBUF_NOTEXIST);
    // B had no handle, so the callback left it in the buffer, whereas A is gone.
    EXPECT_EQ(find("S", "B"), RSRBUF_EXISTS);
}

TEST_F(rs0rbuf, schema_exists_ignoring_case) {
    EXPECT_EQ(rs_rbuf_schemaexists(cd, rbuf, "S"), 0);
    add(nullptr, "T", 20001);
    // An entry without a schema does not count as being in the empty schema.
    EXPECT_EQ(rs_rbuf_schemaexists(cd, rbuf, ""), 0);
    rs_entname_t en = name("Owner", "R");
    // A reservation is enough to make its schema exist. The stored spelling is mixed case, so both
    // the upper-case and the lower-case query depend on the comparison ignoring case, while the
    // shortened OWNE shows that the whole name must match.
    rs_rbuf_reservename(cd, rbuf, &en, 4, 5);
    EXPECT_EQ(rs_rbuf_schemaexists(cd, rbuf, "OWNER"), 1);
    EXPECT_EQ(rs_rbuf_schemaexists(cd, rbuf, "owner"), 1);
    EXPECT_EQ(rs_rbuf_schemaexists(cd, rbuf, "OWNE"), 0);
}

}  // namespace

}  // namespace rs0rbuf_test
