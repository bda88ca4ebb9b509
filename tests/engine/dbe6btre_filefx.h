// What the B-tree tests over a real database file share: the file set
// opened from a tavro.ini (blocks of a given size in a small cache), one
// tree whose root the header keeps, whole checkpoints (the records, the
// flush, the headers, the predecessor deleted), the clean close, and the
// crash (everything freed without a write).  Helpers live in an unnamed
// namespace: several test files include this header into one executable.
#pragma once

#include <fstream>

#include "dbe6btre_fixture.h"
#include "dbe8list_fixture.h"
#include "engine/dbe6btre.h"
#include "engine/dbe6cpm.h"
#include "engine/dbe6finf.h"
#include "engine/dbe8cfg.h"
#include "services/su0inifi.h"

namespace {

class dbe6btre_treefile : public dbe8list_file {
protected:
    void TearDown() override {
        dropall();
        if (cfg_ != nullptr) dbe_cfg_done(cfg_);
        if (ini_ != nullptr) su_inifile_done(ini_);
        dbe8list_file::TearDown();
    }
    // The file's configuration: blocks of bs bytes in a cache of nslot
    // blocks.
    void configure(unsigned bs, unsigned nslot = 64) {
        block_ = bs;
        std::ofstream("tavro.ini", std::ios::trunc)
            << "[IndexFile]\nFileSpec_1 = t.db 2147483647\nBlockSize = " << bs << "\nCacheSize = " << nslot * bs
            << "\nExtendIncrement = 10\n";
        int found = 0;
        ini_ = su_inifile_init("tavro.ini", &found);
        ASSERT_EQ(found, 1);
        cfg_ = dbe_cfg_init(ini_);
        dbe_bkey_initbkeyinfo(&ki_, dbe_bnode_maxkeylen(bs));
    }

    // ---- the database file, its checkpoints and a clean close ------------------------

    dbe_finfo_t* fi() { return dbe_file_getfinfo(file_, 0); }
    dbe_header_t* hdr() { return fi()->fi_header; }

    // Opens the file (new, cleanly closed, or crashed: then the lists of
    // its last checkpoint, the blocks allocated since free again) and the
    // tree in it.
    void opendb(bool crashed = false) {
        file_ = dbe_file_init(cfg_);
        cpm_ = dbe_cpm_init(file_);
        tb_ = dbe_trxbuf_init(101, 0);
        if (!fi()->fi_newfile) {
            ASSERT_EQ(dbe_file_checkheaders(file_), crashed ? DBE_WARN_DATABASECRASHED : 0);
        }
        dbe_file_initlists(file_, cfg_, crashed);
        dbe6btre_gobjoffile(&go_, fi(), tb_, &ki_);
        iom_.iom_file = file_;
        go_.go_iomgr = &iom_;
        dbe_header_setstate(hdr(), DBE_HEADER_STATE_OPEN);
        dbe_file_writeheaders(file_);
        t_ = dbe_btree_init(&go_, dbe_header_getstorageroot(hdr()));
    }
    // A whole checkpoint: the record with the tree root, period c + 1, the
    // flush, the headers, the predecessor deleted.
    void checkpoint() {
        ss_uint4_t c = go_.go_cpnum;
        dbe_cpm_newcprecords(cpm_, c, DBE_BLOCK_CPRECORD, 5000 + c);
        dbe_cpm_savecpdata(cpm_, tb_, nullptr, NIL, NIL, dbe_btree_getrootaddr(t_), NIL);
        go_.go_cpnum = c + 1;
        while (dbe_cpm_flushstep(cpm_) != 0) {
        }
        dbe_cpm_updateheaders(cpm_);
        dbe_file_writeheaders(file_);
        ss_uint4_t q = dbe_cpm_getprevcheckpoint(cpm_, c);
        if (q != 0) dbe_cpm_deletecp(cpm_, q);
        dbe_cpm_releasecpdata(cpm_);
        ncheckpoints_++;
    }
    // The clean close: a checkpoint, the root into the header, every block
    // written.
    void closedb() {
        checkpoint();
        dbe_header_setstorageroot(hdr(), dbe_btree_done(t_));
        t_ = nullptr;
        dbe_file_flushclean(file_);
        dropall();
    }
    // Frees everything without writing.
    void dropall() {
        if (t_ != nullptr) (void)dbe_btree_done(t_);
        t_ = nullptr;
        if (cpm_ != nullptr) dbe_cpm_done(cpm_);
        cpm_ = nullptr;
        if (file_ != nullptr) dbe_file_done(file_);
        file_ = nullptr;
        if (tb_ != nullptr) dbe_trxbuf_done(tb_);
        tb_ = nullptr;
    }

    su_inifile_t* ini_ = nullptr;
    dbe_cfg_t* cfg_ = nullptr;
    dbe_file_t* file_ = nullptr;
    dbe_cpm_t* cpm_ = nullptr;
    dbe_trxbuf_t* tb_ = nullptr;
    dbe_iomgr_t iom_{};
    dbe_btree_t* t_ = nullptr;
    dbe_gobj_t go_{};
    dbe_bkeyinfo_t ki_{};
    int ncheckpoints_ = 0;
    unsigned block_ = 0;
};

}  // namespace
