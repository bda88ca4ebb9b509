// rs0ttype tests: copy on write, the name tree with duplicate names, user
// and physical-only attributes, the pseudo columns and the index map.
#include "types/rs0ttype.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "types/rs0sysi.h"

namespace rs0ttype_test {

namespace {

// Every field not assigned here stays zero through the value initialisation. With the defaults the
// result is a nullable attribute of the user kind; passing another kind gives one that the user
// index does not reach.
rs_atype_t mktype(int sqltype, ss_uint4_t len, int kind = RS_ATTRKIND_USER, bool nullallowed = true) {
    rs_atype_t at{};
    at.at_len = len;
    at.at_scale = 0;
    at.at_sqltype = static_cast<ss_int1_t>(sqltype);
    at.at_attrtype = static_cast<ss_uint1_t>(kind);
    at.at_flags = nullallowed ? RS_ATYPE_FLAG_NULLALLOWED : 0;
    return at;
}

std::string attrname(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "N%d", i);
    return buf;
}

// Each test gets a fresh cd and must free its tuple types itself, before TearDown ends the cd that
// those calls take.
class rs0ttype : public ::testing::Test {
protected:
    void SetUp() override { cd = rs_sysi_init(); }
    void TearDown() override { rs_sysi_done(cd); }

    // A tuple type of user attributes named by the letters of names, all
    // INTEGER.
    rs_ttype_t* make(const char* names) {
        rs_ttype_t* tt = rs_ttype_create(cd);
        rs_atype_t at = mktype(RSSQLDT_INTEGER, 10);
        // Index i equals the user count at this point, so the type call appends the attribute and
        // the name call then fills in the same entry. With user attributes only, user and physical
        // indexes agree: "AB" gives A at 0 and B at 1 in both.
        for (int i = 0; names[i] != '\0'; i++) {
            char n[2] = {names[i], '\0'};
            rs_ttype_sql_setatype(cd, tt, i, &at);
            rs_ttype_sql_setaname(cd, tt, i, n);
        }
        return tt;
    }

    rs_sysi_t* cd = nullptr;
};

// The whole scenario runs twice so that each handle is once the one that outlives the other.
TEST_F(rs0ttype, copy_shares_until_written) {
    for (bool free_source_first : {false, true}) {
        rs_ttype_t* src = make("AB");
        rs_ttype_t* cp = rs_ttype_copy(cd, src);
        // Right after the copy there is one body with two links; nothing has been duplicated yet.
        EXPECT_EQ(src->tt_body, cp->tt_body);
        EXPECT_EQ(src->tt_body->tb_nlink, 2u);

        rs_atype_t vc = mktype(RSSQLDT_VARCHAR, 30);
        // The first write through cp must give it a body of its own. The two writes after it find
        // a link count of 1 and stay in that body, so both counts are 1 afterwards.
        rs_ttype_setatype(cd, cp, 1, &vc);
        rs_ttype_setaname(cd, cp, 0, "X");
        rs_ttype_setattrid(cd, cp, 0, 77);
        EXPECT_NE(src->tt_body, cp->tt_body);
        EXPECT_EQ(src->tt_body->tb_nlink, 1u);
        EXPECT_EQ(cp->tt_body->tb_nlink, 1u);

        EXPECT_EQ(rs_atype_sqltype(cd, rs_ttype_atype(cd, src, 1)), RSSQLDT_INTEGER);
        EXPECT_EQ(rs_atype_sqltype(cd, rs_ttype_atype(cd, cp, 1)), RSSQLDT_VARCHAR);
        EXPECT_STREQ(rs_ttype_aname(cd, src, 0), "A");
        EXPECT_STREQ(rs_ttype_aname(cd, cp, 0), "X");
        EXPECT_EQ(rs_ttype_attrid(cd, src, 0), -1);
        EXPECT_EQ(rs_ttype_attrid(cd, cp, 0), 77);
        // The name tree belongs to the body, so the rename in cp is seen in cp alone. B was not
        // touched and must still be found there, which shows that the tree came along with the
        // private body.
        EXPECT_EQ(rs_ttype_anobyname(cd, src, "A"), 0);
        EXPECT_EQ(rs_ttype_anobyname(cd, src, "X"), -1);
        EXPECT_EQ(rs_ttype_anobyname(cd, cp, "A"), -1);
        EXPECT_EQ(rs_ttype_anobyname(cd, cp, "X"), 0);
        EXPECT_EQ(rs_ttype_anobyname(cd, cp, "B"), 1);

        // An append through a third handle leaves both others as they are.
        rs_ttype_t* cp2 = rs_ttype_copy(cd, cp);
        // User index 2 is the current count, so this appends. It has to separate cp2 from cp
        // first, or cp would grow to three attributes as well.
        rs_ttype_sql_setaname(cd, cp2, 2, "C");
        EXPECT_EQ(rs_ttype_nattrs(cd, cp), 2);
        EXPECT_EQ(rs_ttype_nattrs(cd, cp2), 3);
        EXPECT_EQ(rs_ttype_sql_anobyname(cd, cp2, "C"), 2);
        EXPECT_EQ(rs_ttype_sql_anobyname(cd, cp, "C"), -1);
        rs_ttype_free(cd, cp2);

        // The survivor's name is read after the other handle is gone. This fails if freeing one
        // handle also releases names or a body that the other still uses.
        if (free_source_first) {
            rs_ttype_free(cd, src);
            EXPECT_STREQ(rs_ttype_aname(cd, cp, 1), "B");
            rs_ttype_free(cd, cp);
        } else {
            rs_ttype_free(cd, cp);
            EXPECT_STREQ(rs_ttype_aname(cd, src, 1), "B");
            rs_ttype_free(cd, src);
        }
    }
}

TEST_F(rs0ttype, duplicate_name_newest_wins) {
    rs_ttype_t* tt = make("ABCD");
    // Attribute 3 gives up D and becomes the second B. The tree keeps one node for a name, now
    // pointing at 3, while both attributes still report B as their own name.
    rs_ttype_setaname(cd, tt, 3, "B");
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "B"), 3);
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, "B"), 3);
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 1), "B");
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 3), "B");
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "D"), -1);

    // Renaming attribute 1 must not take attribute 3's node out of the tree.
    rs_ttype_setaname(cd, tt, 1, "Q");
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "B"), 3);
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "Q"), 1);

    // A copied body keeps the tree as it is, including a name left out of it.
    rs_ttype_setaname(cd, tt, 2, "A");
    rs_ttype_t* cp = rs_ttype_copy(cd, tt);
    rs_ttype_setattrid(cd, cp, 0, 5);  // forces the private body
    // Without two separate bodies the loop below would check the same tree twice.
    ASSERT_NE(cp->tt_body, tt->tt_body);
    for (rs_ttype_t* t : {tt, cp}) {
        EXPECT_EQ(rs_ttype_anobyname(cd, t, "A"), 2);
        EXPECT_EQ(rs_ttype_anobyname(cd, t, "B"), 3);
        EXPECT_EQ(rs_ttype_anobyname(cd, t, "Q"), 1);
        EXPECT_EQ(rs_ttype_anobyname(cd, t, "C"), -1);
        EXPECT_STREQ(rs_ttype_aname(cd, t, 0), "A");
        // Four attributes but three nodes: A leads to 2, B to 3 and Q to 1. Attribute 0 is the one
        // left out.
        EXPECT_EQ(su_rbt_nelems(t->tt_body->tb_nametree), 3u);
    }
    // Renaming attribute 0 (out of the tree) keeps attribute 2 findable.
    rs_ttype_setaname(cd, cp, 0, "Z");
    EXPECT_EQ(rs_ttype_anobyname(cd, cp, "A"), 2);
    EXPECT_EQ(rs_ttype_anobyname(cd, cp, "Z"), 0);
    rs_ttype_free(cd, cp);
    rs_ttype_free(cd, tt);
}

TEST_F(rs0ttype, physical_only_and_unset_entries) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    // An entry appended by name through the physical index is physical-only.
    rs_ttype_setaname(cd, tt, 0, "HIDDEN");
    EXPECT_EQ(rs_ttype_nattrs(cd, tt), 1);
    EXPECT_EQ(rs_ttype_sql_nattrs(cd, tt), 0);
    EXPECT_EQ(rs_ttype_sqlindex(cd, tt, 0), -1);
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, "HIDDEN"), -1);
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "HIDDEN"), 0);
    EXPECT_EQ(rs_atype_attrkind(cd, rs_ttype_atype(cd, tt, 0)), RS_ATTRKIND_UNSET);

    // Through the user index it is a user attribute whose type is unset.
    rs_ttype_sql_setaname(cd, tt, 0, "COL");
    EXPECT_EQ(rs_ttype_nattrs(cd, tt), 2);
    EXPECT_EQ(rs_ttype_sql_nattrs(cd, tt), 1);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 0), 1);
    EXPECT_EQ(rs_ttype_sqlindex(cd, tt, 1), 0);
    // An entry that has a name but no type yet reads as null through the user index, so callers
    // must be ready for null even at an index below the user count.
    EXPECT_EQ(rs_ttype_sql_atype(cd, tt, 0), nullptr);
    EXPECT_STREQ(rs_ttype_sql_aname(cd, tt, 0), "COL");
    rs_atype_t at = mktype(RSSQLDT_CHAR, 5);
    // This fills the existing entry: the user index still leads to physical index 1 afterwards.
    rs_ttype_sql_setatype(cd, tt, 0, &at);
    ASSERT_NE(rs_ttype_sql_atype(cd, tt, 0), nullptr);
    EXPECT_EQ(rs_ttype_sql_atype(cd, tt, 0), rs_ttype_atype(cd, tt, 1));
    EXPECT_EQ(rs_atype_length(cd, rs_ttype_sql_atype(cd, tt, 0)), 5u);

    // A type of a non-user kind appended by physical index stays hidden.
    rs_atype_t tid = mktype(RSSQLDT_INTEGER, 10, RS_ATTRKIND_TUPLEID, false);
    rs_ttype_setatype(cd, tt, 2, &tid);
    EXPECT_EQ(rs_ttype_sql_nattrs(cd, tt), 1);
    // A user-kind type appended by physical index is a user attribute.
    rs_atype_t ut = mktype(RSSQLDT_INTEGER, 10);
    // The new user index 1 maps to physical 3, because the entries at 0 and 2 are hidden and take
    // no user index.
    rs_ttype_setatype(cd, tt, 3, &ut);
    EXPECT_EQ(rs_ttype_sql_nattrs(cd, tt), 2);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 1), 3);

    // Unset names and out-of-range readers.
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 1), "COL");
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 3), "");  // name not set
    // Index 4 equals the attribute count. A write there would append, but a read is out of range
    // and yields the empty string.
    EXPECT_STREQ(rs_ttype_aname(cd, tt, 4), "");
    EXPECT_STREQ(rs_ttype_aname(cd, tt, -1), "");
    EXPECT_STREQ(rs_ttype_sql_aname(cd, tt, 2), "");
    EXPECT_EQ(rs_ttype_sql_atype(cd, tt, 2), nullptr);
    EXPECT_EQ(rs_ttype_sql_atype(cd, tt, -1), nullptr);
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, "NOPE"), -1);
    rs_ttype_free(cd, tt);
}

// The final physical order is A, B, tuple id, tuple version, ROWID, ROWVER. User indexes 0 to 3
// therefore map to physical 0, 1, 4 and 5.
TEST_F(rs0ttype, pseudo_columns_and_hidden_columns) {
    rs_ttype_t* tt = make("AB");
    rs_atype_t tid = mktype(RSSQLDT_INTEGER, 10, RS_ATTRKIND_TUPLEID, false);
    rs_atype_t tver = mktype(RSSQLDT_INTEGER, 10, RS_ATTRKIND_TUPLEVERSION, false);
    rs_ttype_setatype(cd, tt, 2, &tid);
    rs_ttype_setaname(cd, tt, 2, RS_ANAME_TUPLE_ID);
    rs_ttype_setatype(cd, tt, 3, &tver);
    rs_ttype_setaname(cd, tt, 3, RS_ANAME_TUPLE_VERSION);
    // The two pseudo columns go behind whatever is there, so the hidden columns have to be in
    // place first for the indexes checked below to hold.
    rs_ttype_addpseudoatts(cd, tt);

    EXPECT_EQ(rs_ttype_nattrs(cd, tt), 6);
    EXPECT_EQ(rs_ttype_sql_nattrs(cd, tt), 4);
    // The hidden columns are in the name tree, but they have no user index to return, so the user
    // lookup gives -1 while the physical one finds them.
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, RS_ANAME_TUPLE_ID), -1);
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, RS_ANAME_TUPLE_VERSION), -1);
    EXPECT_EQ(rs_ttype_anobyname(cd, tt, RS_ANAME_TUPLE_ID), 2);
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, "ROWID"), 2);
    EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, "ROWVER"), 3);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 2), 4);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 3), 5);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 4), 6);  // the user count: next append position
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, 5), -1);
    EXPECT_EQ(rs_ttype_sqltophys(cd, tt, -1), -1);

    struct {
        const char* name;
        ss_uint4_t len;
        bool nullallowed;
    } const want[] = {{"ROWID", 254, false}, {"ROWVER", 10, true}};
    for (int i = 0; i < 2; i++) {
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, 2 + i);
        ASSERT_NE(at, nullptr);
        EXPECT_STREQ(rs_ttype_sql_aname(cd, tt, 2 + i), want[i].name);
        EXPECT_EQ(rs_atype_sqltype(cd, at), RSSQLDT_VARBINARY);
        EXPECT_EQ(rs_atype_length(cd, at), want[i].len);
        EXPECT_EQ(rs_atype_scale(cd, at), -1);
        EXPECT_EQ(rs_atype_nullallowed(cd, at), want[i].nullallowed);
        // A pseudo column is still of the user kind, which is why it counts as a user attribute;
        // being pseudo is told by a separate query.
        EXPECT_TRUE(rs_atype_pseudo(cd, at));
        EXPECT_EQ(rs_atype_attrkind(cd, at), RS_ATTRKIND_USER);
    }
    rs_ttype_free(cd, tt);
}

// Many appends in mixed order grow the body and the map; a copy taken in the
// middle keeps its own view.
TEST_F(rs0ttype, growth_keeps_map_and_names) {
    rs_ttype_t* tt = rs_ttype_create(cd);
    rs_ttype_t* mid = nullptr;
    rs_atype_t ut = mktype(RSSQLDT_INTEGER, 10);
    rs_atype_t hid = mktype(RSSQLDT_INTEGER, 10, RS_ATTRKIND_TUPLEID);
    int nuser = 0;
    for (int i = 0; i < 100; i++) {
        std::string name = attrname(i);
        // Every third attribute, from 0 to 99, is hidden: 34 hidden and 66 user attributes. The
        // hidden ones are appended by their type and the user ones by their name, so both ways of
        // appending take part in the growth.
        if (i % 3 == 0) {
            rs_ttype_setatype(cd, tt, i, &hid);
            rs_ttype_setaname(cd, tt, i, name.c_str());
        } else {
            rs_ttype_sql_setaname(cd, tt, nuser, name.c_str());
            rs_ttype_sql_setatype(cd, tt, nuser, &ut);
            // The count may go up only after both calls, since the first appends at index nuser
            // and the second must reach that same entry.
            nuser++;
        }
        if (i == 40) {
            // The copy holds attributes 0 to 40. The next append to tt must separate the two
            // bodies, or mid would see the later names.
            mid = rs_ttype_copy(cd, tt);
        }
    }
    ASSERT_EQ(rs_ttype_nattrs(cd, tt), 100);
    ASSERT_EQ(rs_ttype_sql_nattrs(cd, tt), nuser);
    ASSERT_EQ(rs_ttype_nattrs(cd, mid), 41);
    int u = 0;
    for (int i = 0; i < 100; i++) {
        std::string name = attrname(i);
        EXPECT_EQ(rs_ttype_anobyname(cd, tt, name.c_str()), i);
        EXPECT_EQ(rs_ttype_anobyname(cd, mid, name.c_str()), i <= 40 ? i : -1);
        if (i % 3 == 0) {
            EXPECT_EQ(rs_ttype_sqlindex(cd, tt, i), -1);
        } else {
            // u counts the user attributes passed so far: physical 1, 2 and 4 have user indexes 0,
            // 1 and 2. Both directions of the map are checked, and the name lookup has to agree
            // with them.
            EXPECT_EQ(rs_ttype_sqlindex(cd, tt, i), u);
            EXPECT_EQ(rs_ttype_sqltophys(cd, tt, u), i);
            EXPECT_EQ(rs_ttype_sql_anobyname(cd, tt, name.c_str()), u);
            u++;
        }
    }
    rs_ttype_free(cd, tt);
    rs_ttype_free(cd, mid);
}

}  // namespace

}  // namespace rs0ttype_test
