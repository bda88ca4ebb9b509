// tab0rep: the hot-standby mode record.  The database keeps its
// hot-standby role and two replication counters as property rows of
// SYS_TMP_HOTSTANDBY (PROPERTY, VALUE, HOTSTANDBY_SCHEMA, MODTIME; primary
// key PROPERTY):
//
//   PROPERTY       VALUE
//   "MODE"         "STANDALONE", "MASTER" or "SLAVE"
//   "REPTRXIDMAX"  the engine's highest replicated transaction id ("%ld")
//   "REPOPCOUNT"   the engine's replication operation count ("%ld")
//
// HOTSTANDBY_SCHEMA is the writer's user name and MODTIME the time of the
// write.  A row is written only when its VALUE changes, so saving
// unchanged counters leaves the rows as they were.  The database open
// reads the role and restores the counters; checkpoints and the close save
// them.  Everything goes through internal connections of the system
// tables; a database without the table (before its upgrade) reads as
// standalone without counters and the counter writes do nothing.
#pragma once

struct rs_sysi_t;
struct dbe_db_t;
struct tb_tlicon_t;

// Roles, the engine's codes (dbe_db_sethsbrole).
enum {
    TB_HSB_STANDALONE = 0,
    TB_HSB_MASTER = 1,
    TB_HSB_SLAVE = 2
};

// The property names.
inline constexpr const char TB_HSB_MODE[] = "MODE";
inline constexpr const char TB_HSB_REPTRXIDMAX[] = "REPTRXIDMAX";
inline constexpr const char TB_HSB_REPOPCOUNT[] = "REPOPCOUNT";

// Writes the role's MODE row on a connection of its own and commits it; a
// changed row to master or slave also logs the role switch in that
// transaction (dbe0rep).  0; or, nothing written, 13011 when the database
// has no SYS_TMP_HOTSTANDBY, else the code of the failed switch or commit.
// A role outside the three is an internal error.  No caller in this
// program.
int tb_hsb_setmode(rs_sysi_t* cd, dbe_db_t* db, int role);
int tb_hsb_setmaster(rs_sysi_t* cd, dbe_db_t* db);
int tb_hsb_setslave(rs_sysi_t* cd, dbe_db_t* db);
int tb_hsb_setstandalone(rs_sysi_t* cd, dbe_db_t* db);

// The stored role: MASTER 1, SLAVE 2 (exact texts), anything else, no row
// or no table 0.
int tb_hsb_getmode(rs_sysi_t* cd);

// The counters of the cd's engine database into their rows (committed),
// and back from them (a counter without a row keeps its value).
void tb_hsb_savecounters(rs_sysi_t* cd);
void tb_hsb_loadcounters(rs_sysi_t* cd);

// A property row on tcon: inserted, updated when its VALUE differs, left
// alone when equal; HOTSTANDBY_SCHEMA is cd's user name.  Nothing without
// the table.
void tb_hsb_putprop(rs_sysi_t* cd, tb_tlicon_t* tcon, const char* property, const char* value);
// 1 with the VALUE read as a decimal number (blanks, a sign, then digits
// up to the first other character: "abc" reads as 0); 0 without the row
// or the table.
int tb_hsb_getprop(tb_tlicon_t* tcon, const char* property, long* p_value);
