// int02lex: the SQL scanner, the parse context and the parse-tree node makers.
//
// The scanner is hand-written: one call cuts one token at the parse
// context's cursor and moves the cursor right after it, never further (the
// grammar's raw-text captures read on from there). Keywords and unquoted
// identifiers are upper case; keywords are compared case-sensitively.
// Literals are typed by the host through sql_parse_literal.
//
// Every allocation made while parsing is recorded in the context's cleanup
// list (newest first). A failed parse frees the whole list; an accepted
// tree keeps the list in its statement node and is freed by walking it.
#include "sql/int02lex.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"

namespace {

const char* const FNAME = "int02lex.c";

// ------------------------------------------------------------ keywords

struct kw_t {
    // Upper case A to Z only: the lookup table takes characters of this text minus 'A' as its
    // indexes, and the final comparison is exact.
    const char* text;
    // Must equal the length of the text, because it picks both the table group and the character
    // positions that are indexed.
    int len;
    int tok;
};

// The lookup goes through kw_index and does not depend on the order of the entries here. An index
// plus one is stored in an unsigned char, so the table can grow to 255 entries at most.
constexpr kw_t kw_table[] = {
    {"AS", 2, SQL_T_AS}, {"BY", 2, SQL_T_BY}, {"IN", 2, SQL_T_IN}, {"IS", 2, SQL_T_IS},
    {"OF", 2, SQL_T_OF}, {"ON", 2, SQL_T_ON}, {"OR", 2, SQL_T_OR}, {"TO", 2, SQL_T_TO},
    {"ALL", 3, SQL_T_ALL}, {"AND", 3, SQL_T_AND}, {"ANY", 3, SQL_T_ANY}, {"ASC", 3, SQL_T_ASC},
    {"END", 3, SQL_T_ENDKW}, {"FOR", 3, SQL_T_FOR}, {"KEY", 3, SQL_T_KEY}, {"NOT", 3, SQL_T_NOT},
    {"SET", 3, SQL_T_SET},
    {"CASE", 4, SQL_T_CASE}, {"DATE", 4, SQL_T_DATE}, {"DESC", 4, SQL_T_DESC}, {"DROP", 4, SQL_T_DROP},
    {"ELSE", 4, SQL_T_ELSE}, {"FROM", 4, SQL_T_FROM}, {"INTO", 4, SQL_T_INTO}, {"JOIN", 4, SQL_T_JOIN},
    {"LEFT", 4, SQL_T_LEFT}, {"LIKE", 4, SQL_T_LIKE}, {"NULL", 4, SQL_T_NULL}, {"ONLY", 4, SQL_T_ONLY},
    {"PLAN", 4, SQL_T_PLAN}, {"READ", 4, SQL_T_READ}, {"ROLE", 4, SQL_T_ROLE}, {"SOME", 4, SQL_T_SOME},
    {"THEN", 4, SQL_T_THEN}, {"USER", 4, SQL_T_USER}, {"VIEW", 4, SQL_T_VIEW}, {"WHEN", 4, SQL_T_WHEN},
    {"WITH", 4, SQL_T_WITH}, {"WORK", 4, SQL_T_WORK},
    {"ADMIN", 5, SQL_T_ADMIN}, {"ALTER", 5, SQL_T_ALTER}, {"CHECK", 5, SQL_T_CHECK},
    {"GRANT", 5, SQL_T_GRANT}, {"GROUP", 5, SQL_T_GROUP}, {"INDEX", 5, SQL_T_INDEX},
    {"ORDER", 5, SQL_T_ORDER}, {"OUTER", 5, SQL_T_OUTER}, {"TABLE", 5, SQL_T_TABLE},
    {"UNION", 5, SQL_T_UNION}, {"WHERE", 5, SQL_T_WHERE},
    {"COMMIT", 6, SQL_T_COMMIT}, {"CREATE", 6, SQL_T_CREATE}, {"CURSOR", 6, SQL_T_CURSOR},
    {"DELETE", 6, SQL_T_DELETE}, {"ESCAPE", 6, SQL_T_ESCAPE}, {"EXCEPT", 6, SQL_T_EXCEPT},
    {"EXISTS", 6, SQL_T_EXISTS}, {"HAVING", 6, SQL_T_HAVING}, {"INSERT", 6, SQL_T_INSERT},
    {"OPTION", 6, SQL_T_OPTION}, {"PUBLIC", 6, SQL_T_PUBLIC}, {"REVOKE", 6, SQL_T_REVOKE},
    {"ROWNUM", 6, SQL_T_ROWNUM}, {"SCHEMA", 6, SQL_T_SCHEMA}, {"SELECT", 6, SQL_T_SELECT},
    {"UNIQUE", 6, SQL_T_UNIQUE}, {"UPDATE", 6, SQL_T_UPDATE}, {"VALUES", 6, SQL_T_VALUES},
    {"BETWEEN", 7, SQL_T_BETWEEN}, {"CASCADE", 7, SQL_T_CASCADE}, {"CURRENT", 7, SQL_T_CURRENT},
    {"DEFAULT", 7, SQL_T_DEFAULT}, {"EXECUTE", 7, SQL_T_EXECUTE}, {"EXPLAIN", 7, SQL_T_EXPLAIN},
    {"FOREIGN", 7, SQL_T_FOREIGN}, {"PRIMARY", 7, SQL_T_PRIMARY},
    {"DISTINCT", 8, SQL_T_DISTINCT}, {"RESTRICT", 8, SQL_T_RESTRICT}, {"ROLLBACK", 8, SQL_T_ROLLBACK},
    {"INTERSECT", 9, SQL_T_INTERSECT}, {"SAVEPOINT", 9, SQL_T_SAVEPOINT},
    {"IDENTIFIED", 10, SQL_T_IDENTIFIED}, {"PRIVILEGES", 10, SQL_T_PRIVILEGES},
    {"REFERENCES", 10, SQL_T_REFERENCES}, {"AUTHORIZATION", 13, SQL_T_AUTHORIZATION},
};
constexpr int kw_count = sizeof kw_table / sizeof kw_table[0];
// Adding or removing a keyword means changing this number too.
static_assert(kw_count == 85);

// The two characters that select a keyword candidate of a length.
constexpr int kw_group(long len) { return len >= 8 ? 6 : static_cast<int>(len) - 2; }
// Lengths 2 to 7 have a group of their own (0 to 5), and 8 and longer share group 6. The positions
// differ by length so that no two keywords of a group meet in one slot. SELECT has length 6 and is
// selected by its characters 1 and 4, E and C.
constexpr int kw_pos1(long len) { return len == 6 ? 1 : 0; }
constexpr int kw_pos2(long len)
{
    // Each position is below the length it belongs to, so a caller with a length of at least 2
    // never reads past its word.
    return len == 2 ? 1 : len == 4 ? 1 : len == 6 ? 4 : len == 7 ? 3 : 2;
}

// [length group][first character][second character] -> keyword index + 1.
struct kw_index_t {
    // Zero marks an empty slot, which is why indexes are stored plus one.
    unsigned char slot[7][26][26] = {};
    constexpr kw_index_t()
    {
        for (int i = 0; i < kw_count; i++) {
            const kw_t& k = kw_table[i];
            // AS, entry 0, puts 1 into slot[0][0][18]; SELECT goes to slot[4][4][2].
            unsigned char& s = slot[kw_group(k.len)][k.text[kw_pos1(k.len)] - 'A'][k.text[kw_pos2(k.len)] - 'A'];
            // kw_index is constexpr, so this constructor runs during compilation and reaching the
            // throw stops the build. A new keyword that collides needs other positions for its
            // length, not a second entry in the slot.
            if (s != 0)
                throw "two keywords share a candidate slot";
            s = static_cast<unsigned char>(i + 1);
        }
    }
};
constexpr kw_index_t kw_index;

// ------------------------------------------------------------ cleanup list

}  // namespace

// One recorded allocation. The entry is a block of its own, separate from p, and is released by
// whoever unlinks it.
struct sql_parse_cleanup_t {
    // Must match the way p was allocated: free_block for plain blocks, free_typedval for a typed
    // value with its type and value.
    sql_parse_freefn_t fn;
    void* p;
    sql_parse_cleanup_t* next;
};

namespace {

void free_block(sql_ctx_t* cd, void* p) { sql_free(cd, p); }
void free_typedval(sql_ctx_t* cd, void* p) { sql_typedval_free(cd, static_cast<sql_typedval_t*>(p)); }

// Returns the address of the link that points to the entry, not the entry, so that a caller can
// unlink it without knowing its predecessor. The search is linear from the newest entry. A pointer
// that was never tracked, or is already untracked, is an internal error.
sql_parse_cleanup_t** find_entry(sql_parsectx_t* pctx, void* p)
{
    for (sql_parse_cleanup_t** e = &pctx->cleanup; *e != nullptr; e = &(*e)->next)
        if ((*e)->p == p)
            return e;
    sql_internalerror(pctx->cd, FNAME);
    return nullptr;
}

// The source need not be terminated at n, which lets callers cut pieces straight out of the SQL
// text. The copy is tracked like any other parse block.
char* copy_text(sql_parsectx_t* pctx, const char* s, std::size_t n)
{
    char* t = static_cast<char*>(sql_parse_alloc(pctx, n + 1));
    std::memcpy(t, s, n);
    t[n] = '\0';
    return t;
}

bool is_identchar(int c) { return sql_lex_isletter(c) || sql_lex_isdigit(c) || c == '_' || c == '#' || c == '$'; }

// The token at p, or 369; on success the cursor moves past it.
int lex_token(sql_parsectx_t* pctx, sql_value_t* val)
{
    sql_ctx_t* cd = pctx->cd;
    const char* p = sql_lex_skipblanks(pctx->cursor);
    // The cursor stays where it was, so further calls at the end of the text give SQL_T_END again.
    if (*p == '\0')
        return SQL_T_END;
    // sql_lex_toklen only clears the first and only counts up the second, so both need these start
    // values.
    int ansi = 1;
    int quotes = 0;
    long len = sql_lex_toklen(cd, p, &ansi, &quotes);
    // A quote that is not closed. The cursor is not moved here either.
    if (len < 0)
        return SQL_T_ERROR;
    if (*p == '"') {
        // Quoted identifier: each doubled quote inside stands for one.
        long n = len - 2 - (quotes - 1);
        // The quote count holds the opening quote and one for each doubled pair. For "a""b" the
        // length is 6 and the count 2, so n is 6 - 2 - 1 = 3 characters, plus the terminator.
        char* s = static_cast<char*>(sql_parse_alloc(pctx, static_cast<unsigned long>(n) + 1));
        long j = 0;
        for (long i = 1; i < len - 1; i++) {
            s[j++] = p[i];
            if (p[i] == '"')
                i++;
        }
        s[j] = '\0';
        pctx->cursor = p + len;
        sql_warning(cd, 10);
        val->str = s;
        return SQL_T_IDENT;
    }
    // Keywords are tried before identifiers and literals. SQL_T_ERROR here only means that the
    // text is no keyword or operator, and the scan goes on.
    int tok = sql_lex_keyword(p, len);
    if (tok != SQL_T_ERROR) {
        pctx->cursor = p + len;
        // ORDER followed by BY becomes a token of its own, but BY is still delivered by the next
        // call.
        if (tok == SQL_T_ORDER) {
            // Look at the next word without moving the cursor.
            const char* q = sql_lex_skipblanks(p + len);
            int a = 1, qc = 0;
            // The null context keeps the lookahead from raising the warning for "!=", which would
            // come again when that token is really read. The end of the text must be tested first,
            // since sql_lex_toklen gives 1 for it. An unclosed quote gives -1 and fails the test
            // below.
            long l2 = *q == '\0' ? 0 : sql_lex_toklen(nullptr, q, &a, &qc);
            if (l2 > 0 && sql_lex_keyword(q, l2) == SQL_T_BY)
                tok = SQL_T_ORDERBY;
        }
        return tok;
    }
    // The limit also keeps the value at 99999999 or less, so it cannot overflow a 32-bit long.
    // Nine digits or more, and numbers with a point or exponent, go on to sql_parse_literal.
    if (len <= 8) {
        // An unsigned integer of one to eight digits carries its value, not
        // its text.
        bool digits = true;
        long v = 0;
        for (long i = 0; i < len && digits; i++) {
            digits = sql_lex_isdigit(p[i]);
            // A character that is no digit spoils v, but the loop then ends and v is not used.
            v = v * 10 + (p[i] - '0');
        }
        if (digits) {
            pctx->cursor = p + len;
            val->ival = v;
            return SQL_T_INTEGER;
        }
    }
    char* text = copy_text(pctx, p, static_cast<std::size_t>(len));
    pctx->cursor = p + len;
    // Texts that start with a colon, a digit, a point or a single quote do not enter here and are
    // typed as literals, and so is a single character that is no operator, such as a lower-case
    // letter.
    if (sql_lex_isupper(text[0]) || text[0] == '_') {
        // w2 is set by more than 18 characters or by anything but upper-case letters, digits and
        // underscores. w3 is set by a trailing underscore or by a dollar sign. Both are warnings
        // only: A$ raises the two of them and is still delivered as an identifier.
        bool w2 = len > 18, w3 = text[len - 1] == '_';
        for (long i = 0; i < len; i++) {
            int c = static_cast<unsigned char>(text[i]);
            if (!sql_lex_isupper(c) && !sql_lex_isdigit(c) && c != '_')
                w2 = true;
            if (!sql_lex_isletter(c) && !sql_lex_isdigit(c) && c != '_' && c != '#')
                w3 = true;
        }
        if (w2)
            sql_warning(cd, 2, text);
        if (w3)
            sql_warning(cd, 3, text);
        if (text[0] == '_')
            sql_warning(cd, 16);
        val->str = text;
        return SQL_T_IDENT;
    }
    // Cleared by a lower-case exponent letter, as in 1e5.
    if (!ansi)
        sql_warning(cd, 4, text);
    sql_litnode_t* lit = sql_parse_literal(pctx, text, 0);
    // The error has been reported and the error flag set by now, so the parser's own complaint
    // about this token is dropped in sql_parse_error.
    if (lit == nullptr)
        return SQL_T_ERROR;
    val->lit = lit;
    return SQL_T_LITERAL;
}

}  // namespace

// ------------------------------------------------------------ scanner

const char* sql_lex_skipblanks(const char* p)
{
    for (;;) {
        if (sql_lex_isspace(static_cast<unsigned char>(*p))) {
            p++;
        } else if (p[0] == '-' && p[1] == '-') {
            // The line feed is left for the blank test of the next round. A comment on the last
            // line stops at the terminator, which is then returned.
            while (*p != '\0' && *p != '\n')
                p++;
        } else {
            return p;
        }
    }
}

// Measures only and does not judge whether the token is valid. Returns -1 for a quote without its
// end. A null cd suppresses the warning, for callers that only look ahead.
long sql_lex_toklen(sql_ctx_t* cd, const char* text, int* ansi, int* quotes)
{
    char c0 = text[0];
    // Keeps the read inside the text when it is already at the terminator.
    char c1 = c0 == '\0' ? '\0' : text[1];
    // Tested before the single-character case at the end, or "<=" would be cut into "<" and "=".
    if ((c0 == '*' && c1 == '*') || (c0 == '<' && c1 == '>') || (c0 == '<' && c1 == '=') ||
        (c0 == '>' && c1 == '=') || (c0 == '+' && c1 == '=') || (c0 == '|' && c1 == '|'))
        return 2;
    if (c0 == '!' && c1 == '=') {
        if (cd != nullptr)
            sql_warning(cd, 6);
        return 2;
    }
    if (c0 == '\'' || c0 == '"') {
        (*quotes)++;
        // The length includes both outer quotes, while the closing one is not counted in quotes.
        // 'it''s' gives length 7 and a count of 2.
        for (long i = 1;; i++) {
            if (text[i] == '\0')
                return -1;
            if (text[i] == c0) {
                // Reading one character further is within the text, because text[i] is a quote and
                // not the terminator.
                if (text[i + 1] != c0)
                    return i + 1;
                (*quotes)++;
                i++;
            }
        }
    }
    // A lower-case letter does not start a word but may continue one. A colon takes the name after
    // it along, and a lone colon is a token of length 1.
    if (sql_lex_isupper(c0) || c0 == '_' || c0 == ':') {
        long i = 1;
        while (is_identchar(static_cast<unsigned char>(text[i])))
            i++;
        return i;
    }
    // Digits, points and exponent letters are taken greedily, so 1.2.3 is one token and it is left
    // to the literal typing to accept or refuse it.
    if (sql_lex_isdigit(c0) || (c0 == '.' && sql_lex_isdigit(c1))) {
        long i = 1;
        for (;;) {
            char c = text[i];
            if (sql_lex_isdigit(c) || c == '.' || c == 'E') {
                i++;
            } else if (c == 'e') {
                *ansi = 0;
                // A sign belongs to the number only right after an exponent letter: 1E-5 is one
                // token of length 4, but in 1-5 the first token is just 1.
                i++;
            } else if ((c == '+' || c == '-') && (text[i - 1] == 'E' || text[i - 1] == 'e')) {
                i++;
            } else {
                return i;
            }
        }
    }
    return 1;
}

// Handles operators and punctuation as well as words. The text need not be terminated; exactly len
// characters are compared.
int sql_lex_keyword(const char* text, long len)
{
    if (len == 1) {
        switch (text[0]) {
        case ',': return SQL_T_COMMA;
        case '(': return SQL_T_LPAREN;
        case ')': return SQL_T_RPAREN;
        case '[': return SQL_T_LBRACKET;
        case ']': return SQL_T_RBRACKET;
        case '<': return SQL_T_LT;
        case '>': return SQL_T_GT;
        case '.': return SQL_T_DOT;
        case '=': return SQL_T_EQ;
        case '?': return SQL_T_QUESTION;
        case '+': return SQL_T_PLUS;
        case '-': return SQL_T_MINUS;
        case '*': return SQL_T_STAR;
        case '/': return SQL_T_SLASH;
        default: return SQL_T_ERROR;
        }
    }
    if (len == 2) {
        switch (text[0]) {
        case '<': return text[1] == '>' ? SQL_T_NE : text[1] == '=' ? SQL_T_LE : SQL_T_ERROR;
        case '>': return text[1] == '=' ? SQL_T_GE : SQL_T_ERROR;
        case '!': return text[1] == '=' ? SQL_T_NE : SQL_T_ERROR;
        case '+': return text[1] == '=' ? SQL_T_PLUSEQ : SQL_T_ERROR;
        case '|': return text[1] == '|' ? SQL_T_CONCAT : SQL_T_ERROR;
        case '*': return text[1] == '*' ? SQL_T_POWER : SQL_T_ERROR;
        // Two-letter words such as AS and BY go on to the table.
        default: break;
        }
    }
    // Shorter lengths have no group in the table and would give a negative index.
    if (len < 2)
        return SQL_T_ERROR;
    int a = text[kw_pos1(len)] - 'A';
    int b = text[kw_pos2(len)] - 'A';
    // Digits, lower-case letters and underscores fall outside the table; an underscore gives 30.
    if (a < 0 || a >= 26 || b < 0 || b >= 26)
        return SQL_T_ERROR;
    int slot = kw_index.slot[kw_group(len)][a][b];
    if (slot == 0)
        return SQL_T_ERROR;
    const kw_t& k = kw_table[slot - 1];
    // A filled slot proves only that two characters agree. NET lands in the slot of NOT and is
    // refused here. The length must be compared as well, because group 6 mixes lengths from 8
    // upwards.
    if (k.len != len || std::memcmp(k.text, text, static_cast<std::size_t>(len)) != 0)
        return SQL_T_ERROR;
    return k.tok;
}

int sql_lex_next(sql_parsectx_t* pctx, sql_value_t* val)
{
    int tok = lex_token(pctx, val);
    // Has to be computed before lasttok and password are overwritten below, since it describes
    // what came before the token just cut.
    pctx->protectlast = pctx->lasttok == SQL_T_IDENTIFIED || pctx->password;
    // Cleared on every token, so a password word shields just the one token that follows it.
    pctx->password = 0;
    if (tok == SQL_T_IDENTIFIED)
        pctx->kwend = pctx->cursor;
    pctx->lasttok = tok;
    return tok;
}

// ------------------------------------------------------------ parse memory

void sql_parse_track(sql_parsectx_t* pctx, sql_parse_freefn_t fn, void* p)
{
    // The entry stores the pointer itself. If the block moves, is freed or gets another owner, the
    // list must be told through sql_parse_retrack or sql_parse_untrack.
    auto* e = static_cast<sql_parse_cleanup_t*>(sql_alloc(pctx->cd, sizeof(sql_parse_cleanup_t)));
    e->fn = fn;
    e->p = p;
    e->next = pctx->cleanup;
    pctx->cleanup = e;
}

void* sql_parse_alloc(sql_parsectx_t* pctx, unsigned long size)
{
    void* p = sql_alloc(pctx->cd, size);
    // The callers rely on the zeros: node makers set only the fields they know, and the array
    // makers get their NULL terminator from here.
    std::memset(p, 0, size);
    sql_parse_track(pctx, free_block, p);
    return p;
}

// Takes the list and not the parse context, which no longer exists when an accepted tree is freed.
// Each free function must handle its own block only, as blocks referred to from it have entries of
// their own.
void sql_parse_freelist(sql_ctx_t* cd, sql_parse_cleanup_t* list)
{
    while (list != nullptr) {
        // Read first, because the entry is gone after the next two calls.
        sql_parse_cleanup_t* next = list->next;
        list->fn(cd, list->p);
        sql_free(cd, list);
        list = next;
    }
}

// For a block that was reallocated. The old pointer serves only as the search key and is not
// followed; without the update the list would later free the old address.
void sql_parse_retrack(sql_parsectx_t* pctx, void* oldp, void* newp)
{
    if (oldp == newp)
        return;
    sql_parse_cleanup_t** e = find_entry(pctx, oldp);
    if (e != nullptr)
        (*e)->p = newp;
}

// Takes the entry off the list but does not free the block, which from then on belongs to the
// caller. Null is accepted, so an absent array needs no test.
void sql_parse_untrack(sql_parsectx_t* pctx, void* p)
{
    if (p == nullptr)
        return;
    sql_parse_cleanup_t** e = find_entry(pctx, p);
    if (e == nullptr)
        return;
    sql_parse_cleanup_t* gone = *e;
    *e = gone->next;
    sql_free(pctx->cd, gone);
}

char* sql_parse_strdup(sql_parsectx_t* pctx, const char* text)
{
    return text == nullptr ? nullptr : copy_text(pctx, text, std::strlen(text));
}

void** sql_parse_newarray(sql_parsectx_t* pctx)
{
    // One zero word, which is an array without elements: just the terminator.
    return static_cast<void**>(sql_parse_alloc(pctx, sizeof(void*)));
}

void** sql_parse_array1(sql_parsectx_t* pctx, void* elem)
{
    // The second word is the terminator and is already zero.
    void** a = static_cast<void**>(sql_parse_alloc(pctx, 2 * sizeof(void*)));
    a[0] = elem;
    return a;
}

// The array may move, so the caller must go on with the returned pointer. It must be the tracked
// start of the block, or the retrack fails.
void** sql_parse_arrayappend(sql_parsectx_t* pctx, void** arr, void* elem)
{
    if (arr == nullptr)
        return sql_parse_array1(pctx, elem);
    std::size_t n = sql_ptrarr_len(arr);
    // With two elements the block grows to four words; the new element goes to index 2 and the
    // terminator to index 3.
    void** a = static_cast<void**>(sql_realloc(pctx->cd, arr, (n + 2) * sizeof(void*)));
    sql_parse_retrack(pctx, arr, a);
    a[n] = elem;
    // Unlike sql_parse_alloc, the reallocation is not followed by clearing, so the terminator is
    // written by hand.
    a[n + 1] = nullptr;
    return a;
}

void** sql_parse_arrayconcat(sql_parsectx_t* pctx, void** a, void** b)
{
    // Both inputs leave the list before the call and only the result is entered again. Callers
    // must not use a or b afterwards.
    sql_parse_untrack(pctx, a);
    sql_parse_untrack(pctx, b);
    void** r = sql_ptrarr_concat(pctx->cd, a, b);
    if (r != nullptr)
        sql_parse_track(pctx, free_block, r);
    return r;
}

// ------------------------------------------------------------ node makers

sql_parsetree_t* sql_parse_stmtnode(sql_parsectx_t* pctx, long type)
{
    auto* t = static_cast<sql_parsetree_t*>(sql_parse_alloc(pctx, sizeof(sql_parsetree_t)));
    t->type = type;
    return t;
}

// Takes over q: its contents are copied into the statement node and the block is freed, so no
// pointer to it may be kept. The records it refers to stay tracked on their own.
sql_parsetree_t* sql_parse_selectstmt(sql_parsectx_t* pctx, sql_queryexpr_t* q, sql_orderitem_t** orderby,
                                      long forvalue)
{
    sql_parsetree_t* t = sql_parse_stmtnode(pctx, SQL_STMT_SELECT);
    t->u.select = *q;
    // Must come before the free, or the cleanup walk would free the block a second time.
    sql_parse_untrack(pctx, q);
    sql_free(pctx->cd, q);
    t->u.select.orderby = orderby;
    t->u.select.use = forvalue;
    return t;
}

sql_expr_t* sql_parse_expr(sql_parsectx_t* pctx, int kind, void* op1, void* op2)
{
    sql_expr_t* e = sql_expr_new(pctx->cd, kind);
    // The entry covers the node alone. The operands are separate allocations with separate
    // entries.
    sql_parse_track(pctx, free_block, e);
    switch (kind) {
    case SQL_EXPR_CONST:
    case SQL_EXPR_COLNAME:
    case SQL_EXPR_SUBQUERY:
        e->w1 = op1;
        break;
    case SQL_EXPR_CASE:
    case SQL_EXPR_SEARCHCASE:
        // The CASE kinds carry their operand in the second word, not in the first as the kinds
        // above do; op2 is ignored for both groups.
        e->w2 = op1;
        break;
    case SQL_EXPR_PARAM:
    // Neither operand is stored for these two kinds.
    case SQL_EXPR_ROWNUM:
        break;
    default:
        e->w1 = op1;
        e->w2 = op2;
        break;
    }
    return e;
}

sql_item_t* sql_parse_item(sql_parsectx_t* pctx, sql_expr_t* expr, void* name, sql_item_t* next)
{
    sql_item_t* i = sql_item_new(pctx->cd, expr, name, next);
    sql_parse_track(pctx, free_block, i);
    return i;
}

sql_cond_t* sql_parse_cond(sql_parsectx_t* pctx, int kind, void* op1, void* op2)
{
    sql_cond_t* c = sql_cond_new(pctx->cd, kind, op1, op2);
    sql_parse_track(pctx, free_block, c);
    return c;
}

// AND and OR take conditions and store them as they are. The other kinds take two expressions and
// wrap each one in an item chain of length one.
sql_cond_t* sql_parse_relcond(sql_parsectx_t* pctx, int kind, void* op1, void* op2)
{
    if (kind == SQL_COND_OR || kind == SQL_COND_AND)
        return sql_parse_cond(pctx, kind, op1, op2);
    sql_item_t* l = sql_parse_item(pctx, static_cast<sql_expr_t*>(op1), nullptr, nullptr);
    sql_item_t* r = sql_parse_item(pctx, static_cast<sql_expr_t*>(op2), nullptr, nullptr);
    return sql_parse_cond(pctx, kind, l, r);
}

sql_colref_t* sql_parse_colref(sql_parsectx_t* pctx, char* column, char* table, char* schema, char* suffix)
{
    auto* c = static_cast<sql_colref_t*>(sql_parse_alloc(pctx, sizeof(sql_colref_t)));
    c->name = column;
    // Without a table name, schema and suffix are ignored and the table field stays NULL.
    if (table != nullptr)
        c->table = sql_parse_tabname(pctx, table, schema, suffix);
    return c;
}

sql_tabname_t* sql_parse_tabname(sql_parsectx_t* pctx, char* name, char* schema, char* suffix)
{
    auto* t = static_cast<sql_tabname_t*>(sql_parse_alloc(pctx, sizeof(sql_tabname_t)));
    t->name = name;
    t->schema = schema;
    t->suffix = suffix;
    return t;
}

sql_fromitem_t* sql_parse_fromitem(sql_parsectx_t* pctx, sql_tabname_t* table)
{
    // The zeroed record is a plain table: join kind 0, no right table and no condition.
    auto* f = static_cast<sql_fromitem_t*>(sql_parse_alloc(pctx, sizeof(sql_fromitem_t)));
    f->table = table;
    return f;
}

sql_orderitem_t* sql_parse_orderitem(sql_parsectx_t* pctx, sql_colref_t* colref, long position, long desc)
{
    auto* o = static_cast<sql_orderitem_t*>(sql_parse_alloc(pctx, sizeof(sql_orderitem_t)));
    o->colref = colref;
    o->position = position;
    o->desc = desc;
    return o;
}

sql_litnode_t* sql_parse_literal(sql_parsectx_t* pctx, const char* text, int nullallowed)
{
    sql_ctx_t* cd = pctx->cd;
    // A lone colon gets a running number in place of a name: the first in a statement becomes :1,
    // the second :2.
    if (text[0] == ':' && text[1] == '\0') {
        char buf[24];
        std::snprintf(buf, sizeof buf, ":%ld", ++pctx->ncolons);
        // Copied because buf ends with this block while text is used down to the end of the
        // function.
        text = sql_parse_strdup(pctx, buf);
    }
    // After the first error of the parse no host error handle is asked
    // for: nothing would report it.
    su_err_t* errh = nullptr;
    su_err_t** perrh = pctx->errorflag ? nullptr : &errh;
    rs_atype_t* type = sql_dmf_atype_ofliteral(cd, text, perrh);
    rs_aval_t* value = nullptr;
    if (type != nullptr) {
        if (nullallowed)
            sql_dmf_atype_setnullallowed(cd, type, 1);
        value = sql_dmf_aval_fromtext(cd, type, text, perrh);
    }
    // A text that cannot be typed leaves value null as well, so both failures end here. Only the
    // first error of a parse is reported, but null is returned each time.
    if (value == nullptr) {
        if (!pctx->errorflag) {
            sql_error(cd, errh, 32, text);
            pctx->errorflag = 1;
        }
        if (type != nullptr)
            sql_dmf_atype_free(cd, type);
        return nullptr;
    }
    // Allocated untracked on purpose: sql_parse_alloc would enter it with free_block, and its type
    // and value would not be freed with it.
    auto* tv = static_cast<sql_typedval_t*>(sql_alloc(cd, sizeof(sql_typedval_t)));
    tv->type = type;
    tv->value = value;
    sql_parse_track(pctx, free_typedval, tv);
    auto* lit = static_cast<sql_litnode_t*>(sql_parse_alloc(pctx, sizeof(sql_litnode_t)));
    lit->tv = tv;
    lit->text = sql_parse_strdup(pctx, text);
    return lit;
}

sql_typedval_t* sql_parse_userliteral(sql_parsectx_t* pctx)
{
    const char* user = pctx->user == nullptr ? "" : pctx->user;
    std::size_t n = std::strlen(user);
    // Room for the worst case, in which every character is a quote and gets doubled, plus two
    // outer quotes and the terminator. O'NEIL has 6 characters and gets 15 bytes, of which
    // 'O''NEIL' uses 9 and the terminator one.
    char* s = static_cast<char*>(sql_alloc(pctx->cd, 2 * n + 3));
    std::size_t j = 0;
    s[j++] = '\'';
    for (std::size_t i = 0; i < n; i++) {
        s[j++] = user[i];
        if (user[i] == '\'')
            s[j++] = '\'';
    }
    s[j++] = '\'';
    s[j] = '\0';
    sql_litnode_t* lit = sql_parse_literal(pctx, s, 0);
    // A temporary outside the cleanup list; the literal record holds its own copy of the text.
    sql_free(pctx->cd, s);
    return lit == nullptr ? nullptr : lit->tv;
}

char* sql_parse_keywordname(sql_parsectx_t* pctx, const char* keyword)
{
    sql_warning(pctx->cd, 19, keyword);
    return sql_parse_strdup(pctx, keyword);
}

int sql_parse_funckind(sql_parsectx_t* pctx, const char* name)
{
    // Required by the call, but its result is not used here.
    int flag = 0;
    return sql_dmf_func_kind(pctx->cd, name, &flag);
}

// Records where the pointer to the entry is to be written rather than writing it, since the next
// parameter may move the array. The slot must therefore stay at its address until the parse ends.
void sql_parse_addparam(sql_parsectx_t* pctx, sql_typedval_t** slot)
{
    long n = pctx->nparams;
    // Neither array is in the cleanup list. sql_parse frees the slots and either frees the entries
    // or hands them to its caller.
    pctx->params = static_cast<sql_typedval_t*>(
        sql_realloc(pctx->cd, pctx->params, static_cast<std::size_t>(n + 1) * sizeof(sql_typedval_t)));
    pctx->paramslots = static_cast<sql_typedval_t***>(
        sql_realloc(pctx->cd, pctx->paramslots, static_cast<std::size_t>(n + 1) * sizeof(sql_typedval_t**)));
    pctx->params[n].type = nullptr;
    pctx->params[n].value = nullptr;
    pctx->paramslots[n] = slot;
    pctx->nparams = n + 1;
}

// Reverses a chain of any record type in place. nextword is the address of the link field inside
// the first record, and its offset is then used for every record, so all of them must have the
// same type. A, B, C becomes C, B, A and C is returned.
void* sql_list_reverse(void* first, void* nextword)
{
    std::ptrdiff_t off = static_cast<char*>(nextword) - static_cast<char*>(first);
    void* prev = nullptr;
    void* node = first;
    while (node != nullptr) {
        void** link = reinterpret_cast<void**>(static_cast<char*>(node) + off);
        void* next = *link;
        *link = prev;
        prev = node;
        node = next;
    }
    return prev;
}

void sql_parse_raise(sql_parsectx_t* pctx, int code, ...)
{
    if (pctx->errorflag)
        return;
    // Only error 51 of the actions has an argument (the function name).
    if (code == 51) {
        // With this code the caller must pass a string as the next argument, because it is read
        // without a check.
        va_list ap;
        va_start(ap, code);
        const char* name = va_arg(ap, const char*);
        va_end(ap);
        sql_error(pctx->cd, nullptr, code, name);
    } else {
        sql_error(pctx->cd, nullptr, code);
    }
    pctx->errorflag = 1;
}

void sql_parse_error(sql_parsectx_t* pctx, const char* message)
{
    if (pctx->errorflag)
        return;
    pctx->errorflag = 1;
    // The comparison is exact. Any other message of the parser is passed on as error 84 without a
    // line or a word.
    if (std::strcmp(message, "syntax error") != 0) {
        sql_error(pctx->cd, nullptr, 84, message);
        return;
    }
    const char* start = pctx->text;
    // The cursor is just behind the offending token. For a protected token the end of the keyword
    // is taken instead, so the text behind it does not get into the message.
    const char* c = pctx->protectlast ? pctx->kwend : pctx->cursor;
    int line = 1;
    for (const char* q = start; q < c; q++)
        if (*q == '\n')
            line++;
    // The word near the cursor: back over blanks and the terminator, back to
    // the blank before the word, then on to its last non-blank character.
    const char* p = c;
    while (p > start && (*p == '\0' || sql_lex_isspace(static_cast<unsigned char>(*p))))
        p--;
    // Words are bounded by blanks, not by tokens, so A,B is reported as a whole. With the cursor
    // behind FORM in SELECT * FORM T, the steps go back to its M, back to its F and on to its end.
    const char* b = p;
    while (b > start && !sql_lex_isspace(static_cast<unsigned char>(b[-1])))
        b--;
    const char* e = b;
    while (*e != '\0' && !sql_lex_isspace(static_cast<unsigned char>(*e)))
        e++;
    char word[SQL_ERRTEXT_SIZE];
    std::size_t n = static_cast<std::size_t>(e - b);
    // A longer word is cut to fit the buffer with its terminator.
    if (n > sizeof word - 1)
        n = sizeof word - 1;
    std::memcpy(word, b, n);
    word[n] = '\0';
    sql_error(pctx->cd, nullptr, 1, line, word);
}

// ------------------------------------------------------------ raw captures

char* sql_parse_capture(sql_parsectx_t* pctx, char close)
{
    // Relies on the parser not having fetched a token ahead, as the cursor would then be past the
    // text wanted here. The first closing character ends the capture, without any nesting: 10,2)
    // gives 10,2 and the cursor moves behind the parenthesis.
    const char* p = pctx->cursor;
    const char* q = p;
    while (*q != '\0' && *q != close)
        q++;
    if (*q == '\0') {
        // Not closed before the end of the text: a syntax error there.
        pctx->cursor = q;
        // Otherwise the message could point to kwend instead of the end of the text.
        pctx->protectlast = 0;
        sql_parse_error(pctx, "syntax error");
        return nullptr;
    }
    char* s = copy_text(pctx, p, static_cast<std::size_t>(q - p));
    pctx->cursor = q + 1;
    return s;
}

char* sql_parse_password(sql_parsectx_t* pctx)
{
    const char* p = pctx->cursor;
    // Set before the blanks are skipped, so an error on the token after the password names the
    // word in front of it.
    pctx->kwend = p;
    while (sql_lex_isspace(static_cast<unsigned char>(*p)))
        p++;
    // The password runs to the next blank or the end of the text, whatever characters it holds,
    // and is copied without change of case.
    const char* q = p;
    while (*q != '\0' && !sql_lex_isspace(static_cast<unsigned char>(*q)))
        q++;
    char* s = copy_text(pctx, p, static_cast<std::size_t>(q - p));
    pctx->cursor = q;
    // Makes the next sql_lex_next call mark its token as protected.
    pctx->password = 1;
    return s;
}

char* sql_parse_setrest(sql_parsectx_t* pctx)
{
    const char* p = pctx->cursor;
    // The rest is taken verbatim, leading blanks and comments included. The cursor then stands at
    // the terminator, so the next token is SQL_T_END.
    std::size_t n = std::strlen(p);
    char* s = copy_text(pctx, p, n);
    pctx->cursor = p + n;
    return s;
}

// ------------------------------------------------------------ entry points

sql_parsetree_t* sql_parse(sql_ctx_t* cd, const char* text, long* nparams, sql_typedval_t** params)
{
    // The zeros matter: an empty cleanup list, no error, no parameters and no tree are the start
    // state that the functions above expect.
    sql_parsectx_t pctx{};
    pctx.cd = cd;
    pctx.user = sql_dmf_username(cd, cd->trans);
    pctx.text = text;
    pctx.cursor = text;
    int rc = sql_yyparse(&pctx);
    // The array may have moved while it grew: the markers learn their
    // entries only now.
    for (long i = 0; i < pctx.nparams; i++) {
        *pctx.paramslots[i] = &pctx.params[i];
        pctx.params[i].type = nullptr;
        pctx.params[i].value = nullptr;
    }
    // Needed only to connect the markers, which has just been done.
    sql_free(cd, pctx.paramslots);
    // The parser can return 0 although an action raised an error, so the flag is tested as well.
    if (rc == 0 && pctx.tree != nullptr && !pctx.errorflag) {
        // The tree now owns all tracked blocks, its own node among them. The parameter array goes
        // to the caller separately and is not freed with the tree; the markers point into it, so
        // it must not move or go away while the tree is in use.
        pctx.tree->cleanup = pctx.cleanup;
        *nparams = pctx.nparams;
        *params = pctx.params;
        return pctx.tree;
    }
    if (!pctx.errorflag)
        sql_internalerror(cd, FNAME);  // a failed parse always reports
    sql_parse_freelist(cd, pctx.cleanup);
    // The array is not in the cleanup list, so it needs a free of its own.
    sql_free(cd, pctx.params);
    *nparams = 0;
    *params = nullptr;
    return nullptr;
}

void sql_parsetree_free(sql_ctx_t* cd, sql_parsetree_t* tree)
{
    // The list head is read from the node before the walk starts, and the walk then frees the node
    // itself along with the rest.
    if (tree != nullptr)
        sql_parse_freelist(cd, tree->cleanup);
}
