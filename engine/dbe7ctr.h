// dbe7ctr: the system counters (dbe_counter_t) and the 8-byte counter type
// (dbe_ctr8_t).  The counters hand out transaction ids and numbers, object
// ids (attributes, keys and relations, users, blobs), checkpoint and log
// file numbers and the 8-byte tuple position and version; they are loaded
// from and saved into the header record (dbe7hdr).
//
// Wrap rules: the transaction id restarts at 1 before reaching 0x7ffffffe
// (transactions make way for that restart first, see dbe0trx);
// the commit number skips 0; the raise operations take a value only when it
// is newer by signed 32-bit difference (or the counter is 0), so they work
// across a wrap.
#pragma once

#include <cstdio>

#include "services/ssc.h"
#include "types/uti0vad.h"

struct dbe_hdrrec_t;

// An unsigned 64-bit value stored most significant byte first.
struct dbe_ctr8_t {
    ss_byte_t c8_bytes[8];
};

void dbe_ctr8_setzero(dbe_ctr8_t* c);
void dbe_ctr8_set(dbe_ctr8_t* c, ss_uint4_t hi, ss_uint4_t lo);
ss_uint4_t dbe_ctr8_getlo(const dbe_ctr8_t* c);
ss_uint4_t dbe_ctr8_gethi(const dbe_ctr8_t* c);
void dbe_ctr8_inc(dbe_ctr8_t* c);
// Room a key form needs: header byte, length byte and 8 value bytes.
constexpr int DBE_CTR8_VAMAXLEN = 10;
// The key form: a va whose data is a length byte n and the n significant
// bytes, most significant first (n = 0 for the value 0).  va needs
// DBE_CTR8_VAMAXLEN bytes.
va_t* dbe_ctr8_tova(const dbe_ctr8_t* c, va_t* va);
// Compares the key forms of a and b: negative, 0 or positive.
int dbe_ctr8_cmp(const dbe_ctr8_t* a, const dbe_ctr8_t* b);

struct dbe_counter_t {
    ss_uint4_t ctr_trxid;
    ss_uint4_t ctr_maxtrxnum;
    ss_uint4_t ctr_committrxnum;
    ss_uint4_t ctr_mergetrxnum;
    ss_uint4_t ctr_cpnum;
    dbe_ctr8_t ctr_tupleposition;
    ss_uint4_t ctr_attrid;
    ss_uint4_t ctr_keyid;  // relation, view and key ids share it
    ss_uint4_t ctr_userid;
    ss_uint4_t ctr_logfnum;
    ss_uint4_t ctr_blobid;
    ss_uint4_t ctr_mergectr;
    dbe_ctr8_t ctr_tupleversion;
};

// Counter kinds of dbe_counter_incbykind (the INCSYSCTR log records).
enum dbe_ctrkind_t {
    DBE_CTR_TRXID = 0,
    DBE_CTR_MAXTRXNUM = 1,
    DBE_CTR_COMMITTRXNUM = 2,
    DBE_CTR_MERGETRXNUM = 3,
    DBE_CTR_CPNUM = 4,
    DBE_CTR_TUPLEPOSITION = 5,
    DBE_CTR_ATTRID = 6,
    DBE_CTR_KEYID = 7,
    DBE_CTR_USERID = 8,
    DBE_CTR_LOGFNUM = 9,
    DBE_CTR_BLOBID = 10,
    DBE_CTR_MERGECTR = 11,
    DBE_CTR_TUPLEVERSION = 12
};

dbe_counter_t* dbe_counter_init();
void dbe_counter_done(dbe_counter_t* ctr);
// A new database: attribute and key ids start at 10000.
void dbe_counter_setnewdbids(dbe_counter_t* ctr);
void dbe_counter_loadhdr(dbe_counter_t* ctr, const dbe_hdrrec_t* rec);
void dbe_counter_savehdr(dbe_counter_t* ctr, dbe_hdrrec_t* rec);

ss_uint4_t dbe_counter_newtrxid(dbe_counter_t* ctr);
// The first transaction id the counter never hands out: it restarts at 1
// instead.
constexpr ss_uint4_t DBE_CTR_TRXIDLIMIT = 0x7ffffffe;
// New ids left before dbe_counter_newtrxid restarts at 1 (0: the next one
// is the restart).
ss_uint4_t dbe_counter_trxidsleft(const dbe_counter_t* ctr);
// Restarts the transaction-id counter: the next new id is 1.  Only for a
// database that holds no id of the ending cycle any more.
void dbe_counter_restarttrxid(dbe_counter_t* ctr);
void dbe_counter_settrxid(dbe_counter_t* ctr, ss_uint4_t v);
ss_uint4_t dbe_counter_gettrxid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newcommittrxnum(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_getmaxtrxnum(dbe_counter_t* ctr);
void dbe_counter_setmaxtrxnum(dbe_counter_t* ctr, ss_uint4_t v);
ss_uint4_t dbe_counter_getmergetrxnum(dbe_counter_t* ctr);
void dbe_counter_setmergetrxnum(dbe_counter_t* ctr, ss_uint4_t v);
dbe_ctr8_t dbe_counter_newtupleposition(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newrelid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newkeyid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newattrid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newuserid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_getcpnum(dbe_counter_t* ctr);
void dbe_counter_setcpnum(dbe_counter_t* ctr, ss_uint4_t v);
ss_uint4_t dbe_counter_inccpnum(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_getlogfnum(dbe_counter_t* ctr);
void dbe_counter_setlogfnum(dbe_counter_t* ctr, ss_uint4_t v);
ss_uint4_t dbe_counter_newlogfnum(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_newblobid(dbe_counter_t* ctr);
ss_uint4_t dbe_counter_getmergectr(dbe_counter_t* ctr);
void dbe_counter_setmergectr(dbe_counter_t* ctr, ss_uint4_t v);
dbe_ctr8_t dbe_counter_newtupleversion(dbe_counter_t* ctr);
void dbe_counter_settupleversion(dbe_counter_t* ctr, ss_uint4_t hi, ss_uint4_t lo);
// Increments one counter by kind; an unknown kind is an assertion failure.
void dbe_counter_incbykind(dbe_counter_t* ctr, int kind);
void dbe_counter_raiseids(dbe_counter_t* ctr, ss_uint4_t keyid, ss_uint4_t attrid, ss_uint4_t userid,
                          const dbe_ctr8_t* tupleposition, const dbe_ctr8_t* tupleversion);
void dbe_counter_getids(dbe_counter_t* ctr, ss_uint4_t* keyid, ss_uint4_t* attrid, ss_uint4_t* userid,
                        dbe_ctr8_t* tupleposition, dbe_ctr8_t* tupleversion);
void dbe_counter_print(std::FILE* fp, dbe_counter_t* ctr);
