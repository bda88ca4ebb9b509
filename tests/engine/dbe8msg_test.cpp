// Tests of the engine message table, the block type names and the fatal
// storage-inconsistency report.
#include "engine/dbe8msg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "services/su0msgs.h"
#include "services/su0svfil.h"

#include "dbe_faulthooks.h"
#include "services/ssdebug_scratch.h"
#include "services/ssfile.h"
#include "tav_testutil.h"

namespace dbe8msg_test {

namespace {

// Checks three outputs of the engine against hand-written expectations: the registered message
// rows, the block type names, and the fatal report of dbe_db_printfileerror. The table test walks
// k_rows and looks each code up with su_err_findcode, so registration has to come first. The
// report ends the process, so each call runs in a death-test child that first redirects its
// console text, and the parent matches exit status 3 and a regular expression. The last test also
// makes a write fail in the child through dbe_faulthooks, so that the report has a file and a
// system error to name.
struct row {
    int code;
    // Compared as a plain number. In k_rows, type 0 goes with an empty text, while types 1, 2 and
    // 3 have one.
    int type;
    // Empty for codes that hold a place in the numbering without a message, such as 10003.
    const char* name;
    // The unformatted template: a row such as 10021 is compared with its %.80s still in place.
    const char* text;
};

// The whole table as the engine must register it.
const row k_rows[] = {
    {1000, 0, "DBE_RC_FOUND", ""},
    {1001, 0, "DBE_RC_NOTFOUND", ""},
    {1002, 0, "DBE_RC_END", ""},
    {1003, 0, "DBE_RC_NODESPLIT", ""},
    {1004, 1, "DBE_WARN_HEADERSINCONSISTENT", "Database headers are inconsistent"},
    {1005, 1, "DBE_WARN_DATABASECRASHED", "Database is crashed"},
    {1006, 0, "DBE_RC_NODEEMPTY", ""},
    {1007, 0, "DBE_RC_NODERELOCATE", ""},
    {1008, 0, "DBE_RC_RESET", ""},
    {1009, 0, "DBE_RC_CONT", ""},
    {1010, 0, "DBE_RC_LOGFILE_TAIL_CORRUPT", ""},
    {1011, 0, "DBE_RC_CHANGEDIRECTION", ""},
    {1012, 1, "DBE_WARN_BLOBSIZE_OVERFLOW", "BLOB size overflow"},
    {1013, 1, "DBE_WARN_BLOBSIZE_UNDERFLOW", "BLOB size underflow"},
    {1014, 0, "DBE_RC_RETRY", ""},
    {1015, 0, "DBE_RC_WAITLOCK", ""},
    {1016, 0, "DBE_RC_LOCKTUPLE", ""},
    {1017, 0, "DBE_RC_WAITFLUSH", ""},
    {1018, 0, "DBE_RC_NOREP", ""},
    {10001, 2, "DBE_ERR_NOTFOUND", "Key value is not found"},
    {10002, 2, "DBE_ERR_FAILED", "Operation failed"},
    {10003, 0, "", ""},
    {10004, 2, "DBE_ERR_REDEFINITION", "Redefinition"},
    {10005, 2, "DBE_ERR_UNIQUE", "Unique constraint violation"},
    {10006, 2, "DBE_ERR_LOSTUPDATE", "Concurrency conflict, two transactions updated or deleted the same row"},
    {10007, 2, "DBE_ERR_NOTSERIALIZABLE", "Transaction is not serializable"},
    {10008, 2, "DBE_ERR_SNAPSHOTNOTEXISTS", "Snapshot does not exist"},
    {10009, 2, "DBE_ERR_SNAPSHOTISNEWEST", "Snapshot is newest"},
    {10010, 3, "DBE_ERR_NOCHECKPOINT", "No checkpoint in database"},
    {10011, 3, "DBE_ERR_HEADERSCORRUPT", "Database headers are corrupted"},
    {10012, 3, "DBE_ERR_NODESPLITFAILED", "Node split failed"},
    {10013, 2, "DBE_ERR_TRXREADONLY", "Transaction is read-only"},
    {10014, 2, "DBE_ERR_LOCKED", "Resource is locked"},
    {10015, 0, "", ""},
    {10016, 2, "DBE_ERR_LOGFILE_CORRUPT", "Log file is corrupted"},
    {10017, 2, "DBE_ERR_TOOLONGKEY", "Too long key value"},
    {10018, 0, "", ""},
    {10019, 2, "DBE_ERR_BACKUPACT", "Backup is already active"},
    {10020, 2, "DBE_ERR_CPACT", "Checkpoint creation is active"},
    {10021, 2, "DBE_ERR_LOGDELFAILED_S", "Failed to delete log file '%.80s'"},
    {10022, 0, "", ""},
    {10023, 3, "DBE_ERR_WRONG_LOGFILE", "Wrong log file, maybe the log file is from another database"},
    {10024, 2, "DBE_ERR_ILLBACKUPDIR_S", "Illegal backup directory '%.80s'"},
    {10025, 0, "", ""},
    {10026, 2, "DBE_ERR_TRXTIMEOUT", "Transaction is timed out"},
    {10027, 2, "DBE_ERR_NOACTSEARCH", "No active search"},
    {10028, 2, "DBE_ERR_CHILDEXIST", "Referential integrity violation, foreign key values exist"},
    {10029, 2, "DBE_ERR_PARENTNOTEXIST", "Referential integrity violation, referenced column values do not exist"},
    {10030, 2, "DBE_ERR_BACKUPDIRNOTEXIST_S", "Backup directory '%.80s' does not exist"},
    {10031, 2, "DBE_ERR_DEADLOCK", "Transaction detected a deadlock, transaction is rolled back"},
    {10032, 3, "DBE_ERR_WRONGBLOCKSIZE", "Wrong database block size specified"},
    {10033, 2, "DBE_ERR_PRIMUNIQUE", "Primary key unique constraint violation"},
    {10034, 2, "DBE_ERR_SEQEXIST", "Sequence already exists"},
    {10035, 2, "DBE_ERR_SEQNOTEXIST", "Sequence does not exist"},
    {10036, 2, "DBE_ERR_SEQDDOP", "Data dictionary operation is active for accessed sequence"},
    {10037, 2, "DBE_ERR_SEQILLDATATYPE", "Can not store sequence value, the target data type is illegal"},
    {10038, 2, "DBE_ERR_ILLDESCVAL", "Illecal column value for descending index"},
    {10039, 2, "DBE_ERR_ASSERT", "INTERNAL: Assertion failure"},
    {10040, 2, "DBE_ERR_LOGWRITEFAILURE", "Log file write failure, probably the disk containing the log files is full"},
    {10041, 2, "DBE_ERR_DBREADONLY", "Database is read-only"},
    {10042, 2, "DBE_ERR_INDEXCHECKFAILED", "Database index check failed, the database file is corrupted"},
    {10043, 2, "DBE_ERR_PRIMKEYBLOB", "Primary key can not contain blob attributes"},
    {10044, 2, "DBE_ERR_FREELISTDUPLICATE", "Database free block list corrupted, same block twice in free list"},
    {10045, 2, "DBE_ERR_HSBSLAVE", "This database is a hot standby slave, the database is read only"},
    {10046, 2, "DBE_ERR_DDOPACT", "Operation failed, data dictionary operation is active"},
    {10047, 2, "DBE_ERR_REPABORTED", "Replicated transaction is aborted"},
    {10048, 2, "DBE_ERR_REPSQL", "Replicated transaction contains schema changes, operation failed"},
    {10049, 2, "DBE_ERR_REPNOTSLAVE", "Slave server not available any more, transaction aborted"},
    {10050, 2, "DBE_ERR_REPBLOB", "Replicated row contains BLOB columns that cannot be replicated"},
};

using tav_test::death_setup;

}  // namespace

// The expected codes run from 1000 to 1018 and from 10001 to 10050, 19 + 50 = 69 rows. A change to
// the engine's table has to be made in k_rows too, or this test fails.
TEST(dbe8msg, registered_table_has_every_row)
{
    dbe_db_registermessages();
    dbe_db_registermessages();  // a second registration changes nothing
    // The loop below visits just the codes listed in k_rows, so this count is what notices an
    // engine row that has no counterpart there.
    ASSERT_EQ(sizeof(k_rows) / sizeof(k_rows[0]), (std::size_t)DBE_MSG_NROWS);
    for (const row& r : k_rows) {
        SCOPED_TRACE(r.code);
        int slot = -1;
        const su_msg_row_t* found = nullptr;
        // Has to be an ASSERT: after a failed lookup found could still be null, and the lines
        // below dereference it.
        ASSERT_EQ(su_err_findcode(r.code, &slot, &found), 1);
        EXPECT_EQ(slot, SU_COMP_DATABASE);
        EXPECT_EQ(found->code, r.code);
        EXPECT_EQ(found->type, r.type);
        // Placeholder rows must be found as well: 10003 gives 1 and an empty name, whereas 10051
        // gives 0.
        EXPECT_STREQ(found->name, r.name);
        EXPECT_STREQ(found->text, r.text);
    }
    // Codes between the two ranges and past them are not the engine's.
    for (int code : {999, 1019, 10000, 10051}) {
        // Left unset because the loop reads nothing but the return value.
        int slot;
        const su_msg_row_t* found;
        // Each code lies one step outside a range (999 and 1019 around 1000 to 1018, 10000 and
        // 10051 around 10001 to 10050), so a limit that is off by one shows up here.
        EXPECT_EQ(su_err_findcode(code, &slot, &found), 0) << code;
    }
    // k_rows uses literal numbers, so these two lines are what tie the header's constants to the
    // table: the constants must lead to the rows 10043 and 10044.
    EXPECT_STREQ(su_err_codename(DBE_ERR_PRIMKEYBLOB), "DBE_ERR_PRIMKEYBLOB");
    EXPECT_STREQ(su_err_codename(DBE_ERR_FREELISTDUPLICATE), "DBE_ERR_FREELISTDUPLICATE");
}

TEST(dbe8msg, block_type_names)
{
    EXPECT_STREQ(dbe_blocktype_name(DBE_BLOCK_FREE), "free block (for debug purposes)");
    EXPECT_STREQ(dbe_blocktype_name(DBE_BLOCK_DBHEADER), "database header record");
    EXPECT_STREQ(dbe_blocktype_name(DBE_BLOCK_TREENODE), "B+-tree node");
    EXPECT_STREQ(dbe_blocktype_name(DBE_BLOCK_FREECACHEPAGE), "free cache page (for debug purposes)");
    // Numbers without a block type must give a fixed string, not a null or a stray pointer. The -1
    // below covers the lower end, which a check of the upper limit alone would let through to a
    // table index.
    EXPECT_STREQ(dbe_blocktype_name(17), "BAD BLOCK");
    EXPECT_STREQ(dbe_blocktype_name(99), "BAD BLOCK");
    EXPECT_STREQ(dbe_blocktype_name(-1), "BAD BLOCK");
}

using dbe8msg_death = ssdebug_scratch;

// Covers how the report picks its wording: by the code, then by whether there is a code at all,
// then by whether the caller passes its own description.
TEST_F(dbe8msg_death, file_error_texts)
{
    // This fixture does not register messages itself, and the parent needs them too, since it
    // builds the expected text with su_err_codetext.
    dbe_db_registermessages();
    // File and virtual-file codes name the error file.
    for (int code : {11000, 11003, 11008, 11010, 11011}) {
        SCOPED_TRACE(code);
        // Taking the wording from the table leaves this loop to check the frame around it and the
        // choice of branch. The string is used as a regular expression, so its dots match any
        // character.
        std::string text = std::string(su_err_codetext(code)) + ". Check possible error info from file taverror.out";
        // If the report returned instead of exiting, the death test would fail. The exit happens
        // in the child, so the loop goes on to the next code.
        EXPECT_EXIT(
            {
                death_setup();
                dbe_db_printfileerror("dbe8flst", 12, code, nullptr);
            },
            ::testing::ExitedWithCode(3), "Fatal system error, program aborted.\nMessage: " + text);
    }
    // The wording is spelled out here, not fetched from the table, so a changed table text fails
    // this check.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_db_printfileerror("dbe8flst", 12, SU_ERR_FILE_WRITE_CFG_EXCEEDED, nullptr);
        },
        ::testing::ExitedWithCode(3),
        "File write failed, configuration exceeded. Check possible error info from file taverror.out");
    // Every other code is an inconsistency of the file.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_db_printfileerror("dbe8flst", 12, DBE_ERR_FREELISTDUPLICATE, nullptr);
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent, restore the database from backup. \\(Error info: file dbe8flst, line 12, "
        "code 10044 \\(DBE_ERR_FREELISTDUPLICATE\\)\\)");
    // 11009 lies between 11008 and 11010, which the loop above expects to name the error file, yet
    // it must be reported as an inconsistency. The choice therefore cannot be a simple range test
    // on the code.
    EXPECT_EXIT(
        {
            death_setup();
            dbe_db_printfileerror("dbe8flst", 12, SU_ERR_FILE_FREELIST_CORRUPT, nullptr);
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent, restore the database from backup. \\(Error info: file dbe8flst, line 12, "
        "code 11009 \\(SU_ERR_FILE_FREELIST_CORRUPT\\)\\)");
    EXPECT_EXIT(
        {
            death_setup();
            dbe_db_printfileerror("dbe7hdr", 40, 0, nullptr);
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent, restore the database from backup. \\(Error info: file dbe7hdr, line 40\\)\n");
    EXPECT_EXIT(
        {
            death_setup();
            dbe_db_printfileerror("x", 1, DBE_ERR_FAILED, "block 9 of type 99");
        },
        ::testing::ExitedWithCode(3),
        "Database file inconsistent, restore the database from backup. \\(Error info: block 9 of type 99\\)\n");
}

// A full disk: the error log the report points to may sit on it and stay
// empty, so the report names on the console the file whose write failed
// and the system's error; a code no system call raises keeps the one line.
using dbe8msg_faileddeath = dbe_faulthooks::fixture;

// The fixture has already registered the messages and installed the write hook. Each row goes
// through the same failed write, and just the code given to the report differs, so differences in
// the output come from the code.
TEST_F(dbe8msg_faileddeath, a_failed_write_names_its_file_and_the_system_error)
{
    struct row {
        const char* what;
        // Passed to the report directly, not derived from the failed write.
        int code;
        // Regular expression for what follows "taverror.out". In the last row "\n$" demands that
        // the output ends there, although a write has failed in that child too.
        const char* tail;
    } rows[] = {
        {"write failure", SU_ERR_FILE_WRITE_FAILURE, "\nFailed file 'full\\.db': No space left on device \\(errno 28\\)\n"},
        {"disk full", SU_ERR_FILE_WRITE_DISK_FULL, "\nFailed file 'full\\.db': No space left on device \\(errno 28\\)\n"},
        {"configuration exceeded", SU_ERR_FILE_WRITE_CFG_EXCEEDED, "\n$"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string want = std::string("Message: ") + su_err_codetext(r.code) +
                           "\\. Check possible error info from file taverror\\.out" + r.tail;
        // fail_writes is set after SsBOpen, so the open itself is not disturbed, and inside the
        // child, so the parent's hook state stays clear for the next row. The hook then refuses
        // the write with its default errno, ENOSPC, the 28 in the expected tail.
        EXPECT_EXIT(
            {
                dbe_faulthooks::death_setup();
                ss_bfile_t* h = SsBOpen("full.db", 0, 0);
                dbe_faulthooks::g.fail_writes = true;
                char b[16] = {};
                if (h == nullptr || SsBWrite(h, 0, b, sizeof b) != 0) {
                    // Status 1 keeps a failed open or a write that went through apart from the
                    // report's status 3, so a broken set-up cannot pass as a fatal report.
                    std::_Exit(1);
                }
                dbe_db_printfileerror("dbe8cach", 12, r.code, nullptr);
            },
            ::testing::ExitedWithCode(3), want);
    }
}

}  // namespace dbe8msg_test
