// sql_standin: the test programs' sql_sys_execdirect until the interpreter
// runs statements.  It knows the catalog's fixed texts by exact string and
// makes the host calls the interpreter would make for them, through the
// host-function table the context was created over: slot 82 for CREATE
// TABLE, 84 for CREATE INDEX, 88 for CREATE VIEW (row types built to the
// texts), 73 for the INSERTs, 83 and 85 for the drops, and a relation
// cursor's update for the collation UPDATE.  Any other text fails.
#pragma once

#include <string>
#include <vector>

namespace sql_standin {

// Every text the stand-in knows, in no particular order.
const std::vector<std::string>& knowntexts();

// The code a refused text leaves in the SQL system.
constexpr int UNKNOWNTEXT = 1;

}  // namespace sql_standin
