// sql_standin: the catalog's stand-in for sql_sys_execdirect (see
// sql_standin.h).
// A known text is taken apart by small readers that serve only the forms
// the catalog's texts use; the check that a text is known comes first, so
// that nothing else ever reaches them.
#include "sql_standin.h"

#include <cctype>
#include <cstring>
#include <set>

#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "services/su0error.h"
#include "sql/int01dmf.h"
#include "sql/int01mai.h"
#include "table/tab0relh.h"
#include "table/tab0tli.h"
#include "table/tab1dd.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"

namespace {

using strings = std::vector<std::string>;

// Narrows the range [a, b) from both ends until it meets something that is not white space. The
// test a < b in both loops keeps the indexes from crossing, so a blank or empty string gives the
// empty string.
std::string trim(const std::string& s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    // std::isspace is defined only for unsigned char values and EOF, so a plain char that may be
    // negative must be cast first.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        a++;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        b--;
    }
    return s.substr(a, b - a);
}

// compare looks at no more than strlen(p) characters of s, and an s shorter than p simply compares
// unequal. Case counts.
bool startswith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Splits at commas outside parentheses and quotes.
strings splitlist(const std::string& s) {
    strings out;
    int depth = 0;
    bool quoted = false;
    std::string cur;
    for (char c : s) {
        // A doubled apostrophe inside a literal flips the flag twice and leaves it as it was, so
        // 'a''b,c' stays one item without a special case.
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            depth++;
        } else if (!quoted && c == ')') {
            // A comma counts as a separator only at depth 0, which keeps PRIMARY KEY(A,B) together
            // as one definition.
            depth--;
        } else if (!quoted && depth == 0 && c == ',') {
            out.push_back(trim(cur));
            cur.clear();
            // Skips the append below, so the separating comma does not become the first character
            // of the next item.
            continue;
        }
        cur += c;
    }
    // No comma follows the last item, so it is added here. A blank rest adds nothing, and an empty
    // input therefore gives an empty list rather than a list of one empty string.
    if (!trim(cur).empty()) {
        out.push_back(trim(cur));
    }
    return out;
}

// The text between the parenthesis at open and its match.
std::string inparens(const std::string& s, std::size_t open, std::size_t* p_end = nullptr) {
    int depth = 0;
    bool quoted = false;
    // The scan starts on the opening parenthesis itself, which brings depth to 1; the match is
    // where it falls back to 0. For "T(A CHAR(3),B)" with open at 1, depth runs 1, 2, 1, 0 and the
    // result is "A CHAR(3),B".
    for (std::size_t i = open; i < s.size(); i++) {
        if (s[i] == '\'') {
            quoted = !quoted;
        } else if (!quoted && s[i] == '(') {
            depth++;
        } else if (!quoted && s[i] == ')' && --depth == 0) {
            if (p_end != nullptr) {
                *p_end = i;
            }
            return s.substr(open + 1, i - open - 1);
        }
    }
    // Reached when there is no match, and also when open is npos, as the loop then never runs.
    // splitlist turns this empty string into an empty list.
    return std::string();
}

// Takes off one pair of double quotes, which the index names carry in their texts. The size test
// keeps a lone quote from counting as both the front and the back one.
std::string unquote(const std::string& s) {
    std::string t = trim(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        return t.substr(1, t.size() - 2);
    }
    return t;
}

// Builds the set on the first call and keeps it for the rest of the run. The texts come from the
// catalog's own constants, formats and name functions, so a change there changes what is known
// here; the matching is by whole string, down to each blank.
const std::set<std::string>& knownset() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s;
        for (int i = 0; i < TB_DD_NUPGRADETABLES; i++) {
            s.insert(tb_dd_upgradetables_list[i].st_create);
            // An entry may have no index text, and a std::string must not be made from a null
            // pointer.
            if (tb_dd_upgradetables_list[i].st_index != nullptr) {
                s.insert(tb_dd_upgradetables_list[i].st_index);
            }
        }
        s.insert(tb_dd_systypes_table.st_create);
        s.insert(tb_dd_sqllanguages_table.st_create);
        s.insert(tb_dd_createview_tables);
        s.insert(tb_dd_createview_columns);
        s.insert(tb_dd_createview_serverinfo);
        for (const tb_dd_inforow_t& r : tb_dd_inforows) {
            s.insert(r.ir_insert);
        }
        // One buffer serves all the formatted texts; each insert makes its own std::string, so the
        // next snprintf may overwrite it.
        char buf[512];
        for (int code = 0; code <= 1; code++) {
            std::snprintf(buf, sizeof buf, TB_DD_INSERTCOLLATIONFMT, su_collation_name(code), code);
            s.insert(buf);
        }
        for (int i = 0; i < TB_DD_NTYPEROWS; i++) {
            tb_dd_typeinsert(i, buf, sizeof buf);
            s.insert(buf);
        }
        // The two literals join into one text, the blank before IS coming from the end of the
        // first. updatecollation carries out this statement without reading it, so the values here
        // and there must agree.
        s.insert("UPDATE SYS_INFO SET VALUE_STR='FIN', VALUE_INT=1 WHERE PROPERTY='COLLATION_SEQ' AND VALUE_INT "
                 "IS NULL");
        s.insert("DROP TABLE SYS_TYPES");
        s.insert("DROP TABLE SYS_SEQUENCES");
        // The two arrays run in parallel: cols[i] is the key of tables[i].
        const char* tables[] = {TB_DD_SYS_PROCEDURES, TB_DD_SYS_EVENTS};
        const char* cols[] = {"PROCEDURE_NAME,PROCEDURE_SCHEMA", "EVENT_NAME,EVENT_SCHEMA"};
        for (int i = 0; i < 2; i++) {
            char name[128];
            // name holds the old key name first and the new one afterwards, so the DROP text has
            // to be formatted before the second call overwrites it.
            tb_dd_oldunqkeyname(tables[i], name, sizeof name);
            std::snprintf(buf, sizeof buf, "DROP INDEX \"%s\"", name);
            s.insert(buf);
            tb_dd_newunqkeyname(tables[i], name, sizeof name);
            std::snprintf(buf, sizeof buf, "CREATE UNIQUE INDEX \"%s\" ON %s(%s)", name, tables[i], cols[i]);
            s.insert(buf);
        }
        // This text is allocated for the caller; the set takes its copy before the memory goes
        // back through SsMemFree.
        char* seq2 = tb_dd_sequences2text();
        s.insert(seq2);
        SsMemFree(seq2);
        s.insert("INSERT INTO SYS_SEQUENCES2 SELECT * FROM SYS_SEQUENCES");
        return s;
    }();
    return set;
}

// The run of one text: the host, its table and the error it ends with.
struct run {
    // The fields are filled by position from the braces in sql_standin_execdirect, so their order
    // matters. The pointers are borrowed, and a run does not free them.
    rs_sysi_t* cd;
    sql_sys_t* sys;
    tb_trans_t* trans;
    const sql_dmf_t* d;
    // Owned by the run: host calls fill it through &err, and fail() reads and releases it.
    su_err_t* err = nullptr;

    // The common way out of a failure. It moves the host's error code, or 0 when there is none,
    // into rserrcode and returns 0, so that callers can write "return fail()" once their own
    // objects are freed.
    int fail() {
        sys->errcode = UNKNOWNCODE;
        sys->rserrcode = err != nullptr ? err->code : 0;
        // The code has to be read before this call, which ends the life of the error.
        su_err_done(err);
        err = nullptr;
        return 0;
    }
    static constexpr int UNKNOWNCODE = sql_standin::UNKNOWNTEXT;

    // "NAME TYPE[(n)] [NOT NULL]"
    rs_atype_t* coltype(const std::string& def, std::string* p_name) {
        // The name ends at the first blank, so a definition must have a type after it. "DENSE
        // CHAR(3) NOT NULL" gives the name DENSE and leaves "CHAR(3) NOT NULL" to be taken apart
        // below.
        std::size_t sp = def.find(' ');
        *p_name = def.substr(0, sp);
        std::string rest = trim(def.substr(sp));
        bool notnull = false;
        // The suffix is cut first, so that only the type and its parameters are left: "CHAR(3) NOT
        // NULL" becomes "CHAR(3)", then type "CHAR" with parameters "3".
        if (rest.size() >= 8 && rest.compare(rest.size() - 8, 8, "NOT NULL") == 0) {
            notnull = true;
            rest = trim(rest.substr(0, rest.size() - 8));
        }
        std::string pars;
        std::size_t p = rest.find('(');
        if (p != std::string::npos) {
            pars = inparens(rest, p);
            rest = trim(rest.substr(0, p));
        }
        // A type without parentheses passes null for its parameters, not an empty string. A null
        // result comes with err set by the host, and createtable turns it into the failure.
        return d->atype_create(cd, rest.c_str(), pars.empty() ? nullptr : pars.c_str(), notnull ? 0 : 1, &err);
    }

    // Turns key column names into column positions, in the order of the key and not of the table:
    // names {C, B} over columns {A, B, C} give {2, 1}. A name that matches no column adds nothing.
    static sql_keydef_t keyof(const strings& names, const strings& cols, std::vector<int>* store) {
        for (const std::string& n : names) {
            for (std::size_t i = 0; i < cols.size(); i++) {
                if (cols[i] == trim(n)) {
                    store->push_back(static_cast<int>(i));
                }
            }
        }
        // The result points into store, so store must outlive it and must not grow afterwards. The
        // pointer is taken only after the last push_back.
        return sql_keydef_t{static_cast<int>(store->size()), store->data()};
    }

    // Goes through the definitions once, putting columns into the row type and setting key lists
    // aside. The keys are turned into positions only after the loop, when all the column names are
    // known.
    int createtable(const std::string& text) {
        std::size_t open = text.find('(');
        std::string name = trim(text.substr(std::strlen("CREATE TABLE "), open - std::strlen("CREATE TABLE ")));
        strings defs = splitlist(inparens(text, open));
        rs_ttype_t* tt = rs_ttype_create(cd);
        strings cols;
        strings primary;
        std::vector<strings> uniques;
        for (const std::string& def : defs) {
            if (startswith(def, "PRIMARY KEY")) {
                primary = splitlist(inparens(def, def.find('(')));
            } else if (startswith(def, "UNIQUE")) {
                uniques.push_back(splitlist(inparens(def, def.find('('))));
            } else {
                std::string cname;
                rs_atype_t* at = coltype(def, &cname);
                if (at == nullptr) {
                    // The row type is this function's own and has to be freed on this early way
                    // out as well.
                    rs_ttype_free(cd, tt);
                    return fail();
                }
                // The position counts the columns seen so far, not the definitions, so a key
                // clause between two columns would leave no gap in the numbering.
                int i = static_cast<int>(cols.size());
                rs_ttype_sql_setatype(cd, tt, i, at);
                rs_ttype_sql_setaname(cd, tt, i, cname.c_str());
                d->atype_free(cd, at);
                cols.push_back(cname);
            }
        }
        std::vector<int> pstore;
        pstore.reserve(cols.size());
        sql_keydef_t pk = keyof(primary, cols, &pstore);
        // Sized once before the loop. Each entry of uk points into the vector of the same index
        // here, so these vectors have to live until table_create returns.
        std::vector<std::vector<int>> ustore(uniques.size());
        std::vector<sql_keydef_t> uk;
        for (std::size_t i = 0; i < uniques.size(); i++) {
            ustore[i].reserve(cols.size());
            uk.push_back(keyof(uniques[i], cols, &ustore[i]));
        }
        // A table without a primary key passes null instead of an empty key, and one without
        // UNIQUE clauses passes a count of 0 with null.
        int ok = d->table_create(cd, trans, name.c_str(), nullptr, tt, primary.empty() ? nullptr : &pk,
                                 static_cast<int>(uk.size()), uk.empty() ? nullptr : uk.data(), 0, nullptr,
                                 nullptr, nullptr, nullptr, &err);
        // Freed on success and failure alike, before fail() is reached; err is not touched by it.
        rs_ttype_free(cd, tt);
        return ok ? 1 : fail();
    }

    // CREATE [UNIQUE ]INDEX name ON table(cols)
    int createindex(const std::string& text) {
        bool unique = startswith(text, "CREATE UNIQUE INDEX ");
        std::size_t start = std::strlen(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
        // Finds where the name ends: in CREATE INDEX "X" ON T(A,B), the name is what lies before "
        // ON ", and the table what lies between the end of those 4 characters and the next
        // parenthesis.
        std::size_t on = text.find(" ON ");
        std::string name = unquote(text.substr(start, on - start));
        std::size_t open = text.find('(', on);
        std::string table = trim(text.substr(on + 4, open - on - 4));
        strings cols = splitlist(inparens(text, open));
        // These pointers lead into the strings of cols, which must stay unchanged until
        // index_create has returned.
        std::vector<char*> colp;
        for (std::string& c : cols) {
            colp.push_back(c.data());
        }
        // One 0 for each column. Nothing in the text is read for this array, so a word after a
        // column name would be passed on as part of the name.
        std::vector<int> desc(cols.size(), 0);
        int ok = d->index_create(cd, trans, name.c_str(), nullptr, table.c_str(), nullptr, unique ? 1 : 0,
                                 static_cast<int>(cols.size()), colp.data(), desc.data(), &err);
        return ok ? 1 : fail();
    }

    // CREATE VIEW name [(cols)] AS SELECT items FROM tables [WHERE ...]
    int createview(const std::string& text) {
        // Cuts the text at fixed words: the head ends at " AS SELECT " (11 characters), the items
        // at " FROM " (6 characters), and the tables at " WHERE " or the end of the text.
        std::size_t start = std::strlen("CREATE VIEW ");
        std::size_t as = text.find(" AS SELECT ");
        std::string head = trim(text.substr(start, as - start));
        strings names;
        std::string name = head;
        std::size_t open = head.find('(');
        // A head such as V(A,B) carries names for the view's columns. Without the list, names
        // stays empty and each column takes the name of its item.
        if (open != std::string::npos) {
            name = trim(head.substr(0, open));
            names = splitlist(inparens(head, open));
        }
        std::size_t from = text.find(" FROM ", as);
        strings items = splitlist(text.substr(as + 11, from - as - 11));
        std::size_t where = text.find(" WHERE ", from);
        // The condition after WHERE is not read here; it reaches the host inside the whole text
        // given to view_create.
        strings tables = splitlist(text.substr(from + 6, where == std::string::npos ? std::string::npos
                                                                                     : where - from - 6));
        std::vector<tb_relh_t*> relhs;
        // Opens each table of the FROM list to learn its column types. relhs[k] belongs to
        // tables[k], and if one open fails, those opened before it are freed.
        for (const std::string& t : tables) {
            tb_relh_t* r = d->relh_create(cd, t.c_str(), nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
            if (r == nullptr) {
                for (tb_relh_t* x : relhs) {
                    d->relh_free(cd, x);
                }
                return fail();
            }
            relhs.push_back(r);
        }
        rs_ttype_t* tt = rs_ttype_create(cd);
        for (std::size_t i = 0; i < items.size(); i++) {
            std::string item = items[i];
            std::string qual;
            std::size_t dot = item.find('.');
            // "T.C" is split into the qualifier T and the column C. A plain "C" has no qualifier
            // and is looked for in the tables in FROM order, the first one that has it giving the
            // type.
            if (dot != std::string::npos) {
                qual = item.substr(0, dot);
                item = item.substr(dot + 1);
            }
            for (std::size_t k = 0; k < relhs.size(); k++) {
                if (!qual.empty() && qual != tables[k]) {
                    continue;
                }
                rs_ttype_t* rt = d->relh_ttype(cd, relhs[k]);
                int col = rs_ttype_sql_anobyname(cd, rt, item.c_str());
                if (col >= 0) {
                    // The item's place in the SELECT list is also the column's place in the view,
                    // so a list of view names must have a name for each item.
                    int vi = static_cast<int>(i);
                    rs_ttype_sql_setatype(cd, tt, vi, rs_ttype_sql_atype(cd, rt, col));
                    rs_ttype_sql_setaname(cd, tt, vi, names.empty() ? item.c_str() : names[i].c_str());
                    break;
                }
            }
        }
        // Three parallel lists for view_create, one entry for each table; schemas and suffixes are
        // null throughout.
        std::vector<char*> tabnames;
        std::vector<char*> tabschemas;
        std::vector<char*> suffixes;
        for (std::string& t : tables) {
            tabnames.push_back(t.data());
            tabschemas.push_back(nullptr);
            suffixes.push_back(nullptr);
        }
        // view_create is given no count, so a null entry ends each list.
        tabnames.push_back(nullptr);
        tabschemas.push_back(nullptr);
        suffixes.push_back(nullptr);
        int ok = d->view_create(cd, trans, name.c_str(), nullptr, text.c_str(), tt, tabnames.data(),
                                tabschemas.data(), suffixes.data(), tables.size() == 1 ? 1 : 0, &err);
        rs_ttype_free(cd, tt);
        for (tb_relh_t* x : relhs) {
            d->relh_free(cd, x);
        }
        return ok ? 1 : fail();
    }

    // One row through slot 73, called again while it asks for it.
    int insertrow(tb_relh_t* relh, rs_ttype_t* tt, rs_tval_t* tv, int ngiven) {
        int n = rs_ttype_sql_nattrs(cd, tt);
        // One flag for each attribute of the row type: 1 for the first ngiven, 0 for the rest.
        // Five attributes with three values give 1, 1, 1, 0, 0.
        std::vector<int> given(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < ngiven; i++) {
            given[static_cast<std::size_t>(i)] = 1;
        }
        int rc;
        // The host may need several calls for one row; each repeats the same arguments until the
        // answer is something other than SQL_CHANGE_CONT.
        while ((rc = d->relh_insert(cd, trans, relh, tt, tv, given.data(), &err)) == SQL_CHANGE_CONT) {
        }
        // Returns 0 without calling fail(), leaving err in place, so that the caller can free its
        // row and relations first.
        return rc == SQL_CHANGE_DONE ? 1 : 0;
    }

    // INSERT INTO table VALUES (literals)
    int insertvalues(const std::string& text) {
        std::size_t start = std::strlen("INSERT INTO ");
        std::size_t vals = text.find(" VALUES ");
        std::string table = trim(text.substr(start, vals - start));
        // Literals go to columns by position, the first one to column 0.
        strings values = splitlist(inparens(text, text.find('(', vals)));
        tb_relh_t* relh = d->relh_create(cd, table.c_str(), nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        if (relh == nullptr) {
            return fail();
        }
        // The row type comes from the relation and is not freed here. The row value needs it to be
        // freed, so that goes first and the relation after it.
        rs_ttype_t* tt = d->relh_ttype(cd, relh);
        rs_tval_t* tv = rs_tval_create(cd, tt);
        for (std::size_t i = 0; i < values.size(); i++) {
            int col = static_cast<int>(i);
            rs_atype_t* at = rs_ttype_sql_atype(cd, tt, col);
            rs_aval_t* av = rs_tval_sql_aval(cd, tt, tv, col);
            const std::string& v = values[i];
            // Three forms are told apart: the bare word NULL, a quoted string, and anything else
            // as an integer. 'NULL' in apostrophes starts with one and so is stored as text.
            if (v == "NULL") {
                (void)rs_aval_setnull(cd, at, av);
            } else if (v.front() == '\'') {
                std::string s;
                // Runs between the outer apostrophes. For 'a''b' it takes a at 1, takes the
                // apostrophe at 2 and skips the one at 3, takes b at 4 and stops before 5, giving
                // a'b.
                for (std::size_t k = 1; k + 1 < v.size(); k++) {
                    s += v[k];
                    if (v[k] == '\'') {
                        k++;   // '' is one apostrophe
                    }
                }
                std::vector<ss_byte_t> buf(s.size() + 16);
                (void)rs_tval_sql_setva(cd, tt, tv, col, va_setasciiz(reinterpret_cast<va_t*>(buf.data()), s.c_str()));
            } else {
                (void)rs_aval_setlong(cd, at, av, static_cast<ss_int4_t>(std::stol(v)));
            }
        }
        int ok = insertrow(relh, tt, tv, static_cast<int>(values.size()));
        rs_tval_free(cd, tt, tv);
        d->relh_free(cd, relh);
        return ok ? 1 : fail();
    }

    // INSERT INTO SYS_SEQUENCES2 SELECT * FROM SYS_SEQUENCES: a cursor on
    // the old table, each row into the new one.
    int copyrows(const char* to, const char* from) {
        // The second relation is opened only if the first one was, so testing dst alone covers
        // both failures.
        tb_relh_t* src = d->relh_create(cd, from, nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr, &err);
        tb_relh_t* dst = src == nullptr ? nullptr
                                        : d->relh_create(cd, to, nullptr, nullptr, TB_RELH_DIRECT, nullptr, nullptr,
                                                         &err);
        if (dst == nullptr) {
            if (src != nullptr) {
                d->relh_free(cd, src);
            }
            return fail();
        }
        rs_ttype_t* stt = d->relh_ttype(cd, src);
        rs_ttype_t* dtt = d->relh_ttype(cd, dst);
        // SELECT * reads the stored columns, never the pseudo ones.
        int ncols = 0;
        // Counting stops at the first pseudo attribute, so the stored ones must come first. The
        // count is taken from the new table and used for both, which pairs the columns by
        // position.
        while (ncols < rs_ttype_sql_nattrs(cd, dtt) && !rs_atype_pseudo(cd, rs_ttype_sql_atype(cd, dtt, ncols))) {
            ncols++;
        }
        tb_relcur_t* cur = d->relcur_create(cd, trans, src, 0);
        std::vector<int> proj;
        for (int i = 0; i < ncols; i++) {
            proj.push_back(i);
        }
        // relcur_project gets no count; -1 ends the list of columns.
        proj.push_back(-1);
        d->relcur_project(cd, cur, proj.data());
        int ok = d->relcur_open(cd, cur, &err);
        if (ok) {
            d->relcur_search(cd, cur);
            rs_tval_t* out = rs_tval_create(cd, dtt);
            for (;;) {
                // Set anew for each row. The inner loop asks again while there is neither a row
                // nor an end; a null row with SQL_FETCH_DONE is the normal end, and with another
                // state a failure.
                int state = SQL_FETCH_CONT;
                rs_tval_t* row;
                do {
                    row = d->relcur_next(cd, cur, &state, &err);
                } while (row == nullptr && state == SQL_FETCH_CONT);
                if (row == nullptr) {
                    ok = state == SQL_FETCH_DONE;
                    break;
                }
                // One row value, out, is filled again for each source row. Values are read through
                // the old table's row type and written through the new one's.
                for (int i = 0; i < ncols; i++) {
                    rs_tval_sql_setaval(cd, dtt, out, i, rs_tval_sql_aval(cd, stt, row, i));
                }
                if (!insertrow(dst, dtt, out, ncols)) {
                    ok = 0;
                    break;
                }
            }
            rs_tval_free(cd, dtt, out);
        }
        // The cursor goes before the relation it reads.
        d->relcur_free(cd, cur);
        d->relh_free(cd, src);
        d->relh_free(cd, dst);
        return ok ? 1 : fail();
    }

    // The collation default: the COLLATION_SEQ row whose VALUE_INT is NULL.
    int updatecollation() {
        tb_tlicon_t* tcon = tb_tlicon_createtrans(cd, trans);
        tb_tlicur_t* c = tb_tlicur_create(tcon, RS_RELH_SYSSCHEMA, TB_DD_SYS_INFO);
        if (c == nullptr) {
            tb_tlicon_free(tcon);
            // The calls in this function are not handed &err, so its failures leave rserrcode at
            // 0.
            return fail();
        }
        // Both variables are bound by address: a fetch fills them, and the update below takes its
        // new values from them.
        char* vstr = nullptr;
        ss_int4_t vint = 0;
        (void)tb_tlicur_bindstr(c, "VALUE_STR", &vstr);
        (void)tb_tlicur_bindint(c, "VALUE_INT", &vint);
        (void)tb_tlicur_constrstr(c, "PROPERTY", RS_RELOP_EQUAL, TB_DD_INFO_COLLATION);
        int ok = tb_tlicur_open(c) == 0;
        while (ok && tb_tlicur_next(c) == TLI_RC_SUCC) {
            // The search is narrowed by PROPERTY only, so the IS NULL half of the condition is
            // tested here, row by row; a row that already has a value is left alone.
            if (!tb_tlicur_isnull(c, "VALUE_INT")) {
                continue;
            }
            // The array must stay alive until the update has read it through vstr.
            char fin[] = "FIN";
            vstr = fin;
            // The row was found with VALUE_INT null, so setting the variable is not enough: the
            // null marks have to be cleared before the update too.
            vint = 1;
            (void)tb_tlicur_clearnull(c, "VALUE_STR");
            (void)tb_tlicur_clearnull(c, "VALUE_INT");
            ok = tb_tlicur_update(c) == 0;
        }
        tb_tlicur_free(c);
        tb_tlicon_free(tcon);
        return ok ? 1 : fail();
    }

    // Picks the reader by the first words of the text and relies on the caller having checked that
    // the text is known; the readers do no syntax checking of their own.
    int exec(const std::string& text) {
        if (startswith(text, "CREATE TABLE ")) {
            return createtable(text);
        }
        if (startswith(text, "CREATE INDEX ") || startswith(text, "CREATE UNIQUE INDEX ")) {
            return createindex(text);
        }
        if (startswith(text, "CREATE VIEW ")) {
            return createview(text);
        }
        // Must come before the general INSERT INTO test, which this text would also pass, though
        // it has no VALUES list to read.
        if (startswith(text, "INSERT INTO SYS_SEQUENCES2 SELECT")) {
            return copyrows("SYS_SEQUENCES2", TB_DD_SYS_SEQUENCES);
        }
        if (startswith(text, "INSERT INTO ")) {
            return insertvalues(text);
        }
        // The known set holds a single UPDATE written out in full, so no text is handed on.
        if (startswith(text, "UPDATE ")) {
            return updatecollation();
        }
        if (startswith(text, "DROP TABLE ")) {
            // 11 is the length of "DROP TABLE ", and of "DROP INDEX " below, where the name is
            // also in double quotes.
            std::string name = trim(text.substr(11));
            return d->table_drop(cd, trans, name.c_str(), nullptr, &err) ? 1 : fail();
        }
        if (startswith(text, "DROP INDEX ")) {
            std::string name = unquote(text.substr(11));
            return d->index_drop(cd, trans, name.c_str(), nullptr, &err) ? 1 : fail();
        }
        return fail();
    }
};

}  // namespace

// Copies the set once into a vector that lives as long as the program, so the reference stays
// good.
const std::vector<std::string>& sql_standin::knowntexts() {
    static const std::vector<std::string> v(knownset().begin(), knownset().end());
    return v;
}

// The null test comes first because the lookup makes a std::string from the text. A refused text
// reaches fail() with no error held, so errcode becomes UNKNOWNTEXT and rserrcode 0, without a
// call through the host table.
int sql_standin_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* sqlstr) {
    run r{host, sys, trans, sys->dmf};
    if (sqlstr == nullptr || knownset().count(sqlstr) == 0) {
        return r.fail();
    }
    return r.exec(sqlstr);
}
