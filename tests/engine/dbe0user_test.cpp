// Tests of the engine user: its fields and application info, the slots of
// its open searches and the database's open-search count, closing a user
// with open searches, a new transaction re-binding the searches that stay
// open, relation and key marks reaching only the searches over them, and
// the print.  The database object and the searches are stand-ins behind
// the user's interface table.
#include "engine/dbe0user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/su0parr.h"
#include "tav_testutil.h"
#include "types/rs0sysi.h"

namespace dbe0user_test {

namespace {

// The database object as the user sees it.
struct fake_db {
    std::vector<dbe_user_t*> users;  // the user array; a free slot is nullptr
    int nsearches = 0;
    int methods[2] = {0, 1};  // stand-ins of the two index method tables
    int indexsys = 0;
    int mmi = 0;
};

// A relation search as the user sees it.
struct fake_search {
    dbe_user_t* user = nullptr;
    unsigned int slot = 0;
    long relid = 0;
    long keyid = 0;
    bool aborted = false;
    dbe_trx_t* trx = nullptr;
    ss_int4_t readlevel = 0;
    ss_int4_t trxid = 0;  // 0: no transaction
    int closed = 0;
};

fake_db* db_of(dbe_db_t* db) { return reinterpret_cast<fake_db*>(db); }
fake_search* sea_of(dbe_search_t* s) { return reinterpret_cast<fake_search*>(s); }
dbe_trx_t* trx_no(long n) { return reinterpret_cast<dbe_trx_t*>(n); }

int f_adduser(dbe_db_t* db, dbe_user_t* user)
{
    auto& u = db_of(db)->users;
    for (std::size_t i = 0; i < u.size(); i++) {
        if (u[i] == nullptr) {
            u[i] = user;
            return (int)i;
        }
    }
    u.push_back(user);
    return (int)u.size() - 1;
}
void f_removeuser(dbe_db_t* db, int slot) { db_of(db)->users.at((std::size_t)slot) = nullptr; }
void f_opened(dbe_db_t* db) { db_of(db)->nsearches++; }
void f_closed(dbe_db_t* db) { db_of(db)->nsearches--; }
dbe_indmethods_t* f_methods(dbe_db_t* db, int mmi)
{
    return reinterpret_cast<dbe_indmethods_t*>(&db_of(db)->methods[mmi]);
}
dbe_index_t* f_indexsys(dbe_db_t* db) { return reinterpret_cast<dbe_index_t*>(&db_of(db)->indexsys); }
dbe_mmi_t* f_mmi(dbe_db_t* db) { return reinterpret_cast<dbe_mmi_t*>(&db_of(db)->mmi); }
// As the searches do: closing unregisters from the user.
void f_done(dbe_search_t* s)
{
    sea_of(s)->closed++;
    dbe_user_removesearch(sea_of(s)->user, sea_of(s)->slot);
}
// As the searches do: only a search without a transaction takes the new one.
void f_settrx(dbe_search_t* s, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid)
{
    fake_search* f = sea_of(s);
    if (f->trxid == 0) {
        f->trx = trx;
        f->readlevel = readlevel;
        f->trxid = trxid;
    }
}
void f_endtrx(dbe_search_t* s, ss_int4_t trxid)
{
    if (sea_of(s)->trxid == trxid) {
        sea_of(s)->trxid = 0;
        sea_of(s)->trx = nullptr;
    }
}
void f_markrel(dbe_search_t* s, long relid) { sea_of(s)->aborted |= sea_of(s)->relid == relid; }
void f_markkey(dbe_search_t* s, long keyid) { sea_of(s)->aborted |= sea_of(s)->keyid == keyid; }
void f_printheader(std::FILE* fp) { std::fprintf(fp, "    Id  Relid Keyid\n"); }
void f_print(std::FILE* fp, dbe_search_t* s)
{
    std::fprintf(fp, "    %-3u %-5ld %ld\n", sea_of(s)->slot, sea_of(s)->relid, sea_of(s)->keyid);
}

const dbe_user_ifc_t fake_ifc = {f_adduser, f_removeuser, f_opened,  f_closed, f_methods,
                                 f_indexsys, f_mmi,       f_done,    f_settrx, f_endtrx,
                                 f_markrel, f_markkey,    f_printheader, f_print, nullptr};

class dbe0user_f : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbe_user_setifc(&fake_ifc);
        cd_ = rs_sysi_init();
        rs_sysi_setuserid(cd_, 7);
    }
    void TearDown() override
    {
        rs_sysi_done(cd_);
        dbe_user_setifc(nullptr);
    }
    dbe_db_t* db() { return reinterpret_cast<dbe_db_t*>(&db_); }
    // Opens a search over relation relid and key keyid for user u.
    fake_search* open(dbe_user_t* u, long relid, long keyid, ss_int4_t trxid = 0)
    {
        searches_.push_back(new fake_search);
        fake_search* s = searches_.back();
        s->user = u;
        s->relid = relid;
        s->keyid = keyid;
        s->trxid = trxid;
        s->slot = dbe_user_addsearch(u, reinterpret_cast<dbe_search_t*>(s));
        return s;
    }
    void close(fake_search* s) { f_done(reinterpret_cast<dbe_search_t*>(s)); }
    ~dbe0user_f() override
    {
        for (fake_search* s : searches_) {
            delete s;
        }
    }
    fake_db db_;
    rs_sysi_t* cd_ = nullptr;
    std::vector<fake_search*> searches_;
};

TEST_F(dbe0user_f, fields_application_info_and_index_objects)
{
    dbe_user_t* a = dbe_user_init(db(), cd_, "loader");
    dbe_user_t* b = dbe_user_init(db(), cd_, "Replication");
    ASSERT_EQ(db_.users.size(), 2u);
    EXPECT_EQ(db_.users[0], a);
    EXPECT_EQ(db_.users[1], b);
    EXPECT_EQ(dbe_user_getdb(a), db());
    EXPECT_EQ(dbe_user_getcd(a), cd_);
    EXPECT_EQ(dbe_user_getuserid(a), 7);
    EXPECT_STREQ(dbe_user_getappinfo(a), "");
    dbe_user_setappinfo(a, "bulk load");
    dbe_user_setappinfo(a, "second load");
    EXPECT_STREQ(dbe_user_getappinfo(a), "second load");
    EXPECT_EQ(dbe_user_getindmethods(a, 0), reinterpret_cast<dbe_indmethods_t*>(&db_.methods[0]));
    EXPECT_EQ(dbe_user_getindmethods(a, 1), reinterpret_cast<dbe_indmethods_t*>(&db_.methods[1]));
    EXPECT_EQ(dbe_user_getindexsys(a), reinterpret_cast<dbe_index_t*>(&db_.indexsys));
    EXPECT_EQ(dbe_user_getmmi(a), reinterpret_cast<dbe_mmi_t*>(&db_.mmi));
    EXPECT_EQ(dbe_user_gettrx(a), nullptr);
    dbe_user_settrx(a, trx_no(16));
    EXPECT_EQ(dbe_user_gettrx(a), trx_no(16));
    // The database's slot of a closed user goes to the next one.
    dbe_user_done(a);
    EXPECT_EQ(db_.users[0], nullptr);
    dbe_user_t* c = dbe_user_init(db(), cd_, "third");
    EXPECT_EQ(db_.users[0], c);
    dbe_user_done(b);
    dbe_user_done(c);
    EXPECT_EQ(db_.users, (std::vector<dbe_user_t*>{nullptr, nullptr}));
}

TEST_F(dbe0user_f, closing_a_user_with_open_searches_closes_them)
{
    dbe_user_t* u = dbe_user_init(db(), cd_, "loader");
    fake_search* s0 = open(u, 10, 100);
    fake_search* s1 = open(u, 10, 101);
    fake_search* s2 = open(u, 11, 110);
    EXPECT_EQ(s0->slot, 0u);
    EXPECT_EQ(s1->slot, 1u);
    EXPECT_EQ(s2->slot, 2u);
    EXPECT_EQ(db_.nsearches, 3);
    // A closed search's slot is the first free one for the next.
    close(s1);
    EXPECT_EQ(db_.nsearches, 2);
    fake_search* s3 = open(u, 12, 120);
    EXPECT_EQ(s3->slot, 1u);
    EXPECT_EQ(su_pa_nelems(dbe_user_getsearches(u)), 3u);
    dbe_user_done(u);
    EXPECT_EQ(db_.nsearches, 0);
    EXPECT_EQ(s0->closed, 1);
    EXPECT_EQ(s1->closed, 1);  // only the explicit close
    EXPECT_EQ(s2->closed, 1);
    EXPECT_EQ(s3->closed, 1);
    EXPECT_EQ(db_.users[0], nullptr);
}

TEST_F(dbe0user_f, a_new_transaction_rebinds_the_searches_that_stay_open)
{
    dbe_user_t* u = dbe_user_init(db(), cd_, "loader");
    dbe_user_settrx(u, trx_no(1));
    fake_search* a = open(u, 10, 100, 5);
    fake_search* b = open(u, 11, 110, 5);
    fake_search* other = open(u, 12, 120, 9);  // still bound to a transaction of its own
    dbe_user_endtrx(u, 5);
    EXPECT_EQ(a->trxid, 0);
    EXPECT_EQ(b->trxid, 0);
    EXPECT_EQ(other->trxid, 9);
    dbe_user_settrx(u, trx_no(2));
    dbe_user_newtrx(u, trx_no(2), 40, 6);
    for (fake_search* s : {a, b}) {
        EXPECT_EQ(s->trx, trx_no(2));
        EXPECT_EQ(s->readlevel, 40);
        EXPECT_EQ(s->trxid, 6);
    }
    EXPECT_EQ(other->trxid, 9);
    EXPECT_EQ(other->readlevel, 0);
    dbe_user_readsetdone(u);
    dbe_user_done(u);
    EXPECT_EQ(db_.nsearches, 0);
}

TEST_F(dbe0user_f, relation_and_key_marks_abort_only_the_searches_over_them)
{
    dbe_user_t* u = dbe_user_init(db(), cd_, "loader");
    dbe_user_t* v = dbe_user_init(db(), cd_, "other");
    fake_search* r10k100 = open(u, 10, 100);
    fake_search* r10k101 = open(u, 10, 101);
    fake_search* r11k110 = open(u, 11, 110);
    fake_search* theirs = open(v, 10, 100);
    dbe_user_markrelation(u, 10);
    EXPECT_TRUE(r10k100->aborted);
    EXPECT_TRUE(r10k101->aborted);
    EXPECT_FALSE(r11k110->aborted);
    EXPECT_FALSE(theirs->aborted);  // another user's searches hear it from their own user
    dbe_user_markkey(u, 110);
    EXPECT_TRUE(r11k110->aborted);
    dbe_user_markkey(v, 999);
    EXPECT_FALSE(theirs->aborted);
    dbe_user_done(u);
    dbe_user_done(v);
    EXPECT_EQ(db_.nsearches, 0);
}

TEST_F(dbe0user_f, print_names_the_user_and_its_searches)
{
    dbe_user_t* u = dbe_user_init(db(), cd_, "loader");
    dbe_user_setappinfo(u, "tavload");
    open(u, 10, 100);
    fake_search* gone = open(u, 11, 110);
    open(u, 12, 120);
    close(gone);
    EXPECT_EQ(tav_test::printed([&](std::FILE* fp) { dbe_user_print(fp, u); }),
              "  User Id 7 Name loader AppInfo tavload\n"
              "    USER SEARCHES:\n"
              "    Id  Relid Keyid\n"
              "    0   10    100\n"
              "    2   12    120\n");
    dbe_user_done(u);
}

}  // namespace

}  // namespace dbe0user_test
