// A text dump of parse trees for tests: every record below a statement node
// as one S-expression, so a test compares a whole tree with one string.
// Constants print through a callback (their values are host objects);
// parameter markers print as ?1, ?2, ... by their entry in the parameter
// array.
#pragma once

#include <functional>
#include <string>

#include "sql/int02lex.h"

namespace {

// Turns a parse tree into text by recursive descent: tree() picks the layout by statement type and
// hands the parts to query(), spec(), cond() and expr(), which call one another again for
// subqueries. Each method returns its own string and leaves the tree unchanged. Missing parts
// print a fixed mark or are left out, and an unknown kind prints its number in angle brackets, so
// a dump stays comparable with either. The caller sets the callback, and the parameter array of
// the same parse, before dumping.
struct sql_dumper {
    // Must be set before a tree with constants is dumped: calling an empty std::function throws
    // std::bad_function_call.
    std::function<std::string(const sql_typedval_t*)> value;
    // Borrowed, not freed here. It has to be the array the tree's markers point into, because tv()
    // recognises a marker by its address; with the default of no entries, every value goes to the
    // callback.
    const sql_typedval_t* params = nullptr;
    long nparams = 0;

    // A null string prints as "-" and an empty one as nothing, so a test can tell the two apart.
    std::string str(const char* s) const { return s == nullptr ? "-" : s; }

    // Optional parts appear only when present: schema S, name T, suffix X and alias B give "S.T[X]
    // B", and a bare table gives "T".
    std::string tab(const sql_tabname_t* t) const
    {
        if (t == nullptr)
            return "-";
        std::string s;
        if (t->schema != nullptr)
            s += std::string(t->schema) + ".";
        s += str(t->name);
        if (t->suffix != nullptr)
            s += "[" + std::string(t->suffix) + "]";
        if (t->alias != nullptr)
            s += " " + std::string(t->alias);
        return s;
    }

    std::string colref(const sql_colref_t* c) const
    {
        if (c == nullptr)
            return "-";
        // The qualifier is printed in full, alias included, so column X of table T with alias B
        // reads "T B.X".
        return c->table == nullptr ? str(c->name) : tab(c->table) + "." + str(c->name);
    }

    std::string tv(const sql_typedval_t* v) const
    {
        if (v == nullptr)
            return "<none>";
        // Compares pointers, not values, so two markers with equal contents still print as ?1 and
        // ?2. The search comes before the callback, which therefore never sees a marker's entry.
        for (long i = 0; i < nparams; i++)
            if (v == &params[i])
                return "?" + std::to_string(i + 1);
        return value(v);
    }

    // Prints a linked list of expressions, "[]" for a null one. Items with a condition are CASE
    // branches, and an item without one prints just its expression: "[when (= A 1) then 2, 3]".
    std::string items(const sql_item_t* i) const
    {
        std::string s = "[";
        for (; i != nullptr; i = i->next) {
            // A length above 1 means something follows the opening bracket, so a separator is due.
            if (s.size() > 1)
                s += ", ";
            if (i->cond != nullptr)
                s += "when " + cond(i->cond) + " then ";
            s += expr(i->expr);
        }
        return s + "]";
    }

    std::string selectlist(const sql_item_t* i) const
    {
        std::string s = "[";
        for (; i != nullptr; i = i->next) {
            if (s.size() > 1)
                s += ", ";
            // The type behind name depends on expr. Without an expression it is a table name, or
            // null for a plain star; with one it is the column's alias text. Testing expr first is
            // what makes each cast valid: "[*, T.*, A as B]".
            if (i->expr == nullptr)
                s += i->name == nullptr ? "*" : tab(static_cast<const sql_tabname_t*>(i->name)) + ".*";
            else
                s += expr(i->expr);
            if (i->expr != nullptr && i->name != nullptr)
                s += " as " + std::string(static_cast<const char*>(i->name));
        }
        return s + "]";
    }

    std::string expr(const sql_expr_t* e) const
    {
        if (e == nullptr)
            return "NULL";
        // Indexed directly by the expression kind, so the order must match the values of
        // SQL_EXPR_PLUS to SQL_EXPR_POW. Unary and binary signs share their text and differ by
        // operand count: "(- A)" against "(- A B)".
        static const char* const ops[] = {"", "+", "-", "+", "-", "*", "/", "**"};
        switch (e->kind) {
        case SQL_EXPR_CONST: return tv(e->tv);
        case SQL_EXPR_PLUS:
        case SQL_EXPR_NEG: return std::string("(") + ops[e->kind] + " " + expr(e->left) + ")";
        case SQL_EXPR_ADD:
        case SQL_EXPR_SUB:
        case SQL_EXPR_MUL:
        case SQL_EXPR_DIV:
        case SQL_EXPR_POW:
            // Every operation gets its own parentheses, which makes precedence visible: A + B * 2
            // reads "(+ A (* B 2))".
            return std::string("(") + ops[e->kind] + " " + expr(e->left) + " " + expr(e->right) + ")";
        case SQL_EXPR_COLNAME: return colref(e->colref);
        case SQL_EXPR_FUNC:
        case SQL_EXPR_AGGR: {
            // The prefix shows how the parser classified the name. Arguments keep their list
            // brackets, as in "aggr:SUM(distinct [A])", whereas a star has none: "aggr:COUNT(*)".
            std::string s = e->kind == SQL_EXPR_AGGR ? "aggr:" : "func:";
            s += str(e->fname) + "(";
            if (e->distinct)
                s += "distinct ";
            if (e->star)
                s += "*";
            if (e->args != nullptr)
                s += items(e->args);
            return s + ")";
        }
        case SQL_EXPR_PARAM: return tv(e->tv);
        case SQL_EXPR_ROWNUM: return "ROWNUM";
        case SQL_EXPR_SUBQUERY: return "(subq " + query(e->subq) + ")";
        case SQL_EXPR_CASE: return "(case " + items(e->parts) + ")";
        case SQL_EXPR_SEARCHCASE: return "(searchcase " + items(e->parts) + ")";
        default: return "<expr " + std::to_string(e->kind) + ">";
        }
    }

    // A list of exactly one item prints without brackets, so a simple comparison reads "(= A B)"
    // and a row comparison "(= [A, B] [C, D])". A null list prints "[]".
    std::string operand(const sql_item_t* i) const
    {
        return i != nullptr && i->next == nullptr ? expr(i->expr) : items(i);
    }

    std::string cond(const sql_cond_t* c) const
    {
        if (c == nullptr)
            return "-";
        // Indexed by the condition kind and, for quantified subqueries, by the comparison operator
        // in op, so both must use the same numbering.
        static const char* const cmp[] = {"or", "and", "=", "<>", "<", ">", "<=", ">="};
        // The negation is a flag on the node, not a node of its own, so it becomes a prefix: NOT
        // (A = B) held this way reads "not:(= A B)".
        std::string s = c->negated ? "not:" : "";
        switch (c->kind) {
        case SQL_COND_OR:
        case SQL_COND_AND: return s + "(" + cmp[c->kind] + " " + cond(c->left) + " " + cond(c->right) + ")";
        case SQL_COND_EQ:
        case SQL_COND_NE:
        case SQL_COND_LT:
        case SQL_COND_GT:
        case SQL_COND_LE:
        case SQL_COND_GE: return s + "(" + cmp[c->kind] + " " + operand(c->lhs) + " " + operand(c->rhs) + ")";
        case SQL_COND_LIKE:
            return s + "(like " + expr(c->expr) + " " + expr(c->pattern) +
                   (c->escapetext != nullptr ? " escape " + std::string(c->escapetext) : "") + ")";
        case SQL_COND_SUBQ: {
            static const char* const quant[] = {"none", "all", "any", "exists"};
            s += "(subq ";
            // EXISTS has no left operand or operator to print. Other forms read like "(subq A =
            // any (select ...))".
            if (c->quant != SQL_QUANT_EXISTS)
                s += expr(c->subqleft) + " " + cmp[c->op] + " ";
            return s + quant[c->quant] + " " + query(c->subq) + ")";
        }
        case SQL_COND_BETWEEN:
            return s + "(between " + expr(c->expr) + " " + expr(c->low) + " " + expr(c->high) + ")";
        case SQL_COND_INLIST: {
            s += "(in " + expr(c->expr) + " [";
            // The list is an array of pointers ended by a null entry, and a null array prints as
            // empty brackets. Values go through tv(), so A IN (1, ?) can show as "(in A [1, ?1])".
            for (sql_invalue_t** v = c->inlist; v != nullptr && *v != nullptr; v++)
                s += (v == c->inlist ? "" : ", ") + tv((*v)->tv);
            return s + "])";
        }
        case SQL_COND_ISNULL: return s + "(isnull " + expr(c->expr) + ")";
        default: return "<cond " + std::to_string(c->kind) + ">";
        }
    }

    // Formats an array of pointers ended by a null entry, passing each pointer to f. A null array
    // gives "-" and one with no entries gives "[]", so an absent clause differs from an empty one.
    template <class T, class F>
    std::string arr(T* const* a, F f) const
    {
        if (a == nullptr)
            return "-";
        std::string s = "[";
        for (T* const* p = a; *p != nullptr; p++)
            s += (p == a ? "" : ", ") + f(*p);
        return s + "]";
    }

    // Writes the clauses in a fixed order and omits optional ones that are not set, for example
    // "(select [A] from [T] where (= A B))". The FROM list has no such test and prints "-" when
    // null.
    std::string spec(const sql_queryspec_t& q) const
    {
        std::string s = "(select ";
        if (q.distinct)
            s += "distinct ";
        s += selectlist(q.select) + " from " + arr(q.from, [this](const sql_fromitem_t* f) {
                 // Kind 0 is a single table; any other value is printed as a left join with its
                 // second table and condition.
                 if (f->joinkind == 0)
                     return tab(f->table);
                 return "(leftjoin " + tab(f->table) + " " + tab(f->right) + " " + cond(f->on) + ")";
             });
        if (q.where != nullptr)
            s += " where " + cond(q.where);
        if (q.groupby != nullptr)
            s += " group " + arr(q.groupby, [this](const sql_colref_t* c) { return colref(c); });
        if (q.having != nullptr)
            s += " having " + cond(q.having);
        if (q.explain)
            s += " explain";
        return s + ")";
    }

    std::string query(const sql_queryexpr_t* q) const
    {
        if (q == nullptr)
            return "-";
        if (q->kind == 0)
            return spec(q->spec);
        // Indexed by the set operator, whose values start at 2. The duplicate-keeping form adds "
        // all", and nesting shows the grouping: "(union all (except L R) S)". An ORDER BY is not
        // printed here; tree() adds it for a SELECT statement.
        static const char* const ops[] = {"", "", "except", "intersect", "union"};
        return std::string("(") + ops[q->setop.op] + (q->setop.distinct ? "" : " all") + " " + query(q->setop.left) +
               " " + query(q->setop.right) + (q->setop.explain ? " explain" : "") + ")";
    }

    std::string names(char* const* a) const
    {
        return arr(a, [this](const char* n) { return str(n); });
    }

    // The privilege bits print as one decimal number, followed by both column lists even when they
    // are null: "3 upd - ref [A]".
    std::string privs(const sql_privset_t* p) const
    {
        if (p == nullptr)
            return "-";
        return std::to_string(p->bits) + " upd " + names(p->updatecols) + " ref " + names(p->refcols);
    }

    std::string coldef(const sql_coldef_t* d) const
    {
        std::string s = "(" + str(d->name) + " " + str(d->typename_);
        if (d->typeparams != nullptr)
            s += "(" + std::string(d->typeparams) + ")";
        // Kind 0 means no default. Otherwise the kind number is printed, followed by the value if
        // the record has one.
        if (d->defaultkind != 0)
            s += " default " + std::to_string(d->defaultkind) +
                 (d->defaultval != nullptr ? " " + tv(d->defaultval) : "");
        s += " cons " + arr(d->constraints, [this](const sql_colcons_t* c) {
                 std::string k = std::to_string(c->kind);
                 // REFERENCES adds the table and its columns, CHECK adds its condition, and every
                 // other constraint prints its kind number alone.
                 if (c->kind == SQL_CONS_REFERENCES)
                     k += " " + tab(c->reftable) + " " + arr(c->refcols, [this](const sql_colref_t* r) { return colref(r); });
                 if (c->kind == SQL_CONS_CHECK)
                     k += " " + cond(c->check);
                 return k;
             });
        if (d->keycols != nullptr)
            s += " keys " + arr(d->keycols, [this](const sql_colref_t* c) { return colref(c); });
        return s + ")";
    }

    std::string tree(const sql_parsetree_t* t) const
    {
        if (t == nullptr)
            return "NULL";
        // The statements share a union, so each case may read only the member that belongs to
        // t->type.
        const auto& u = t->u;
        switch (t->type) {
        case SQL_STMT_SELECT: {
            std::string s = "SELECT " + query(&u.select);
            if (u.select.orderby != nullptr)
                s += " order " + arr(u.select.orderby, [this](const sql_orderitem_t* o) {
                         // A sort key without a column reference is a position, so ORDER BY 1 DESC
                         // prints "#1 desc".
                         return (o->colref != nullptr ? colref(o->colref) : "#" + std::to_string(o->position)) +
                                (o->desc ? " desc" : "");
                     });
            return s + " use " + std::to_string(u.select.use);
        }
        case SQL_STMT_INSERT:
            // The values and source slots are always written, "-" standing for the unused one, so
            // both forms of INSERT have the same layout.
            return "INSERT " + spec(u.insert.target) + " cols " +
                   arr(u.insert.columns, [this](const sql_colref_t* c) { return colref(c); }) + " values " +
                   (u.insert.values != nullptr ? items(u.insert.values) : "-") + " source " +
                   (u.insert.source != nullptr ? spec(*u.insert.source) : "-");
        case SQL_STMT_UPDATE: {
            std::string s = "UPDATE " + tab(u.update.table) + " cursor " + str(u.update.cursor);
            // The search is embedded in the statement rather than pointed to, so a null FROM list
            // is the sign that there is none. DELETE uses the same test.
            if (u.update.search.from != nullptr)
                s += " " + spec(u.update.search);
            s += " set [";
            // The assignments form a linked list, with the increment flag choosing the sign: "[A =
            // B, C += D]".
            for (const sql_setitem_t* i = u.update.set; i != nullptr; i = i->next)
                s += (i == u.update.set ? "" : ", ") + colref(i->column) + (i->increment ? " += " : " = ") + expr(i->expr);
            return s + "] check " + cond(u.update.check);
        }
        case SQL_STMT_DELETE:
            return "DELETE cursor " + str(u.del.cursor) + (u.del.search.from != nullptr ? " " + spec(u.del.search) : "");
        case SQL_STMT_CREATETABLE:
            return "CREATETABLE " + tab(u.createtable.table) + " " +
                   arr(u.createtable.elements, [this](const sql_coldef_t* d) { return coldef(d); });
        case SQL_STMT_DROPTABLE: return "DROPTABLE " + tab(u.drop.name);
        case SQL_STMT_CREATEVIEW:
            return "CREATEVIEW " + tab(u.createview.name) + " cols " + names(u.createview.columns) + " " +
                   query(&u.createview.query) + " check " + std::to_string(u.createview.checkoption);
        case SQL_STMT_DROPVIEW: return "DROPVIEW " + tab(u.drop.name);
        case SQL_STMT_GRANT:
            // GRANT and REVOKE share one record and one layout; only the revoke flag decides the
            // leading word.
            return std::string(u.grant.revoke ? "REVOKE " : "GRANT ") + privs(u.grant.privs) + " on " +
                   tab(u.grant.table) + " to " + names(u.grant.grantees) + " option " + std::to_string(u.grant.option);
        // The condition is stored in the union itself, hence the address; cond() expects a
        // pointer.
        case SQL_STMT_WHERE: return "WHERE " + cond(&u.where);
        case SQL_STMT_COMMIT: return "COMMIT";
        case SQL_STMT_ROLLBACK: return "ROLLBACK " + str(u.named.name);
        case SQL_STMT_SAVEPOINT: return "SAVEPOINT " + str(u.named.name);
        case SQL_STMT_CREATEINDEX:
            return "CREATEINDEX " + tab(u.createindex.name) + " on " + tab(u.createindex.table) + " unique " +
                   std::to_string(u.createindex.unique) + " " +
                   arr(u.createindex.columns, [this](const sql_indexcol_t* c) { return str(c->name) + (c->desc ? " desc" : ""); });
        case SQL_STMT_DROPINDEX: return "DROPINDEX " + tab(u.drop.name);
        case SQL_STMT_CREATESCHEMA: return "CREATESCHEMA " + str(u.named.name);
        case SQL_STMT_DROPSCHEMA: return "DROPSCHEMA " + str(u.named.name);
        case SQL_STMT_CREATEUSER: return "CREATEUSER " + str(u.user.name) + " pw '" + str(u.user.password) + "'";
        case SQL_STMT_ALTERUSER: return "ALTERUSER " + str(u.user.name) + " pw '" + str(u.user.password) + "'";
        case SQL_STMT_DROPUSER: return "DROPUSER " + str(u.named.name);
        case SQL_STMT_CREATEROLE: return "CREATEROLE " + str(u.named.name);
        case SQL_STMT_DROPROLE: return "DROPROLE " + str(u.named.name);
        case SQL_STMT_GRANTROLE:
        case SQL_STMT_REVOKEROLE:
            return std::string(t->type == SQL_STMT_GRANTROLE ? "GRANTROLE " : "REVOKEROLE ") + names(u.role.roles) +
                   " to " + names(u.role.grantees) + " admin " + std::to_string(u.role.adminoption);
        case SQL_STMT_SET: return "SET '" + str(u.set.text) + "'";
        // A statement type without a case above still gives readable text, so a comparison fails
        // with the type number in its message.
        default: return "<stmt " + std::to_string(t->type) + ">";
        }
    }
};

}  // namespace
