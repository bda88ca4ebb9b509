// Main-memory index benchmark (run by `make bench`, never by the test
// suite).
//
// Inserts of 200,000 rows in random order, point searches of each row
// (search init, one step, done) and one ordered scan of all rows, against
// std::map of the same key v-tuple bytes: insert, find and iteration.
// Printed as ns per operation and as ratios to the map in the same run.
//
// Usage: dbe6mmi_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/dbe6bnod.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe8msg.h"
#include "types/uti0dyn.h"
#include "types/uti0vai.h"
#include "types/uti0vtpb.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr long KEYID = 5000;
constexpr int NROWS = 200000;

// The key v-tuple {key id, v, a short text} as bytes.
std::string keybytes(ss_int4_t v) {
    ss_byte_t f[VA_LONGBUFSIZE];
    dynvtpl_t d = nullptr;
    ss_byte_t empty[1];
    dynvtpl_setvtpl(&d, vtpl_setempty(vtpl_of(empty)));
    va_setlong(va_of(f), static_cast<ss_int4_t>(KEYID));
    dynvtpl_appva(&d, va_of(f));
    va_setlong(va_of(f), v);
    dynvtpl_appva(&d, va_of(f));
    char text[24];
    std::snprintf(text, sizeof text, "row%07d", v);
    dynva_t tv = nullptr;
    dynva_setdata(&tv, text, static_cast<va_index_t>(std::strlen(text) + 1));
    dynvtpl_appva(&d, tv);
    dynva_free(&tv);
    std::string out(reinterpret_cast<const char*>(vtpl_bytes(d)), vtpl_grosslen(d));
    dynvtpl_free(&d);
    return out;
}

const vtpl_t* as_vtpl(const std::string& s) { return vtpl_of(s.data()); }

}  // namespace

int main() {
    dbe_db_registermessages();
    dbe_bkeyinfo_t ki;
    dbe_bkey_initbkeyinfo(&ki, 2000);
    dbe_gobj_t go;
    std::memset(&go, 0, sizeof go);
    go.go_bkeyinfo = &ki;
    go.go_trxbuf = dbe_trxbuf_init(1000, 0);
    dbe_mmi_t* mmi = dbe_mmi_init(&go);

    std::vector<ss_int4_t> order(NROWS);
    for (int i = 0; i < NROWS; i++) order[i] = i;
    std::mt19937 rng(11);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::string> keys(NROWS);
    for (int i = 0; i < NROWS; i++) keys[i] = keybytes(order[i]);

    dbe_mmi_rowidholder_t* h = dbe_mmi_rowidinit();
    double t0 = now();
    for (int i = 0; i < NROWS; i++) {
        h->rh_rowid = 0;
        if (dbe_mmi_insert(mmi, KEYID, as_vtpl(keys[i]), nullptr, 0, nullptr, h, 0) != 0) {
            std::fprintf(stderr, "bench: insert failed\n");
            return 1;
        }
    }
    double t1 = now();
    std::map<std::string, int> map;
    for (int i = 0; i < NROWS; i++) map.emplace(keys[i], i);
    double t2 = now();

    long found = 0;
    for (int i = 0; i < NROWS; i++) {
        const vtpl_t* k = as_vtpl(keys[i]);
        dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi, KEYID, nullptr, k, k, nullptr, LOCK_FREE);
        dbe_srk_t* srk;
        found += dbe_mmi_searchnext(s, nullptr, nullptr, 0, &srk) == DBE_RC_FOUND ? 1 : 0;
        dbe_mmi_searchdone(s);
    }
    double t3 = now();
    for (int i = 0; i < NROWS; i++) found += map.find(keys[i]) != map.end() ? 1 : 0;
    double t4 = now();

    dbe_mmisea_t* s = dbe_mmi_searchinit(nullptr, mmi, KEYID, nullptr, nullptr, nullptr, nullptr, LOCK_FREE);
    dbe_srk_t* srk;
    while (dbe_mmi_searchnext(s, nullptr, nullptr, 0, &srk) == DBE_RC_FOUND) found++;
    dbe_mmi_searchdone(s);
    double t5 = now();
    for (const auto& e : map) found += e.second >= 0 ? 1 : 0;
    double t6 = now();
    if (found != 4L * NROWS) {
        std::fprintf(stderr, "bench: %ld rows found, %d expected\n", found, 4 * NROWS);
        return 1;
    }

    auto ns = [](double a, double b) { return (b - a) * 1e9 / NROWS; };
    std::printf("main-memory index, %d rows: insert %.0f ns (std::map %.0f ns, ratio %.2f)\n", NROWS, ns(t0, t1),
                ns(t1, t2), (t1 - t0) / (t2 - t1));
    std::printf("point search %.0f ns (std::map find %.0f ns, ratio %.2f); scan %.1f ns per row (ratio %.2f)\n",
                ns(t2, t3), ns(t3, t4), (t3 - t2) / (t4 - t3), ns(t4, t5), (t5 - t4) / (t6 - t5));

    dbe_mmi_rowiddone(h);
    dbe_mmi_done(mmi);
    dbe_trxbuf_done(go.go_trxbuf);
    return 0;
}
