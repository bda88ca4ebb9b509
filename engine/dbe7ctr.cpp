// dbe7ctr: system counters and 8-byte counters (see dbe7ctr.h).
#include "engine/dbe7ctr.h"

#include "engine/dbe7hdr.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "types/uti0vcmp.h"

namespace {

// v is newer than cur: cur is 0 or the signed 32-bit difference is positive.
bool newer(ss_uint4_t v, ss_uint4_t cur)
{
    // Example across a wrap: v = 5 and cur = 0xfffffffe give v - cur = 7, so 5 counts as newer. An
    // equal v gives 0 and is refused, and a distance of 0x80000000 or more reads as older. When
    // cur is 0, v is taken whatever it is.
    return cur == 0 || (ss_int4_t)(v - cur) > 0;
}

}  // namespace

// ---- 8-byte counters -------------------------------------------------------

void dbe_ctr8_setzero(dbe_ctr8_t* c)
{
    for (ss_byte_t& b : c->c8_bytes) {
        b = 0;
    }
}

void dbe_ctr8_set(dbe_ctr8_t* c, ss_uint4_t hi, ss_uint4_t lo)
{
    // The high word goes into bytes 0-3 and the low word into 4-7, both big-endian, so the eight
    // bytes read as one number. dbe_ctr8_tova depends on this when it strips leading zero bytes.
    ss_be_store4(c->c8_bytes, hi);
    ss_be_store4(c->c8_bytes + 4, lo);
}

ss_uint4_t dbe_ctr8_getlo(const dbe_ctr8_t* c)
{
    return ss_be_load4(c->c8_bytes + 4);
}

ss_uint4_t dbe_ctr8_gethi(const dbe_ctr8_t* c)
{
    return ss_be_load4(c->c8_bytes);
}

void dbe_ctr8_inc(dbe_ctr8_t* c)
{
    ss_uint4_t lo = dbe_ctr8_getlo(c);
    // The carry is done by hand because the halves are separate 32-bit words: hi 0, lo 0xffffffff
    // becomes hi 1, lo 0. With both words at 0xffffffff the counter wraps to 0.
    if (lo == 0xffffffffu) {
        dbe_ctr8_set(c, dbe_ctr8_gethi(c) + 1, 0);
    } else {
        dbe_ctr8_set(c, dbe_ctr8_gethi(c), lo + 1);
    }
}

va_t* dbe_ctr8_tova(const dbe_ctr8_t* c, va_t* va)
{
    int lead = 0;
    // The bound of 8 ends the scan for the value 0, which then gives n = 0 and a data part of just
    // the length byte.
    while (lead < 8 && c->c8_bytes[lead] == 0) {
        lead++;
    }
    int n = 8 - lead;
    ss_byte_t data[9];
    // The length byte goes first, so a number with more significant bytes starts with a larger
    // byte. Example: 0x0102 has lead = 6 and n = 2, and the data is 02 01 02.
    data[0] = (ss_byte_t)n;
    for (int i = 0; i < n; i++) {
        data[1 + i] = c->c8_bytes[lead + i];
    }
    return va_setdata(va, data, (va_index_t)(n + 1));
}

int dbe_ctr8_cmp(const dbe_ctr8_t* a, const dbe_ctr8_t* b)
{
    // Each buffer holds the longest key form, so the comparison needs no allocation and leaves
    // both counters untouched.
    ss_byte_t va[DBE_CTR8_VAMAXLEN];
    ss_byte_t vb[DBE_CTR8_VAMAXLEN];
    return va_compare(dbe_ctr8_tova(a, va_of(va)), dbe_ctr8_tova(b, va_of(vb)));
}

// ---- System counters --------------------------------------------------------

dbe_counter_t* dbe_counter_init()
{
    // Counters not set below depend on the zeroed memory. For the maximum and merge transaction
    // numbers and the transaction id, 0 also means that the first set call takes its value
    // unconditionally. The caller releases the result with dbe_counter_done.
    dbe_counter_t* ctr = static_cast<dbe_counter_t*>(SsMemCalloc(1, sizeof(dbe_counter_t)));
    ctr->ctr_cpnum = 1;
    ctr->ctr_attrid = 8000;
    ctr->ctr_keyid = 8000;
    ctr->ctr_userid = 1;
    ctr->ctr_logfnum = 1;
    ctr->ctr_blobid = 1;
    return ctr;
}

void dbe_counter_done(dbe_counter_t* ctr)
{
    SsMemFree(ctr);
}

void dbe_counter_setnewdbids(dbe_counter_t* ctr)
{
    // This is plain assignment over the 8000 of dbe_counter_init, so it belongs before the first
    // id is handed out; later it could move a counter back onto used ids.
    ctr->ctr_attrid = 10000;
    ctr->ctr_keyid = 10000;
}

void dbe_counter_loadhdr(dbe_counter_t* ctr, const dbe_hdrrec_t* rec)
{
    // Loading assigns without the newer() test, so the record wins even where its value is lower
    // than the counter's.
    ctr->ctr_cpnum = rec->hr_cpnum;
    ctr->ctr_maxtrxnum = rec->hr_maxtrxnum;
    ctr->ctr_committrxnum = rec->hr_committrxnum;
    ctr->ctr_mergetrxnum = rec->hr_mergetrxnum;
    ctr->ctr_trxid = rec->hr_trxid;
    ctr->ctr_tupleposition = rec->hr_tupleposition;
    ctr->ctr_attrid = rec->hr_attrid;
    ctr->ctr_keyid = rec->hr_keyid;
    ctr->ctr_userid = rec->hr_userid;
    ctr->ctr_logfnum = rec->hr_logfnum;
    ctr->ctr_blobid = rec->hr_blobid;
    ctr->ctr_mergectr = rec->hr_mergectr;
    ctr->ctr_tupleversion = rec->hr_tupleversion;
}

void dbe_counter_savehdr(dbe_counter_t* ctr, dbe_hdrrec_t* rec)
{
    // Only counter words are written here; the roots, list addresses and block count in rec stay
    // as they were. If rec sits inside a header, its hdr_cpnum must match this number, or
    // dbe_header_unpack rejects the copy.
    rec->hr_cpnum = ctr->ctr_cpnum;
    rec->hr_maxtrxnum = ctr->ctr_maxtrxnum;
    rec->hr_zero9 = 0;
    rec->hr_committrxnum = ctr->ctr_committrxnum;
    rec->hr_zero11 = 0;
    rec->hr_mergetrxnum = ctr->ctr_mergetrxnum;
    rec->hr_zero13 = 0;
    rec->hr_trxid = ctr->ctr_trxid;
    rec->hr_zero15 = 0;
    rec->hr_tupleposition = ctr->ctr_tupleposition;
    rec->hr_attrid = ctr->ctr_attrid;
    rec->hr_keyid = ctr->ctr_keyid;
    rec->hr_userid = ctr->ctr_userid;
    rec->hr_logfnum = ctr->ctr_logfnum;
    rec->hr_blobid = ctr->ctr_blobid;
    rec->hr_mergectr = ctr->ctr_mergectr;
    rec->hr_tupleversion = ctr->ctr_tupleversion;
}

ss_uint4_t dbe_counter_newtrxid(dbe_counter_t* ctr)
{
    ss_uint4_t v = ctr->ctr_trxid + 1;
    // Example: from 0x7ffffffc the next id is 0x7ffffffd, the last of the cycle; the call after
    // that computes 0x7ffffffe and hands out 1.
    if (v >= DBE_CTR_TRXIDLIMIT) {
        v = 1;
    }
    ctr->ctr_trxid = v;
    return v;
}

ss_uint4_t dbe_counter_trxidsleft(const dbe_counter_t* ctr)
{
    ss_uint4_t next = ctr->ctr_trxid + 1;
    // Example: with the counter at 0x7ffffffb, next is 0x7ffffffc and the result is 2, for the ids
    // 0x7ffffffc and 0x7ffffffd.
    return next >= DBE_CTR_TRXIDLIMIT ? 0 : DBE_CTR_TRXIDLIMIT - next;
}

void dbe_counter_restarttrxid(dbe_counter_t* ctr) { ctr->ctr_trxid = 0; }

void dbe_counter_settrxid(dbe_counter_t* ctr, ss_uint4_t v)
{
    if (newer(v, ctr->ctr_trxid)) {
        ctr->ctr_trxid = v;
    }
}

ss_uint4_t dbe_counter_gettrxid(dbe_counter_t* ctr) { return ctr->ctr_trxid; }

ss_uint4_t dbe_counter_newcommittrxnum(dbe_counter_t* ctr)
{
    ctr->ctr_committrxnum++;
    // The unsigned increment turns 0xffffffff into 0, which is replaced by 1 before anyone sees
    // it.
    if (ctr->ctr_committrxnum == 0) {
        ctr->ctr_committrxnum = 1;
    }
    return ctr->ctr_committrxnum;
}

ss_uint4_t dbe_counter_getmaxtrxnum(dbe_counter_t* ctr) { return ctr->ctr_maxtrxnum; }

void dbe_counter_setmaxtrxnum(dbe_counter_t* ctr, ss_uint4_t v)
{
    // Numbers may arrive in any order and the newest stays: with the counter at 10, a v of 7 gives
    // -3 and is ignored.
    if (newer(v, ctr->ctr_maxtrxnum)) {
        ctr->ctr_maxtrxnum = v;
    }
}

ss_uint4_t dbe_counter_getmergetrxnum(dbe_counter_t* ctr) { return ctr->ctr_mergetrxnum; }

void dbe_counter_setmergetrxnum(dbe_counter_t* ctr, ss_uint4_t v)
{
    if (newer(v, ctr->ctr_mergetrxnum)) {
        ctr->ctr_mergetrxnum = v;
    }
}

dbe_ctr8_t dbe_counter_newtupleposition(dbe_counter_t* ctr)
{
    // The counter holds the last position handed out, so a zeroed counter gives 1 first. The
    // caller gets a copy that later increments do not change.
    dbe_ctr8_inc(&ctr->ctr_tupleposition);
    return ctr->ctr_tupleposition;
}

// Relations and keys draw from the same counter, so their ids do not collide. The post-increment
// means the counter holds the next free id: after dbe_counter_init the first call returns 8000 and
// leaves 8001.
ss_uint4_t dbe_counter_newrelid(dbe_counter_t* ctr) { return ctr->ctr_keyid++; }
ss_uint4_t dbe_counter_newkeyid(dbe_counter_t* ctr) { return ctr->ctr_keyid++; }
ss_uint4_t dbe_counter_newattrid(dbe_counter_t* ctr) { return ctr->ctr_attrid++; }
ss_uint4_t dbe_counter_newuserid(dbe_counter_t* ctr) { return ctr->ctr_userid++; }
ss_uint4_t dbe_counter_getcpnum(dbe_counter_t* ctr) { return ctr->ctr_cpnum; }
void dbe_counter_setcpnum(dbe_counter_t* ctr, ss_uint4_t v) { ctr->ctr_cpnum = v; }
// Unlike the object ids, this counter holds the number in use: from the initial 1 the first call
// returns 2. dbe_counter_newlogfnum works the same way.
ss_uint4_t dbe_counter_inccpnum(dbe_counter_t* ctr) { return ++ctr->ctr_cpnum; }
ss_uint4_t dbe_counter_getlogfnum(dbe_counter_t* ctr) { return ctr->ctr_logfnum; }
void dbe_counter_setlogfnum(dbe_counter_t* ctr, ss_uint4_t v) { ctr->ctr_logfnum = v; }
ss_uint4_t dbe_counter_newlogfnum(dbe_counter_t* ctr) { return ++ctr->ctr_logfnum; }

ss_uint4_t dbe_counter_newblobid(dbe_counter_t* ctr)
{
    // After 0xffffffff is handed out the counter stands at 0. The next call moves it to 1 first,
    // so 0 is not given out as a blob id.
    if (ctr->ctr_blobid == 0) {
        ctr->ctr_blobid = 1;
    }
    return ctr->ctr_blobid++;
}

ss_uint4_t dbe_counter_getmergectr(dbe_counter_t* ctr) { return ctr->ctr_mergectr; }
void dbe_counter_setmergectr(dbe_counter_t* ctr, ss_uint4_t v) { ctr->ctr_mergectr = v; }

dbe_ctr8_t dbe_counter_newtupleversion(dbe_counter_t* ctr)
{
    dbe_ctr8_inc(&ctr->ctr_tupleversion);
    return ctr->ctr_tupleversion;
}

void dbe_counter_settupleversion(dbe_counter_t* ctr, ss_uint4_t hi, ss_uint4_t lo)
{
    // The value replaces the old one without a comparison, so it can also go backwards;
    // dbe_counter_raiseids is the operation that only raises it.
    dbe_ctr8_set(&ctr->ctr_tupleversion, hi, lo);
}

void dbe_counter_incbykind(dbe_counter_t* ctr, int kind)
{
    switch (kind) {
        // Transaction id, commit number and blob id go through their allocating functions so that
        // their wrap rules hold here too. The other kinds are bare increments.
        case DBE_CTR_TRXID: (void)dbe_counter_newtrxid(ctr); break;
        case DBE_CTR_MAXTRXNUM: ctr->ctr_maxtrxnum++; break;
        case DBE_CTR_COMMITTRXNUM: (void)dbe_counter_newcommittrxnum(ctr); break;
        case DBE_CTR_MERGETRXNUM: ctr->ctr_mergetrxnum++; break;
        case DBE_CTR_CPNUM: ctr->ctr_cpnum++; break;
        case DBE_CTR_TUPLEPOSITION: dbe_ctr8_inc(&ctr->ctr_tupleposition); break;
        case DBE_CTR_ATTRID: ctr->ctr_attrid++; break;
        case DBE_CTR_KEYID: ctr->ctr_keyid++; break;
        case DBE_CTR_USERID: ctr->ctr_userid++; break;
        case DBE_CTR_LOGFNUM: ctr->ctr_logfnum++; break;
        case DBE_CTR_BLOBID: (void)dbe_counter_newblobid(ctr); break;
        case DBE_CTR_MERGECTR: ctr->ctr_mergectr++; break;
        case DBE_CTR_TUPLEVERSION: dbe_ctr8_inc(&ctr->ctr_tupleversion); break;
        default: ss_rc_error(kind);
    }
}

void dbe_counter_raiseids(dbe_counter_t* ctr, ss_uint4_t keyid, ss_uint4_t attrid, ss_uint4_t userid,
                          const dbe_ctr8_t* tupleposition, const dbe_ctr8_t* tupleversion)
{
    // Object ids are compared as plain unsigned numbers, not with newer(), so a lower value is
    // ignored: 8005 leaves a counter at 8010. As these counters hold the next free id, the caller
    // must pass next free ids, not the last used ones.
    if (keyid > ctr->ctr_keyid) {
        ctr->ctr_keyid = keyid;
    }
    if (attrid > ctr->ctr_attrid) {
        ctr->ctr_attrid = attrid;
    }
    if (userid > ctr->ctr_userid) {
        ctr->ctr_userid = userid;
    }
    // The 8-byte counters hold the last value handed out, and the comparison covers all 64 bits
    // through the key forms.
    if (dbe_ctr8_cmp(tupleposition, &ctr->ctr_tupleposition) > 0) {
        ctr->ctr_tupleposition = *tupleposition;
    }
    if (dbe_ctr8_cmp(tupleversion, &ctr->ctr_tupleversion) > 0) {
        ctr->ctr_tupleversion = *tupleversion;
    }
}

void dbe_counter_getids(dbe_counter_t* ctr, ss_uint4_t* keyid, ss_uint4_t* attrid, ss_uint4_t* userid,
                        dbe_ctr8_t* tupleposition, dbe_ctr8_t* tupleversion)
{
    *keyid = ctr->ctr_keyid;
    *attrid = ctr->ctr_attrid;
    *userid = ctr->ctr_userid;
    *tupleposition = ctr->ctr_tupleposition;
    *tupleversion = ctr->ctr_tupleversion;
}

void dbe_counter_print(std::FILE* fp, dbe_counter_t* ctr)
{
    // 32-bit values print as the 32-bit signed numbers they are stored as.
    auto l = [](ss_uint4_t v) { return (long)(ss_int4_t)v; };
    SsFPrintf(fp, "  Trxi     Maxtn    Comtn    Mrgtn    Cpn    Tpln\n");
    // Only the low word of the tuple position is printed, and likewise of the tuple version below,
    // so a value of 2^32 or more shows without its high part.
    SsFPrintf(fp, "  %-8ld %-8ld %-8ld %-8ld %-6ld %ld\n", l(ctr->ctr_trxid), l(ctr->ctr_maxtrxnum),
              l(ctr->ctr_committrxnum), l(ctr->ctr_mergetrxnum), l(ctr->ctr_cpnum),
              l(dbe_ctr8_getlo(&ctr->ctr_tupleposition)));
    SsFPrintf(fp, "  Atti   Keyi   Usri  Logfn  Blobi   Mrgct  Tver\n");
    SsFPrintf(fp, "  %-6ld %-6ld %-5ld %-6ld %-7ld %-6ld %ld\n", l(ctr->ctr_attrid), l(ctr->ctr_keyid),
              l(ctr->ctr_userid), l(ctr->ctr_logfnum), l(ctr->ctr_blobid), l(ctr->ctr_mergectr),
              l(dbe_ctr8_getlo(&ctr->ctr_tupleversion)));
}
