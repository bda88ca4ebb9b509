// SQL parser benchmark (run by `make bench`, never by the test suite): the
// catalog statements and a mix of queries, data changes and definitions are
// parsed and freed repeatedly, and the same texts are cut into tokens by the
// scanner alone (the floor). Prints both rates and their ratio, so that
// later changes can see what the grammar's actions and the node memory cost
// on top of scanning.
//
// Usage: sql_parsebench [rounds]   (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/ssmem.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01mai.h"
#include "sql/int02lex.h"

namespace {

// A host that types every literal as itself: one small block per type and
// per value, as a real host allocates them.
struct bench_obj {
    // Only the size matters: each type or value costs one 8-byte allocation, and no callback here
    // reads or writes the bytes.
    char text[8];
};

// Gives every literal a type block of its own without looking at the text. The parser gets it as
// an opaque handle, and bench_atype_free releases it to the same allocator.
rs_atype_t* bench_ofliteral(rs_sysi_t*, const char*, su_err_t** errh)
{
    // The error slot is optional. When given, it is set to null, so a caller testing it sees
    // success.
    if (errh != nullptr)
        *errh = nullptr;
    return reinterpret_cast<rs_atype_t*>(SsMemAlloc(sizeof(bench_obj)));
}
void bench_atype_free(rs_sysi_t*, rs_atype_t* t) { SsMemFree(t); }
void bench_setnullallowed(rs_sysi_t*, rs_atype_t*, int) {}
// The value text is not converted: 12.5 and 'text value' cost the same single allocation, which
// keeps host conversion work out of the parse time.
rs_aval_t* bench_fromtext(rs_sysi_t*, rs_atype_t*, const char*, su_err_t** errh)
{
    if (errh != nullptr)
        *errh = nullptr;
    return reinterpret_cast<rs_aval_t*>(SsMemAlloc(sizeof(bench_obj)));
}
void bench_aval_free(rs_sysi_t*, rs_atype_t*, rs_aval_t* v) { SsMemFree(v); }
void bench_setnull(rs_sysi_t*, rs_atype_t*, rs_aval_t*) {}
// The comparison is exact and case-sensitive: COUNT gives SQL_FUNC_AGGREGATE, while count or any
// name other than SUM gives SQL_FUNC_SCALAR. The flag is written on every call.
int bench_funckind(rs_sysi_t*, const char* name, int* flag)
{
    *flag = 0;
    return std::strcmp(name, "COUNT") == 0 || std::strcmp(name, "SUM") == 0 ? SQL_FUNC_AGGREGATE : SQL_FUNC_SCALAR;
}
// Returns a string literal, which must not be freed.
const char* bench_username(rs_sysi_t*, tb_trans_t*) { return "DBA"; }
// This and the next two callbacks share one allocator, so a block from bench_alloc can be resized
// by bench_realloc and released by bench_free.
void* bench_alloc(rs_sysi_t*, std::size_t n) { return SsMemAlloc(n); }
void* bench_realloc(rs_sysi_t*, void* p, std::size_t n) { return SsMemRealloc(p, n); }
void bench_free(rs_sysi_t*, void* p) { SsMemFree(p); }
// No callback here ever creates an error object, so there is nothing to describe: code 0 and no
// text. For the same reason bench_errfree is empty.
void bench_errinfo(rs_sysi_t*, su_err_t*, int* code, char** text)
{
    *code = 0;
    *text = nullptr;
}
void bench_errfree(rs_sysi_t*, su_err_t*) {}
void bench_warning(rs_sysi_t*, tb_trans_t*, int, const char*) {}
// Does not return to the interpreter. Status 3 tells this exit apart from the status 1 of a text
// that fails to parse.
void bench_internalerror(rs_sysi_t*, const char* file, int line)
{
    std::fprintf(stderr, "internal error %s %d\n", file, line);
    std::exit(3);
}

// Every entry must parse, because main stops at the first one that does not. Adjacent literals
// join into one statement and only a comma ends it, so a dropped comma would merge two statements.
// Each text weighs the same in the rates, so adding one shifts the results.
const char* const texts[] = {
    // Catalog creation and upgrade.
    "CREATE VIEW TABLES (TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,TABLE_TYPE,REMARKS) AS SELECT "
    "TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,TABLE_TYPE,REMARKS FROM SYS_TABLES",
    "CREATE VIEW COLUMNS AS SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, "
    "SQL_DATA_TYPE_NUM, CHAR_MAX_LENGTH, NUMERIC_PRECISION, NUMERIC_PREC_RADIX, NUMERIC_SCALE, NULLABLE, "
    "NULLABLE_ODBC, SYS_COLUMNS.REMARKS FROM SYS_TABLES,SYS_COLUMNS WHERE SYS_TABLES.ID = SYS_COLUMNS.REL_ID "
    "AND SYS_COLUMNS.ATTR_TYPE = 0",
    "INSERT INTO SYS_INFO VALUES ('IDENTIFIER_LENGTH','254',254)",
    "INSERT INTO SYS_INFO VALUES ('ROW_LENGTH','2147483647',2147483647)",
    "CREATE TABLE SQL_LANGUAGES ( SOURCE           VARCHAR(254) NOT NULL, SOURCE_YEAR      VARCHAR(254), "
    "CONFORMANCE      VARCHAR(254), INTEGRITY        VARCHAR(254), IMPLEMENTATION   VARCHAR(254), "
    "BINDING_STYLE    VARCHAR(254), PROGRAMMING_LANG VARCHAR(254))",
    "CREATE VIEW SERVER_INFO (SERVER_ATTRIBUTE,ATTRIBUTE_VALUE) AS SELECT PROPERTY,VALUE_STR FROM SYS_INFO",
    "CREATE TABLE SYS_TYPES (TYPE_NAME VARCHAR NOT NULL, DATA_TYPE SMALLINT NOT NULL, PRECISION INTEGER, "
    "LITERAL_PREFIX VARCHAR, LITERAL_SUFFIX VARCHAR, CREATE_PARAMS VARCHAR, NULLABLE SMALLINT, "
    "CASE_SENSITIVE SMALLINT, SEARCHABLE SMALLINT, UNSIGNED_ATTRIBUTE SMALLINT, MONEY SMALLINT, "
    "AUTO_INCREMENT SMALLINT, LOCAL_TYPE_NAME VARCHAR, MINIMUM_SCALE SMALLINT, MAXIMUM_SCALE SMALLINT, "
    "PRIMARY KEY (DATA_TYPE,TYPE_NAME))",
    "INSERT INTO SYS_TYPES VALUES ('CHAR', 1, 32767, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, NULL, NULL, "
    "NULL)",
    "INSERT INTO SYS_TYPES VALUES ('LONG VARBINARY', -4, 2147483647, '''', '''', NULL, 1, 1, 3, NULL, 0, "
    "NULL, NULL, NULL, NULL)",
    "CREATE TABLE SYS_FORKEYS(ID INTEGER NOT NULL, REF_REL_ID INTEGER NOT NULL, CREATE_REL_ID INTEGER NOT "
    "NULL, REF_KEY_ID INTEGER NOT NULL, REF_TYPE INTEGER NOT NULL, KEY_SCHEMA VARCHAR, KEY_NREF INTEGER NOT "
    "NULL, PRIMARY KEY(REF_REL_ID, ID))",
    "CREATE INDEX SYS_KEY_FORKEYS_CREATE_REL_ID ON SYS_FORKEYS(CREATE_REL_ID)",
    "CREATE TABLE SYS_PROCEDURES(ID INTEGER NOT NULL, PROCEDURE_NAME VARCHAR NOT NULL, PROCEDURE_TEXT LONG "
    "VARCHAR NOT NULL, PROCEDURE_BIN LONG VARBINARY, PROCEDURE_SCHEMA VARCHAR NOT NULL, CREATIME TIMESTAMP, "
    "TYPE INTEGER, PRIMARY KEY(ID), UNIQUE(PROCEDURE_NAME,PROCEDURE_SCHEMA))",
    "UPDATE SYS_INFO SET VALUE_STR='FIN', VALUE_INT=1 WHERE PROPERTY='COLLATION_SEQ' AND VALUE_INT IS NULL",
    "CREATE UNIQUE INDEX \"$_SYSTEM$SYS_EVENTS_UNQKEY_0\" ON SYS_EVENTS(EVENT_NAME,EVENT_SCHEMA)",
    "INSERT INTO SYS_SEQUENCES2 SELECT * FROM SYS_SEQUENCES",
    // A statement mix.
    "SELECT A, B, C + 1 FROM T WHERE A = ? AND B IN (1, 2, 3) ORDER BY 1",
    "SELECT T.A, U.B, COUNT(*) FROM T, U WHERE T.ID = U.ID AND T.X BETWEEN 1 AND 100 GROUP BY T.A, U.B "
    "HAVING COUNT(*) > 1",
    "SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A) UNION SELECT B FROM V",
    "INSERT INTO T (A, B, C) VALUES (?, 'text value', 12.5)",
    "UPDATE T SET A = A + 1, B = 'X' WHERE C = ? AND D IS NOT NULL",
    "DELETE FROM T WHERE A < 10 OR B LIKE 'ABC%'",
    "SELECT CASE WHEN A > 0 THEN 'P' WHEN A < 0 THEN 'N' ELSE 'Z' END FROM T WHERE (A, B) = (1, 2)",
};
// Taken from the array so that the rates follow when texts are added; 22 texts at 2000 rounds make
// 44000 statements.
constexpr int ntexts = sizeof texts / sizeof texts[0];

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    long rounds = argc > 1 ? std::atol(argv[1]) : 2000;
    // atol gives 0 for an argument that is not a number, so such input falls back to the default
    // just as 0 or -5 does.
    if (rounds <= 0)
        rounds = 2000;
    // Value-initialized, so a slot not assigned below stays null; a callback the parser newly
    // comes to need must be added here.
    sql_dmf_t dmf{};
    dmf.atype_ofliteral = bench_ofliteral;
    dmf.atype_free = bench_atype_free;
    dmf.atype_setnullallowed = bench_setnullallowed;
    dmf.aval_fromtext = bench_fromtext;
    dmf.aval_free = bench_aval_free;
    dmf.aval_setnull = bench_setnull;
    dmf.func_kind = bench_funckind;
    dmf.username = bench_username;
    dmf.mem_alloc = bench_alloc;
    dmf.mem_realloc = bench_realloc;
    dmf.mem_free = bench_free;
    dmf.error_info = bench_errinfo;
    dmf.error_free = bench_errfree;
    dmf.warning = bench_warning;
    dmf.internalerror = bench_internalerror;
    // A null host is enough because none of the callbacks uses its first parameter.
    rs_sysi_t* host = nullptr;
    sql_sys_t* sys = sql_sys_create(host, &dmf);
    sql_ctx_t cd{host, sys, nullptr, 0};

    long tokens = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long r = 0; r < rounds; r++) {
        for (const char* text : texts) {
            // A fresh context per text, with the cursor at its first character, so nothing carries
            // over from the statement before.
            sql_parsectx_t pctx{};
            pctx.cd = &cd;
            pctx.text = text;
            pctx.cursor = text;
            sql_value_t v{};
            int tok;
            // The closing token is counted too, so a text of 10 tokens adds 11. An error token
            // also ends the loop.
            do {
                tok = sql_lex_next(&pctx, &v);
                tokens++;
            } while (tok != SQL_T_END && tok != SQL_T_ERROR);
            // The list hangs on a context that ends with this iteration, so it is freed here,
            // within the timed scan.
            sql_parse_freelist(&cd, pctx.cleanup);
        }
    }
    double scan = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    for (long r = 0; r < rounds; r++) {
        for (const char* text : texts) {
            long n = 0;
            sql_typedval_t* params = nullptr;
            sql_parsetree_t* t = sql_parse(&cd, text, &n, &params);
            // A null tree ends the run with status 1 before any rate is printed.
            if (t == nullptr) {
                std::fprintf(stderr, "sql_parsebench: parse failed: %s\n", text);
                return 1;
            }
            sql_parsetree_free(&cd, t);
            // The parameter array is handed out separately from the tree and needs its own
            // release.
            sql_free(&cd, params);
        }
    }
    // Read before sql_sys_free, so the teardown is not charged to parsing.
    double parse = seconds_since(t0);
    sql_sys_free(host, sys);

    double stmts = static_cast<double>(rounds) * ntexts;
    std::printf("sql parse: %d texts x %ld rounds, %.0f tokens per round\n", ntexts, rounds,
                static_cast<double>(tokens) / static_cast<double>(rounds));
    std::printf("  scan only (floor): %.0f statements/s\n", stmts / scan);
    std::printf("  parse and free:    %.0f statements/s\n", stmts / parse);
    // A ratio of times, not of rates: 4.00 means that parsing and freeing took four times as long
    // as scanning.
    std::printf("  ratio parse/scan:  %.2f\n", parse / scan);
    return 0;
}
