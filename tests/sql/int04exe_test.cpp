// Tests of the executor (int04exe): queue order, payload ownership with the
// allocator balanced, the level-4 trace lines, position states, the answer
// kept for the statement, a failed step freeing the queue, the shared
// answering operations and the estimate comparison.  Graphs are built by
// hand; TABLE units are the only units with a handler so far.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql_testhost.h"
#include "sql_unitgraph.h"

namespace int04exe_test {

namespace {

// Drives graphs of units through the executor's message queue and examines the queue, the answer
// kept in the graph and the units' own state. A test builds units into g, posts messages to them,
// and runs either to the answer with sql_test_run or a single step with sql_graph_runmsg. TearDown
// frees g and compares the live blocks with the count taken at the start. Whatever a test
// allocates must therefore be handed to the graph or to a queue that frees it, or be freed by the
// test itself.
class sql_executor : public ::testing::Test {
protected:
    sql_testhost host;
    sql_ctx_t cd = host.ctx(host.trans());
    // Members are initialised in the order they are declared, so this baseline is read before g is
    // allocated. Declared below g it would include the graph, and the comparison in TearDown would
    // no longer balance.
    long live0 = sql_test_liveblocks(host);
    sql_testhost_table* t = host.add_table("T", "A INTEGER, B VARCHAR(10)");
    sql_graph_t* g = sql_graph_new(&cd, SQL_GRAPH_QUERY);

    void TearDown() override
    {
        // Must come before the count. Some tests end with a RESET still queued, so the balance
        // also relies on sql_graph_free releasing messages that were never run.
        sql_graph_free(&cd, g);
        EXPECT_EQ(sql_test_liveblocks(host), live0) << "interpreter memory left allocated";
    }

    // Payloads that the queue frees have to come from the interpreter's allocator, so a plain
    // local int cannot be posted. Ownership passes to the message with the post.
    int* newint(int v)
    {
        int* p = sql_intarr_alloc(&cd, 1);
        *p = v;
        return p;
    }

    // A UNION unit with a parameter row type of one INTEGER column, so that
    // PAR payloads addressed to it have a type.
    sql_unit_t* unionwithparams(sql_unit_t* parent, int index)
    {
        sql_unit_t* u = sql_unit_createunion(&cd, g, parent, index);
        if (parent == nullptr)
            g->root = u;
        else
            parent->inputs[index] = u;
        // The column type is that of T's column A, the same one newpar uses for its value, so a
        // PAR value can be printed and freed through this row type.
        u->u.un.partype = sql_dmf_ttype_create(&cd);
        sql_dmf_ttype_setcoltype(&cd, u->u.un.partype, 0, sql_dmf_ttype_coltype(&cd, t->ttype, 0));
        sql_dmf_ttype_setcolname(&cd, u->u.un.partype, 0, "P");
        return u;
    }

    // The value is made from the literal with the type of T's column A and is meant for parameter
    // 0. The message that carries it owns it, and the receiving unit needs a parameter row type,
    // as unionwithparams gives.
    sql_par_t* newpar(const char* literal)
    {
        auto* par = static_cast<sql_par_t*>(sql_alloc(&cd, sizeof(sql_par_t)));
        par->index = 0;
        par->value = sql_dmf_aval_fromtext(&cd, sql_dmf_ttype_coltype(&cd, t->ttype, 0), literal, nullptr);
        return par;
    }

    // Builds the payload of an INSERT or UPDATE by hand. The row type is borrowed from T, while
    // the row and the two flag arrays, one entry for each column of T, are owned. Without checks,
    // n is 0 and the four lists stay null.
    sql_dml_t* newdml(bool checks)
    {
        auto* d = static_cast<sql_dml_t*>(sql_alloc(&cd, sizeof(sql_dml_t)));
        d->tablerow = 0;
        d->rowtype = t->ttype;
        d->row = sql_dmf_tval_create(&cd, t->ttype);
        d->setflags = sql_intarr_zalloc(&cd, 2);
        d->incrflags = sql_intarr_zalloc(&cd, 2);
        d->n = 0;
        d->cols = d->ops = nullptr;
        d->types = nullptr;
        d->values = nullptr;
        if (checks) {
            // The condition becomes one check: n = 1, column 0, operator LT, value 10. r is
            // destroyed at the end of this block while d lives on, so the lists filled here must
            // stay usable without the condition.
            sql_resolved r(host, &cd, "WHERE A < 10", {"T"});
            EXPECT_EQ(sql_cond_tocheckvalues(&cd, r.where, &d->n, &d->cols, &d->ops, &d->types, &d->values), 1);
        }
        return d;
    }
};

TEST_F(sql_executor, MessagesRunInTheOrderPosted)
{
    sql_unit_t* root = sql_test_tableunit(&cd, g, "T");
    sql_msgctx_t m{&cd, g, root};
    // The root has no parent unit, so a message to its parent is an answer to the statement. All
    // four are queued before the first one runs, which is what makes the order observable.
    for (int type : {SQL_MSG_EOT, SQL_MSG_NOCOUNT, SQL_MSG_INSERTACK, SQL_MSG_EXPLOK})
        sql_msg_toparent(&m, type, nullptr);
    std::vector<int> answers;
    ASSERT_EQ(sql_test_run(&cd, g, &answers), 1);
    EXPECT_EQ(answers, (std::vector<int>{SQL_MSG_EOT, SQL_MSG_NOCOUNT, SQL_MSG_INSERTACK, SQL_MSG_EXPLOK}));
    EXPECT_EQ(g->nmsgs, 4);
    EXPECT_EQ(g->qhead, nullptr);
    // qtail holds the address of the pointer that the next post fills in: &qhead on an empty
    // queue, &qhead->next after one post. If it kept its old value here, the next post would write
    // into a message already freed.
    EXPECT_EQ(g->qtail, &g->qhead);
    // The queue works again after it ran empty.
    sql_msg_toroot(&cd, g, SQL_MSG_RESET, nullptr);
    EXPECT_EQ(g->qhead->dest, root);
    EXPECT_EQ(g->qhead->from, SQL_PORT_PARENT);
    EXPECT_EQ(g->qtail, &g->qhead->next);
}

TEST_F(sql_executor, EveryPayloadIsFreedOnce)
{
    // One message of each payload-carrying type, freed unrun.
    sql_unit_t* un = unionwithparams(nullptr, 0);
    // Built by hand because nothing runs here. The row type belongs to T and must survive, while
    // the two lists and the ints in them go with the message.
    auto* dr = static_cast<sql_descrres_t*>(sql_alloc(&cd, sizeof(sql_descrres_t)));
    dr->rowtype = t->ttype;
    dr->list1 = sql_ptrarr_new1(&cd, newint(0));
    dr->list2 = sql_ptrarr_new1(&cd, newint(2));
    // The name is a string literal, which the allocator could not free, so the expression below is
    // given a copy of the reference.
    sql_colref_t a{const_cast<char*>("A"), nullptr};
    sql_expr_t** req = sql_ptrarr_new1(&cd, sql_expr_newcolname(&cd, sql_colref_copy(&cd, &a)));
    sql_orderitem_t** order = sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, &a, 0, 1));
    struct {
        int type;
        void* payload;
    } msgs[] = {
        {SQL_MSG_DESCRRES, dr},          {SQL_MSG_PARREQ, req},         {SQL_MSG_PAR, newpar("5")},
        {SQL_MSG_ORDER, order},          {SQL_MSG_PROJECT, newint(1)},  {SQL_MSG_OPTN, newint(3)},
        {SQL_MSG_COUNT, newint(9)},      {SQL_MSG_INSERT, newdml(false)}, {SQL_MSG_UPDATE, newdml(true)},
        {SQL_MSG_EST, &un->est},         {SQL_MSG_FETCHRES, t->ttype},  // pointers into others: not freed
    };
    for (auto& x : msgs)
        sql_msg_post(&cd, g, SQL_PORT_PARENT, un, x.type, x.payload);
    // No handler sees these messages, so the type alone has to select how each payload is freed:
    // one block, an array with its elements, a structure with nested parts, or nothing.
    sql_graph_clearqueue(&cd, g);
    EXPECT_EQ(g->qtail, &g->qhead);
    // TearDown checks the balance; slot 27 freed the PAR value with the
    // parameter type.
}

TEST_F(sql_executor, AnAnswerToTheStatementKeepsItsPayload)
{
    sql_unit_t* root = sql_test_tableunit(&cd, g, "T");
    sql_msg_toroot(&cd, g, SQL_MSG_DESCR, nullptr);
    ASSERT_EQ(sql_test_run(&cd, g), 1);
    ASSERT_EQ(g->restype, SQL_MSG_DESCRRES);
    auto* dr = static_cast<sql_descrres_t*>(g->respayload);
    EXPECT_EQ(dr->rowtype, root->rowtype);
    EXPECT_EQ(dr->list1, nullptr);
    EXPECT_EQ(dr->list2, nullptr);
    // Read while the first answer is still held, so that the check below sees only what the second
    // one adds.
    long live = host.liveblocks;
    // A second answer replaces the first; the statement owns both payloads.
    sql_msgctx_t m{&cd, g, root};
    sql_msg_sendcount(&m, 12);
    ASSERT_EQ(sql_test_run(&cd, g), 1);
    EXPECT_EQ(g->restype, SQL_MSG_COUNT);
    EXPECT_EQ(*static_cast<int*>(g->respayload), 12);
    // The one extra block is the int holding 12. The message that carried it is gone, and the
    // first answer was not freed when it was replaced.
    EXPECT_EQ(host.liveblocks, live + 1);
    // g->respayload now points to the count, so the first answer can be reached only through dr.
    sql_descrres_free(&cd, dr);
    sql_free(&cd, g->respayload);
}

TEST_F(sql_executor, TraceLinesAtLevelFour)
{
    cd.infolevel = 4;
    host.add_row(t, {"1", "'a'"});
    t->next_conts = 1;
    sql_test_tableunit(&cd, g, "T");
    // A context without a unit stands for the statement itself. What it sends goes to the root and
    // arrives on the root's parent port, as the OPTN line below shows.
    sql_msgctx_t stmt{&cd, g, nullptr};
    sql_msg_sendoptn(&stmt, 0, 5);
    // Queued before OPTN runs, so a second message for the same unit is waiting at that time. That
    // is why the OPTN line ends with the remark about more messages.
    sql_msg_toroot(&cd, g, SQL_MSG_ESTREQ, nullptr);
    ASSERT_EQ(sql_test_run(&cd, g), 1);
    // T has one row: the first FETCH returns it and the second ends in EOT. Each time the unit
    // posts FETCH to itself before it answers, which gives the lines marked (self).
    for (int i = 0; i < 2; i++) {
        sql_msg_toroot(&cd, g, SQL_MSG_FETCH, nullptr);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
    }
    EXPECT_EQ(sql_test_printedlines(host),
              (std::vector<std::string>{
                  "1.UNIT = TABLE(T) (root) MESSAGE = OPTN(5)  (parent) (more messages to same node)",
                  "1.UNIT = TABLE(T) (root) MESSAGE = ESTREQ (parent)",
                  "Result message: MESSAGE = EST(100,0,500,100,0) (0)",
                  "1.UNIT = TABLE(T) (root) MESSAGE = FETCH (parent)",
                  "1.UNIT = TABLE(T) (root) MESSAGE = FETCH (self)",
                  "Result message: MESSAGE = FETCHRES(1, 'a') (0)",
                  "1.UNIT = TABLE(T) (root) MESSAGE = FETCH (parent)",
                  "1.UNIT = TABLE(T) (root) MESSAGE = FETCH (self)",
                  "Result message: MESSAGE = EOT (0)",
              }));
    // The header, the port and EST at print level 1, the other texts at 2.
    std::string level2;
    for (const auto& [level, text] : host.printlines) {
        EXPECT_TRUE(level == 1 || level == 2) << text;
        if (level == 2)
            level2 += text;
    }
    // The pieces are joined without separators. OPTN(5) brings its own trailing space, hence the
    // two spaces before (parent) in its line above, and ESTREQ has none. EST is absent because it
    // is printed at level 1.
    EXPECT_EQ(level2, "OPTN(5) ESTREQFETCHFETCHFETCHRES(1, 'a')FETCHFETCHEOT");
}

TEST_F(sql_executor, PayloadTexts)
{
    cd.infolevel = 4;
    sql_unit_t* un = unionwithparams(nullptr, 0);
    sql_unit_t* tab = sql_test_tableunit(&cd, g, "T", un, 0);
    sql_test_tableunit(&cd, g, "T", un, 1);
    sql_colref_t a{const_cast<char*>("A"), nullptr};
    // The queue does not free the payload of a COND message, so the test keeps the condition and
    // frees it after the last case.
    sql_cond_t* cond = sql_test_cond0(host, &cd, "A = 1", "T");
    // A null PROJECT and an OPTN of 0 both print as "all", but an array of zero flags prints each
    // flag. Type 0 has no name and prints as unknown. The leading number is 1 for the UNION,
    // created first, and 2 for its first TABLE.
    struct {
        sql_unit_t* dest;
        int from;
        int type;
        void* payload;
        const char* line;
    } cases[] = {
        {tab, SQL_PORT_SELF, SQL_MSG_PROJECT, nullptr, "2.UNIT = TABLE(T) MESSAGE = PROJECT(all)  (self)"},
        {tab, SQL_PORT_PARENT, SQL_MSG_PROJECT, sql_intarr_zalloc(&cd, 2),
         "2.UNIT = TABLE(T) MESSAGE = PROJECT(0,0)  (parent)"},
        {tab, SQL_PORT_PARENT, SQL_MSG_OPTN, newint(0), "2.UNIT = TABLE(T) MESSAGE = OPTN(all)  (parent)"},
        {tab, SQL_PORT_PARENT, SQL_MSG_COND, cond, "2.UNIT = TABLE(T) MESSAGE = COND(A = 1.) (parent)"},
        {tab, SQL_PORT_PARENT, SQL_MSG_ORDER, sql_ptrarr_new1(&cd, sql_orderitem_new(&cd, &a, 0, 1)),
         "2.UNIT = TABLE(T) MESSAGE = ORDER(A DESC)  (parent)"},
        {un, 1, SQL_MSG_DESCRRES, nullptr, "1.UNIT = UNION (root) MESSAGE = DESCRRES()  (1)"},
        // Before the PARREQ: the UNION has no outer reference to pass it to.
        {un, SQL_PORT_PARENT, SQL_MSG_PAR, newpar("42"), "1.UNIT = UNION (root) MESSAGE = PAR(42)  (parent)"},
        {un, 0, SQL_MSG_PARREQ, sql_ptrarr_new1(&cd, sql_expr_newcolname(&cd, sql_colref_copy(&cd, &a))),
         "1.UNIT = UNION (root) MESSAGE = PARREQ(A)  (0)"},
        {un, 0, SQL_MSG_COUNT, newint(-1), "1.UNIT = UNION (root) MESSAGE = COUNT(-1)  (0)"},
        {un, SQL_PORT_PARENT, 0, nullptr, "1.UNIT = UNION (root) MESSAGE = unknown (parent)"},
    };
    for (auto& c : cases) {
        // Print lines pile up over the cases, so only those from this index on belong to the
        // current message.
        std::size_t from = host.printlines.size();
        sql_msg_post(&cd, g, c.from, c.dest, c.type, c.payload);
        // Some of these messages make no sense to their unit, such as type 0. With throwing off,
        // an internal error does not end the test, and the result of the step is ignored because
        // only the trace matters.
        host.throw_internalerror = false;
        (void)sql_graph_runmsg(&cd, g);
        // A handler may have posted further messages. They are dropped so that the next case runs
        // its own message and not a leftover.
        sql_graph_clearqueue(&cd, g);
        std::vector<std::string> lines = sql_test_printedlines(host, from);
        ASSERT_FALSE(lines.empty()) << c.line;
        EXPECT_EQ(lines[0], c.line);
    }
    sql_cond_free(&cd, cond);
}

TEST_F(sql_executor, EotPositionStateFollowsTheParentsRequest)
{
    // T has no rows, so all four requests end in EOT. Moving forward leaves the position after the
    // last row (END), while REVERSE and FETCHLAST come from the other side and leave it at NONE.
    struct {
        int request;
        int state;
    } cases[] = {
        {SQL_MSG_FETCHFIRST, SQL_POS_END},
        {SQL_MSG_FETCH, SQL_POS_END},
        {SQL_MSG_REVERSE, SQL_POS_NONE},
        {SQL_MSG_FETCHLAST, SQL_POS_NONE},
    };
    sql_unit_t* root = sql_test_tableunit(&cd, g, "T");
    for (auto& c : cases) {
        // Set to a state that no case expects, so the check below cannot pass on a value left from
        // the case before.
        root->posstate = SQL_POS_ROW;
        sql_msg_toroot(&cd, g, c.request, nullptr);
        ASSERT_EQ(sql_test_run(&cd, g), 1);
        EXPECT_EQ(g->restype, SQL_MSG_EOT) << sql_msg_name(c.request);
        EXPECT_EQ(root->lastreq, c.request);
        EXPECT_EQ(root->posstate, c.state) << sql_msg_name(c.request);
    }
}

TEST_F(sql_executor, SomeRequestsClearThePositionBeforeTheHandlerRuns)
{
    // The handler of a fresh TABLE unit leaves the position alone for these;
    // PAR goes to a UNION without outer references, which passes nothing
    // on (the dispatcher cleared the position before).
    sql_unit_t* un = unionwithparams(nullptr, 0);
    sql_unit_t* tab = sql_test_tableunit(&cd, g, "T", un, 0);
    sql_test_tableunit(&cd, g, "T", un, 1);
    sql_cond_t* cond = sql_test_cond0(host, &cd, "A = 1", "T");
    struct {
        sql_unit_t* dest;
        int type;
        void* payload;
        int state;
    } cases[] = {
        {un, SQL_MSG_PAR, newpar("1"), SQL_POS_NONE},
        {tab, SQL_MSG_ORDER, sql_ptrarr_new<sql_orderitem_t>(&cd), SQL_POS_NONE},
        {tab, SQL_MSG_COND, cond, SQL_POS_NONE},
        {tab, SQL_MSG_RESET, nullptr, SQL_POS_NONE},
        {tab, SQL_MSG_OPTN, newint(1), SQL_POS_ROW},
        {tab, SQL_MSG_DESCR, nullptr, SQL_POS_ROW},
    };
    for (auto& c : cases) {
        // Starting from ROW separates the two groups: the first four types must change it to NONE,
        // and OPTN and DESCR must leave it as it is.
        c.dest->posstate = SQL_POS_ROW;
        sql_msg_post(&cd, g, SQL_PORT_PARENT, c.dest, c.type, c.payload);
        (void)sql_graph_runmsg(&cd, g);
        // Only one step was run. What its handler posted, such as the answer to DESCR, is
        // discarded so that the next case starts on an empty queue.
        sql_graph_clearqueue(&cd, g);
        EXPECT_EQ(c.dest->posstate, c.state) << sql_msg_name(c.type);
    }
    sql_cond_free(&cd, cond);
}

TEST_F(sql_executor, AFailedStepFreesTheQueue)
{
    // An outer reference reaching an OPT unit fails its step with an SQL
    // error, and the messages behind it (with payloads) are freed, so a new
    // request starts on an empty queue.
    sql_unit_t* j = sql_unit_create(&cd, g, SQL_UNIT_OPT, nullptr, 0, 1);
    g->root = j;
    sql_test_tableunit(&cd, g, "T", j, 0);
    sql_msgctx_t stmt{&cd, g, nullptr};
    sql_colref_t a{const_cast<char*>("A"), nullptr};
    // Sent as if input 0 asked for the outer column A. It is first in the queue, so the OPTN and
    // the FETCH posted next are still waiting when its step fails.
    sql_msg_post(&cd, g, 0, j, SQL_MSG_PARREQ, sql_ptrarr_new1(&cd, sql_expr_newcolname(&cd, sql_colref_copy(&cd, &a))));
    sql_msg_sendoptn(&stmt, 0, 10);
    sql_msg_toroot(&cd, g, SQL_MSG_FETCH, nullptr);
    EXPECT_EQ(sql_graph_runmsg(&cd, g), 0);
    EXPECT_EQ(host.errcode(), 13);
    // The failure is reported as an SQL error for the user and not as an internal error, which
    // would have been recorded here.
    EXPECT_TRUE(host.internalerrors.empty());
    EXPECT_EQ(g->qhead, nullptr);
    EXPECT_EQ(g->qtail, &g->qhead);
    // No answer was recorded, so a caller cannot mistake the failed request for a finished one.
    EXPECT_EQ(g->restype, 0);
    sql_msg_toroot(&cd, g, SQL_MSG_RESET, nullptr);
    EXPECT_EQ(g->qhead->type, SQL_MSG_RESET);
    EXPECT_EQ(g->qhead->next, nullptr);
}

TEST_F(sql_executor, PostingToAMissingInputIsAnInternalError)
{
    sql_unit_t* root = sql_test_tableunit(&cd, g, "T");
    sql_msgctx_t m{&cd, g, root};
    // By default an internal error throws. With this off it is recorded and the call returns, so
    // the queue can be examined afterwards.
    host.throw_internalerror = false;
    sql_msg_toinput(&m, 0, SQL_MSG_FETCH, nullptr);
    ASSERT_EQ(host.internalerrors.size(), 1u);
    EXPECT_EQ(host.internalerrors[0].first, "int04exe");
    // A TABLE unit has no input 0, and a message without a destination must not be queued.
    EXPECT_EQ(g->qhead, nullptr);
}

TEST_F(sql_executor, ExplokFanInAtTheRootRepostsTheLastRequest)
{
    // OPT (root) over UNION over two TABLE units.
    sql_unit_t* opt = sql_unit_create(&cd, g, SQL_UNIT_OPT, nullptr, 0, 1);
    g->root = opt;
    sql_unit_t* un = unionwithparams(opt, 0);
    sql_test_tableunit(&cd, g, "T", un, 0);
    sql_test_tableunit(&cd, g, "T", un, 1);
    // The unit in the context is the one taken to have received the message, so the fan-in is
    // called directly without running the inputs.
    sql_msgctx_t mu{&cd, g, un};
    sql_unit_explfanin(&mu, SQL_MSG_EXPLPREP);
    ASSERT_NE(g->qhead, nullptr);
    EXPECT_EQ(g->qhead->type, SQL_MSG_EXPLPREP);
    EXPECT_EQ(g->qhead->dest, un->inputs[0]);
    EXPECT_EQ(g->qhead->next->dest, un->inputs[1]);
    sql_graph_clearqueue(&cd, g);
    // Below the root the last EXPLOK goes up.
    sql_unit_explfanin(&mu, SQL_MSG_EXPLOK);
    EXPECT_EQ(g->qhead, nullptr);
    sql_unit_explfanin(&mu, SQL_MSG_EXPLOK);
    ASSERT_NE(g->qhead, nullptr);
    EXPECT_EQ(g->qhead->type, SQL_MSG_EXPLOK);
    EXPECT_EQ(g->qhead->dest, opt);
    EXPECT_EQ(g->qhead->from, 0);
    sql_graph_clearqueue(&cd, g);
    // At the root it re-posts the statement's last request to itself.
    opt->lastreq = SQL_MSG_FETCHFIRST;
    sql_msgctx_t mo{&cd, g, opt};
    sql_unit_explfanin(&mo, SQL_MSG_EXPLOK);
    ASSERT_NE(g->qhead, nullptr);
    EXPECT_EQ(g->qhead->type, SQL_MSG_FETCHFIRST);
    EXPECT_EQ(g->qhead->from, SQL_PORT_SELF);
    EXPECT_EQ(g->qhead->dest, opt);
    EXPECT_EQ(g->qhead->payload, nullptr);
    sql_graph_clearqueue(&cd, g);
    // RESET clears the counter (the OPT passes it on).
    sql_msg_toroot(&cd, g, SQL_MSG_RESET, nullptr);
    EXPECT_EQ(sql_graph_runmsg(&cd, g), 1);
    EXPECT_EQ(opt->explok, 0);
    sql_graph_clearqueue(&cd, g);
}

TEST_F(sql_executor, EstimateRequestsByUnitType)
{
    // Input 0 of the GROUP brings its rows and inputs 1 and 2 are subqueries, which is why the
    // estimate request below goes to input 1 and not to input 0.
    sql_unit_t* grp = sql_unit_create(&cd, g, SQL_UNIT_GROUP, nullptr, 0, 3);
    g->root = grp;
    sql_unit_t* j = sql_unit_createjoin(&cd, g, grp, 0, 1, nullptr, nullptr);
    grp->inputs[0] = j;
    sql_test_tableunit(&cd, g, "T", grp, 1);
    sql_test_tableunit(&cd, g, "T", grp, 2);
    sql_test_tableunit(&cd, g, "T", j, 0);
    // This unit and the OPT made below are never placed under g->root, so the balance in TearDown
    // needs sql_graph_free to release units that cannot be reached from the root.
    sql_unit_t* o = sql_unit_createorder(&cd, g, nullptr, 0, nullptr, SQL_ORDER_SORT);
    o->inputs[0] = grp;
    sql_msgctx_t mg{&cd, g, grp};
    // A result of 1 means a message was posted and the unit has nothing to compute now. 0 means no
    // input has to be asked and the unit is to work out its estimate itself.
    EXPECT_EQ(sql_unit_estreq(&mg), 1);  // GROUP: its first subquery input
    ASSERT_NE(g->qhead, nullptr);
    EXPECT_EQ(g->qhead->dest, grp->inputs[1]);
    sql_graph_clearqueue(&cd, g);
    sql_msgctx_t mj{&cd, g, j};
    EXPECT_EQ(sql_unit_estreq(&mj), 0);  // JOIN without subqueries computes
    sql_msgctx_t mo{&cd, g, o};
    EXPECT_EQ(sql_unit_estreq(&mo), 0);  // ORDER always computes
    o->estready = 1;
    EXPECT_EQ(sql_unit_estreq(&mo), 1);  // ready: EST up at once
    ASSERT_NE(g->qhead, nullptr);
    EXPECT_EQ(g->qhead->type, SQL_MSG_EST);
    // EST carries a pointer to the unit's own estimate, not a copy, so clearing the queue must
    // leave it alone.
    EXPECT_EQ(g->qhead->payload, &o->est);
    sql_graph_clearqueue(&cd, g);
    sql_unit_t* opt = sql_unit_create(&cd, g, SQL_UNIT_OPT, nullptr, 0, 1);
    opt->inputs[0] = o;
    sql_msgctx_t mp{&cd, g, opt};
    EXPECT_EQ(sql_unit_estreq(&mp), 1);  // others: input 0
    EXPECT_EQ(g->qhead->dest, o);
    sql_graph_clearqueue(&cd, g);
}

TEST_F(sql_executor, SendersCopyWhatTheyCarry)
{
    sql_unit_t* un = unionwithparams(nullptr, 0);
    sql_unit_t* tab = sql_test_tableunit(&cd, g, "T", un, 0);
    sql_test_tableunit(&cd, g, "T", un, 1);
    sql_msgctx_t m{&cd, g, un};
    // On the stack on purpose: the queue frees a PROJECT payload, so posting this array itself
    // would free memory that was never allocated.
    int flags[2] = {1, 0};
    sql_msg_sendproject(&m, 0, 2, flags);
    // Null flags stand for all columns and must stay null in the message, not become an array.
    sql_msg_sendproject(&m, 1, 2, nullptr);
    int** starts = sql_ptrarr_new1(&cd, newint(3));
    sql_msgctx_t mt{&cd, g, tab};
    sql_msg_senddescrres(&mt, starts, nullptr);
    ASSERT_NE(g->qhead, nullptr);
    auto* p = static_cast<int*>(g->qhead->payload);
    EXPECT_NE(p, flags);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(g->qhead->next->payload, nullptr);
    auto* dr = static_cast<sql_descrres_t*>(g->qhead->next->next->payload);
    EXPECT_EQ(dr->rowtype, tab->rowtype);
    ASSERT_NE(dr->list1, nullptr);
    EXPECT_NE(dr->list1, starts);
    EXPECT_EQ(*dr->list1[0], 3);
    EXPECT_EQ(dr->list2, nullptr);
    // The test frees its own list while the message is still queued. If the sender had kept the
    // pointer, clearing the queue would free the same blocks again.
    sql_ptrarr_freeall(&cd, starts);
    sql_graph_clearqueue(&cd, g);

    sql_dml_t* d = newdml(true);
    // The 2 matches the columns of T and the length newdml gives both flag arrays.
    sql_dml_t* c = sql_dml_copy(&cd, d, 2);
    EXPECT_NE(c->row, d->row);
    EXPECT_NE(c->setflags, d->setflags);
    ASSERT_EQ(c->n, 1);
    EXPECT_EQ(c->cols[0], 0);
    EXPECT_EQ(c->ops[0], SQL_RELOP_LT);
    EXPECT_NE(c->values[0], d->values[0]);
    // The original goes first, so the copy must own its row, flags and check values for the second
    // call to be valid.
    sql_dml_free(&cd, d);
    sql_dml_free(&cd, c);
}

TEST(sql_estcmp, EdgeCases)
{
    const ss_uint4_t OV = SQL_EST_OVERFLOW;
    // The result is 1 when a is better, -1 when b is, and 0 when they tie. Ordered columns decide
    // first, then overflow, then the cost: the third value plus lines times the fourth, in 32
    // bits. The first case compares 0 + 10 * 1 = 10 with 0 + 10 * 2 = 20, so a wins. In the
    // fourth, a costs 9999 + 1000 * 99 = 108999 against 1 and still wins by its one ordered
    // column.
    struct {
        sql_est_t a;
        sql_est_t b;
        int result;
    } cases[] = {
        {{10, 0, 0, 1, 0, 0}, {10, 0, 0, 2, 0, 0}, 1},           // cheaper wins
        {{10, 0, 0, 2, 0, 0}, {10, 0, 0, 1, 0, 0}, -1},
        {{10, 1, 5, 2, 0, 0}, {10, 0, 5, 2, 0, 9}, 0},           // exact flag and order kind do not count
        {{1000, 0, 9999, 99, 1, 0}, {1, 0, 0, 1, 0, 0}, 1},      // more ordered columns win at any cost
        {{1, 0, 0, 1, 0, 0}, {1000, 0, 9999, 99, 2, 0}, -1},
        {{OV, 0, 0, 0, 1, 0}, {5, 0, 0, 1, 0, 0}, 1},             // ordered columns first, even overflowed
        {{OV, 0, 0, 0, 0, 0}, {OV, 0, 7, 7, 0, 0}, 0},            // two overflows are equal
        {{OV, 0, 0, 0, 0, 0}, {0xFFFFFFFEu, 0, 0xFFFFFFFFu, 9, 0, 0}, -1},  // overflow loses
        {{3, 0, 0, 1, 0, 0}, {OV, 0, 0, 0, 0, 0}, 1},
        {{0x80000000u, 0, 0, 2, 0, 0}, {1, 0, 1, 1, 0, 0}, 1},  // 2 * 2^31 wraps to 0: cheaper than 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_est_cmp(&c.a, &c.b), c.result) << c.a.lines << "/" << c.b.lines;
}

}  // namespace

}  // namespace int04exe_test
