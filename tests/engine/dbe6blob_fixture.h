// A scratch database file with a blob manager over it for the tests of
// blob storage, blob values and blob streams: the file, cache and lists of
// dbe8list_fixture.h, a file info, file set and I/O manager over them, the
// counters, an optional log writer, and helpers that write, read and check
// blobs (every chain checked is walked by the format checker in the file).
// Helpers live in an unnamed namespace: several test files include this
// header into one executable.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dbe8list_fixture.h"
#include "engine/dbe6blob.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8cfg.h"
#include "services/su0inifi.h"
#include "tools/tavchk.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"

namespace {

inline std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A va of the given data bytes (blob: the 255 form).
inline std::string va_bytes_of(const std::string& data, bool blob = false) {
    std::string out(data.size() + 5, '\0');
    va_t* va = va_of(out.data());
    if (blob) {
        va_setblobdata(va, data.data(), static_cast<va_index_t>(data.size()), nullptr, 0);
    } else {
        va_setdata(va, data.data(), static_cast<va_index_t>(data.size()));
    }
    out.resize(va_grosslen(va));
    return out;
}

class dbe6blob_fixture : public dbe8list_file {
protected:
    void TearDown() override {
        closeblobs();
        if (log_ != nullptr) {
            dbe_log_done(log_);
            log_ = nullptr;
        }
        if (cfg_ != nullptr) {
            dbe_cfg_done(cfg_);
            su_inifile_done(ini_);
            cfg_ = nullptr;
        }
        dbe8list_file::TearDown();
    }
    void closeblobs() {
        if (mgr_ != nullptr) {
            dbe_blobmgr_done(mgr_);
            dbe_counter_done(ctr_);
            mgr_ = nullptr;
        }
    }
    // Closes and removes the file (the next case starts afresh).
    void dropfile() {
        closeblobs();
        closeall();
        unlink("t.db");
    }
    void openblobs(std::size_t bs, ss_uint4_t cpnum = 1, long maxbytes = 2147483647L) {
        open(bs, 4, NIL, NIL, cpnum, 50, maxbytes);
        fi_ = dbe_finfo_t{};
        fi_.fi_cache = cache_;
        fi_.fi_freelist = fl_;
        fi_.fi_svf = svf_;
        fi_.fi_blocksize = static_cast<unsigned>(bs);
        fi_.fi_chlist = cl_;
        file_ = dbe_file_t{&fi_, nullptr, log_};
        iom_.iom_file = &file_;
        ctr_ = dbe_counter_init();
        dbe_counter_setcpnum(ctr_, cpnum);
        mgr_ = dbe_blobmgr_init(&iom_, &file_, ctr_, DBE_BLOB_MAXSIZE);
    }
    void openlog() {
        FILE* f = std::fopen("tavro.ini", "w");
        std::fputs("[Logging]\nBlockSize=2048\n", f);
        std::fclose(f);
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        cfg_ = dbe_cfg_init(ini_);
        logctr_ = dbe_counter_init();
        dbe_counter_setlogfnum(logctr_, 1);
        log_ = dbe_log_init(cfg_, logctr_, true, 0x1234);
        ASSERT_NE(log_, nullptr);
        file_.f_log = log_;
    }
    // The log's records (type, data) after the writer was closed.
    std::vector<std::pair<int, std::string>> logrecords() {
        dbe_log_done(log_);
        log_ = nullptr;
        file_.f_log = nullptr;
        std::vector<std::pair<int, std::string>> out;
        dbe_logrd_t* rd = dbe_logrd_init(cfg_, logctr_, 4096);
        for (;;) {
            int type;
            std::uint32_t trx;
            std::size_t len;
            if (dbe_logrd_getnextrec(rd, &type, &trx, &len) != 0) {
                break;
            }
            if (type == DBE_LOGREC_HEADER || type == DBE_LOGREC_NOP) {
                continue;
            }
            std::string d(len, '\0');
            std::size_t got = 0;
            EXPECT_EQ(dbe_logrd_readdata(rd, d.data(), len, &got), 0);
            EXPECT_EQ(trx, 77u);
            out.emplace_back(type, d);
        }
        dbe_logrd_done(rd);
        dbe_counter_done(logctr_);
        return out;
    }
    // Writes data into a new blob of declared size (-1 unknown).
    dbe_daddr_t writeblob(const std::string& data, long declared, ss_uint4_t* p_id = nullptr) {
        ss_uint4_t id;
        dbe_blob_t* b = dbe_blob_initwrite(&iom_, &fi_, ctr_, declared, nullptr, false, 0, &id);
        EXPECT_EQ(dbe_blob_write(b, data.data(), data.size()), 0);
        dbe_blob_closewrite(b);
        EXPECT_EQ(dbe_blob_getsize(b), static_cast<long>(data.size()));
        dbe_daddr_t first = dbe_blob_getfirstaddr(b);
        dbe_blob_free(b);
        if (p_id != nullptr) {
            *p_id = id;
        }
        return first;
    }
    std::string readblob(dbe_daddr_t first, unsigned readahead = 3) {
        dbe_blob_t* r = dbe_blob_initread(&iom_, &fi_, first, readahead);
        std::string out;
        std::size_t len;
        while (char* p = dbe_blob_reachread(r, &len)) {
            out.append(p, len);
            dbe_blob_releaseread(r, len);
        }
        dbe_blob_doneread(r);
        return out;
    }
    // The chain as the format checker sees it in the file: 0 errors, its
    // bytes and block count.
    std::string checked(dbe_daddr_t first, unsigned long* nblocks = nullptr) {
        dbe_cache_flushall(cache_);
        tavchk::options opt;
        opt.files = {"t.db"};
        opt.blocksize = static_cast<unsigned>(bs_);
        tavchk::result res;
        std::string bytes;
        unsigned long n = 0;
        EXPECT_EQ(tavchk::check_blobchain(opt, first, &res, &bytes, &n), 0)
            << (res.errors.empty() ? "" : res.errors[0]);
        if (nblocks != nullptr) {
            *nblocks = n;
        }
        return bytes;
    }
    // A blob value holding data.
    std::string blobvalue(const std::string& data, ss_uint4_t trxid = 77) {
        rs_sysi_t* cd = rs_sysi_init();
        rs_atype_t* t = rs_atype_createlongvarchar(cd);
        rs_aval_t* v = rs_aval_create(cd, t);
        EXPECT_EQ(rs_aval_setchar(cd, t, v, data.data(), data.size()), 1);
        EXPECT_EQ(dbe_blobva_writeaval(cd, mgr_, t, v, 273, trxid), 0);
        va_t* va = rs_aval_va(cd, t, v);
        std::string out(reinterpret_cast<const char*>(va), va_grosslen(va));
        rs_aval_free(cd, t, v);
        rs_atype_free(cd, t);
        rs_sysi_done(cd);
        return out;
    }
    // The value a blob value reads back as: 0 with the bytes, or the error.
    int readvalue(const std::string& bv, std::string* out) {
        rs_sysi_t* cd = rs_sysi_init();
        rs_atype_t* t = rs_atype_createlongvarchar(cd);
        rs_aval_t* v = rs_aval_create(cd, t);
        int rc = dbe_blobva_readtoaval(cd, mgr_, va_of(bv.data()), t, v);
        if (rc == 0) {
            va_index_t n;
            char* p = rs_aval_chardata(cd, t, v, &n);
            out->assign(p, n);
        } else {
            EXPECT_TRUE(rs_aval_isnull(cd, t, v));
        }
        rs_aval_free(cd, t, v);
        rs_atype_free(cd, t);
        rs_sysi_done(cd);
        return rc;
    }
    dbe_finfo_t fi_{};
    dbe_file_t file_{};
    dbe_iomgr_t iom_{};
    dbe_counter_t* ctr_ = nullptr;
    dbe_blobmgr_t* mgr_ = nullptr;
    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
    dbe_counter_t* logctr_ = nullptr;
    dbe_log_t* log_ = nullptr;
};

}  // namespace
