// The columns of the catalog tables the SQL of a new database makes
// (SYS_FORKEYS, SYS_FORKEYPARTS, SYS_TABLEMODES), for the test fixtures
// that build them by hand; C is the fixture's column record, {name, type
// name, parameter text, NULL allowed}.
#pragma once

#include <vector>

namespace tab1dd_catcols {

template <typename C>
std::vector<C> forkeys() {
    return {{"ID", "INTEGER", nullptr, false},         {"REF_REL_ID", "INTEGER", nullptr, false},
            {"CREATE_REL_ID", "INTEGER", nullptr, false}, {"REF_KEY_ID", "INTEGER", nullptr, false},
            {"REF_TYPE", "INTEGER", nullptr, false},   {"KEY_SCHEMA", "VARCHAR", nullptr, true},
            {"KEY_NREF", "INTEGER", nullptr, false}};
}

template <typename C>
std::vector<C> forkeyparts() {
    return {{"ID", "INTEGER", nullptr, false},      {"KEYP_NO", "INTEGER", nullptr, false},
            {"ATTR_NO", "INTEGER", nullptr, false}, {"ATTR_ID", "INTEGER", nullptr, false},
            {"ATTR_TYPE", "INTEGER", nullptr, false}, {"CONST_VALUE", "VARBINARY", nullptr, true}};
}

template <typename C>
std::vector<C> tablemodes() {
    return {{"ID", "INTEGER", nullptr, false},
            {"MODE", "VARCHAR", nullptr, false},
            {"MODIFY_TIME", "TIMESTAMP", nullptr, true},
            {"MODIFY_USER", "VARCHAR", nullptr, true}};
}

}  // namespace tab1dd_catcols
