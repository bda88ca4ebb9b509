// Tests of the catalog's SQL stand-in: every text it knows is one the
// landed parser takes, and a text it does not know fails without a host
// call.
#include <gtest/gtest.h>

#include "sql/int01all.h"
#include "sql/int01mai.h"
#include "sql/int02lex.h"
#include "sql_standin.h"
#include "table/tab0srv.h"
#include "types/rs0sysi.h"

namespace sql_standin_test {

namespace {

class SqlStandin : public ::testing::Test {
protected:
    void SetUp() override {
        cd_ = rs_sysi_init();
        sys_ = tb_srv_createsql(cd_);
        ASSERT_NE(sys_, nullptr);
    }
    void TearDown() override {
        tb_srv_freesql(cd_, sys_);
        rs_sysi_done(cd_);
    }
    rs_sysi_t* cd_ = nullptr;
    sql_sys_t* sys_ = nullptr;
};

TEST_F(SqlStandin, EveryKnownTextParses) {
    const auto& texts = sql_standin::knowntexts();
    ASSERT_FALSE(texts.empty());
    sql_ctx_t ctx{cd_, sys_, nullptr, 0};
    for (const std::string& text : texts) {
        long nparams = -1;
        sql_typedval_t* params = nullptr;
        sql_parsetree_t* tree = sql_parse(&ctx, text.c_str(), &nparams, &params);
        EXPECT_NE(tree, nullptr) << text << ": " << (sys_->errtext != nullptr ? sys_->errtext : "");
        EXPECT_EQ(nparams, 0) << text;
        if (tree != nullptr) {
            sql_parsetree_free(&ctx, tree);
        }
        sql_free(&ctx, params);
    }
}

TEST_F(SqlStandin, AnUnknownTextFails) {
    // Near the known texts but none of them: the stand-in matches whole
    // texts only, and never calls the host for one it does not know.
    const char* texts[] = {
        "DROP TABLE SYS_TABLES",
        "INSERT INTO SYS_INFO VALUES ('IDENTIFIER_LENGTH','254',255)",
        "insert into SYS_INFO values ('IDENTIFIER_LENGTH','254',254)",
        "CREATE TABLE T(A INTEGER)",
        "",
    };
    for (const char* text : texts) {
        sys_->errcode = 0;
        EXPECT_EQ(sql_standin_execdirect(cd_, sys_, nullptr, text), 0) << text;
        EXPECT_EQ(sys_->errcode, sql_standin::UNKNOWNTEXT) << text;
    }
}

}  // namespace

}  // namespace sql_standin_test
