// sa0sing: record-interface connections.  No database layer is linked into
// this build yet, so there is nothing to connect to: sa_connect answers no
// connection, and no connection ever exists for the other entry points.
#include "loader/sa0sing.h"

#include "services/ssdebug.h"

sa_con_t* sa_connect(const char* servername, const char* username, const char* password) {
    (void)servername;
    SsDbgInit();
    if (username == nullptr || password == nullptr) {
        return nullptr;
    }
    return nullptr;
}

void sa_disconnect(sa_con_t* con) {
    // sa_connect never made a connection that could be passed here.
    ss_assert(con == nullptr);
}

void sa_con_getdbhandles(sa_con_t* con, rs_sysi_t** p_cd, dbe_db_t** p_db) {
    ss_assert(con != nullptr);
    *p_cd = nullptr;
    *p_db = nullptr;
    // No connection can exist before the table level does.
    ss_error;
}

// The settings, transactions and cursors below need a connection, and none
// can exist yet: each answers failure (or "no such table", "no database
// file") without touching its arguments.

int sa_con_setcharset(sa_con_t* con, int kind) {
    (void)con;
    (void)kind;
    return SA_ERR_FAILED;
}

int sa_con_setdateformat(sa_con_t* con, const char* format) {
    (void)con;
    (void)format;
    return SA_ERR_FAILED;
}

int sa_con_settimeformat(sa_con_t* con, const char* format) {
    (void)con;
    (void)format;
    return SA_ERR_FAILED;
}

int sa_con_settimestampformat(sa_con_t* con, const char* format) {
    (void)con;
    (void)format;
    return SA_ERR_FAILED;
}

int sa_con_setnointegrity(sa_con_t* con) {
    (void)con;
    return SA_ERR_FAILED;
}

int sa_con_autocommitoff(sa_con_t* con) {
    (void)con;
    return SA_ERR_FAILED;
}

int sa_commit(sa_con_t* con) {
    (void)con;
    return SA_ERR_FAILED;
}

int sa_rollback(sa_con_t* con) {
    (void)con;
    return SA_ERR_FAILED;
}

int sa_con_isdbfile(sa_con_t* con, const char* path) {
    // No database is open, so no path is one of its files.
    (void)con;
    (void)path;
    return 0;
}

sa_cur_t* sa_cur_create(sa_con_t* con, const char* tablename) {
    (void)con;
    (void)tablename;
    return nullptr;
}

void sa_cur_free(sa_cur_t* cur) {
    // sa_cur_create never made a cursor that could be passed here.
    ss_assert(cur == nullptr);
}

int sa_cur_colbind_str(sa_cur_t* cur, const char* colname, char** p_str) {
    (void)cur;
    (void)colname;
    (void)p_str;
    return SA_ERR_FAILED;
}

int sa_cur_colbind_data(sa_cur_t* cur, const char* colname, char** p_data, unsigned int* p_len) {
    (void)cur;
    (void)colname;
    (void)p_data;
    (void)p_len;
    return SA_ERR_FAILED;
}

int sa_cur_colbind_dyndata(sa_cur_t* cur, const char* colname, sa_dynva_t* dynva) {
    (void)cur;
    (void)colname;
    (void)dynva;
    return SA_ERR_FAILED;
}

int sa_cur_colsetnullflag(sa_cur_t* cur, const char* colname, int* p_nullflag) {
    (void)cur;
    (void)colname;
    (void)p_nullflag;
    return SA_ERR_FAILED;
}

int sa_cur_colsetformat(sa_cur_t* cur, const char* colname, const char* format) {
    (void)cur;
    (void)colname;
    (void)format;
    return SA_ERR_FAILED;
}

int sa_cur_open(sa_cur_t* cur) {
    (void)cur;
    return SA_ERR_FAILED;
}

int sa_cur_insert(sa_cur_t* cur) {
    (void)cur;
    return SA_ERR_FAILED;
}

int sa_cur_search(sa_cur_t* cur) {
    (void)cur;
    return SA_ERR_FAILED;
}

int sa_cur_fetchnext(sa_cur_t* cur) {
    (void)cur;
    return SA_ERR_FAILED;
}
