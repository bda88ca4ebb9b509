// int01all: interpreter memory, strings, word arrays and the small stack
// (pointer arrays are templates in int01all.h).  See int01all.h.
#include "sql/int01all.h"

#include <cstring>

#include "sql/int01dmf.h"

// Takes interpreter memory from the host's function table and builds text copies, int arrays and a
// LIFO stack on it. A null block is reported through sql_internalerror; the helpers built on these
// wrappers make no check of their own. After sql_stack_init, push copies an element out of the
// caller's buffer and pop copies one back into it.
static const char* const FNAME = "int01all.c";

void* sql_alloc(sql_ctx_t* ctx, std::size_t size) {
    void* p = ctx->sys->dmf->mem_alloc(ctx->host, size);
    if (p == nullptr) {
        sql_internalerror(ctx, FNAME);
    }
    return p;
}

void* sql_realloc(sql_ctx_t* ctx, void* p, std::size_t size) {
    void* np = ctx->sys->dmf->mem_realloc(ctx->host, p, size);
    if (np == nullptr) {
        sql_internalerror(ctx, FNAME);
    }
    return np;
}

void sql_free(sql_ctx_t* ctx, void* p) {
    if (p != nullptr) {
        ctx->sys->dmf->mem_free(ctx->host, p);
    }
}

char* sql_strdup(sql_ctx_t* ctx, const char* s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(sql_alloc(ctx, n));
    std::memcpy(d, s, n);
    return d;
}

char* sql_strappend(sql_ctx_t* ctx, char** p_text, const char* s) {
    std::size_t n1 = *p_text != nullptr ? std::strlen(*p_text) : 0;
    std::size_t n2 = std::strlen(s);
    // This call may move the text, so s must not point into *p_text. Appending "cd" to "ab" asks
    // for 2 + 2 + 1 bytes, and copying n2 + 1 bytes brings the terminator along.
    char* t = static_cast<char*>(sql_realloc(ctx, *p_text, n1 + n2 + 1));
    std::memcpy(t + n1, s, n2 + 1);
    *p_text = t;
    return t;
}

int sql_strcmp(const char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr) {
        return s1 == s2 ? 0 : (s1 == nullptr ? -1 : 1);
    }
    int c = std::strcmp(s1, s2);
    // strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ------------------------------------------------------------ word arrays

int* sql_intarr_alloc(sql_ctx_t* ctx, std::size_t n) {
    return static_cast<int*>(sql_alloc(ctx, n * sizeof(int)));
}

int* sql_intarr_zalloc(sql_ctx_t* ctx, std::size_t n) {
    int* arr = sql_intarr_alloc(ctx, n);
    sql_intarr_zero(arr, n);
    return arr;
}

int* sql_intarr_resize(sql_ctx_t* ctx, int** p_arr, std::size_t n) {
    return sql_reallocp(ctx, p_arr, n * sizeof(int));
}

int* sql_intarr_resizezero(sql_ctx_t* ctx, int** p_arr, std::size_t n) {
    int* arr = sql_intarr_resize(ctx, p_arr, n);
    sql_intarr_zero(arr, n);
    return arr;
}

int* sql_intarr_setlast(sql_ctx_t* ctx, int** p_arr, std::size_t n, int value) {
    int* arr = sql_intarr_resize(ctx, p_arr, n);
    arr[n - 1] = value;
    return arr;
}

void sql_intarr_zero(int* arr, std::size_t n) {
    if (n > 0) {
        std::memset(arr, 0, n * sizeof(int));
    }
}

// ------------------------------------------------------------ small stack

void sql_stack_init(sql_stack_t* stack, std::size_t elemsize, void* elembuf) {
    stack->elemsize = elemsize;
    stack->count = 0;
    // Elements of 16 bytes give 200 / 16 = 12 inline slots; elements over 200 bytes give 0, so all
    // of them go to overflow.
    stack->inlinecap = elemsize > 0 ? SQL_STACK_INLINE / elemsize : 0;
    stack->cap = stack->inlinecap;
    stack->elembuf = elembuf;
    stack->overflow = nullptr;
}

void sql_stack_push(sql_ctx_t* ctx, sql_stack_t* stack) {
    if (stack->elemsize == 0) {
        sql_internalerror(ctx, FNAME);
        return;
    }
    char* slot;
    if (stack->count < stack->inlinecap) {
        slot = stack->area + stack->count * stack->elemsize;
    } else {
        std::size_t k = stack->count - stack->inlinecap;
        // After pops count is below cap and old slots are reused. With 12 inline slots the 13th
        // push finds count and cap at 12, allocates one element and raises cap to 13.
        if (stack->count == stack->cap) {
            stack->overflow = static_cast<char*>(
                sql_realloc(ctx, stack->overflow, (k + 1) * stack->elemsize));
            stack->cap++;
        }
        slot = stack->overflow + k * stack->elemsize;
    }
    std::memcpy(slot, stack->elembuf, stack->elemsize);
    stack->count++;
}

void sql_stack_pop(sql_ctx_t* ctx, sql_stack_t* stack) {
    if (stack->count == 0) {
        sql_internalerror(ctx, FNAME);
        return;
    }
    stack->count--;
    const char* slot;
    if (stack->count < stack->inlinecap) {
        slot = stack->area + stack->count * stack->elemsize;
    } else {
        slot = stack->overflow + (stack->count - stack->inlinecap) * stack->elemsize;
    }
    // This copy comes before the free below because, without inline slots, even the last element
    // lies in overflow.
    std::memcpy(stack->elembuf, slot, stack->elemsize);
    if (stack->count == 0 && stack->overflow != nullptr) {
        sql_free(ctx, stack->overflow);
        stack->overflow = nullptr;
        // Cap must drop with the block, or a later push would skip allocation and write through a
        // null overflow. The block is freed only when the stack empties, so callers pop to the
        // end.
        stack->cap = stack->inlinecap;
    }
}
