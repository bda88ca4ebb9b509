// Local sorter tests: sizes from no row to many runs and their merge,
// ORDER BY items (descending, ties, NULLs, duplicates), forward and
// backward reading, range starts, failures of the run files, and no file
// left in TMPDIR afterwards.  A fixed-seed randomised pass compares every
// result with std::sort; TAV_LSORT_LONG=1 makes it long.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sor_fixture.h"

namespace sor1merg_test {

namespace {

using namespace sor_test;

using sor1merg = sor_fx;

// The rows sorted by the reference order (equal rows by id, as the sort
// keeps no order among them and the checks compare keys only).
std::vector<row_t> ref_sorted(const std::vector<item_t>& items, std::vector<row_t> rows)
{
    std::sort(rows.begin(), rows.end(), [&](const row_t& a, const row_t& b) {
        int c = ref_cmp(items, a, b);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return rows;
}

// The result holds exactly the rows given, in the reference order of the
// items.
void expect_sorted(const std::vector<item_t>& items, const std::vector<row_t>& in,
                   const std::vector<row_t>& out)
{
    // The sizes must agree before the loop indexes the reference by positions of the result. A
    // fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(out.size(), in.size());
    std::vector<row_t> ref = ref_sorted(items, in);
    for (std::size_t i = 0; i < out.size(); i++) {
        ASSERT_EQ(ref_cmp(items, out[i], ref[i]), 0) << "at " << i << ": " << out[i] << " vs " << ref[i];
    }
    // Matching keys do not prove that the rows are the same ones, so each result row is also
    // looked up by its id, compared in full and struck off. Given ids 0 and 1 and a result of 0
    // and 0, the second lookup fails. The ids of the input must be unique for this.
    std::map<int, row_t> byid;
    for (const row_t& r : in) {
        byid[r.id] = r;
    }
    for (const row_t& r : out) {
        auto it = byid.find(r.id);
        ASSERT_NE(it, byid.end()) << r;
        EXPECT_EQ(it->second, r);
        byid.erase(it);
    }
}

// Makes n rows with ids 0 to n - 1, drawing from the caller's generator, so the rows depend on
// what was drawn before. A nullpct of 0 gives no NULLs, and nkeys must be at least 1, as it is
// used as a divisor.
std::vector<row_t> random_rows(std::mt19937& rng, int n, int nkeys, int nullpct, int padlen)
{
    std::vector<row_t> rows;
    for (int i = 0; i < n; i++) {
        row_t r;
        if (static_cast<int>(rng() % 100) >= nullpct) {
            // The keys lie around zero, so negative ones are sorted too: nkeys 50 gives -25 to 24,
            // and nkeys 3 gives -1 to 1.
            r.k = static_cast<int>(rng() % static_cast<unsigned>(nkeys)) - nkeys / 2;
        }
        if (static_cast<int>(rng() % 100) >= nullpct) {
            std::string s;
            // Zero to three letters out of a, b and c give many ties and prefixes, and also the
            // empty text, which must stay distinct from NULL.
            for (unsigned j = rng() % 4; j > 0; j--) {
                s += static_cast<char>('a' + rng() % 3);
            }
            r.s = s;
        }
        r.id = i;
        // The pad letter changes with the id, so a pad that ends up in another row is usually
        // noticed when whole rows are compared.
        r.pad = std::string(static_cast<std::size_t>(padlen), static_cast<char>('p' + i % 5));
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

using sor1merg_len = sor_fx;

TEST_F(sor1merg_len, buffer_sizes_around_one_run)
{
    std::vector<row_t> rows;
    for (int i = 0; i < 5; i++) {
        // The keys come in as 1000, 1003, 1001, 1004, 1002, so the stored order differs from the
        // order of adding and the sort has work to do.
        rows.push_back(row_t{1000 + (i * 3) % 5, std::string("abcdefgh"), i, "xyz"});
    }
    std::size_t total = 0;
    for (const row_t& r : rows) {
        // The buffer sizes below are derived from the stored size of the records, as the one-byte
        // differences between the cases mean nothing otherwise.
        total += gross(r);
    }
    const std::vector<item_t> items = {{COL_K, true, false}};
    // With total - 1 the fifth row no longer fits beside the first four. They are written as one
    // run while adding, the fifth becomes a second run at the sort, and the merge puts the result
    // into another file.
    struct tcase {
        const char* name;
        long        bufsize;
        std::size_t files_after_add;  // run files written while adding
        bool        merged;           // the result is not the first run file
    } cases[] = {
        {"fits with a byte to spare: one run at the sort", static_cast<long>(total + 1), 0, false},
        {"fills the buffer exactly: the run is written by the last add", static_cast<long>(total), 1, false},
        {"one byte short: two runs and their merge", static_cast<long>(total - 1), 1, true},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(make(items, c.bufsize, 3), nullptr);
        ASSERT_EQ(add_all(rows), rows.size());
        std::vector<std::string> before = files();
        EXPECT_EQ(before.size(), c.files_after_add);
        int empty = -1;
        ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
        EXPECT_EQ(empty, 0);
        std::vector<std::string> after = files();
        ASSERT_EQ(after.size(), 1u) << "only the result's file stays after the sort";
        if (!before.empty()) {
            // The file name tells the cases apart: a single run is itself the result, while a
            // merge must leave a different file than the one seen before the sort.
            EXPECT_EQ(after[0] != before[0], c.merged);
        }
        if (!c.merged) {
            // The single run file: the records as stored, sorted, then the
            // zero byte of the run's end, and no trailer.
            std::ifstream in(after[0], std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size(), total + 1);
            EXPECT_EQ(bytes.back(), '\0');
            std::size_t off = 0;
            // Starts below every key, so the first row passes the order check.
            int lastk = -1;
            // Walks the file's records and the fetched rows in step, so each stored length is
            // checked against the row it belongs to. The loop stops when one byte is left, which
            // must be the end mark.
            while (off + 1 < bytes.size()) {
                va_index_t g = 0;
                ASSERT_TRUE(vtpl_fits(bytes.data() + off, bytes.size() - off, &g));
                row_t r;
                ASSERT_EQ(fetch(true, &r), 1);
                EXPECT_EQ(static_cast<std::size_t>(g), gross(r));
                EXPECT_GE(*r.k, lastk);
                lastk = *r.k;
                off += g;
            }
            EXPECT_EQ(off + 1, bytes.size());
        }
        struct stat st;
        ASSERT_EQ(stat(after[0].c_str(), &st), 0);
        // Only the owner may read or write the file, as it holds the rows' data.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(after[0].rfind(tmpdir_ + "/st", 0), 0u) << after[0];
        sa_lsort_free(sort_);
        // The member is cleared together with the free, so that no dangling pointer is carried
        // into the next case.
        sort_ = nullptr;
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(sor1merg, sizes_from_no_row_to_many_runs)
{
    struct tcase {
        const char* name;
        int         nrows;
        long        bufsize;
        int         maxfiles;
        int         padlen = 8;
    } cases[] = {
        {"no row", 0, 10240, 7},
        {"one row", 1, 10240, 7},
        {"rows in one run", 300, 65536, 7},
        {"many runs over 3 files", 3000, 1024, 3},
        {"many runs over 4 files", 3000, 1024, 4},
        {"many runs over 7 files", 3000, 1024, 7},
        {"two files count as three", 500, 512, 2},
        {"runs of one row each", 40, 40, 3},
        {"rows with a 5-byte header", 300, 4000, 3, 400},
    };
    // One generator serves all cases in turn, so adding or moving a case changes the rows of those
    // after it.
    std::mt19937 rng(44);
    const std::vector<item_t> items = {{COL_K, true, false}, {COL_S, false, false}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<row_t> rows = random_rows(rng, c.nrows, 50, 10, c.padlen);
        ASSERT_NE(make(items, c.bufsize, c.maxfiles), nullptr);
        ASSERT_EQ(add_all(rows), rows.size());
        // Between runs no run file stays open; afterwards only the result.
        EXPECT_EQ(open_files(), 0);
        int empty = -1;
        ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
        // Having no rows is a success with the empty flag set, not a failure, and then no result
        // file exists or stays open.
        EXPECT_EQ(empty, c.nrows == 0 ? 1 : 0);
        EXPECT_EQ(files().size(), c.nrows == 0 ? 0u : 1u);
        EXPECT_EQ(open_files(), c.nrows == 0 ? 0 : 1);
        int rc = 0;
        std::vector<row_t> out = fetch_all(true, &rc);
        // The code of the last fetch separates a set that ended, 0, from one that broke off, -1;
        // the rows alone would not show the difference.
        EXPECT_EQ(rc, 0);
        expect_sorted(items, rows, out);
        // Backward from the end: the same rows in reverse.
        std::vector<row_t> back = fetch_all(false, &rc);
        EXPECT_EQ(rc, 0);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, out);
        sa_lsort_free(sort_);
        sort_ = nullptr;
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(sor1merg, order_items_in_memory_and_through_runs)
{
    auto R = [](std::optional<int> k, std::optional<std::string> s, int id) { return row_t{k, s, id, ""}; };
    // The last row holds a byte above the ASCII range. Taken as a signed char it would be negative
    // and sort below the letters; the expected orders need it above them.
    const std::vector<row_t> rows = {
        R(3, "b", 0), R(1, "a", 1), R(std::nullopt, "c", 2), R(3, "a", 3), R(2, std::nullopt, 4),
        R(1, "ab", 5), R(2, "", 6), R(3, "\xe4", 7),
    };
    struct tcase {
        const char*         name;
        std::vector<item_t> items;
        // In the S descending case rows 1 and 3 both have the text a, and K ascending puts row 1
        // (K 1) before row 3 (K 3). Where a column is named twice, the second mention never
        // decides: rows that reach it are already equal in that column, so ID breaks the tie.
        std::vector<int>    ids;  // the expected order (ties made impossible)
    } cases[] = {
        {"K ascending, S ascending: NULL first", {{COL_K, true, false}, {COL_S, true, false}}, {2, 1, 5, 4, 6, 3, 0, 7}},
        {"K descending falls back to S ascending: NULL last", {{COL_K, false, false}, {COL_S, true, false}}, {3, 0, 7, 4, 6, 1, 5, 2}},
        {"S descending: bytes unsigned, empty text above NULL", {{COL_S, false, false}, {COL_K, true, false}}, {7, 2, 0, 5, 1, 3, 6, 4}},
        {"ID descending", {{COL_ID, false, false}}, {7, 6, 5, 4, 3, 2, 1, 0}},
        {"the same column twice", {{COL_K, false, false}, {COL_K, true, false}, {COL_ID, true, false}}, {0, 3, 7, 4, 6, 1, 5, 2}},
    };
    for (const tcase& c : cases) {
        // The same ids are expected from both sizes, so comparing inside the buffer and comparing
        // during the merge must follow the same rules.
        for (long bufsize : {4096L, 24L}) {
            SCOPED_TRACE(std::string(c.name) + (bufsize < 100 ? " (through runs)" : " (in memory)"));
            ASSERT_NE(make(c.items, bufsize, 3), nullptr);
            ASSERT_EQ(add_all(rows), rows.size());
            int empty = -1;
            ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
            std::vector<int> ids;
            for (const row_t& r : fetch_all(true)) {
                ids.push_back(r.id);
            }
            EXPECT_EQ(ids, c.ids);
            sa_lsort_free(sort_);
            sort_ = nullptr;
        }
    }
}

TEST_F(sor1merg, duplicate_keys_keep_every_row)
{
    std::mt19937 rng(7);
    // Three keys and NULL over 2000 rows make long stretches of equal keys that cross run borders.
    // A merge that dropped one of two equal rows would be caught by the size and the ids.
    std::vector<row_t> rows = random_rows(rng, 2000, 3, 20, 4);
    const std::vector<item_t> items = {{COL_K, false, false}};
    ASSERT_NE(make(items, 700, 4), nullptr);
    ASSERT_EQ(add_all(rows), rows.size());
    int empty = -1;
    ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
    expect_sorted(items, rows, fetch_all(true));
}

TEST_F(sor1merg, forward_backward_and_turning)
{
    std::vector<row_t> rows;
    for (int i = 0; i < 30; i++) {
        // 7 and 30 have no common factor, so the keys are a permutation of 0 to 29 and each row's
        // key equals its place in the result. That lets the walk below check a key against a
        // position.
        rows.push_back(row_t{(i * 7) % 30, "s", i, ""});
    }
    const std::vector<item_t> items = {{COL_K, true, false}};
    for (long bufsize : {4096L, 100L}) {
        SCOPED_TRACE(bufsize);
        ASSERT_NE(make(items, bufsize, 3), nullptr);
        ASSERT_EQ(add_all(rows), rows.size());
        int empty = -1;
        ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
        row_t r;
        // Backward at the start ends at once, and then forward starts at
        // the first row.
        EXPECT_EQ(fetch(false, &r), 0);
        ASSERT_EQ(fetch(true, &r), 1);
        EXPECT_EQ(*r.k, 0);
        // Turning returns the same row again: the position lies between rows.
        ASSERT_EQ(fetch(true, &r), 1);
        EXPECT_EQ(*r.k, 1);
        ASSERT_EQ(fetch(false, &r), 1);
        EXPECT_EQ(*r.k, 1);
        ASSERT_EQ(fetch(false, &r), 1);
        EXPECT_EQ(*r.k, 0);
        EXPECT_EQ(fetch(false, &r), 0);
        // A fixed walk of both directions against the position model.
        std::mt19937 rng(3);
        // The model starts at 0 because the backward fetch just before it met the start. The
        // position counts the rows before it and runs from 0 to 30.
        std::size_t pos = 0;
        for (int step = 0; step < 400; step++) {
            // Two of three steps go forward, so the walk drifts to the end and meets it
            // repeatedly. At position 0 a forward step is forced, since the backward end was
            // checked above.
            bool fwd = rng() % 3 != 0 || pos == 0;
            int rc = fetch(fwd, &r);
            if (fwd && pos == rows.size()) {
                ASSERT_EQ(rc, 0) << step;
                // A forward fetch at the end must not move the position; the next backward step
                // still expects the last row.
                continue;
            }
            ASSERT_EQ(rc, 1) << step;
            if (fwd) {
                EXPECT_EQ(*r.k, static_cast<int>(pos)) << step;
                // Forward returns the row at the position and then moves on, while backward moves
                // first and then returns. From position 2, forward gives key 2 and moves to 3, and
                // backward from there gives key 2 again.
                pos++;
            } else {
                pos--;
                EXPECT_EQ(*r.k, static_cast<int>(pos)) << step;
            }
        }
        // Forward to the end, then backward: the rows in reverse, the first
        // backward fetch repeating the last forward row.
        while (fetch(true, &r) == 1) {
        }
        ASSERT_EQ(fetch(false, &r), 1);
        EXPECT_EQ(*r.k, 29);
        ASSERT_EQ(fetch(false, &r), 1);
        EXPECT_EQ(*r.k, 28);
        sa_lsort_free(sort_);
        sort_ = nullptr;
    }
}

TEST_F(sor1merg, range_starts)
{
    std::vector<row_t> rows;
    for (int i = 0; i < 40; i++) {
        // Each key from 0 to 190 in steps of ten occurs twice, which gives the counts below: a
        // start at 50 skips five keys, or ten rows, and leaves 30, and a start at 55 also skips
        // both rows of 50 and leaves 28.
        rows.push_back(row_t{(i % 20) * 10, std::string(1, static_cast<char>('a' + i % 7)), i, ""});
    }
    using V = std::vector<std::optional<std::string>>;
    // The range only finds a starting row; it does not filter those after it. With S first and K
    // from 150, the rows with text a have the keys 0, 10, 70, 80, 140, 150, so five are skipped
    // and 35 remain, among them later rows with smaller keys.
    struct tcase {
        const char*         name;
        std::vector<item_t> items;
        V                   range;
        int                 empty;
        std::size_t         nrows;     // rows at or after the start
        std::optional<int>  firstk;
    } cases[] = {
        {"below every row", {{COL_K, true, true}}, {"-5"}, 0, 40, 0},
        {"on a duplicate key: its first row", {{COL_K, true, true}}, {"50"}, 0, 30, 50},
        {"between keys", {{COL_K, true, true}}, {"55"}, 0, 28, 60},
        {"above every row", {{COL_K, true, true}}, {"500"}, 1, 0, std::nullopt},
        {"an empty field: no bound", {{COL_K, true, true}}, {std::nullopt}, 0, 40, 0},
        {"items without the flag are passed over", {{COL_S, true, false}, {COL_K, true, true}}, {"zz", "150"}, 0, 35, 150},
        {"descending item", {{COL_K, false, true}}, {"30"}, 0, 8, 30},
    };
    for (const tcase& c : cases) {
        for (long bufsize : {8192L, 60L}) {
            SCOPED_TRACE(std::string(c.name) + (bufsize < 100 ? " (through runs)" : ""));
            ASSERT_NE(make(c.items, bufsize, 4, &c.range), nullptr);
            ASSERT_EQ(add_all(rows), rows.size());
            int empty = -1;
            ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
            // The empty flag reports on the range, not on the rows added: a start above every row
            // sets it although 40 rows were sorted.
            EXPECT_EQ(empty, c.empty);
            std::vector<row_t> out = fetch_all(true);
            EXPECT_EQ(out.size(), c.nrows);
            // No first key is expected only where the range leaves nothing, and there the result
            // has no element to look at.
            if (c.firstk) {
                ASSERT_FALSE(out.empty());
                EXPECT_EQ(out[0].k, c.firstk);
            }
            // Backward reading ends at the range start.
            std::vector<row_t> back = fetch_all(false);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, out);
            sa_lsort_free(sort_);
            sort_ = nullptr;
        }
    }
}

TEST_F(sor1merg, unusable_arguments_make_no_sort)
{
    const std::vector<item_t> none;
    // Each of the three calls has one unusable argument, namely no order item, a buffer of 0 or
    // column 7, so a refusal can be traced to it.
    EXPECT_EQ(make(none, 1024, 3), nullptr);
    EXPECT_EQ(make({{COL_K, true, false}}, 0, 3), nullptr);
    EXPECT_EQ(make({{7, true, false}}, 1024, 3), nullptr);
    EXPECT_TRUE(files().empty());
}

// ---- failures ---------------------------------------------------------------------------

// What happens to a run file before the sort finishes.
enum damage_t { REMOVED, LINKED, CUT, GARBAGE, UNREADABLE };

TEST_F(sor1merg, a_damaged_run_file_fails_the_sort_without_an_assertion)
{
    std::mt19937 rng(11);
    std::vector<row_t> rows = random_rows(rng, 400, 100, 0, 6);
    std::string outside = dir_.path() + "/outside";
    // The exact size of all rows: the last add fills the buffer and writes
    // the one run, which the sort then opens again.
    long exact = 0;
    // The sum depends on the random rows, so it is computed here; a fixed number would miss the
    // one-run cases as soon as the rows changed.
    for (const row_t& r : rows) {
        exact += static_cast<long>(gross(r));
    }
    struct tcase {
        const char* name;
        damage_t    damage;
        long        bufsize;  // small: several runs and a merge; exact: one run
    } cases[] = {
        {"removed, several runs", REMOVED, 1000},
        {"removed, one run", REMOVED, exact},
        {"replaced by a link, several runs", LINKED, 1000},
        {"replaced by a link, one run", LINKED, exact},
        {"cut short", CUT, 1000},
        {"overwritten", GARBAGE, 1000},
        {"made unreadable", UNREADABLE, 1000},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(outside) << "keep"; }
        ASSERT_NE(make({{COL_K, true, false}}, c.bufsize, 3), nullptr);
        ASSERT_EQ(add_all(rows), rows.size());
        // The damage is done between the last add and the sort, when the run files exist by name
        // but are not held open. The sort has to open them again and so meets whatever is there
        // now.
        std::vector<std::string> fl = files();
        ASSERT_FALSE(fl.empty()) << "a run was written while adding";
        const std::string& f = fl[0];
        switch (c.damage) {
            case REMOVED:
                ASSERT_EQ(unlink(f.c_str()), 0);
                break;
            case LINKED:
                ASSERT_EQ(unlink(f.c_str()), 0);
                ASSERT_EQ(symlink(outside.c_str(), f.c_str()), 0);
                break;
            case CUT:
                ASSERT_EQ(truncate(f.c_str(), 7), 0);
                break;
            case GARBAGE: {
                // Opening for both reading and writing keeps the old content, so only the first 16
                // bytes change and the file keeps its length. That is a different damage from the
                // cut above.
                std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
                io.seekp(0);
                std::string junk(16, '\xff');
                io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
                break;
            }
            case UNREADABLE:
                if (geteuid() == 0) {
                    // Permissions do not stop root: a folder in its place.
                    ASSERT_EQ(unlink(f.c_str()), 0);
                    ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
                } else {
                    ASSERT_EQ(chmod(f.c_str(), 0), 0);
                }
                break;
        }
        int empty = -1;
        EXPECT_EQ(sa_lsort_sort(sort_, &empty), 0);
        // The flag is set on failure too, so a caller must look at the return code first; the flag
        // alone would pass a broken sort off as an empty result.
        EXPECT_EQ(empty, 1);
        row_t r;
        // Fetching after the failure gives -1 and not 0, so the end of a set cannot be mistaken
        // for an error.
        EXPECT_EQ(fetch(true, &r), -1);
        sa_lsort_free(sort_);
        sort_ = nullptr;
        EXPECT_TRUE(files().empty());
        std::ifstream in(outside);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "keep") << "nothing is written through a planted link";
    }
}

TEST_F(sor1merg, a_row_larger_than_the_buffer_is_refused)
{
    // The second row's pad of 100 bytes alone exceeds the buffer of 64, while the first row fits
    // easily.
    std::vector<row_t> rows = {row_t{1, "a", 0, ""}, row_t{2, "b", 1, std::string(100, 'x')}};
    ASSERT_NE(make({{COL_K, true, false}}, 64, 3), nullptr);
    EXPECT_EQ(add_all(rows), 1u);
    int empty = -1;
    // After a refused row the sort fails as a whole, rather than delivering a result that lacks
    // that row.
    EXPECT_EQ(sa_lsort_sort(sort_, &empty), 0);
    sa_lsort_free(sort_);
    sort_ = nullptr;
    EXPECT_TRUE(files().empty());
}

TEST_F(sor1merg, a_failed_run_write_fails_the_sort)
{
    std::mt19937 rng(5);
    // The pads alone come to 60000 bytes, far more than three files of 4 KB can hold, so with the
    // small buffer a write must fail while rows are still being added.
    std::vector<row_t> rows = random_rows(rng, 3000, 1000, 0, 20);
    for (bool while_adding : {true, false}) {
        SCOPED_TRACE(while_adding ? "a run of a full buffer" : "the last run");
        // A buffer of 1 MiB takes all the rows, so the first write happens inside the sort and the
        // error has to come from there instead.
        ASSERT_NE(make({{COL_K, true, false}}, while_adding ? 2048 : 1 << 20, 3), nullptr);
        // Files may not grow past 4 KB: the write fails as on a full disk.
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default this signal ends the process. Once it is ignored, a write past the limit
        // returns an error that the sort can handle.
        void (*oldsig)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old;
        // Only the soft limit is lowered. The hard one stays, because a process without privileges
        // could not raise it again afterwards.
        lim.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        std::size_t added = add_all(rows);
        int empty = -1;
        // If an add was refused, the sort is not called and the 0 stands for the failure already
        // seen.
        int rc = added == rows.size() ? sa_lsort_sort(sort_, &empty) : 0;
        // The limit and the signal are put back before the checks, as the limit applies to every
        // file the process writes, possibly including the test's own output.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldsig);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(added < rows.size(), while_adding);
        sa_lsort_free(sort_);
        sort_ = nullptr;
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(sor1merg, a_result_record_damaged_after_the_sort_fails_the_fetch)
{
    std::vector<row_t> rows;
    // More rows than one buffer of the file's reads holds.
    for (int i = 0; i < 10000; i++) {
        rows.push_back(row_t{i, "s", i, "pad"});
    }
    // The buffer holds all the rows, so the result is one sorted run with no merge.
    ASSERT_NE(make({{COL_K, true, false}}, 1 << 20, 3), nullptr);
    ASSERT_EQ(add_all(rows), rows.size());
    int empty = -1;
    ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
    std::vector<std::string> fl = files();
    ASSERT_EQ(fl.size(), 1u);
    // Cut the result file in the middle of its rows: the rows before the
    // cut come, then the fetch fails instead of ending the set.
    struct stat st;
    ASSERT_EQ(stat(fl[0].c_str(), &st), 0);
    // The cut also removes the zero byte that marks the end of the run, so the reader cannot take
    // the cut for a regular end.
    ASSERT_EQ(truncate(fl[0].c_str(), st.st_size / 2 + 3), 0);
    int rc = 0;
    std::vector<row_t> out = fetch_all(true, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_LT(out.size(), rows.size());
    row_t r;
    // The failure lasts: turning back gives no rows either, although those before the cut were
    // read without trouble.
    EXPECT_EQ(fetch(false, &r), -1) << "a failed sort serves no more rows";
}

using sor1merg_death = sor_fx;

TEST_F(sor1merg_death, no_temporary_file_is_a_fatal_error)
{
    // The first run's file cannot be made: TMPDIR names no folder.
    auto sort_one_row = [this] {
        std::fflush(stdout);
        // The death test matches its pattern against standard error only, so standard output is
        // joined to it. The flush before keeps text buffered earlier from landing there.
        dup2(2, 1);
        if (!mq_test::enter_own_scratch()) {
            // The exit codes 9, 8 and 0 differ from the expected 3, so a failed preparation or a
            // sort that carried on cannot pass for the fatal error.
            std::exit(9);
        }
        // The change of environment stays in the child process that runs the death test.
        setenv("TMPDIR", (tmpdir_ + "/missing").c_str(), 1);
        std::vector<row_t> rows = {row_t{1, "a", 0, ""}};
        if (make({{COL_K, true, false}}, 1024, 3) == nullptr || add_all(rows) != 1) {
            std::exit(8);
        }
        int empty;
        (void)sa_lsort_sort(sort_, &empty);
        std::exit(0);
    };
    // The expected text is a regular expression, hence the escaped parentheses. Error number 2 is
    // the one for a missing file or folder, which fits the missing TMPDIR.
    EXPECT_EXIT(sort_one_row(), ::testing::ExitedWithCode(3),
                "Fatal system error, program aborted.\nMessage: Failed to create a temporary file for local "
                "sorting \\(system errno = 2\\)");
}

// A fixed-seed pass over random sizes, buffers, file counts, items and
// NULLs against std::sort; TAV_LSORT_LONG=1 runs a long one.
TEST_F(sor1merg, randomised_against_std_sort)
{
    const char* lng = std::getenv("TAV_LSORT_LONG");
    // Only the first character is looked at, so any value beginning with 1 selects the 2000
    // rounds.
    int rounds = lng != nullptr && lng[0] == '1' ? 2000 : 40;
    std::mt19937 rng(20261216);
    for (int round = 0; round < rounds; round++) {
        // Zero rows are among the possible sizes, which is why the empty flag is compared with n
        // below.
        int n = static_cast<int>(rng() % 400);
        // The smallest buffer, 40 bytes, must still take the largest row, since every add is
        // expected to succeed. The rows stay small enough through a pad of at most 8 bytes and a
        // text of at most 3; longer ones need a larger minimum here.
        long bufsize = 40 + static_cast<long>(rng() % 3000);
        int maxfiles = 3 + static_cast<int>(rng() % 6);
        std::vector<item_t> items;
        int cols[3] = {COL_K, COL_S, COL_ID};
        // Shuffling the three columns and taking the first one to three gives every order of
        // columns without naming one twice.
        std::shuffle(std::begin(cols), std::end(cols), rng);
        for (int i = 0, ni = 1 + static_cast<int>(rng() % 3); i < ni; i++) {
            items.push_back(item_t{cols[i], rng() % 2 == 0, false});
        }
        // The trace carries the round and its sizes, so a failure can be found again without a
        // debugger.
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(n) + " rows, buffer " +
                     std::to_string(bufsize) + ", " + std::to_string(maxfiles) + " files");
        std::vector<row_t> rows = random_rows(rng, n, 1 + static_cast<int>(rng() % 60), static_cast<int>(rng() % 30), static_cast<int>(rng() % 9));
        ASSERT_NE(make(items, bufsize, maxfiles), nullptr);
        ASSERT_EQ(add_all(rows), rows.size());
        int empty = -1;
        ASSERT_EQ(sa_lsort_sort(sort_, &empty), 1);
        EXPECT_EQ(empty, n == 0 ? 1 : 0);
        std::vector<row_t> out = fetch_all(true);
        expect_sorted(items, rows, out);
        std::vector<row_t> back = fetch_all(false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, out);
        sa_lsort_free(sort_);
        sort_ = nullptr;
        // A file left behind ends the whole test, as it would otherwise be counted against every
        // later round.
        ASSERT_TRUE(files().empty());
    }
}

}  // namespace sor1merg_test
