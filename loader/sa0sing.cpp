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
