// What the B-tree and search tests share for the files they leave: both
// header copies of a closed scratch file written with the tree roots and
// the saved lists, and the format checker run on it.  Helpers live in an
// unnamed namespace: several test files include this header into one
// executable.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe6finf.h"
#include "engine/dbe7hdr.h"
#include "services/su0svfil.h"
#include "tools/tavchk.h"

namespace {

// The checker's errors on a file, joined ("" when it passes).
inline std::string dbe6btre_checkfile(const char* name) {
    tavchk::options opt;
    opt.files.push_back(name);
    tavchk::result res;
    tavchk::check(opt, &res);
    std::string s;
    for (const std::string& e : res.errors) s += e + "\n";
    return s;
}

// Writes the header copies of the closed file name as a clean close does,
// with the lists saved at period cp, then checks the file.
inline std::string dbe6btre_closeheaders(const char* name, std::size_t bs, ss_uint4_t cp,
                                         dbe_daddr_t flfirst, dbe_daddr_t nblocks,
                                         dbe_daddr_t clfirst, dbe_daddr_t storageroot,
                                         dbe_daddr_t tamselroot) {
    dbe_header_t* h = dbe_header_init(static_cast<unsigned>(bs));
    dbe_header_setcpnum(h, cp);
    dbe_header_setstate(h, DBE_HEADER_STATE_CLOSED);
    dbe_hdrrec_t* r = dbe_header_getrec(h);
    r->hr_freelistaddr = flfirst;
    r->hr_chlistaddr = clfirst;
    r->hr_nblocks = nblocks;
    r->hr_storageroot = storageroot;
    r->hr_tamselroot = tamselroot;
    std::vector<ss_byte_t> b(bs);
    dbe_header_pack(h, b.data(), static_cast<unsigned>(bs));
    dbe_header_done(h);
    su_svf_t* svf = su_svf_init(bs, 0);
    bool ok = su_svf_addfile(svf, name, 2147483647, true) == 0 && su_svf_write(svf, 0, b.data(), bs) == 0 &&
              su_svf_write(svf, 1, b.data(), bs) == 0;
    su_svf_done(svf);
    if (!ok) return std::string("cannot write the headers of ") + name;
    return dbe6btre_checkfile(name);
}

// The shared block of a tree over the index file of an opened file set
// (its lists opened), at the file's checkpoint number.
inline void dbe6btre_gobjoffile(dbe_gobj_t* go, const dbe_finfo_t* fi, dbe_trxbuf_t* tb, dbe_bkeyinfo_t* ki) {
    std::memset(go, 0, sizeof *go);
    go->go_blocksize = fi->fi_blocksize;
    dbe_bnode_setcache(go, fi->fi_cache);
    go->go_freelist = fi->fi_freelist;
    go->go_chlist = fi->fi_chlist;
    go->go_cpnum = dbe_header_getcpnum(fi->fi_header);
    go->go_trxbuf = tb;
    go->go_bkeyinfo = ki;
}

}  // namespace
