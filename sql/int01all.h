// int01all: interpreter memory, strings, pointer arrays, word arrays and the
// small stack.
//
// All interpreter memory comes from the host through slots 103 to 105 of
// the host-function table.  Running out of memory is an internal error at
// the wrappers (a real host ends the process there), so no caller checks a
// NULL from sql_alloc, sql_realloc or sql_strdup of a non-NULL text.
//
// Lists are mostly NULL-terminated pointer arrays: a block of n + 1 pointers
// whose last is NULL; a NULL array counts as empty everywhere and an element
// may not be NULL.  They grow by one element per reallocation: the lists
// they hold (columns, list items) are short.
//
// The small stack replaces recursion in every tree walk: elements of a fixed
// size go to a 200-byte inline area and beyond it, one element at a time, to
// an overflow block.
#pragma once

#include <cstddef>

#include "sql/int01mai.h"

// ------------------------------------------------------ memory and strings

// A block from the host; a NULL answer is an internal error.
[[nodiscard]] void* sql_alloc(sql_ctx_t* ctx, std::size_t size);
// The block resized (NULL: a new one); a NULL answer is an internal error.
[[nodiscard]] void* sql_realloc(sql_ctx_t* ctx, void* p, std::size_t size);
// Frees a block; NULL is ignored.
void sql_free(sql_ctx_t* ctx, void* p);
// Reallocates *p_var to size bytes, stores the new address in it and
// returns it.
template <class T>
inline T* sql_reallocp(sql_ctx_t* ctx, T** p_var, std::size_t size) {
    *p_var = static_cast<T*>(sql_realloc(ctx, *p_var, size));
    return *p_var;
}
// A copy in interpreter memory; NULL gives NULL.
[[nodiscard]] char* sql_strdup(sql_ctx_t* ctx, const char* s);
// Grows *p_text (NULL counts as empty) to hold its text followed by s, and
// returns it.
char* sql_strappend(sql_ctx_t* ctx, char** p_text, const char* s);
// Byte-wise comparison; NULL sorts before any text, two NULLs are equal.
// -1, 0 or 1.
int sql_strcmp(const char* s1, const char* s2);

// --------------------------------------------------------- pointer arrays

// Number of elements; 0 for NULL.
template <class T>
inline std::size_t sql_ptrarr_len(T* const* arr) {
    std::size_t n = 0;
    if (arr != nullptr) {
        while (arr[n] != nullptr) {
            n++;
        }
    }
    return n;
}

// A new empty array (one NULL word).
template <class T>
[[nodiscard]] inline T** sql_ptrarr_new(sql_ctx_t* ctx) {
    T** arr = static_cast<T**>(sql_alloc(ctx, sizeof(T*)));
    arr[0] = nullptr;
    return arr;
}

// A new array holding elem.
template <class T>
[[nodiscard]] inline T** sql_ptrarr_new1(sql_ctx_t* ctx, T* elem) {
    T** arr = static_cast<T**>(sql_alloc(ctx, 2 * sizeof(T*)));
    arr[0] = elem;
    arr[1] = nullptr;
    return arr;
}

// Appends elem to *p_arr (NULL: a new one-element array), stores the new
// array in *p_arr and returns it.
template <class T>
inline T** sql_ptrarr_append(sql_ctx_t* ctx, T*** p_arr, T* elem) {
    std::size_t n = sql_ptrarr_len(*p_arr);
    T** arr = static_cast<T**>(sql_realloc(ctx, *p_arr, (n + 2) * sizeof(T*)));
    arr[n] = elem;
    arr[n + 1] = nullptr;
    *p_arr = arr;
    return arr;
}

// arr1 grown to hold the elements of arr2 after its own; arr2 is freed.
// When both are empty both are freed and the result is NULL.
template <class T>
[[nodiscard]] inline T** sql_ptrarr_concat(sql_ctx_t* ctx, T** arr1, T** arr2) {
    std::size_t n1 = sql_ptrarr_len(arr1);
    std::size_t n2 = sql_ptrarr_len(arr2);
    if (n1 + n2 == 0) {
        sql_free(ctx, arr1);
        sql_free(ctx, arr2);
        return nullptr;
    }
    T** arr = static_cast<T**>(sql_realloc(ctx, arr1, (n1 + n2 + 1) * sizeof(T*)));
    for (std::size_t i = 0; i < n2; i++) {
        arr[n1 + i] = arr2[i];
    }
    arr[n1 + n2] = nullptr;
    sql_free(ctx, arr2);
    return arr;
}

// A new array of the same length whose element i is fn(ctx, arr[i]); NULL
// for NULL.  fn may not return NULL.
template <class T, class U>
[[nodiscard]] inline U** sql_ptrarr_map(sql_ctx_t* ctx, T** arr, U* (*fn)(sql_ctx_t*, T*)) {
    if (arr == nullptr) {
        return nullptr;
    }
    std::size_t n = sql_ptrarr_len(arr);
    U** res = static_cast<U**>(sql_alloc(ctx, (n + 1) * sizeof(U*)));
    for (std::size_t i = 0; i < n; i++) {
        res[i] = fn(ctx, arr[i]);
    }
    res[n] = nullptr;
    return res;
}

// Calls fn(ctx, element) on each element in order, then frees the array;
// nothing for NULL.
template <class T>
inline void sql_ptrarr_free(sql_ctx_t* ctx, T** arr, void (*fn)(sql_ctx_t*, T*)) {
    if (arr == nullptr) {
        return;
    }
    for (std::size_t i = 0; arr[i] != nullptr; i++) {
        fn(ctx, arr[i]);
    }
    sql_free(ctx, arr);
}

// Frees every element with sql_free, then the array.
template <class T>
inline void sql_ptrarr_freeall(sql_ctx_t* ctx, T** arr) {
    if (arr == nullptr) {
        return;
    }
    for (std::size_t i = 0; arr[i] != nullptr; i++) {
        sql_free(ctx, arr[i]);
    }
    sql_free(ctx, arr);
}

// Frees an array of arrays with sql_ptrarr_freeall on each.
template <class T>
inline void sql_ptrarr_freeall2(sql_ctx_t* ctx, T*** arr) {
    if (arr == nullptr) {
        return;
    }
    for (std::size_t i = 0; arr[i] != nullptr; i++) {
        sql_ptrarr_freeall(ctx, arr[i]);
    }
    sql_free(ctx, arr);
}

// ------------------------------------------------------------ word arrays
// n 32-bit words; the count is kept by the caller.

[[nodiscard]] int* sql_intarr_alloc(sql_ctx_t* ctx, std::size_t n);
[[nodiscard]] int* sql_intarr_zalloc(sql_ctx_t* ctx, std::size_t n);
// Reallocates *p_arr to n words, stores and returns it.
int* sql_intarr_resize(sql_ctx_t* ctx, int** p_arr, std::size_t n);
// As sql_intarr_resize, then clears all n words.
int* sql_intarr_resizezero(sql_ctx_t* ctx, int** p_arr, std::size_t n);
// Reallocates *p_arr to n words (n >= 1) and sets word n - 1 to value.
int* sql_intarr_setlast(sql_ctx_t* ctx, int** p_arr, std::size_t n, int value);
// Clears n words.
void sql_intarr_zero(int* arr, std::size_t n);

// ------------------------------------------------------------ small stack

enum { SQL_STACK_INLINE = 200 };

// A LIFO stack of fixed-size elements that lives on the caller's stack
// frame.  Push copies an element from the caller's buffer, pop copies one
// into it.  Popping an empty stack is not allowed: callers push a sentinel
// first and stop when they pop it.
struct sql_stack_t {
    std::size_t elemsize;
    std::size_t count;
    std::size_t inlinecap;  // SQL_STACK_INLINE / elemsize
    std::size_t cap;        // inline plus allocated overflow elements
    void* elembuf;          // the caller's element buffer
    char* overflow;         // NULL when none
    alignas(std::max_align_t) char area[SQL_STACK_INLINE];
};

void sql_stack_init(sql_stack_t* stack, std::size_t elemsize, void* elembuf);
void sql_stack_push(sql_ctx_t* ctx, sql_stack_t* stack);
void sql_stack_pop(sql_ctx_t* ctx, sql_stack_t* stack);
