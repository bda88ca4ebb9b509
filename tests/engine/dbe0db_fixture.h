// Test fixture of the engine's database object: a scratch folder with a
// tavro.ini and a new file set, the database object created over it
// (dbe_db_initbase) with its log writer open, and helpers to close, reopen
// and read the log records back.  Engine tests above the storage layers
// (index system, transactions) build on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dbe0db.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe_faulthooks.h"
#include "services/su0inifi.h"
#include "services/su0vfil.h"
#include "tools/tavchk.h"

namespace dbe0db_fx {

// Index block size and cache of the fixture's database: small blocks make
// deep trees from few key values.
constexpr unsigned BLOCKSIZE = 2048;

// A whole open of the database on the configuration file ininame, as the
// table level makes it (dbe_db_init: recovery and the log included); the
// process's open-file budget is given back for the time it is open.  The
// open state.
inline int wholeopen(su_inifile_t** ini, dbe_db_t** db, const char* ininame = "tavro.ini",
                     int asked = DBE_DB_OPEN_NORMAL)
{
    int found = 0;
    *ini = su_inifile_init(ininame, &found);
    EXPECT_EQ(found, 1);
    su_vfh_globaldone();
    int state = asked;
    *db = dbe_db_init(*ini, &state);
    return state;
}

// Closes what wholeopen opened (either may be null) and takes the open-file
// budget back.
inline void wholeclose(su_inifile_t** ini, dbe_db_t** db)
{
    if (*db != nullptr) {
        dbe_db_done(*db);
        *db = nullptr;
        EXPECT_EQ(su_vfh_globalinit(30), 1);
    }
    if (*ini != nullptr) {
        su_inifile_done(*ini);
        *ini = nullptr;
    }
}

// The format checker's errors for a closed database file: empty when the
// file is sound.
inline std::string checkfile(const char* name = "t.db")
{
    tavchk::options opt;
    opt.files.push_back(name);
    tavchk::result res;
    return tavchk::check(opt, &res) == 0 ? std::string() : tavchk::errors_text(res);
}

// The checkpoint marks {number} that a log reader finds, reading from log
// file number first on (0: the counters' first file).
inline std::vector<std::uint32_t> logmarks(dbe_cfg_t* cfg, unsigned blocksize, unsigned long first = 0)
{
    std::vector<std::uint32_t> marks;
    dbe_counter_t* ctr = dbe_counter_init();
    if (first != 0) {
        dbe_counter_setlogfnum(ctr, static_cast<ss_uint4_t>(first));
    }
    dbe_logrd_t* rd = dbe_logrd_init(cfg, ctr, blocksize);
    for (;;) {
        int type = 0;
        std::uint32_t trxid = 0;
        std::size_t len = 0;
        if (dbe_logrd_getnextrec(rd, &type, &trxid, &len) != 0) {
            break;
        }
        std::uint32_t cpnum = 0;
        std::uint32_t ts = 0;
        if (type == DBE_LOGREC_CHECKPOINT_NEW) {
            EXPECT_EQ(dbe_logrd_getcheckpoint(rd, &cpnum, &ts), 0);
            marks.push_back(cpnum);
        }
    }
    dbe_logrd_done(rd);
    dbe_counter_done(ctr);
    return marks;
}

class fixture : public dbe_faulthooks::fixture {
protected:
    void SetUp() override
    {
        dbe_faulthooks::fixture::SetUp();
        open();
    }
    void TearDown() override
    {
        close();
        dbe_faulthooks::fixture::TearDown();
    }
    // Writes tavro.ini: the fixture's [IndexFile] and [Logging] keys, then
    // extra (more sections, or keys of [General] after a "[General]" line).
    void writeini(const std::string& extra)
    {
        std::string text = "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = " +
                           std::to_string(BLOCKSIZE) + "\nCacheSize = 262144\n" +
                           "[Logging]\nFileNameTemplate = t####.log\n" + extra;
        std::FILE* fp = std::fopen("tavro.ini", "w");
        ASSERT_NE(fp, nullptr);
        std::fputs(text.c_str(), fp);
        std::fclose(fp);
    }
    // Creates (or opens) the database with extra configuration text and
    // opens its log.
    void open(const std::string& extra = "")
    {
        writeini(extra);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
        db_ = dbe_db_initbase(ini_, &state_);
        ASSERT_EQ(dbe_db_openlog(db_), 0);
    }
    void close()
    {
        if (db_ != nullptr) {
            dbe_db_donebase(db_);
            db_ = nullptr;
        }
        if (ini_ != nullptr) {
            su_inifile_done(ini_);
            ini_ = nullptr;
        }
    }
    void reopen(const std::string& extra = "")
    {
        close();
        open(extra);
    }
    // The header state in copy 0 of the file on disk.
    static int diskheaderstate()
    {
        std::vector<unsigned char> buf(BLOCKSIZE);
        std::FILE* fp = std::fopen("t.db", "rb");
        if (fp == nullptr || std::fread(buf.data(), 1, buf.size(), fp) != buf.size()) {
            if (fp != nullptr) {
                std::fclose(fp);
            }
            return -1;
        }
        std::fclose(fp);
        dbe_header_t* h = dbe_header_init(BLOCKSIZE);
        int state = dbe_header_unpack(h, buf.data(), BLOCKSIZE) ? dbe_header_getstate(h) : -1;
        dbe_header_done(h);
        return state;
    }
    // One record read back from the log.
    struct logrec {
        int type;
        std::uint32_t trxid;
    };
    // Every record of the log so far but the NOP fill, the current block
    // written first (without a sync).
    std::vector<logrec> logrecords()
    {
        std::vector<logrec> recs;
        dbe_log_t* log = dbe_db_getlog(db_);
        if (log == nullptr) {
            return recs;
        }
        EXPECT_EQ(dbe_log_flush(log, false, false), 0);
        dbe_counter_t* ctr = dbe_counter_init();
        dbe_logrd_t* rd = dbe_logrd_init(dbe_db_getcfg(db_), ctr, BLOCKSIZE);
        for (;;) {
            int type = 0;
            std::uint32_t trxid = 0;
            std::size_t len = 0;
            int rc = dbe_logrd_getnextrec(rd, &type, &trxid, &len);
            if (rc != 0) {
                EXPECT_EQ(rc, DBE_RC_END);
                break;
            }
            if (type != DBE_LOGREC_NOP) {
                recs.push_back({type, trxid});
            }
        }
        dbe_logrd_done(rd);
        dbe_counter_done(ctr);
        return recs;
    }
    su_inifile_t* ini_ = nullptr;
    dbe_db_t* db_ = nullptr;
    int state_ = -1;
};

}  // namespace dbe0db_fx
