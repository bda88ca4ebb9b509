// su0msgs: message-table registry and display texts (see su0msgs.h).
#include "services/su0msgs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/ssmem.h"

namespace {

// Keeps one code-sorted table of message rows per component and turns a code, with or without
// arguments, into a display line. Lookups by code go through su_err_findcode, which walks the
// slots and binary-searches each filled table; the getters and message builders then work from the
// row it returns. Apart from the built-in Utility rows, a layer's codes are unknown until its
// table has been registered. The slots and the product word are process-wide state shared by these
// functions.
constexpr int text_size = 512;
constexpr const char* unknown_text = "Unknown message number";

// The Utility table (file and split-file errors), in code order.
constexpr su_msg_row_t utility_rows[] = {
    {11000, 2, "SU_ERR_FILE_OPEN_FAILURE", "File open failure"},
    {11001, 3, "SU_ERR_FILE_WRITE_FAILURE", "File write failure"},
    {11002, 3, "SU_ERR_FILE_WRITE_DISK_FULL", "File write failed, disk full"},
    {11003, 3, "SU_ERR_FILE_WRITE_CFG_EXCEEDED", "File write failed, configuration exceeded"},
    {11004, 3, "SU_ERR_FILE_READ_FAILURE", "File read failure"},
    {11005, 3, "SU_ERR_FILE_READ_EOF", "File read beyond end of file"},
    {11006, 3, "SU_ERR_FILE_READ_ILLEGAL_ADDR", "File read failed, illegal file address"},
    {11007, 3, "SU_ERR_FILE_LOCK_FAILURE", "File lock failure"},
    {11008, 3, "SU_ERR_FILE_UNLOCK_FAILURE", "File unlock failure"},
    {11009, 3, "SU_ERR_FILE_FREELIST_CORRUPT", "File free block list corrupted"},
    {11010, 2, "SU_ERR_TOO_LONG_FILENAME", "Too long file name"},
    {11011, 2, "SU_ERR_DUPLICATE_FILENAME", "Duplicate file name specification"},
};

// A null table marks a slot without rows, which su_err_findcode skips. compname is set either way,
// because su_err_formatmsg reads it by slot number alone.
struct slot_t {
    int number;
    const char* compname;
    bool sorted;
    const su_msg_row_t* table;
    int nrows;
};

// The order must follow the SU_COMP_ numbers, since components index this array directly. Slot 0
// points straight at utility_rows and is marked sorted by hand: its table is not null, so
// su_err_registertable returns before sorting, and new Utility rows must be put in ascending code
// order in the source.
slot_t slots[SU_COMP_COUNT] = {
    {0, "Utility", true, utility_rows,
     static_cast<int>(sizeof(utility_rows) / sizeof(utility_rows[0]))},
    {1, "Database", false, nullptr, 0},
    {2, "Table", false, nullptr, 0},
    {3, "Session", false, nullptr, 0},
    {4, "Communication", false, nullptr, 0},
    {5, "Server", false, nullptr, 0},
    {6, "SQL", false, nullptr, 0},
    {7, "Procedure", false, nullptr, 0},
    {8, "API", false, nullptr, 0},
    {9, "Sorter", false, nullptr, 0},
    {10, "RPC", false, nullptr, 0},
};

// The address of this array also tells su_err_setproductname that the current word was not
// allocated and must not be freed.
char product_default[] = "TAVRO";
char* product = product_default;

int cmp_rows(const void* a, const void* b) {
    ss_int4_t ca = static_cast<const su_msg_row_t*>(a)->code;
    ss_int4_t cb = static_cast<const su_msg_row_t*>(b)->code;
    // Comparing rather than subtracting cannot overflow, whatever the two codes are.
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// Needs rows in ascending code order. Looking for 11004 in the 12 Utility rows probes index 5
// (11005), 2 (11002), 3 (11003) and then 4, the hit. With nrows 0, hi starts at -1 and the loop is
// skipped.
const su_msg_row_t* find_in_slot(const slot_t& s, int code) {
    int lo = 0, hi = s.nrows - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = s.table[mid].code;
        if (c == code) return &s.table[mid];
        if (c < code) lo = mid + 1; else hi = mid - 1;
    }
    return nullptr;
}

char* new_text(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
char* new_text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken before the
    // first vsnprintf.
    va_list ap2;
    va_copy(ap2, ap);
    // With a null buffer and size 0, vsnprintf only returns the length needed, without the
    // terminator; hence the + 1 below.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    ss_assert(n >= 0);
    char* s = static_cast<char*>(SsMemAlloc(static_cast<std::size_t>(n) + 1));
    std::vsnprintf(s, static_cast<std::size_t>(n) + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

}  // namespace

void su_err_registertable(int component, const su_msg_row_t* table, int nrows) {
    ss_assert(component >= 0 && component < SU_COMP_COUNT);
    ss_assert(nrows >= 0 && (table != nullptr || nrows == 0));
    slot_t& s = slots[component];
    // The first table wins. An empty registration leaves table null, so a later call can still
    // fill that slot.
    if (s.table != nullptr) return;
    su_msg_row_t* copy = nullptr;
    if (nrows > 0) {
        copy = static_cast<su_msg_row_t*>(
            SsMemAlloc(static_cast<std::size_t>(nrows) * sizeof(su_msg_row_t)));
        std::memcpy(copy, table, static_cast<std::size_t>(nrows) * sizeof(su_msg_row_t));
        // qsort promises no order among equal codes, so a code repeated within one table gives no
        // predictable hit.
        std::qsort(copy, static_cast<std::size_t>(nrows), sizeof(su_msg_row_t), cmp_rows);
    }
    s.table = copy;
    s.nrows = nrows;
    s.sorted = true;
}

// Slots are tried in component order, so a code present in two tables resolves to the lower slot.
// The out values are written only on a hit; callers must test the result before reading them.
int su_err_findcode(int code, int* slot, const su_msg_row_t** row) {
    for (int i = 0; i < SU_COMP_COUNT; i++) {
        const slot_t& s = slots[i];
        if (s.table == nullptr) continue;
        ss_dassert(s.sorted);
        const su_msg_row_t* r = find_in_slot(s, code);
        if (r != nullptr) {
            if (slot != nullptr) *slot = i;
            if (row != nullptr) *row = r;
            return 1;
        }
    }
    return 0;
}

const char* su_err_compname(int code) {
    int slot;
    if (!su_err_findcode(code, &slot, nullptr)) return unknown_text;
    return slots[slot].compname;
}

const char* su_err_codetext(int code) {
    const su_msg_row_t* row;
    if (!su_err_findcode(code, nullptr, &row)) return unknown_text;
    return row->text != nullptr ? row->text : "";
}

const char* su_err_codetypename(int code) {
    const su_msg_row_t* row;
    if (!su_err_findcode(code, nullptr, &row)) return unknown_text;
    return su_err_typename(row->type);
}

const char* su_err_codename(int code) {
    const su_msg_row_t* row;
    if (!su_err_findcode(code, nullptr, &row)) return unknown_text;
    return row->name != nullptr ? row->name : "";
}

const char* su_err_typename(int type) {
    switch (type) {
        case SU_MSG_RC: return "Return Code";
        case SU_MSG_WARNING: return "Warning";
        case SU_MSG_ERROR: return "Error";
        case SU_MSG_FATAL: return "Fatal Error";
        default: return "Unknown type";
    }
}

void su_err_setproductname(const char* text) {
    char* copy = SsMemStrdup(text != nullptr ? text : "");
    // Only an earlier copy is freed, never the built-in array. The new copy is made first, so
    // product does not point at freed memory in between.
    if (product != product_default) SsMemFree(product);
    product = copy;
}

// With the default product word, slot 0, type 2 and code 11000 give "TAVRO Utility Error 11000:
// File open failure".
char* su_err_formatmsg(int slot, int type, int code, const char* text) {
    ss_assert(slot >= 0 && slot < SU_COMP_COUNT);
    return new_text("%s %s %s %d: %s", product, slots[slot].compname, su_err_typename(type), code,
                    text != nullptr ? text : "");
}

char* su_err_vmsgtext(int code, va_list args) {
    int slot;
    const su_msg_row_t* row;
    if (!su_err_findcode(code, &slot, &row)) {
        return new_text("%s Internal Error: Unknown error code %d", product, code);
    }
    char text[text_size];
    // Leaves an empty string for a row without text, so the message then ends after the colon.
    text[0] = '\0';
    if (row->text != nullptr) {
        // The row's text is a format of the system's own table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vsnprintf(text, sizeof(text), row->text, args);
#pragma GCC diagnostic pop
    }
    return su_err_formatmsg(slot, row->type, code, text);
}

char* su_err_msgtextf(int code, ...) {
    va_list ap;
    va_start(ap, code);
    char* s = su_err_vmsgtext(code, ap);
    va_end(ap);
    return s;
}

char* su_err_msgtext(int code) {
    int slot;
    const su_msg_row_t* row;
    if (!su_err_findcode(code, &slot, &row)) {
        return new_text("%s Internal Error: Unknown error code %d", product, code);
    }
    // The row's text is passed as a %s argument, so any conversions in it appear literally.
    return su_err_formatmsg(slot, row->type, code, row->text);
}
