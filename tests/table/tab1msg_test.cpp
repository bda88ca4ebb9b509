// tab1msg tests: the registered table-level rows against the list of codes,
// classes, names and texts, and their display in the message format.
#include "table/tab1msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0msgs.h"

namespace tab1msg_test {

namespace {

// code|class|name|text of every row, in code order.
const char* const golden[] = {
    "13001|2|E_ILLCHARCONST_S|Illegal character constant %.80s",
    "13002|2|E_NOCHARARITH|Type CHAR not allowed for arithmetics",
    "13003|2|E_AGGRNOTORD_S|Aggregate function %.80s not available for ordinary call",
    "13004|2|E_ILLAGGRPRM_S|Illegal aggregate function %.80s parameter",
    "13005|2|E_NOSUMAVGCHAR|SUM and AVG not supported for CHAR type",
    "13006|2|E_NOSUMAVGDATE|SUM or AVG not supported for DATE type",
    "13007|2|E_FUNCNODEF_S|Function %.80s is not defined",
    "13008|2|E_ILLADDPRM_S|Illegal parameter %.80s to ADD function",
    "13009|2|E_DIVBYZERO|Division by zero",
    "13010|0||",
    "13011|2|E_RELNOTEXIST_S|Table %.80s does not exist",
    "13012|0||",
    "13013|2|E_RELEXIST_S|Table name %.80s conflicts with an existing entity",
    "13014|2|E_KEYNOTEXIST_S|Index %.80s does not exist",
    "13015|2|E_ATTRNOTEXISTONREL_SS|Column %.80s does not exist on table %.80s",
    "13016|0||",
    "13017|0||",
    "13018|2|E_JOINRELNOSUP|Join table is not supported",
    "13019|2|E_TRXSPNOSUP|Transaction savepoints are not supported",
    "13020|2|E_DEFNOSUP|Default values are not supported",
    "13021|2||",
    "13022|2|E_DESCKEYNOSUP|Descending keys are not supported",
    "13023|2|E_SCHEMANOSUP|Schema is not supported",
    "13024|0||",
    "13025|2|E_UPDNOCUR|Update through a cursor with no current row",
    "13026|2|E_DELNOCUR|Delete through a cursor with no current row",
    "13027|0||",
    "13028|2|E_VIEWNOTEXIST_S|View %.80s does not exist",
    "13029|2|E_VIEWEXIST_S|View name %.80s conflicts with an existing entity",
    "13030|2|E_INSNOTVAL_S|No value specified for NOT NULL column %.80s",
    "13031|2|E_DDOP|Data dictionary operation is active for accessed table or index",
    "13032|2|E_ILLTYPE_S|Illegal type %.80s",
    "13033|2|E_ILLTYPEPARAM_SS|Illegal parameter %.80s for type %.80s",
    "13034|2|E_ILLCONST_S|Illegal constant %.80s",
    "13035|2|E_ILLINTCONST_S|Illegal INTEGER constant %.80s",
    "13036|2|E_ILLDECCONST_S|Illegal DECIMAL constant %.80s",
    "13037|2|E_ILLDBLCONST_S|Illegal DOUBLE PREC constant %.80s",
    "13038|2|E_ILLREALCONST_S|Illegal REAL constant %.80s",
    "13039|2|E_ILLASSIGN_SS|Illegal assignment from type %.80s to type %.80s",
    "13040|2|E_AGGRNODEF_S|Aggregate function %.80s is not defined",
    "13041|2|E_NODATEARITH|Type DATE not allowed for arithmetics",
    "13042|2|E_NODFLPOWARITH|Power arithmetic not allowed for NUMERIC and DECIMAL data type",
    "13043|2|E_ILLDATECONST_S|Illegal date/time/timestamp constant '%.80s'",
    "13044|0||",
    "13045|2||",
    "13046|2|E_ILLUSERNAME_S|Illegal user name %.80s",
    "13047|2|E_NOPRIV|No privileges for operation",
    "13048|2|E_NOGRANTOPTONTAB_S|No grant option privilege for table %.80s",
    "13049|2|E_COLGRANTOPTNOSUP|Column privileges cannot be granted with grant option",
    "13050|2|E_TOOLONGCONSTR_S|Too long constraint value",
    "13051|2|E_ILLCOLNAME_S|Illegal column name %.80s",
    "13052|2|E_ILLPSEUDOCOLRELOP|Illegal comparison operator for a pseudo column",
    "13053|2|E_ILLPSEUDOCOLDATATYPE|Illegal data type for a pseudo column",
    "13054|2|E_ILLPSEUDOCOLDATA|Illegal pseudo column data, maybe data is not received using pseudo column",
    "13055|2|E_NOUPDPSEUDOCOL|Update not allowed on pseudo column",
    "13056|2|E_NOINSPSEUDOCOL|Insert not allowed on pseudo column",
    "13057|2|E_KEYNAMEEXIST_S|Index %.80s already exists",
    "13058|2|E_CONSTRCHECKFAIL_S|Constraint checks were not satisfied on column %.80s",
    "13059|2|E_SYSNAME_S|Reserved system name %.80s",
    "13060|2|E_USERNOTFOUND_S|User name %.80s not found",
    "13061|2|E_ROLENOTFOUND_S|Role name %.80s not found",
    "13062|2|E_ADMINOPTNOSUP|Admin option is not supported",
    "13063|2|E_NAMEEXISTS_S|Name %.80s already exists",
    "13064|2|E_NOTUSER_S|Not a valid user name %.80s",
    "13065|2|E_NOTROLE_S|Not a valid role name %.80s",
    "13066|2|E_USERNOTFOUNDINROLE_SS|User %.80s not found in role %.80s",
    "13067|2|E_TOOSHORTPASSWORD|Too short password",
    "13068|2|E_SHUTDOWNINPROGRESS|Shutdown is in progress",
    "13069|0||",
    "13070|2|E_NUMERICOVERFLOW|Numerical overflow",
    "13071|2|E_NUMERICUNDERFLOW|Numerical underflow",
    "13072|2|E_NUMERICOUTOFRANGE|Numerical value out of range",
    "13073|2|E_MATHERR|Math error",
    "13074|2|E_ILLPASSWORD|Illegal password",
    "13075|2|E_ILLROLENAME_S|Illegal role name %.80s",
    "13076|2|E_ILLNULLALLOWED_S|NOT NULL must not be specified for added column %.80s",
    "13077|2|E_LASTCOLUMN|Column can not be dropped, at least one column must remain in the table",
    "13078|2|E_ATTREXISTONREL_SS|Column %.80s already exists on table %.80s",
    "13079|2|E_ILLCONSTR|Illegal search constraint",
    "13080|2|E_INCOMPATMODIFY_SSS|Incompatible types, can not modify column %.80s from type %.80s to type %.80s",
    "13081|2|E_DESCBINARYNOSUP|Descending keys are not supported for binary columns",
    "13082|2|E_FUNPARAMASTERISKNOSUP_S|Function %.80s: parameter * not supported",
    "13083|2|E_FUNPARAMTOOFEW_S|Function %.80s: Too few parameters",
    "13084|2|E_FUNPARAMTOOMANY_S|Function %.80s: Too many parameters",
    "13085|2|E_FUNCFAILED_S|Function %.80s: Run-time failure",
    "13086|2|E_FUNPARAMTYPEMISMATCH_SD|Function %.80s: type mismatch in parameter #%d",
    "13087|2|E_FUNPARAMILLVALUE_SD|Function %.80s: illegal value in parameter #%d",
    "13088|2||",
    "13089|2||",
    "13090|2|E_FORKINCOMPATDTYPE_S|Foreign key column %.80s data type not compatible with referenced column data type",
    "13091|2|E_FORKNOTUNQK_S|Foreign key does not match to the primary key or unique constraint of the referenced table",
    "13092|2|E_EVENTEXISTS_S|Event name %.80s conflicts with an existing entity",
    "13093|2|E_EVENTNOTEXIST_S|Event %.80s does not exist",
    "13094|2|E_PRIMKDUPCOL_S|Duplicate column %.80s in primary key definition",
    "13095|2|E_UNQKDUPCOL_S|Duplicate column %.80s in unique constraint definition",
    "13096|2|E_INDEXDUPCOL_S|Duplicate column %.80s in index definition",
    "13097|2|E_PRIMKCOLNOTNULL|Primary key columns must be NOT NULL",
    "13098|2|E_UNQKCOLNOTNULL|Unique constraint columns must be NOT NULL",
    "13099|2|E_NOREFERENCESPRIV_S|No REFERENCES privileges to referenced columns in table %.80s",
    "13100|2|E_ILLTABMODECOMB|Illegal table mode combination",
    "13101|2|E_PROCONLYEXECUTE|Only execute privileges can be used with procedures",
    "13102|2|E_EXECUTEONLYPROC|Execute privileges can be used only with procedures",
    "13103|2|E_ILLGRANTORREVOKE|Illegal grant or revoke operation",
    "13104|2|E_SEQEXISTS_S|Sequence name %.80s conflicts with an existing entity",
    "13105|2|E_SEQNOTEXIST_S|Sequence %.80s does not exist",
    "13106|2|E_FORKEYREFEXIST_S|Foreign key reference exists to table '%.80s'",
    "13107|2|E_ILLSETOPER|Illegal set operation",
    "13108|2|E_CMPTYPECLASH_SS|Comparison between incompatible types %.80s and %.80s",
    "13109|2|E_SCHEMAOBJECTS|There are schema objects for this user, drop failed",
    "13110|2|E_NULLNOTALLOWED_S|NULL value given for NOT NULL column %.80s",
    "13111|2|E_AMBIGUOUS_S|Ambiguous entity name %.80s",
    "13112|2|E_MMINOFORKEY|Foreign keys are not supported with main memory tables",
    "13113|2|E_ILLEGAL_ARITH_SSS|Illegal arithmetics between types %.80s and %.80s",
    "13114|2|E_NOBLOBARITH|String operations are not allowed on values stored as BLObs or CLObs",
};

// Without the registration in SetUp the lookups below would have no table-level rows to find. The
// tests keep no other state here, so each can run alone or in any order.
class tab1msg : public ::testing::Test {
protected:
    // Runs before every test, so when the tests share one process the rows are registered again
    // and again. The suite therefore needs repeated registration to be harmless, which the last
    // test checks directly.
    void SetUp() override { tb_srv_registermsgs(); }
};

// Takes over a message buffer: copies its text into a std::string and releases the buffer with
// SsMemFree, so that the caller can compare the text and has nothing left to free. The pointer
// passed in must not be used afterwards.
std::string take(char* s) {
    std::string r = s != nullptr ? s : "(null)";
    // The copy has to come first, since s is no longer readable after this call.
    SsMemFree(s);
    return r;
}

// Checks the table in both directions: the counts must agree, each listed code must be found with
// the listed content, and the codes just outside the range must not be found. A new message
// therefore needs a new line in golden, at its place in code order.
TEST_F(tab1msg, registered_rows_match_the_list) {
    // Fatal on purpose: the loop below indexes golden up to TB_MSG_NROWS, so with more rows than
    // lines it would read past the end of the array.
    ASSERT_EQ(sizeof(golden) / sizeof(golden[0]), static_cast<size_t>(TB_MSG_NROWS));
    for (int i = 0; i < TB_MSG_NROWS; i++) {
        // The codes run without gaps from 13001, so the index gives the code: i = 10 asks for
        // 13011 and compares it with golden[10], the E_RELNOTEXIST_S line. Codes without a name or
        // text, such as 13010, still need a row.
        int code = 13001 + i;
        int slot = -1;
        const su_msg_row_t* row = nullptr;
        // Fatal because row is dereferenced below and stays null when the lookup does not set it.
        ASSERT_TRUE(su_err_findcode(code, &slot, &row)) << code;
        EXPECT_EQ(slot, SU_COMP_TABLE);
        // Rebuilds the golden form from the row. A null name or text becomes an empty field, so
        // code 13010 with class 0 gives "13010|0||"; null and an empty string compare alike here.
        std::string line = std::to_string(row->code) + "|" + std::to_string(row->type) + "|" +
                           (row->name != nullptr ? row->name : "") + "|" + (row->text != nullptr ? row->text : "");
        EXPECT_EQ(line, golden[i]);
    }
    int slot;
    const su_msg_row_t* row;
    // The neighbours of the range: 13001 + 113 = 13114 is the last code, so 13000 and 13115 must
    // both be unknown. The slot and row variables have no initial value and are not read, as the
    // return value alone matters.
    EXPECT_FALSE(su_err_findcode(13000, &slot, &row));
    EXPECT_FALSE(su_err_findcode(13115, &slot, &row));
}

// The expected message is built from golden and not from the registered row, so the display is
// checked independently of the lookup. No arguments are passed, and the expected text keeps its
// placeholders such as %.80s unformatted.
TEST_F(tab1msg, every_row_displays_in_the_message_format) {
    for (int i = 0; i < TB_MSG_NROWS; i++) {
        // The line is cut at its first three bars and the rest is the text. For "13010|0||" the
        // bars stand at 5, 7 and 8, so the text starts at 9, the length of the line, where substr
        // still gives an empty string.
        std::string g = golden[i];
        size_t p1 = g.find('|');
        size_t p2 = g.find('|', p1 + 1);
        size_t p3 = g.find('|', p2 + 1);
        int code = std::stoi(g.substr(0, p1));
        int cls = std::stoi(g.substr(p1 + 1, p2 - p1 - 1));
        std::string text = g.substr(p3 + 1);
        // Class 0 is shown as "Return Code" and the other class in the list, 2, as "Error". A row
        // without text keeps the blank after the colon: 13021 gives "TAVRO Table Error 13021: ".
        std::string want = std::string("TAVRO Table ") + (cls == 0 ? "Return Code" : "Error") + " " +
                           std::to_string(code) + ": " + text;
        EXPECT_EQ(take(su_err_msgtext(code)), want);
    }
}

// Covers the two ways to a formatted message: an error object that keeps its text until
// su_err_done, and su_err_msgtextf, which returns a buffer that take releases.
TEST_F(tab1msg, error_objects_format_their_arguments) {
    su_err_t* err = nullptr;
    su_err_init(&err, E_RELNOTEXIST_S, "T");
    // Fatal, as the checks after it read the code and the text out of the object.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(su_err_geterrcode(err), 13011);
    EXPECT_STREQ(su_err_geterrstr(err), "TAVRO Table Error 13011: Table T does not exist");
    su_err_done(err);

    // The %.80s limit of the texts cuts long arguments.
    std::string longname(200, 'x');
    // The object was released above, so the pointer is cleared and the second init starts from
    // null like the first.
    err = nullptr;
    su_err_init(&err, E_ILLTYPEPARAM_SS, longname.c_str(), "CHAR");
    // The precision in %.80s is an upper limit for each argument by itself: 200 letters shrink to
    // 80, while "CHAR" is shorter and stays whole. The text is compared before err is released.
    EXPECT_EQ(std::string(su_err_geterrstr(err)),
              "TAVRO Table Error 13033: Illegal parameter " + std::string(80, 'x') + " for type CHAR");
    su_err_done(err);

    EXPECT_EQ(take(su_err_msgtextf(E_FUNPARAMTYPEMISMATCH_SD, "F", 3)),
              "TAVRO Table Error 13086: Function F: type mismatch in parameter #3");
    // The first code past the table has no row and so no format; the answer is the general text
    // with the number in it, under "Internal" and not under "Table".
    EXPECT_EQ(take(su_err_msgtextf(13115)), "TAVRO Internal Error: Unknown error code 13115");
}

// SetUp has registered the rows already, so this call is at least the second. The name and the
// text of a row must still be found, the text with its placeholders in place.
TEST_F(tab1msg, second_registration_changes_nothing) {
    tb_srv_registermsgs();
    EXPECT_STREQ(su_err_codename(E_ILLASSIGN_SS), "E_ILLASSIGN_SS");
    EXPECT_STREQ(su_err_codetext(E_ILLASSIGN_SS), "Illegal assignment from type %.80s to type %.80s");
}

}  // namespace

}  // namespace tab1msg_test
