// dbe0bstr: the engine's blob streams for the table level: deleting the blob
// of a value, reading it whole into the value, its size, write streams that
// make a new blob value, and read streams over a blob value.  Changes pass
// the database's write gate: a database that refuses writes answers 10041
// DBE_ERR_DBREADONLY.
//
// What the streams need of the engine's database object (its blob manager,
// its write gate, a transaction's id for the log records) reaches them
// through dbe_bstr_dbif_t, which the database object installs.
#pragma once

#include <cstddef>

#include "engine/dbe6blob.h"

struct dbe_db_t;
struct dbe_trx_t;

struct dbe_bstr_dbif_t {
    dbe_blobmgr_t* (*dbif_getblobmgr)(dbe_db_t* db);
    // The write gate: 0, or DBE_ERR_DBREADONLY when the database refuses changes.
    int (*dbif_markchanged)(dbe_db_t* db);
    // The transaction id written with the blob's log records.
    ss_uint4_t (*dbif_trxid)(dbe_trx_t* trx);
};

// Installs the database object's side (a copy is kept; null removes it).
void dbe_bstr_setdbif(const dbe_bstr_dbif_t* dbif);
// The database's blob manager through the installed side (nullptr when none
// is installed); the tuple operations move values into blobs with it.
dbe_blobmgr_t* dbe_bstr_blobmgr(dbe_db_t* db);

struct dbe_bstr_t {
    rs_sysi_t* bs_cd;
    dbe_blobva_stream_t* bs_ws;  // null when the gate refused
    rs_atype_t* bs_atype;
    rs_aval_t* bs_aval;
    dbe_trx_t* bs_trx;
    long bs_size;                // declared, -1 unknown
    long bs_nwritten;
    int bs_errcode;              // 0, or 10041
};

// The limit of the blob values the write streams make (255 bytes inline).
constexpr va_index_t DBE_BSTR_INLINELIMIT = 273;

// Deletes the blob of a blob value: 0, or 10041 when the gate refuses.
[[nodiscard]] int dbe_bstr_delete(rs_sysi_t* cd, dbe_db_t* db, rs_atype_t* atype, rs_aval_t* aval);
// The blob value's whole value into the attribute value: 0 or 10002 (see
// dbe_blobva_readtoaval).
[[nodiscard]] int dbe_bstr_readtoaval(rs_sysi_t* cd, dbe_db_t* db, rs_atype_t* atype,
                                      rs_aval_t* aval);
// The size the blob value's reference gives.
ss_uint4_t dbe_bstr_getsize(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);

dbe_bstr_t* dbe_bstr_openwrite(rs_sysi_t* cd, dbe_db_t* db, dbe_trx_t* trx, rs_atype_t* atype,
                               rs_aval_t* aval, long size);
// The next area: 0, the write stream's error, or the kept 10041.
[[nodiscard]] int dbe_bstr_reachwrite(dbe_bstr_t* s, char** p_area, std::size_t* p_len);
void dbe_bstr_releasewrite(dbe_bstr_t* s, std::size_t n);
// Finishes the blob; the attribute value takes the blob value; the stream
// is freed.  0 (also for an unknown declared size), 1012 when more was
// written than declared, 1013 when less, or the kept 10041.
[[nodiscard]] int dbe_bstr_closewrite(dbe_bstr_t* s);
// Deletes what was written and frees the stream.
void dbe_bstr_abortwrite(dbe_bstr_t* s);
// A byte stream over the blob of a blob value; *p_size its size.
su_bstream_t* dbe_bstr_openread(dbe_db_t* db, const va_t* blobva, ss_uint4_t* p_size);
