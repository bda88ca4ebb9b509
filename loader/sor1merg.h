// sor1merg: the record interface's local sorter.  A search whose ORDER BY
// the table level's chosen access does not deliver reads every row into a
// local sort; the sort keeps the rows as v-tuples in a memory buffer,
// writes the sorted buffer as a run to temporary files when it fills,
// combines the runs by a polyphase merge, positions at the start of the
// requested range and serves fetches forward and backward.  This module
// holds the sort object, the ORDER BY items and the merge; the run streams
// and their files are in sor2stre.
//
// A stored row is the v-tuple of the row's values in column order: the
// ORDER BY columns in item order, then every projected column not already
// among them.  Rows compare field by field on their stored bytes, the
// first difference deciding and a descending item turning it round, so a
// NULL comes first in an ascending item and last in a descending one.
// Equal rows keep no defined order.
#pragma once

struct rs_sysi_t;
struct rs_ttype_t;
struct rs_tval_t;
struct su_list_t;
struct vtpl_t;

// ---------------------------------------------------------------------------
// ORDER BY items (the record interface's search keeps them in a su_list_t).

struct sa_ordkey_t {
    int ok_asc;    // 1 ascending, 0 descending
    int ok_ano;    // the column's SQL index in the row type
    int ok_ano2;   // the same index again
    int ok_range;  // 1: the item also marks the start of a range
};

// A new item on SQL column ano; sa_ordkey_free frees it.
[[nodiscard]] sa_ordkey_t* sa_ordkey_create(int ano, bool ascending, bool range);
void sa_ordkey_free(sa_ordkey_t* ok);

// ---------------------------------------------------------------------------
// The local sort.

struct sa_lsort_t;

// A new sort of rows of ttype (a reference to it is kept):
//   projection  the SQL indexes of the projected columns, ended by -1
//               (nullptr: none);
//   orderby     the ORDER BY items (sa_ordkey_t*, read here, not kept);
//               at least one;
//   bufsize     bytes of the memory buffer (the connection's sort buffer
//               size);
//   maxfiles    the most run files (the connection's maximum; fewer than 3
//               count as 3);
//   range       nullptr, or the range values: one field per ORDER BY item,
//               in item order (an empty field where the item has none);
//               copied.  After sa_lsort_sort the first row read is the
//               first whose fields of the items with the range flag do not
//               order below these (each item with its direction).
// nullptr when an argument is unusable (a column outside the row type, no
// ORDER BY item, a buffer size below 1).  No file is made here.
[[nodiscard]] sa_lsort_t* sa_lsort_create(rs_sysi_t* cd, rs_ttype_t* ttype, const int* projection,
                                          su_list_t* orderby, long bufsize, int maxfiles,
                                          const vtpl_t* range);

// Stores the row's values in column order (the row stays the caller's).
// 1, or 0 when it cannot be stored: the row is larger than the buffer, or
// writing a run of the full buffer failed.  The sort is then unusable
// (free it; the search answers 111).
[[nodiscard]] int sa_lsort_add(sa_lsort_t* sort, rs_tval_t* row);

// Finishes the adding (once): writes the last run, merges the runs and positions
// at the range start.  1, or 0 on failure (a run write failed, a run file
// could not be reopened or read back whole; the search answers 111).
// *p_empty is 1 when no row lies at or after the range start (also for no
// rows at all), else 0.
[[nodiscard]] int sa_lsort_sort(sa_lsort_t* sort, int* p_empty);

// The next or previous row of the sorted result, after sa_lsort_sort.  1
// and a new row of the sort's row type in *p_row (the caller frees it with
// rs_tval_free on that row type; columns outside the column order are
// NULL); 0 at the end; -1 when a run file could not be read (the sort then
// serves no more rows).  The position lies between rows: fetchnext reads
// the row after it and steps past, fetchprev steps back and reads the row
// before it, so turning direction returns the same row again.  Reading
// backward ends at the first row at or after the range start.
[[nodiscard]] int sa_lsort_fetchnext(sa_lsort_t* sort, rs_tval_t** p_row);
[[nodiscard]] int sa_lsort_fetchprev(sa_lsort_t* sort, rs_tval_t** p_row);

// Frees the sort, its streams and buffers, and removes every run file it
// made, whatever state it is in (also after a failure).  nullptr is
// allowed.
void sa_lsort_free(sa_lsort_t* sort);
