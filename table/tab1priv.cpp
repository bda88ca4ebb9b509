// tab1priv: privilege entries and the checks on them (see tab1priv.h).
#include "table/tab1priv.h"

#include <cstring>

namespace {

const char* const protected_tables[] = {"SYS_USERS", "SYS_UROLE", "SYS_RELAUTH", "SYS_ATTAUTH"};

}  // namespace

void tb_priv_getentry(rs_sysi_t*, long, bool, tb_priv_entry_t** p_entry) { *p_entry = nullptr; }

int tb_priv_getviaview(rs_sysi_t*, long, bool, long, const char*, tb_priv_entry_t*, su_err_t**) { return 1; }

bool tb_priv_canalter(const tb_priv_entry_t* entry) {
    return entry == nullptr || (entry->pe_priv & TB_PRIV_ALTER) != 0;
}

bool tb_priv_any(const tb_priv_entry_t* entry) {
    return entry == nullptr || entry->pe_priv != 0 || entry->pe_colmasks != nullptr;
}

bool tb_priv_has(const tb_priv_entry_t* entry, ss_int4_t bits) {
    return entry == nullptr || (entry->pe_priv & bits) == bits;
}

bool tb_priv_hascols(const tb_priv_entry_t* entry) { return entry == nullptr || entry->pe_colmasks != nullptr; }

bool tb_priv_hascol(const tb_priv_entry_t* entry, int col, ss_int4_t bits) {
    if (entry == nullptr) {
        return true;
    }
    const ss_uint4_t* m = entry->pe_colmasks;
    if (m == nullptr || col < 0 || static_cast<ss_uint4_t>(col) >= m[0]) {
        return false;
    }
    return (m[1 + col] & static_cast<ss_uint4_t>(bits)) != 0;
}

bool tb_priv_isprotected(const char* name) {
    for (const char* p : protected_tables) {
        if (std::strcmp(p, name) == 0) {
            return true;
        }
    }
    return false;
}
