// Tests of the SQL scanner, the parse context and the grammar (int02lex,
// int02gram) on a small host of their own: literal typing by a few fixed
// rules, a function table, a current user, recorded warnings and a counting
// allocator, so that every failed parse can be checked for leftovers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/ssmem.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "sql/int02lex.h"
#include "sql_parsedump.h"

namespace int02lex_test {

namespace {

// Host objects of this host: a type remembers the literal text it was made
// for, a value its text and whether it was set to NULL.
struct lex_type {
    // The literal as it was handed to lex_atype_ofliteral, quotes included, so a test can tell
    // which text a type was derived from.
    std::string text;
    // Holds the flag of lex_atype_setnullallowed as given; a new type starts at 0.
    int nullallowed = 0;
};
struct lex_value {
    std::string text;
    // Takes precedence over text when a value is dumped: setting a value to NULL leaves its old
    // text in place.
    bool isnull = false;
};

// State behind the opaque rs_sysi_t pointer that the callbacks receive. The fixture holds one by
// value, so each test starts with zero counts, empty lists and the default user.
struct lex_host {
    long liveblocks = 0;  // interpreter memory not yet freed
    long liveobjects = 0; // host types and values not yet freed
    // Codes in the order they were raised, so comparing the whole list checks order and repetition
    // as well as presence. It stays index for index in step with warningtexts.
    std::vector<int> warnings;
    std::vector<std::string> warningtexts;
    std::vector<std::string> literals;  // texts handed to slot 3
    std::string user = "DBA";
    // Makes lex_username return null instead of user, for the case where no name is available.
    bool nouser = false;
    // Not inspected by single tests; TearDown expects it to be still 0.
    int internalerrors = 0;
};

// Reverses the cast made by SqlFront::h(). It holds only for a pointer that came from there,
// because rs_sysi_t is never a real object in these tests.
lex_host* host_of(rs_sysi_t* h) { return reinterpret_cast<lex_host*>(h); }

// Accepts digits with an optional point and an optional exponent. Digits are counted on both sides
// of the point together, so "5.", ".5" and "1.5e3" pass while "." does not. A leading sign is
// refused, since "-1" stops before its first digit.
bool lex_isnumber(const std::string& s)
{
    std::size_t i = 0, digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        i++;
        digits++;
    }
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            i++;
            digits++;
        }
    }
    // At least one digit is needed before an exponent may follow; this turns away the lone point,
    // plain words and texts such as "E5".
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            i++;
        // Remembers where the exponent digits must begin. For "1E+" the index is still here after
        // the digit loop, so the text is refused.
        std::size_t e = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            i++;
        if (e == i)
            return false;
    }
    // The text must be used up completely: "12A" stops at index 2 of 3 and is no number.
    return i == s.size();
}

// Quoted strings, numbers and colon words are constants; anything else is not.
rs_atype_t* lex_atype_ofliteral(rs_sysi_t* h, const char* literal, su_err_t** errh)
{
    // The error slot is cleared on entry and stays null even on refusal. A refused literal is thus
    // reported by the null result alone, and the SQL side words the error itself, as number 32 in
    // the tests below.
    if (errh != nullptr)
        *errh = nullptr;
    std::string s = literal;
    // Recorded before the text is judged, so literals.back() shows refused texts too.
    // LowerCaseWordFailsOnItsFirstLetter depends on this.
    host_of(h)->literals.push_back(s);
    // The length check matters for a lone quote, where front() and back() are the same character
    // and would otherwise match as a pair. A colon word needs at least one character after the
    // colon, such as ":1" or ":X".
    bool ok = (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') || lex_isnumber(s) ||
              (s.size() >= 2 && s[0] == ':');
    if (!ok)
        return nullptr;
    // Counted only once the text is accepted, because a refusal creates no object that the caller
    // would have to free.
    host_of(h)->liveobjects++;
    auto* t = new lex_type;
    t->text = s;
    return reinterpret_cast<rs_atype_t*>(t);
}
void lex_atype_free(rs_sysi_t* h, rs_atype_t* t)
{
    // Counts down without testing the pointer, so each call has to match one successful
    // lex_atype_ofliteral or the balance checks in parse() and TearDown fail.
    host_of(h)->liveobjects--;
    delete reinterpret_cast<lex_type*>(t);
}
void lex_atype_setnullallowed(rs_sysi_t*, rs_atype_t* t, int flag) { reinterpret_cast<lex_type*>(t)->nullallowed = flag; }
// Never refuses and ignores the type: the decision about the text was already taken when its type
// was made. The value is an object of its own and is counted apart from the type, so one literal
// adds two to liveobjects.
rs_aval_t* lex_aval_fromtext(rs_sysi_t* h, rs_atype_t*, const char* literal, su_err_t** errh)
{
    if (errh != nullptr)
        *errh = nullptr;
    host_of(h)->liveobjects++;
    auto* v = new lex_value;
    v->text = literal;
    return reinterpret_cast<rs_aval_t*>(v);
}
void lex_aval_free(rs_sysi_t* h, rs_atype_t*, rs_aval_t* v)
{
    host_of(h)->liveobjects--;
    delete reinterpret_cast<lex_value*>(v);
}
// Only marks the value. Its object stays counted and still has to go through lex_aval_free.
void lex_aval_setnull(rs_sysi_t*, rs_atype_t*, rs_aval_t* v) { reinterpret_cast<lex_value*>(v)->isnull = true; }
// Names are compared exactly and in upper case. A name in neither list yields SQL_FUNC_NONE, which
// the parser turns into error 51, so a test that calls a new function must add it here first.
int lex_func_kind(rs_sysi_t*, const char* name, int* flag)
{
    *flag = 0;
    for (const char* a : {"COUNT", "SUM", "AVG", "MIN", "MAX"})
        if (std::strcmp(name, a) == 0)
            return SQL_FUNC_AGGREGATE;
    for (const char* f : {"UPPER", "LOWER", "ABS", "NOW"})
        if (std::strcmp(name, f) == 0)
            return SQL_FUNC_SCALAR;
    return SQL_FUNC_NONE;
}
// The pointer leads into host.user and is good only until that string is changed or the host goes
// away.
const char* lex_username(rs_sysi_t* h, tb_trans_t*) { return host_of(h)->nouser ? nullptr : host_of(h)->user.c_str(); }
void* lex_alloc(rs_sysi_t* h, std::size_t n)
{
    // Counts blocks, not bytes. The number is compared before and after a parse, so one forgotten
    // block is enough to fail a test, whatever its size.
    host_of(h)->liveblocks++;
    return SsMemAlloc(n);
}
void* lex_realloc(rs_sysi_t* h, void* p, std::size_t n)
{
    // Reallocating null creates a block and is counted as such. Resizing an existing one replaces
    // one block by one block, so the count must stay as it is.
    if (p == nullptr)
        host_of(h)->liveblocks++;
    return SsMemRealloc(p, n);
}
void lex_free(rs_sysi_t* h, void* p)
{
    // Freeing null is allowed and must not touch the count, or the balance would fall below the
    // blocks really held.
    if (p != nullptr) {
        host_of(h)->liveblocks--;
        SsMemFree(p);
    }
}
// The callbacks of this host never hand out an su_err_t, so there is nothing to describe: code 0
// and no text.
void lex_error_info(rs_sysi_t*, su_err_t*, int* code, char** text)
{
    *code = 0;
    *text = nullptr;
}
void lex_error_free(rs_sysi_t*, su_err_t*) {}
void lex_warning(rs_sysi_t* h, tb_trans_t*, int code, const char* text)
{
    // Code and text are pushed together to keep the two lists parallel. The text is copied into a
    // string, so it may be a temporary buffer of the caller.
    host_of(h)->warnings.push_back(code);
    host_of(h)->warningtexts.push_back(text);
}
void lex_internalerror(rs_sysi_t* h, const char*, int) { host_of(h)->internalerrors++; }

// Builds the table of callbacks through which the SQL code reaches this host. The fixture keeps
// the result in a member, because the system is given its address.
sql_dmf_t lex_dmf()
{
    // Value initialisation leaves the slots that are not assigned below null instead of
    // indeterminate.
    sql_dmf_t d{};
    d.atype_ofliteral = lex_atype_ofliteral;
    d.atype_free = lex_atype_free;
    d.atype_setnullallowed = lex_atype_setnullallowed;
    d.aval_fromtext = lex_aval_fromtext;
    d.aval_free = lex_aval_free;
    d.aval_setnull = lex_aval_setnull;
    d.func_kind = lex_func_kind;
    d.username = lex_username;
    d.mem_alloc = lex_alloc;
    d.mem_realloc = lex_realloc;
    d.mem_free = lex_free;
    d.error_info = lex_error_info;
    d.error_free = lex_error_free;
    d.warning = lex_warning;
    d.internalerror = lex_internalerror;
    return d;
}

// Callback by which the dumper prints a constant. It keeps three cases apart: no value object at
// all, a value set to NULL, and a value with text. The null pointer has to be tested first, since
// the other two read through it.
std::string lex_valuetext(const sql_typedval_t* tv)
{
    auto* v = reinterpret_cast<const lex_value*>(tv->value);
    return v == nullptr ? "<novalue>" : v->isnull ? "NULL" : v->text;
}

// Runs one SQL system on one host for each test. scan() drives the scanner alone, parse() the
// whole parser; both release what they obtained, so that the final balance in TearDown holds for
// tests that use them. Tests that call sql_lex_next or sql_parse themselves must do the same.
class SqlFront : public ::testing::Test {
protected:
    lex_host host;
    // A member and not a local of SetUp, so that the address given to sql_sys_create stays valid
    // until sql_sys_free.
    sql_dmf_t dmf = lex_dmf();
    sql_sys_t* sys = nullptr;
    sql_ctx_t cd{};

    void SetUp() override
    {
        // The system comes first because the context carries a pointer to it, and the context in
        // turn is needed for the sql_error call.
        sys = sql_sys_create(h(), &dmf);
        cd = sql_ctx_t{h(), sys, nullptr, 0};
        // The system keeps the text of its last error; with one in place
        // from the start, a failed parse replaces it and the allocator's
        // balance shows only what the parse left behind.
        sql_error(&cd, nullptr, 0);
    }
    void TearDown() override
    {
        // These are EXPECT checks on purpose of flow: a failure here does not return, so the
        // system is still freed. The balance can be checked only after sql_sys_free, because until
        // then the system holds blocks of its own, among them the text of its last error.
        EXPECT_EQ(host.internalerrors, 0);
        sql_sys_free(h(), sys);
        EXPECT_EQ(host.liveblocks, 0);
        EXPECT_EQ(host.liveobjects, 0);
    }
    rs_sysi_t* h() { return reinterpret_cast<rs_sysi_t*>(&host); }

    // Asks for the numbers only and passes null for both texts.
    int errcode()
    {
        int code = 0, rscode = 0;
        sql_sys_geterror(h(), sys, &code, nullptr, &rscode, nullptr);
        return code;
    }
    // Returns a copy, which stays valid when a later error replaces the text held by the system.
    // It needs an error to be in place, since a string cannot be built from a null pointer.
    std::string errtext()
    {
        int code = 0, rscode = 0;
        const char* text = nullptr;
        const char* rstext = nullptr;
        sql_sys_geterror(h(), sys, &code, &text, &rscode, &rstext);
        return text;
    }

    // Tokens of a text as "number" or "number:value", blank-separated, up
    // to and including the end (257) or the first error (369).
    std::string scan(const char* text, const char** endcursor = nullptr)
    {
        // A zeroed context per call means an empty cleanup list and a fresh numbering of lone
        // colons, so ": :X :" gives :1, :X and :2 however many scans ran before.
        sql_parsectx_t pctx{};
        pctx.cd = &cd;
        pctx.text = text;
        pctx.cursor = text;
        std::string out;
        for (;;) {
            sql_value_t v{};
            // Each call takes up at pctx.cursor and moves it behind the token it returns. Nothing
            // else carries the position from one round to the next.
            int tok = sql_lex_next(&pctx, &v);
            if (!out.empty())
                out += " ";
            out += std::to_string(tok);
            // The token number decides which member of the value is meaningful: str, ival or lit.
            // The remaining tokens are printed by number alone, so ORDER X becomes "325 357:X
            // 257".
            if (tok == SQL_T_IDENT)
                out += std::string(":") + v.str;
            else if (tok == SQL_T_INTEGER)
                out += ":" + std::to_string(v.ival);
            else if (tok == SQL_T_LITERAL)
                out += std::string(":") + v.lit->text;
            // The end and error tokens are printed too before the loop stops, which lets the
            // expected strings show how a scan finished.
            if (tok == SQL_T_END || tok == SQL_T_ERROR)
                break;
        }
        if (endcursor != nullptr)
            *endcursor = pctx.cursor;
        // Identifiers and literals made by the scanner hang on the cleanup list, as no grammar has
        // taken them over here. They are released last, after their texts have been copied into
        // out.
        sql_parse_freelist(&cd, pctx.cleanup);
        return out;
    }

    // The dump of a parsed text, or "ERROR <code>: <text>"; the tree is freed
    // and, after a failure, nothing may be left allocated.
    std::string parse(const char* text, long* nparamsout = nullptr)
    {
        // Starts at -1 so that the check for 0 after a failure proves that sql_parse wrote the
        // count itself.
        long nparams = -1;
        sql_typedval_t* params = nullptr;
        // Both counts are taken relative to this point, since the system already owns some blocks
        // before the parse.
        long before = host.liveblocks;
        long objbefore = host.liveobjects;
        sql_parsetree_t* t = sql_parse(&cd, text, &nparams, &params);
        // Handed out before the branch below, so the caller gets the count after a failure as
        // well.
        if (nparamsout != nullptr)
            *nparamsout = nparams;
        // A failed parse must return neither a tree nor a parameter array, so there is nothing to
        // free on this path. The message stored by the system replaces the one placed in SetUp,
        // block for block, and does not disturb the comparison.
        if (t == nullptr) {
            EXPECT_EQ(nparams, 0);
            EXPECT_EQ(params, nullptr);
            EXPECT_EQ(host.liveblocks, before) << text;
            EXPECT_EQ(host.liveobjects, objbefore) << text;
            return "ERROR " + std::to_string(errcode()) + ": " + errtext();
        }
        // The parser only reserves an entry per question mark. Type and value are still null here,
        // and a filled entry would also be missed by the frees below.
        for (long i = 0; i < nparams; i++) {
            EXPECT_EQ(params[i].type, nullptr);
            EXPECT_EQ(params[i].value, nullptr);
        }
        // The dump has to be made while both the tree and the parameter array exist: markers in
        // the tree are pointers into that array.
        sql_dumper d;
        d.value = lex_valuetext;
        d.params = params;
        d.nparams = nparams;
        std::string out = d.tree(t);
        // The tree and the array are separate possessions of the caller and need one call each.
        // The array goes last because markers in the tree point into it.
        sql_parsetree_free(&cd, t);
        sql_free(&cd, params);
        EXPECT_EQ(host.liveblocks, before) << text;
        EXPECT_EQ(host.liveobjects, objbefore) << text;
        return out;
    }

    // Swapping empties the host list in the same step, so the next comparison sees only warnings
    // raised after this call. The texts are dropped with the codes to keep both lists in step.
    std::vector<int> takewarnings()
    {
        std::vector<int> w;
        w.swap(host.warnings);
        host.warningtexts.clear();
        return w;
    }
};

using sql_lex = SqlFront;
using sql_parser = SqlFront;

// ------------------------------------------------------------ scanner

TEST_F(sql_lex, EveryKeywordHasItsNumber)
{
    // The numbers are written out rather than taken from the SQL_T_ constants, so a shifted
    // constant shows up as a failure. In the run from 272 to 356 only 277 and 326 have no row; 326
    // is the number ORDER gets when BY follows.
    static const struct {
        const char* word;
        int tok;
    } keywords[] = {
        {"ADMIN", 272}, {"ALL", 273}, {"ALTER", 274}, {"ANY", 275}, {"AS", 276}, {"ASC", 278},
        {"AUTHORIZATION", 279}, {"BETWEEN", 280}, {"BY", 281}, {"CASCADE", 282}, {"CASE", 283},
        {"CHECK", 284}, {"COMMIT", 285}, {"CREATE", 286}, {"CURRENT", 287}, {"CURSOR", 288},
        {"DATE", 289}, {"DEFAULT", 290}, {"DELETE", 291}, {"DESC", 292}, {"DISTINCT", 293},
        {"DROP", 294}, {"ELSE", 295}, {"END", 296}, {"ESCAPE", 297}, {"EXCEPT", 298},
        {"EXECUTE", 299}, {"EXISTS", 300}, {"EXPLAIN", 301}, {"FOREIGN", 302}, {"FOR", 303},
        {"FROM", 304}, {"GRANT", 305}, {"GROUP", 306}, {"HAVING", 307}, {"IDENTIFIED", 308},
        {"IN", 309}, {"INDEX", 310}, {"INSERT", 311}, {"INTERSECT", 312}, {"INTO", 313},
        {"IS", 314}, {"JOIN", 315}, {"KEY", 316}, {"LEFT", 317}, {"LIKE", 318}, {"NOT", 319},
        {"NULL", 320}, {"OF", 321}, {"ON", 322}, {"ONLY", 323}, {"OPTION", 324}, {"ORDER", 325},
        {"OUTER", 327}, {"PLAN", 328}, {"PRIMARY", 329}, {"PRIVILEGES", 330}, {"PUBLIC", 331},
        {"READ", 332}, {"REFERENCES", 333}, {"RESTRICT", 334}, {"REVOKE", 335}, {"ROLE", 336},
        {"ROLLBACK", 337}, {"ROWNUM", 338}, {"SAVEPOINT", 339}, {"SCHEMA", 340}, {"SELECT", 341},
        {"SET", 342}, {"SOME", 343}, {"TABLE", 344}, {"THEN", 345}, {"TO", 346}, {"UNION", 347},
        {"UNIQUE", 348}, {"UPDATE", 349}, {"USER", 350}, {"VALUES", 351}, {"VIEW", 352},
        {"WHEN", 353}, {"WHERE", 354}, {"WITH", 355}, {"WORK", 356}, {"OR", 360}, {"AND", 361},
    };
    // Guards the table itself: a row lost or doubled while editing changes the count.
    EXPECT_EQ(sizeof keywords / sizeof keywords[0], 85u);
    for (const auto& k : keywords) {
        EXPECT_EQ(scan(k.word), std::to_string(k.tok) + " 257") << k.word;
        // Asks the lookup directly, without the scanner around it. The length is passed along with
        // the text.
        EXPECT_EQ(sql_lex_keyword(k.word, static_cast<long>(std::strlen(k.word))), k.tok) << k.word;
        // A prefix or an extension of a keyword is no keyword.
        std::string longer = std::string(k.word) + "S";
        EXPECT_EQ(sql_lex_keyword(longer.c_str(), static_cast<long>(longer.size())), SQL_T_ERROR) << longer;
    }
    // Keywords in exact upper case raise no warning, over all the scans of the loop together.
    EXPECT_TRUE(takewarnings().empty());
}

TEST_F(sql_lex, TokensValuesAndWarnings)
{
    // Several rows sit on a limit. Eight digits are an integer token (358), nine become a literal
    // (359) that keeps its text. An identifier of 18 letters passes silently, and one of 19 raises
    // warning 2. ORDER followed by BY is 326 even across a comment and a line end, otherwise 325.
    // Doubled quotes collapse in a quoted identifier but are kept in a string literal, whose text
    // retains its outer quotes too.
    static const struct {
        const char* text;
        const char* tokens;
        // Compared as a whole list, so {2, 3} for "ABC$" also fixes which of the two warnings
        // comes first.
        std::vector<int> warnings;
    } cases[] = {
        {", ( ) [ ] < > . = <> <= >= ? += + - || * / **",
         "258 259 260 261 262 263 264 265 266 267 268 269 270 271 362 363 364 365 366 367 257", {}},
        {"ORDER -- a comment\nBY", "326 281 257", {}},
        {"ORDER BY", "326 281 257", {}},
        {"ORDER X", "325 357:X 257", {}},
        {"A != B", "357:A 267 357:B 257", {6}},
        {"A<>B", "357:A 267 357:B 257", {}},
        {"12345678", "358:12345678 257", {}},
        {"123456789", "359:123456789 257", {}},
        {"1.5e3", "359:1.5e3 257", {4}},
        {"1.5E3", "359:1.5E3 257", {}},
        {".5", "359:.5 257", {}},
        {"\"MY\"\"COL\"", "357:MY\"COL 257", {10}},
        {"'IT''S'", "359:'IT''S' 257", {}},
        {"'A--B' -- comment", "359:'A--B' 257", {}},
        {"SELECt", "357:SELECt 257", {2}},
        {"ABCDEFGHIJKLMNOPQRS", "357:ABCDEFGHIJKLMNOPQRS 257", {2}},
        {"ABCDEFGHIJKLMNOPQR", "357:ABCDEFGHIJKLMNOPQR 257", {}},
        {"ABC$", "357:ABC$ 257", {2, 3}},
        {"_ABC", "357:_ABC 257", {16}},
        {"ABC_", "357:ABC_ 257", {3}},
        {"A#B", "357:A#B 257", {2}},
        {"   -- nothing but a comment", "257", {}},
        {"", "257", {}},
        {"\t\r\n ", "257", {}},
        {": :X :", "359::1 359::X 359::2 257", {}},
    };
    for (const auto& c : cases) {
        // The scan has to run in a statement before the warnings are taken, and taking them clears
        // the list for the next row.
        EXPECT_EQ(scan(c.text), c.tokens) << c.text;
        EXPECT_EQ(takewarnings(), c.warnings) << c.text;
    }
}

TEST_F(sql_lex, WarningTextsNameTheToken)
{
    scan("ABC$");
    // ASSERT ends the test here if a text is missing; indexing below would otherwise reach past
    // the end of the list.
    ASSERT_EQ(host.warningtexts.size(), 2u);
    EXPECT_EQ(host.warningtexts[0], "ANSI X3.135-1989 compatibility: illegal identifier 'ABC$'");
    EXPECT_EQ(host.warningtexts[1], "Rdb compatibility: illegal identifier 'ABC$'");
}

TEST_F(sql_lex, LowerCaseWordFailsOnItsFirstLetter)
{
    // A lower case letter cannot begin an identifier, so the scanner offers the host just that one
    // character as a constant, and the refusal becomes error 32. The rest of the word is not
    // looked at. Lower case further into a word is different: "SELECt" is an identifier with a
    // warning.
    EXPECT_EQ(scan("all"), "369");
    EXPECT_EQ(errcode(), 32);
    EXPECT_EQ(errtext(), "illegal constant 'a'");
    EXPECT_EQ(host.literals.back(), "a");
}

TEST_F(sql_lex, UnterminatedQuoteLeavesTheCursor)
{
    const char* text = "A 'open";
    const char* end = nullptr;
    EXPECT_EQ(scan(text, &end), "357:A 369");
    // The cursor stays right behind A, in front of the blank, because a failed token moves it not
    // at all. Syntax errors rely on this position when they name a word.
    EXPECT_EQ(end, text + 1);
    EXPECT_EQ(scan("\"open"), "369");
}

TEST_F(sql_lex, ScannerNeverReadsPastItsToken)
{
    const char* text = "ORDER  BY";
    // Recognising ORDER BY takes a look ahead across both blanks, yet the cursor stops at 5,
    // directly behind ORDER. BY is then delivered as a token of its own, ending at 9, so the
    // grammar sees the pair 326 281.
    sql_parsectx_t pctx{};
    pctx.cd = &cd;
    pctx.text = text;
    pctx.cursor = text;
    sql_value_t v{};
    EXPECT_EQ(sql_lex_next(&pctx, &v), SQL_T_ORDERBY);
    EXPECT_EQ(pctx.cursor, text + 5);
    EXPECT_EQ(sql_lex_next(&pctx, &v), SQL_T_BY);
    EXPECT_EQ(pctx.cursor, text + 9);
    sql_parse_freelist(&cd, pctx.cleanup);
}

// ------------------------------------------------------------ parser

TEST_F(sql_parser, SyntaxErrorNamesLineAndWord)
{
    // The word named is the last one scanned, and it runs back to the preceding blank. In "SELECT
    // A B C FROM T" B is taken as the alias of A, so C is the token that fits nowhere. An
    // unterminated quote never becomes a token, so the message names the '=' in front of it. When
    // the text ends too early, the last word is named, together with its line.
    static const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"SELECT A\nFROM T\nWHERE", "ERROR 1: syntax error (line 3 near 'WHERE')"},
        {"COMMIT WORK COMMIT WORK", "ERROR 1: syntax error (line 1 near 'COMMIT')"},
        {"SELECT A FROM T WHERE A = 1\n  SELECT", "ERROR 1: syntax error (line 2 near 'SELECT')"},
        {"SELECT FROM T", "ERROR 1: syntax error (line 1 near 'FROM')"},
        {"", "ERROR 1: syntax error (line 1 near '')"},
        {"SELECT A FROM T WHERE A = 'open", "ERROR 1: syntax error (line 1 near '=')"},
        {"SELECT A B C FROM T", "ERROR 1: syntax error (line 1 near 'C')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.error) << c.text;
}

TEST_F(sql_parser, ActionErrorsAreRaisedOnce)
{
    // These texts fail in the actions of the grammar or in the scanner, not for want of a matching
    // rule. A privilege counts as repeated even if one UPDATE has a column list and the other has
    // none. Vectors of different length are refused for '=' as well as for '<', whichever side is
    // longer.
    static const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"GRANT SELECT, SELECT ON T TO U", "ERROR 31: multiple instances of a privilege type"},
        {"GRANT UPDATE (A), INSERT, UPDATE ON T TO U", "ERROR 31: multiple instances of a privilege type"},
        {"SELECT COUNT() FROM T", "ERROR 37: aggregate function with no arguments"},
        {"SELECT A FROM T ORDER BY 0", "ERROR 46: illegal ORDER BY specification"},
        {"SELECT NOFUNC(A) FROM T", "ERROR 51: non-existent function 'NOFUNC'"},
        {"SELECT NOFUNC() FROM T", "ERROR 51: non-existent function 'NOFUNC'"},
        {"WHERE (A, B) = (1, 2, 3)", "ERROR 73: comparison of vectors of different length"},
        {"WHERE (A, B, C) < (1, 2)", "ERROR 73: comparison of vectors of different length"},
        // The first error of a parse stands: later action errors and a
        // later syntax error do not replace it.
        {"SELECT COUNT(), NOFUNC(A) FROM T ORDER BY 0", "ERROR 37: aggregate function with no arguments"},
        {"SELECT A FROM T ORDER BY 0, B C D", "ERROR 46: illegal ORDER BY specification"},
        {"SELECT x FROM T", "ERROR 32: illegal constant 'x'"},
        {"SELECT A FROM T WHERE A = b", "ERROR 32: illegal constant 'b'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.error) << c.text;
}

TEST_F(sql_parser, TextAfterACompleteStatementFails)
{
    // The second DROP is the first token that cannot follow a complete statement, so the error
    // names it and not the end of the text.
    EXPECT_EQ(parse("DROP TABLE T DROP TABLE U"), "ERROR 1: syntax error (line 1 near 'DROP')");
    // The named word reaches back to the last blank and not just to the start of the token, hence
    // 'T)' and not ')'.
    EXPECT_EQ(parse("SELECT A FROM T)"), "ERROR 1: syntax error (line 1 near 'T)')");
}

TEST_F(sql_parser, InListExpansion)
{
    // A list is turned into comparisons joined by OR only when a plain column stands on the left,
    // the list has entries and the form is not NOT IN. The chain grows to the left: X IN (1, ?, 3)
    // gives ((X=1 or X=?) or X=3). A constant or an expression on the left keeps the in node, and
    // so does NOT IN, while NOT in front of X IN merely wraps the expanded form. With a subquery
    // the test becomes "= any".
    static const struct {
        const char* text;
        const char* tree;
        long nparams;
    } cases[] = {
        {"WHERE X IN (1, ?, 3)", "WHERE (or (or (= X 1) (= X ?1)) (= X 3))", 1},
        {"WHERE NOT X IN (1, 2)", "WHERE not:(or (= X 1) (= X 2))", 0},
        {"WHERE X NOT IN (1, 2)", "WHERE not:(in X [1, 2])", 0},
        {"WHERE 5 IN (1, 2)", "WHERE (in 5 [1, 2])", 0},
        {"WHERE X + 1 IN (?, 2)", "WHERE (in (+ X 1) [?1, 2])", 1},
        {"WHERE T.X IN (1)", "WHERE (= T.X 1)", 0},
        {"WHERE X IN ()", "WHERE (in X [])", 0},
        {"WHERE X IN (SELECT A FROM T)", "WHERE (subq X = any (select [A] from [T]))", 0},
    };
    for (const auto& c : cases) {
        long n = -1;
        EXPECT_EQ(parse(c.text, &n), c.tree) << c.text;
        EXPECT_EQ(n, c.nparams) << c.text;
    }
    // Discards what the table above raised, so that the next comparison covers the empty list
    // alone.
    takewarnings();
    parse("WHERE X IN ()");
    EXPECT_EQ(takewarnings(), std::vector<int>{24});
}

TEST_F(sql_parser, RowComparisons)
{
    // Equality of rows is split into pairs joined by AND, again nested to the left. Other
    // comparisons such as '<' and '>=' keep both lists in one node, since they cannot be decided
    // pair by pair.
    EXPECT_EQ(parse("WHERE (A, B) = (1, 2)"), "WHERE (and (= A 1) (= B 2))");
    EXPECT_EQ(takewarnings(), std::vector<int>{12});
    EXPECT_EQ(parse("WHERE (A, B, C) = (1, 2, 3)"), "WHERE (and (and (= A 1) (= B 2)) (= C 3))");
    EXPECT_EQ(parse("WHERE (A, B) < (1, 2)"), "WHERE (< [A, B] [1, 2])");
    EXPECT_EQ(parse("WHERE (A, B) >= (?, ?)"), "WHERE (>= [A, B] [?1, ?2])");
}

TEST_F(sql_parser, OrderByAndForInEitherOrder)
{
    // The first dump serves as the expected value for the swapped order, so both spellings must
    // give the same tree. Positions in ORDER BY count from 1 in the text and from 0 in the tree: 1
    // becomes #0. In these cases "use" is 1 for FOR UPDATE and 0 otherwise.
    std::string a = parse("SELECT A FROM T ORDER BY 1 FOR UPDATE");
    EXPECT_EQ(a, "SELECT (select [A] from [T]) order [#0] use 1");
    EXPECT_EQ(parse("SELECT A FROM T FOR UPDATE ORDER BY 1"), a);
    // One warning 15 from each of the two parses above.
    EXPECT_EQ(takewarnings(), (std::vector<int>{15, 15}));
    EXPECT_EQ(parse("SELECT A FROM T ORDER BY A DESC, T.B ASC, 2 FOR READ ONLY"),
              "SELECT (select [A] from [T]) order [A desc, T.B, #1] use 0");
    EXPECT_EQ(parse("SELECT A FROM T FOR UPDATE OF A, B"), "SELECT (select [A] from [T]) use 1");
    EXPECT_EQ(parse("SELECT A FROM T FOR UPDATE OF"), "SELECT (select [A] from [T]) use 1");
    // The first ORDER is followed by FROM and is therefore an ordinary word that may serve as a
    // name. The one before BY gets the number of the pair, and the last is a name again.
    EXPECT_EQ(parse("SELECT ORDER FROM T ORDER BY ORDER"), "SELECT (select [ORDER] from [T]) order [ORDER] use 0");
}

TEST_F(sql_parser, RawTextCaptures)
{
    // Everything behind SET is taken as raw text, both leading blanks included. Lower case words
    // and the open parenthesis would fail if they went through the scanner and the grammar.
    EXPECT_EQ(parse("SET  anything at all, (even [this]"), "SET '  anything at all, (even [this]'");
    EXPECT_EQ(parse("SET"), "SET ''");
    // Brackets and their content become part of the table name as written, inner blanks included,
    // and the following Q is no longer a separate alias in the dump.
    EXPECT_EQ(parse("SELECT A FROM S.T[ x y ] Q"), "SELECT (select [A] from [S.T[ x y ] Q]) use 0");
    EXPECT_EQ(parse("SELECT T[v1].A, T[v1].* FROM T[v1]"),
              "SELECT (select [T[v1].A, T[v1].*] from [T[v1]]) use 0");
    EXPECT_EQ(parse("SELECT S.T[a].A, S.T[a].* FROM S.T[a]"),
              "SELECT (select [S.T[a].A, S.T[a].*] from [S.T[a]]) use 0");
    takewarnings();
    // The arguments of a type are captured as text. The blank between VARCHAR and its parenthesis
    // is dropped, while blanks inside the parentheses survive. In the dump "default 1" stands
    // before a literal and "cons [0]" for NOT NULL.
    EXPECT_EQ(parse("CREATE TABLE T (A CHAR(10) NOT NULL DEFAULT 'X', B DECIMAL(10,2), C DOUBLE PRECISION, "
                    "D LONG VARCHAR ( weird text ), E DATE)"),
              "CREATETABLE T [(A CHAR(10) default 1 'X' cons [0]), (B DECIMAL(10,2) cons -), "
              "(C DOUBLE PRECISION cons -), (D LONG VARCHAR( weird text ) cons -), (E DATE cons -)]");
    // Comes from the first column, where NOT NULL stands before DEFAULT; the opposite order raises
    // nothing.
    EXPECT_EQ(takewarnings(), std::vector<int>{1});
    // The password is captured from the raw text: leading blanks are skipped and upper and lower
    // case are kept. Scanned as a normal word, "Secret1" would count as an identifier and draw a
    // warning.
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED BY   Secret1"), "CREATEUSER U pw 'Secret1'");
    EXPECT_EQ(parse("ALTER USER U IDENTIFIED BY\n\tPW_2\n"), "ALTERUSER U pw 'PW_2'");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED BY"), "CREATEUSER U pw ''");
}

TEST_F(sql_parser, CaptureNotClosedFailsAtTheEnd)
{
    EXPECT_EQ(parse("SELECT A FROM T[abc"), "ERROR 1: syntax error (line 1 near 'T[abc')");
    EXPECT_EQ(parse("SELECT A FROM T[abc\n  "), "ERROR 1: syntax error (line 2 near 'T[abc')");
    EXPECT_EQ(parse("CREATE TABLE T (A CHAR(10"), "ERROR 1: syntax error (line 1 near 'CHAR(10')");
    EXPECT_EQ(parse("CREATE TABLE T (A LONG VARCHAR("), "ERROR 1: syntax error (line 1 near 'VARCHAR(')");
}

TEST_F(sql_parser, PasswordEndsAtEveryBlank)
{
    // A carriage return, a line feed and a tab end a password just as a space does. Without that,
    // a text with "\r\n" line ends would make the return part of the password.
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED BY PW\r\n"), "CREATEUSER U pw 'PW'");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED BY\r\nPW\r"), "CREATEUSER U pw 'PW'");
    // The password PW ends at the tab and X is left over. The message names BY, not the password
    // or the word behind it.
    EXPECT_EQ(parse("ALTER USER U IDENTIFIED BY PW\tX"), "ERROR 1: syntax error (line 1 near 'BY')");
}

TEST_F(sql_parser, SyntaxErrorAfterIdentifiedNamesTheKeyword)
{
    // After IDENTIFIED the message stops at the keyword, so the words that may be a password are
    // not repeated in it.
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED SECRET"), "ERROR 1: syntax error (line 1 near 'IDENTIFIED')");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED\n'SECRET'"), "ERROR 1: syntax error (line 1 near 'IDENTIFIED')");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED BY PW1 PW2"), "ERROR 1: syntax error (line 1 near 'BY')");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED\nBY PW1\nPW2"), "ERROR 1: syntax error (line 2 near 'BY')");
    EXPECT_EQ(parse("CREATE USER U IDENTIFIED"), "ERROR 1: syntax error (line 1 near 'IDENTIFIED')");
    // Elsewhere the word after the keyword is named as usual.
    EXPECT_EQ(parse("CREATE USER U WRONG"), "ERROR 1: syntax error (line 1 near 'WRONG')");
}

TEST_F(sql_parser, KeywordsAsNames)
{
    EXPECT_EQ(parse("SELECT ORDER, VIEW.TABLE FROM VIEW"), "SELECT (select [ORDER, VIEW.TABLE] from [VIEW]) use 0");
    // One warning 19 for each keyword used as a name: ORDER, VIEW, TABLE and the second VIEW.
    EXPECT_EQ(takewarnings(), (std::vector<int>{19, 19, 19, 19}));
    parse("SELECT WORK FROM T");
    // Compares the complete list of texts, which works only because takewarnings() has just
    // cleared the texts together with the codes.
    EXPECT_EQ(host.warningtexts, std::vector<std::string>{"reserved word 'WORK'"});
    takewarnings();
    static const char* const names[] = {
        "ADMIN", "ALTER", "ASC", "AUTHORIZATION", "BETWEEN", "BY", "CASCADE", "COMMIT", "CREATE", "CURRENT",
        "CURSOR", "DESC", "DROP", "ESCAPE", "EXPLAIN", "FOREIGN", "IDENTIFIED", "IN", "INDEX", "IS", "JOIN",
        "LIKE", "OF", "ONLY", "OPTION", "ORDER", "OUTER", "PLAN", "PRIMARY", "PRIVILEGES", "READ", "RESTRICT",
        "ROLE", "ROLLBACK", "SAVEPOINT", "SCHEMA", "TABLE", "TO", "VALUES", "VIEW", "WORK"};
    // As in the keyword test, the count catches a name lost or doubled in the table.
    EXPECT_EQ(sizeof names / sizeof names[0], 41u);
    for (const char* n : names) {
        // DROP TABLE takes a single name, so a keyword in this place can be read in no other way
        // than as that name.
        std::string text = std::string("DROP TABLE ") + n;
        EXPECT_EQ(parse(text.c_str()), std::string("DROPTABLE ") + n);
    }
    // SELECT is not in the list above and stays reserved, which shows that the rule does not admit
    // just any keyword.
    EXPECT_EQ(parse("DROP TABLE SELECT"), "ERROR 1: syntax error (line 1 near 'SELECT')");
}

TEST_F(sql_parser, Precedences)
{
    // Some results differ from common habit. Unary minus binds tighter than '**', so - X ** Y
    // raises (- X) to Y. '**' groups to the left: X ** Y ** Z is (X ** Y) ** Z. '||' has no node
    // of its own and appears as '+'. The AND inside BETWEEN 1 AND 2 belongs to BETWEEN, and only
    // the next one joins two conditions.
    static const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"WHERE NOT X = 1 AND Y = 2", "WHERE (and not:(= X 1) (= Y 2))"},
        {"WHERE NOT (X = 1 AND Y = 2)", "WHERE not:(and (= X 1) (= Y 2))"},
        {"WHERE X = 1 OR Y = 2 AND Z = 3", "WHERE (or (= X 1) (and (= Y 2) (= Z 3)))"},
        {"WHERE X = 1 AND Y = 2 OR Z = 3", "WHERE (or (and (= X 1) (= Y 2)) (= Z 3))"},
        {"WHERE - X ** Y = 1", "WHERE (= (** (- X) Y) 1)"},
        {"WHERE X ** Y ** Z = 1", "WHERE (= (** (** X Y) Z) 1)"},
        {"WHERE A + B * C - D / E = 1", "WHERE (= (- (+ A (* B C)) (/ D E)) 1)"},
        {"WHERE A - B - C = + D", "WHERE (= (- (- A B) C) (+ D))"},
        {"WHERE A || B = C", "WHERE (= (+ A B) C)"},
        {"WHERE A * B ** C = 1", "WHERE (= (* A (** B C)) 1)"},
        {"WHERE A BETWEEN 1 AND 2 AND B = 1", "WHERE (and (between A 1 2) (= B 1))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.tree) << c.text;
    // UNION and INTERSECT have equal rank here and are grouped from the left. Grouping of another
    // kind takes parentheses, as in the next case.
    EXPECT_EQ(parse("SELECT A FROM X UNION SELECT A FROM Y INTERSECT SELECT A FROM Z"),
              "SELECT (intersect (union (select [A] from [X]) (select [A] from [Y])) (select [A] from [Z])) use 0");
    EXPECT_EQ(parse("SELECT A FROM X UNION ALL (SELECT A FROM Y EXCEPT SELECT A FROM Z)"),
              "SELECT (union all (select [A] from [X]) (except (select [A] from [Y]) (select [A] from [Z]))) use 0");
}

TEST_F(sql_parser, MarkersInOrderAndLoneColons)
{
    long n = -1;
    // Markers are numbered by their place in the text, whether their list is expanded (?2), kept
    // as an in node (?4) or absent. The four conditions nest to the left.
    EXPECT_EQ(parse("SELECT A FROM T WHERE A = ? AND B IN (?, 1) AND C = ? AND D NOT IN (?)", &n),
              "SELECT (select [A] from [T] where (and (and (and (= A ?1) (or (= B ?2) (= B 1))) (= C ?3)) "
              "not:(in D [?4]))) use 0");
    EXPECT_EQ(n, 4);
    // Only lone colons are numbered. The named :X between or behind them uses up no number.
    EXPECT_EQ(parse("SELECT :, :, :X FROM T"), "SELECT (select [:1, :2, :X] from [T]) use 0");
    // Each parse counts its own colons.
    EXPECT_EQ(parse("SELECT : FROM T"), "SELECT (select [:1] from [T]) use 0");
}

TEST_F(sql_parser, MarkersReferToTheirEntries)
{
    // Calls sql_parse directly, because parse() hands back only a dump and has freed the tree and
    // the array by then.
    long n = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* t = sql_parse(&cd, "INSERT INTO T VALUES (?, 1, ?, ?)", &n, &params);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(n, 3);
    sql_item_t* v = t->u.insert.values;
    // Compares addresses, not contents: the node must refer to the entry itself, so that a value
    // filled in there later is seen through the tree.
    EXPECT_EQ(v->expr->tv, &params[0]);
    EXPECT_EQ(v->next->expr->kind, SQL_EXPR_CONST);
    // The constant 1 in the second place takes no entry, so the third value belongs to entry 1.
    EXPECT_EQ(v->next->next->expr->tv, &params[1]);
    EXPECT_EQ(v->next->next->next->expr->tv, &params[2]);
    sql_parsetree_free(&cd, t);
    sql_free(&cd, params);
}

TEST_F(sql_parser, DeepNestingOverflowsTheStack)
{
    // "WHERE (((A = 1)))": the deepest stack holds the start state, WHERE,
    // one state per parenthesis and then expr, comp_op and the integer:
    // k + 5 states. 150 states fit; the 151st overflows.
    auto nested = [](int k) {
        return "WHERE " + std::string(static_cast<std::size_t>(k), '(') + "A = 1" +
               std::string(static_cast<std::size_t>(k), ')');
    };
    // 145 parentheses need 150 states, the most that fit; one more needs 151. Only the first nine
    // characters are compared, enough to show that parentheses leave no node of their own in the
    // tree.
    EXPECT_EQ(parse(nested(145).c_str()).substr(0, 9), "WHERE (= ");
    EXPECT_EQ(parse(nested(146).c_str()), "ERROR 84: parser error 'yacc stack overflow'");
    EXPECT_EQ(parse(nested(1000).c_str()), "ERROR 84: parser error 'yacc stack overflow'");
    std::string deepexpr = "WHERE A = ";
    // Each pending minus occupies the stack as well, so the limit concerns nesting in general and
    // not just parentheses.
    for (int i = 0; i < 200; i++)
        deepexpr += "- ";
    deepexpr += "1";
    EXPECT_EQ(parse(deepexpr.c_str()), "ERROR 84: parser error 'yacc stack overflow'");
}

TEST_F(sql_parser, UserLiteralDoublesQuotes)
{
    host.user = "O'NEIL";
    // USER is replaced during the parse by a string constant with the current name. The quote
    // inside the name has to be doubled to form a valid literal: O'NEIL becomes 'O''NEIL'.
    EXPECT_EQ(parse("SELECT USER FROM T"), "SELECT (select ['O''NEIL'] from [T]) use 0");
    // The generated text goes through the same literal callback as one written in the statement.
    EXPECT_EQ(host.literals.back(), "'O''NEIL'");
    // From here on the host returns null for the name; the parse still succeeds and yields a pair
    // of quotes without content.
    host.nouser = true;
    EXPECT_EQ(parse("WHERE A = USER"), "WHERE (= A '')");
}

TEST_F(sql_parser, StatementTrees)
{
    // EXPLAIN of an UPDATE or DELETE keeps only a select over the table with the same condition,
    // and EXPLAIN of INSERT ... SELECT keeps the inner select. CURRENT OF names a cursor, while
    // "CURRENT = 2" uses the same word as a column. NOT NULL directly before PRIMARY KEY or UNIQUE
    // is absorbed: the column shows 2 or 1 and no separate 0.
    static const struct {
        const char* text;
        // In table definitions "default" is 1 for a literal, 2 for NULL and 3 for USER; "cons" is
        // 0 for NOT NULL, 1 for UNIQUE, 2 for PRIMARY KEY, 3 for a reference and 4 for CHECK.
        // Privileges are added up: SELECT is 2, and SELECT with UPDATE is 18, so UPDATE adds 16,
        // while ALL is 1 by itself. A REVOKE shows option 1 with CASCADE or with neither word, and
        // 0 with RESTRICT.
        const char* tree;
    } cases[] = {
        {"SELECT DISTINCT A AS X, B Y, *, T.*, NULL Z FROM T, S.U V LEFT OUTER JOIN W ON V.A = W.A "
         "WHERE A > 1 GROUP BY A, T.B HAVING COUNT(*) > 1",
         "SELECT (select distinct [A as X, B as Y, *, T.*, NULL as Z] from [T, (leftjoin S.U V W (= V.A W.A))] "
         "where (> A 1) group [A, T.B] having (> aggr:COUNT(*) 1)) use 0"},
        {"SELECT UNIQUE A FROM T LEFT JOIN U", "SELECT (select distinct [A] from [(leftjoin T U -)]) use 0"},
        {"SELECT ALL SUM(DISTINCT A), UPPER(B, 'X'), NOW(), ROWNUM FROM T AS Q",
         "SELECT (select [aggr:SUM(distinct [A]), func:UPPER([B, 'X']), func:NOW(), ROWNUM] from [T Q]) use 0"},
        {"SELECT CASE A WHEN 1 THEN 'X' WHEN 2 THEN NULL ELSE 'Z' END, CASE WHEN A = 1 THEN 2 END FROM T",
         "SELECT (select [(case [A, 1, 'X', 2, NULL, 'Z']), (searchcase [when (= A 1) then 2])] from [T]) use 0"},
        {"SELECT (SELECT MAX(B) FROM U), (A) FROM T WHERE EXISTS (SELECT * FROM U) AND A = ANY (SELECT B FROM U) "
         "AND A < ALL (SELECT B FROM U) AND A > SOME (SELECT B FROM U)",
         "SELECT (select [(subq (select [aggr:MAX([B])] from [U])), A] from [T] where (and (and (and "
         "(subq exists (select [*] from [U])) (subq A = any (select [B] from [U]))) (subq A < all (select [B] from "
         "[U]))) (subq A > any (select [B] from [U])))) use 0"},
        {"SELECT A FROM T WHERE A LIKE 'X%' ESCAPE '\\' AND B NOT LIKE C AND D IS NULL AND E IS NOT NULL AND "
         "F NOT BETWEEN 1 AND DATE '1999-01-01'",
         "SELECT (select [A] from [T] where (and (and (and (and (like A 'X%' escape '\\') not:(like B C)) "
         "(isnull D)) not:(isnull E)) not:(between F 1 '1999-01-01'))) use 0"},
        {"EXPLAIN PLAN FOR SELECT A FROM T", "SELECT (select [A] from [T] explain) use 0"},
        {"EXPLAIN PLAN FOR SELECT A FROM T UNION SELECT B FROM U",
         "SELECT (union (select [A] from [T]) (select [B] from [U]) explain) use 0"},
        {"EXPLAIN PLAN FOR UPDATE T SET A = 1 CHECK (A > 0) WHERE B = 2",
         "SELECT (select [] from [T] where (= B 2) explain) use 0"},
        {"EXPLAIN PLAN FOR DELETE FROM T", "SELECT (select [] from [T] explain) use 0"},
        {"EXPLAIN PLAN FOR INSERT INTO T (A) SELECT B FROM U", "SELECT (select [B] from [U] explain) use 0"},
        {"INSERT INTO T VALUES (1, NULL, 'X')",
         "INSERT (select [] from [T]) cols - values [1, NULL, 'X'] source -"},
        {"INSERT T (A, B) SELECT C, D FROM U",
         "INSERT (select [] from [T]) cols [A, B] values - source (select [C, D] from [U])"},
        {"UPDATE T SET A = 1, B = NULL, C += 2 CHECK (A > 0) WHERE D = 1",
         "UPDATE T cursor - (select [] from [T] where (= D 1)) set [A = 1, B = NULL, C += 2] check (> A 0)"},
        {"UPDATE T SET A = 1", "UPDATE T cursor - (select [] from [T]) set [A = 1] check -"},
        {"UPDATE T SET A = 1 WHERE CURRENT OF C1", "UPDATE T cursor C1 set [A = 1] check -"},
        {"UPDATE T SET A = 1 WHERE CURRENT = 2",
         "UPDATE T cursor - (select [] from [T] where (= CURRENT 2)) set [A = 1] check -"},
        {"DELETE FROM T WHERE A = 1", "DELETE cursor - (select [] from [T] where (= A 1))"},
        {"DELETE FROM T WHERE CURRENT OF C1", "DELETE cursor C1"},
        {"CREATE TABLE S.T (A INTEGER NOT NULL PRIMARY KEY, B CHAR(5) NULL NOT NULL UNIQUE REFERENCES U (X) "
         "CHECK (B > 'A'), C INTEGER DEFAULT NULL, D VARCHAR DEFAULT USER NOT NULL, PRIMARY KEY (A), "
         "UNIQUE (B, C), FOREIGN KEY (C) REFERENCES U, CHECK (C > 0))",
         "CREATETABLE S.T [(A INTEGER cons [2]), (B CHAR(5) cons [1, 3 U [X], 4 (> B 'A')]), "
         "(C INTEGER default 2 cons -), (D VARCHAR default 3 cons [0]), (- - cons [2] keys [A]), "
         "(- - cons [1] keys [B, C]), (- - cons [3 U -] keys [C]), (- - cons [4 (> C 0)])]"},
        {"CREATE TABLE T (A INTEGER DEFAULT 5, B INTEGER NOT NULL DEFAULT 6 CHECK (B > 1))",
         "CREATETABLE T [(A INTEGER default 1 5 cons -), (B INTEGER default 1 6 cons [0, 4 (> B 1)])]"},
        {"DROP TABLE S.T", "DROPTABLE S.T"},
        {"CREATE VIEW V (X, Y) AS SELECT A, B FROM T WITH CHECK OPTION",
         "CREATEVIEW V cols [X, Y] (select [A, B] from [T]) check 1"},
        {"DROP VIEW V", "DROPVIEW V"},
        {"GRANT ALL PRIVILEGES ON T TO PUBLIC, U WITH GRANT OPTION", "GRANT 1 upd - ref - on T to [PUBLIC, U] option 1"},
        {"GRANT ALL ON T TO U", "GRANT 1 upd - ref - on T to [U] option 0"},
        {"GRANT SELECT, INSERT, DELETE, UPDATE (A, B), REFERENCES (C), EXECUTE ON T TO U",
         "GRANT 126 upd [A, B] ref [C] on T to [U] option 0"},
        {"REVOKE SELECT ON T FROM U", "REVOKE 2 upd - ref - on T to [U] option 1"},
        {"REVOKE SELECT, UPDATE ON T FROM U RESTRICT", "REVOKE 18 upd - ref - on T to [U] option 0"},
        {"REVOKE SELECT ON T FROM U CASCADE", "REVOKE 2 upd - ref - on T to [U] option 1"},
        {"WHERE A = 1", "WHERE (= A 1)"},
        {"COMMIT WORK", "COMMIT"},
        {"ROLLBACK WORK", "ROLLBACK -"},
        {"ROLLBACK TO SP1", "ROLLBACK SP1"},
        {"CREATE SAVEPOINT SP1", "SAVEPOINT SP1"},
        {"CREATE UNIQUE INDEX S.I ON S.T (A, B DESC, C ASC)", "CREATEINDEX S.I on S.T unique 1 [A, B desc, C]"},
        {"CREATE INDEX I ON T (A)", "CREATEINDEX I on T unique 0 [A]"},
        {"DROP INDEX \"$X_UNQKEY_0\"", "DROPINDEX $X_UNQKEY_0"},
        {"CREATE SCHEMA AUTHORIZATION S", "CREATESCHEMA S"},
        {"DROP SCHEMA S", "DROPSCHEMA S"},
        {"DROP USER U", "DROPUSER U"},
        {"CREATE ROLE R", "CREATEROLE R"},
        {"DROP ROLE R", "DROPROLE R"},
        {"GRANT R1, R2 TO U, PUBLIC WITH ADMIN OPTION", "GRANTROLE [R1, R2] to [U, PUBLIC] admin 1"},
        {"REVOKE R1 FROM U WITH ADMIN OPTION", "REVOKEROLE [R1] to [U] admin 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST_F(sql_parser, DialectWarnings)
{
    // Each text is valid, so these codes accompany a successful parse. The lists are compared in
    // the order of raising.
    static const struct {
        const char* text;
        std::vector<int> warnings;
    } cases[] = {
        {"SELECT A X, T.* FROM T", {14, 17}},
        {"SELECT NULL FROM T", {20}},
        {"SELECT A FROM T LEFT JOIN U", {13}},
        {"SELECT UNIQUE A FROM T", {7}},
        {"WHERE A > SOME (SELECT B FROM U)", {5}},
        {"WHERE A = DATE '1999-01-01'", {18}},
        {"WHERE A = B || C", {21}},
        {"INSERT T VALUES (1)", {25}},
        {"CREATE TABLE T (A INTEGER NULL)", {26}},
        {"CREATE TABLE T (A INTEGER DEFAULT DATE '1999-01-01')", {18}},
        {"CREATE TABLE T (A INTEGER NOT NULL DEFAULT 1)", {1}},
    };
    for (const auto& c : cases) {
        // Must run before the next line, which collects what this parse raised. It also makes sure
        // that a warning does not turn into a failure.
        EXPECT_NE(parse(c.text).substr(0, 5), "ERROR") << c.text;
        EXPECT_EQ(takewarnings(), c.warnings) << c.text;
    }
}

TEST_F(sql_parser, NullSelectItemIsANullConstantOfTypeZero)
{
    long n = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* t = sql_parse(&cd, "SELECT NULL FROM T", &n, &params);
    ASSERT_NE(t, nullptr);
    // The first entry of the select list; its constant is reached through the expression.
    const sql_typedval_t* tv = t->u.select.spec.select->expr->tv;
    // NULL has no text from which the host could derive a type, so the parser asks for the type of
    // "0", allows nulls on it and then sets the value to NULL.
    EXPECT_EQ(reinterpret_cast<const lex_type*>(tv->type)->text, "0");
    EXPECT_EQ(reinterpret_cast<const lex_type*>(tv->type)->nullallowed, 1);
    EXPECT_TRUE(reinterpret_cast<const lex_value*>(tv->value)->isnull);
    // The text has no question mark, so only the tree is freed; a leftover array would show in the
    // balance of TearDown.
    sql_parsetree_free(&cd, t);
}

// Every statement that the catalog creation and upgrade run.
TEST_F(sql_parser, CatalogTexts)
{
    // The comparisons below pick entries 0, 12, 20, 32 and 37 by position, so new statements
    // belong at the end unless those numbers are changed too.
    static const char* const texts[] = {
        "CREATE TABLE SYS_TYPES (TYPE_NAME VARCHAR NOT NULL, DATA_TYPE SMALLINT NOT NULL, PRECISION INTEGER, "
        "LITERAL_PREFIX VARCHAR, LITERAL_SUFFIX VARCHAR, CREATE_PARAMS VARCHAR, NULLABLE SMALLINT, "
        "CASE_SENSITIVE SMALLINT, SEARCHABLE SMALLINT, UNSIGNED_ATTRIBUTE SMALLINT, MONEY SMALLINT, "
        "AUTO_INCREMENT SMALLINT, LOCAL_TYPE_NAME VARCHAR, MINIMUM_SCALE SMALLINT, MAXIMUM_SCALE SMALLINT, "
        "PRIMARY KEY (DATA_TYPE,TYPE_NAME))",
        "CREATE TABLE SQL_LANGUAGES ( SOURCE           VARCHAR(254) NOT NULL, SOURCE_YEAR      VARCHAR(254), "
        "CONFORMANCE      VARCHAR(254), INTEGRITY        VARCHAR(254), IMPLEMENTATION   VARCHAR(254), "
        "BINDING_STYLE    VARCHAR(254), PROGRAMMING_LANG VARCHAR(254))",
        "CREATE TABLE SYS_FORKEYS(ID INTEGER NOT NULL, REF_REL_ID INTEGER NOT NULL, CREATE_REL_ID INTEGER NOT "
        "NULL, REF_KEY_ID INTEGER NOT NULL, REF_TYPE INTEGER NOT NULL, KEY_SCHEMA VARCHAR, KEY_NREF INTEGER NOT "
        "NULL, PRIMARY KEY(REF_REL_ID, ID))",
        "CREATE INDEX SYS_KEY_FORKEYS_CREATE_REL_ID ON SYS_FORKEYS(CREATE_REL_ID)",
        "CREATE TABLE SYS_FORKEYPARTS(ID INTEGER NOT NULL, KEYP_NO INTEGER NOT NULL, ATTR_NO INTEGER NOT NULL, "
        "ATTR_ID INTEGER NOT NULL, ATTR_TYPE INTEGER NOT NULL, CONST_VALUE VARBINARY, PRIMARY KEY(ID, KEYP_NO))",
        "CREATE TABLE SYS_PROCEDURES(ID INTEGER NOT NULL, PROCEDURE_NAME VARCHAR NOT NULL, PROCEDURE_TEXT LONG "
        "VARCHAR NOT NULL, PROCEDURE_BIN LONG VARBINARY, PROCEDURE_SCHEMA VARCHAR NOT NULL, CREATIME TIMESTAMP, "
        "TYPE INTEGER, PRIMARY KEY(ID), UNIQUE(PROCEDURE_NAME,PROCEDURE_SCHEMA))",
        "CREATE TABLE SYS_TABLEMODES(ID INTEGER NOT NULL, MODE VARCHAR NOT NULL, MODIFY_TIME TIMESTAMP, "
        "MODIFY_USER VARCHAR, PRIMARY KEY(ID))",
        "CREATE TABLE SYS_EVENTS(ID INTEGER NOT NULL, EVENT_NAME VARCHAR NOT NULL, EVENT_PARAMCOUNT INTEGER NOT "
        "NULL, EVENT_PARAMTYPES LONG VARBINARY, EVENT_TEXT VARCHAR, EVENT_SCHEMA VARCHAR NOT NULL, CREATIME "
        "TIMESTAMP, TYPE INTEGER, PRIMARY KEY(ID), UNIQUE(EVENT_NAME,EVENT_SCHEMA))",
        "CREATE TABLE SYS_SEQUENCES (SEQUENCE_NAME VARCHAR NOT NULL, ID INTEGER NOT NULL, DENSE CHAR(3) NOT NULL, "
        "SEQUENCE_SCHEMA VARCHAR NOT NULL, CREATIME TIMESTAMP, PRIMARY KEY(ID), "
        "UNIQUE(SEQUENCE_NAME,SEQUENCE_SCHEMA))",
        "CREATE TABLE SYS_SEQUENCES2(SEQUENCE_NAME VARCHAR NOT NULL, ID INTEGER NOT NULL, DENSE CHAR(3) NOT NULL, "
        "SEQUENCE_SCHEMA VARCHAR NOT NULL, CREATIME TIMESTAMP, PRIMARY KEY(ID), "
        "UNIQUE(SEQUENCE_NAME,SEQUENCE_SCHEMA))",
        "CREATE TABLE SYS_TMP_HOTSTANDBY(PROPERTY VARCHAR NOT NULL, VALUE VARCHAR NOT NULL, HOTSTANDBY_SCHEMA "
        "VARCHAR, MODTIME TIMESTAMP, PRIMARY KEY(PROPERTY))",
        "CREATE VIEW TABLES (TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,TABLE_TYPE,REMARKS) AS SELECT "
        "TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,TABLE_TYPE,REMARKS FROM SYS_TABLES",
        "CREATE VIEW COLUMNS AS SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, "
        "SQL_DATA_TYPE_NUM, CHAR_MAX_LENGTH, NUMERIC_PRECISION, NUMERIC_PREC_RADIX, NUMERIC_SCALE, NULLABLE, "
        "NULLABLE_ODBC, SYS_COLUMNS.REMARKS FROM SYS_TABLES,SYS_COLUMNS WHERE SYS_TABLES.ID = SYS_COLUMNS.REL_ID "
        "AND SYS_COLUMNS.ATTR_TYPE = 0",
        "CREATE VIEW SERVER_INFO (SERVER_ATTRIBUTE,ATTRIBUTE_VALUE) AS SELECT PROPERTY,VALUE_STR FROM SYS_INFO",
        "INSERT INTO SYS_INFO VALUES ('IDENTIFIER_LENGTH','254',254)",
        "INSERT INTO SYS_INFO VALUES ('ROW_LENGTH','2147483647',2147483647)",
        "INSERT INTO SYS_INFO VALUES ('USERID_LENGTH','254',254)",
        "INSERT INTO SYS_INFO VALUES ('TXN_ISOLATION','SERIALIZABLE',4)",
        "INSERT INTO SYS_INFO VALUES ('COLLATION_SEQ', 'ISO 8859-1', 0)",
        "INSERT INTO SYS_INFO VALUES ('COLLATION_SEQ', 'Fin', 1)",
        "INSERT INTO SYS_TYPES VALUES ('CHAR', 1, 32767, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, NULL, NULL, "
        "NULL)",
        "INSERT INTO SYS_TYPES VALUES ('NUMERIC', 2, 16, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 1, NULL, "
        "NULL, 0, 16)",
        "INSERT INTO SYS_TYPES VALUES ('DECIMAL', 3, 16, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 1, NULL, "
        "NULL, 0, 16)",
        "INSERT INTO SYS_TYPES VALUES ('INTEGER', 4, 10, NULL, NULL, NULL, 1, 0, 2, 0, 0, NULL, NULL, 0, 0)",
        "INSERT INTO SYS_TYPES VALUES ('SMALLINT', 5, 5, NULL, NULL, NULL, 1, 0, 2, 0, 0, NULL, NULL, 0, 0)",
        "INSERT INTO SYS_TYPES VALUES ('FLOAT', 6, 15, NULL, NULL, 'precision', 1, 0, 2, 0, 0, NULL, NULL, NULL, "
        "NULL)",
        "INSERT INTO SYS_TYPES VALUES ('REAL', 7, 7, NULL, NULL, NULL, 1, 0, 2, 0, 0, NULL, NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('DOUBLE PRECISION', 8, 15, NULL, NULL, NULL, 1, 0, 2, 0, 0, NULL, NULL, "
        "NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('DATE', 9, 10, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('TIME', 10, 8, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('TIMESTAMP', 11, 19, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, NULL, 0, 9)",
        "INSERT INTO SYS_TYPES VALUES ('VARCHAR', 12, 32767, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, NULL, "
        "NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('LONG VARCHAR', -1, 2147483647, '''', '''', NULL, 1, 1, 3, NULL, 0, NULL, "
        "NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('BINARY', -2, 32767, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, NULL, "
        "NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('VARBINARY', -3, 32767, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, "
        "NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('LONG VARBINARY', -4, 2147483647, '''', '''', NULL, 1, 1, 3, NULL, 0, "
        "NULL, NULL, NULL, NULL)",
        "INSERT INTO SYS_TYPES VALUES ('TINYINT', -6, 3, NULL, NULL, NULL, 1, 0, 2, 0, 0, NULL, NULL, 0, 0)",
        "UPDATE SYS_INFO SET VALUE_STR='FIN', VALUE_INT=1 WHERE PROPERTY='COLLATION_SEQ' AND VALUE_INT IS NULL",
        "DROP TABLE SYS_TYPES",
        "DROP INDEX \"$SYS_PROCEDURES_UNQKEY_0\"",
        "CREATE UNIQUE INDEX \"$_SYSTEM$SYS_PROCEDURES_UNQKEY_0\" ON SYS_PROCEDURES(PROCEDURE_NAME,PROCEDURE_SCHEMA)",
        "DROP INDEX \"$SYS_EVENTS_UNQKEY_0\"",
        "CREATE UNIQUE INDEX \"$_SYSTEM$SYS_EVENTS_UNQKEY_0\" ON SYS_EVENTS(EVENT_NAME,EVENT_SCHEMA)",
        "INSERT INTO SYS_SEQUENCES2 SELECT * FROM SYS_SEQUENCES",
        "DROP TABLE SYS_SEQUENCES",
    };
    // For most entries it is enough that they parse, and parse() checks the memory balance along
    // the way. A few shapes are compared in full further down.
    for (const char* text : texts)
        EXPECT_NE(parse(text).substr(0, 5), "ERROR") << text;
    // A constraint on the whole table appears as a last entry without name and type, shown as "-
    // -", with its columns under keys.
    EXPECT_EQ(parse(texts[0]),
              "CREATETABLE SYS_TYPES [(TYPE_NAME VARCHAR cons [0]), (DATA_TYPE SMALLINT cons [0]), (PRECISION "
              "INTEGER cons -), (LITERAL_PREFIX VARCHAR cons -), (LITERAL_SUFFIX VARCHAR cons -), (CREATE_PARAMS "
              "VARCHAR cons -), (NULLABLE SMALLINT cons -), (CASE_SENSITIVE SMALLINT cons -), (SEARCHABLE "
              "SMALLINT cons -), (UNSIGNED_ATTRIBUTE SMALLINT cons -), (MONEY SMALLINT cons -), (AUTO_INCREMENT "
              "SMALLINT cons -), (LOCAL_TYPE_NAME VARCHAR cons -), (MINIMUM_SCALE SMALLINT cons -), "
              "(MAXIMUM_SCALE SMALLINT cons -), (- - cons [2] keys [DATA_TYPE, TYPE_NAME])]");
    EXPECT_EQ(parse(texts[12]),
              "CREATEVIEW COLUMNS cols - (select [TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, "
              "DATA_TYPE, SQL_DATA_TYPE_NUM, CHAR_MAX_LENGTH, NUMERIC_PRECISION, NUMERIC_PREC_RADIX, "
              "NUMERIC_SCALE, NULLABLE, NULLABLE_ODBC, SYS_COLUMNS.REMARKS] from [SYS_TABLES, SYS_COLUMNS] where "
              "(and (= SYS_TABLES.ID SYS_COLUMNS.REL_ID) (= SYS_COLUMNS.ATTR_TYPE 0))) check 0");
    EXPECT_EQ(parse(texts[20]),
              "INSERT (select [] from [SYS_TYPES]) cols - values ['CHAR', 1, 32767, '''', '''', 'length', 1, 1, 3, "
              "NULL, 0, NULL, NULL, NULL, NULL] source -");
    // The 72 characters end right after the type number. It shows that -1 is not a single literal
    // but a minus applied to 1, in line with lex_isnumber, which takes no sign.
    EXPECT_EQ(parse(texts[32]).substr(0, 72),
              "INSERT (select [] from [SYS_TYPES]) cols - values ['LONG VARCHAR', (- 1)");
    EXPECT_EQ(parse(texts[37]),
              "UPDATE SYS_INFO cursor - (select [] from [SYS_INFO] where (and (= PROPERTY 'COLLATION_SEQ') "
              "(isnull VALUE_INT))) set [VALUE_STR = 'FIN', VALUE_INT = 1] check -");
}

TEST_F(sql_parser, FailedParsesLeaveNothingAllocated)
{
    // parse() checks the allocator's balance after every failure; these
    // fail late, after many nodes, literals and markers were made.
    static const char* const texts[] = {
        "SELECT A, 'X', ?, B + 1 FROM T WHERE A IN (1, ?, 3) AND (B, C) = (1, ?) GROUP BY A HAVING 1 = 1 ORDER",
        "INSERT INTO T VALUES (1, 'A', ?, NULL) extra",
        "CREATE TABLE T (A CHAR(10) DEFAULT 'X' NOT NULL, B INTEGER CHECK (B IN (1, 2)), PRIMARY KEY (A)) X",
        "SELECT A FROM T ORDER BY 0",
        "GRANT SELECT, SELECT ON T TO U",
        "SELECT A FROM T WHERE A = 'unterminated",
        "SELECT A FROM T[never closed",
        "SELECT CASE WHEN A = 1 THEN 'X' ELSE ? END FROM T WHERE",
        "SELECT A FROM T WHERE A = 1 AND x = 2",
    };
    // The wording of the errors is tested elsewhere; here the prefix shows that the text failed,
    // and the checks inside parse() do the rest.
    for (const char* text : texts)
        EXPECT_EQ(parse(text).substr(0, 5), "ERROR") << text;
    // The stack of 150 states runs out among the 300 parentheses, before B is reached. By then the
    // comparison with the marker has been built and must be released along with the rest.
    std::string deep = "WHERE A = ? AND " + std::string(300, '(') + "B = 'X'";
    EXPECT_EQ(parse(deep.c_str()), "ERROR 84: parser error 'yacc stack overflow'");
}

}  // namespace

}  // namespace int02lex_test
