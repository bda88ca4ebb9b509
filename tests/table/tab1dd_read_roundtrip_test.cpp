// tab1dd round trips through the dictionary: the engine's built-in tables'
// rows written by tb_dd_addrelrows read back equal to the engine's handles
// (but for the precisions of SMALLINT, 10 in the engine and 5 written, and
// of TIMESTAMP, 19 in the engine and 26 written), and a user
// table with primary, unique and foreign keys and a mode row written,
// committed, evicted and loaded again by name, equal to what was written
// (but for the foreign-key parts, which are read back not ascending, and
// the size rules' lengths and scales).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbe4srli.h"
#include "tab0db_fixture.h"
#include "tab1dd_read_build.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0rbuf.h"
#include "types/uti0vai.h"

namespace tab1dd_read_roundtrip_test {

namespace {

using tab0db_fx::userconn;

// A handle as lines of text.  sizes writes the lengths and scales as the
// dictionary's size rules store them: the precisions 10 of SMALLINT and 19
// of TIMESTAMP as 5 and 26, the scale -1 of a character column as 0 (a
// NULL NUMERIC_SCALE).  refdesc writes every reference-key part as
// descending.  These are the ways in which a handle read back may differ
// from the one written.
std::vector<std::string> describe(rs_sysi_t* cd, rs_relh_t* relh, bool sizes = false, bool refdesc = false) {
    std::vector<std::string> out;
    out.push_back(std::string("rel ") + (rs_relh_schema(cd, relh) ? rs_relh_schema(cd, relh) : "-") + "." +
                  rs_relh_name(cd, relh) + " id " + std::to_string(rs_relh_relid(cd, relh)) + " mode " +
                  std::to_string(rs_relh_mode(cd, relh)) + " nocheck " +
                  std::to_string(rs_relh_isnocheck(cd, relh)) + " check " +
                  (rs_relh_checkstring(cd, relh) ? rs_relh_checkstring(cd, relh) : "-"));
    rs_ttype_t* tt = rs_relh_ttype(cd, relh);
    for (int i = 0; i < rs_ttype_nattrs(cd, tt); i++) {
        rs_atype_t* at = rs_ttype_atype(cd, tt, i);
        long len = rs_atype_length(cd, at);
        if (sizes && rs_atype_sqltype(cd, at) == RSSQLDT_SMALLINT && len == 10) {
            len = 5;
        }
        if (sizes && rs_atype_sqltype(cd, at) == RSSQLDT_TIMESTAMP && len == 19) {
            len = 26;
        }
        int scale = rs_atype_scale(cd, at);
        if (sizes && rs_atype_datatype(cd, at) == RS_DT_CHAR && scale == -1 && !rs_atype_pseudo(cd, at)) {
            scale = 0;
        }
        out.push_back("col " + std::to_string(i) + " " + rs_ttype_aname(cd, tt, i) + " id " +
                      std::to_string(rs_ttype_attrid(cd, tt, i)) + " sql " +
                      std::to_string(rs_atype_sqltype(cd, at)) + " class " +
                      std::to_string(rs_atype_datatype(cd, at)) + " len " + std::to_string(len) + " scale " +
                      std::to_string(scale) + " null " +
                      std::to_string(rs_atype_nullallowed(cd, at)) + " kind " +
                      std::to_string(rs_atype_attrkind(cd, at)) + " pseudo " +
                      std::to_string(rs_atype_pseudo(cd, at)));
    }
    auto keys = [&](su_pa_t* pa, const char* what, bool desc) {
        for (unsigned k = 0; k < pa->pa_nelems; k++) {
            auto* key = static_cast<rs_key_t*>(su_pa_getdata(pa, k));
            out.push_back(std::string(what) + " " + rs_key_name(cd, key) + " id " +
                          std::to_string(rs_key_id(cd, key)) + " flags " + std::to_string(key->k_flags) +
                          " nref " + std::to_string(rs_key_nref(cd, key)) + " reftype " +
                          std::to_string(rs_key_reftype(cd, key)));
            for (int p = 0; p < rs_key_nparts(cd, key); p++) {
                va_t* va = rs_key_partconstva(cd, key, p);
                out.push_back("  part " + std::to_string(p) + " kind " + std::to_string(rs_key_partkind(cd, key, p)) +
                              " ano " + std::to_string(rs_key_partano(cd, key, p)) + " asc " +
                              std::to_string(!desc && rs_key_partasc(cd, key, p)) + " const " +
                              (va != nullptr ? std::to_string(va_getlong(va)) : "-"));
            }
        }
    };
    keys(rs_relh_keys(cd, relh), "key", false);
    keys(rs_relh_refkeys(cd, relh), "refkey", refdesc);
    return out;
}

class tab1dd_roundtrip : public tab0db_fx::fixture {
protected:
    void SetUp() override {
        tab0db_fx::fixture::SetUp();
        u_ = connect("U", 1, true);
    }
    rs_sysi_t* cd() { return u_->cd(); }
    rs_auth_t* auth() { return rs_sysi_auth(u_->cd()); }

    // The relation of the name in the buffer (a reference), loaded when
    // the buffer knows only the name.
    rs_relh_t* byname(const char* schema, const char* name) {
        rs_entname_t en;
        rs_entname_initbuf(&en, schema, name);
        su_err_t* err = nullptr;
        rs_relh_t* relh = tb_dd_relbyname(cd(), &en, nullptr, &err);
        EXPECT_EQ(err, nullptr) << err->text;
        su_err_done(err);
        return relh;
    }
    void commit() { EXPECT_EQ(tab0db_fx::fixture::commit(cd(), u_->trans()), 1); }
    static void noerror(int rc, su_err_t* err) {
        EXPECT_EQ(rc, 0) << (err != nullptr ? err->text : "");
        su_err_done(err);
    }

    userconn* u_ = nullptr;
};

TEST_F(tab1dd_roundtrip, TheBuiltInTablesRowsReadBackAsTheEnginesHandles) {
    int nrels = 0;
    const dbe_srli_relrow_t* rels = dbe_srli_relrows(&nrels);
    std::vector<rs_relh_t*> engine;
    for (int r = 0; r < nrels; r++) {
        rs_relh_t* relh = byname(rels[r].rr_schema, rels[r].rr_name);
        ASSERT_NE(relh, nullptr) << rels[r].rr_name;
        su_err_t* err = nullptr;
        noerror(tb_dd_addrelrows(cd(), u_->trans(), relh, auth(), &err), err);
        engine.push_back(relh);
    }
    commit();

    std::vector<long> keyids;
    std::vector<long> nrefs;
    for (rs_relh_t* relh : engine) {
        const long relid = rs_relh_relid(cd(), relh);
        SCOPED_TRACE(rs_relh_name(cd(), relh));
        tb_tlicon_t* con = tb_tlicon_createsys(cd());
        rs_relh_t* read = tb_dd_readrel(con, relid);
        EXPECT_EQ(tb_tlicon_commit(con), 0);
        tb_tlicon_free(con);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(describe(cd(), read), describe(cd(), relh, true));
        // Column ids: the table id + column number + 1, the hidden tuple
        // version included.
        rs_ttype_t* tt = rs_relh_ttype(cd(), read);
        int stored = 0;
        for (int i = 0; i < rs_ttype_nattrs(cd(), tt); i++) {
            if (!rs_atype_pseudo(cd(), rs_ttype_atype(cd(), tt, i))) {
                EXPECT_EQ(rs_ttype_attrid(cd(), tt, i), relid + i + 1) << i;
                stored++;
            }
        }
        EXPECT_STREQ(rs_ttype_aname(cd(), tt, stored - 1), RS_ANAME_TUPLE_VERSION);
        su_pa_t* keys = rs_relh_keys(cd(), read);
        for (unsigned k = 0; k < keys->pa_nelems; k++) {
            auto* key = static_cast<rs_key_t*>(su_pa_getdata(keys, k));
            keyids.push_back(rs_key_id(cd(), key));
            nrefs.push_back(rs_key_nref(cd(), key));
        }
        rs_relh_done(cd(), read);
        rs_relh_done(cd(), relh);
    }
    EXPECT_EQ(keyids, (std::vector<long>{191, 192, 291, 391, 392, 491, 492, 591, 691, 791, 891, 892, 991, 992, 1091,
                                         1191, 1391, 1392}));
    EXPECT_EQ(nrefs, (std::vector<long>{2, 3, 3, 2, 2, 3, 3, 7, 6, 2, 3, 4, 3, 2, 2, 2, 2, 3}));
}

TEST_F(tab1dd_roundtrip, AUserTableWithItsKeysForeignKeysAndModeLoadsAsWritten) {
    using tab1dd_build::buildrel;
    using tab1dd_build::buildrefkey;
    su_err_t* err = nullptr;
    noerror(tab1dd_build::createsystables(cd(), u_->trans(), &err), err);
    commit();

    rs_relh_t* p = buildrel(cd(), "U", "P", {{"ID", "INTEGER", nullptr, false}, {"NAME", "VARCHAR", "20", false}},
                            {0}, {{1}});
    // C.B references P.ID.
    rs_relh_t* c = buildrel(cd(), "U", "C",
                            {{"ID", "INTEGER", nullptr, false},
                             {"B", "INTEGER", nullptr, true},
                             {"V", "VARCHAR", "30", false},
                             {"D", "DECIMAL", "10,2", true},
                             {"S", "SMALLINT", nullptr, true},
                             {"T", "TIMESTAMP", nullptr, true}},
                            {0}, {{2}}, {{1}});
    noerror(tb_dd_createrel(cd(), u_->trans(), p, auth(), &err), err);
    noerror(tb_dd_createrel(cd(), u_->trans(), c, auth(), &err), err);
    const long pid = rs_relh_relid(cd(), p);
    const long cid = rs_relh_relid(cd(), c);
    const long ppk = rs_key_id(cd(), rs_relh_primkey(cd(), p));
    const long cfk = rs_key_id(cd(), static_cast<rs_key_t*>(su_pa_getdata(rs_relh_keys(cd(), c), 2)));
    // Referenced by C (on P) and referencing P (on C).
    rs_key_t* onp = buildrefkey(cd(), 2, cfk, {0});
    rs_key_t* onc = buildrefkey(cd(), 1, ppk, {1});
    noerror(tb_dd_insertforkeys(cd(), u_->trans(), p, onp, rs_relh_ttype(cd(), p), pid, cfk, cid, &err), err);
    noerror(tb_dd_insertforkeys(cd(), u_->trans(), c, onc, rs_relh_ttype(cd(), c), cid, ppk, cid, &err), err);
    rs_relh_addrefkey(cd(), p, onp);
    rs_relh_addrefkey(cd(), c, onc);
    EXPECT_EQ(tb_dd_settablemodeop(cd(), u_->trans(), c, TB_DD_MODE_PESSIMISTIC, &err), 1);
    EXPECT_EQ(tb_dd_settablemodeop(cd(), u_->trans(), c, TB_DD_MODE_NOCHECK, &err), 1);
    EXPECT_EQ(err, nullptr);
    commit();

    for (rs_relh_t* written : {p, c}) {
        SCOPED_TRACE(rs_relh_name(cd(), written));
        EXPECT_EQ(rs_rbuf_droprelh(syscd_, dbe_db_getrbuf(db_), rs_relh_entname(cd(), written)), 1);
        rs_relh_t* read = byname("U", rs_relh_name(cd(), written));
        ASSERT_NE(read, nullptr);
        EXPECT_NE(read, written);
        EXPECT_EQ(describe(cd(), read), describe(cd(), written, true, true));
        rs_relh_done(cd(), read);
    }
    EXPECT_EQ(rs_relh_mode(cd(), c), RS_RELMODE_PESSIMISTIC);
    EXPECT_TRUE(rs_relh_isnocheck(cd(), c));
    rs_relh_done(cd(), c);
    rs_relh_done(cd(), p);
}

}  // namespace

}  // namespace tab1dd_read_roundtrip_test
