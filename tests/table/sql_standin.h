// sql_standin: the catalog's texts run without the interpreter, kept as the
// other side of a differential test (a database made through it holds the
// same dictionary rows as one made through sql_sys_execdirect).  It knows
// the catalog's fixed texts by exact string and makes the host calls the
// interpreter would make for them, through the host-function table the
// context was created over: slot 82 for CREATE TABLE, 84 for CREATE INDEX,
// 88 for CREATE VIEW (row types built to the texts), 73 for the INSERTs,
// 83 and 85 for the drops, and a relation cursor's update for the
// collation UPDATE.  Any other text fails.  A program that wants it in the
// interpreter's place links sql_standin_link.cpp too.
#pragma once

#include <string>
#include <vector>

#include "sql/int01mai.h"

// sql_sys_execdirect's contract: 1 when the text ran, 0 with the code in
// sys->errcode.
[[nodiscard]] int sql_standin_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* sqlstr);

namespace sql_standin {

// Every text the stand-in knows, in no particular order.
const std::vector<std::string>& knowntexts();

// The code a refused text leaves in the SQL system.
constexpr int UNKNOWNTEXT = 1;

}  // namespace sql_standin
