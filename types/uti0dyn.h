// uti0dyn: dynamic va (a heap block holding exactly one va, sized to its
// gross length) and dynamic strings (heap NUL-terminated strings).  Both are
// owned through a pointer variable that is NULL when there is no value; every
// operation takes the address of that variable, reallocates (or allocates
// when it is NULL) to the exact new size, stores the new pointer and returns
// it.  The va byte format is in uti0vad.h.
#pragma once

#include "types/uti0vad.h"

// n bytes (only the header when data is NULL); n must be below 0xFFFFFFFC.
va_t* dynva_setdata(dynva_t* p_dva, const void* data, va_index_t n);
// The 255 form of n data bytes followed by refn blob-reference bytes.
va_t* dynva_setblobdata(dynva_t* p_dva, const void* data, va_index_t n, const void* blobref,
                        va_index_t refn);
va_t* dynva_setdataandnull(dynva_t* p_dva, const void* data, va_index_t n);
va_t* dynva_setasciiz(dynva_t* p_dva, const char* s);
// A copy of va (va may live inside the old value).
va_t* dynva_setva(dynva_t* p_dva, const va_t* va);
// A new dynamic va holding a copy of va.
va_t* dynva_init(const va_t* va);
// Key forms (uti0vai, uti0vaf).  The float and double forms refuse a NaN:
// the result is NULL and the old value stays.
va_t* dynva_setlong(dynva_t* p_dva, ss_int4_t v);
inline va_t* dynva_setint(dynva_t* p_dva, ss_int4_t v) { return dynva_setlong(p_dva, v); }
va_t* dynva_setfloat(dynva_t* p_dva, float f);
va_t* dynva_setdouble(dynva_t* p_dva, double d);
// Append bytes or another va's data to an existing dynamic va.  The result
// has a 1-byte or a 254 header (a blob-form va becomes the 254 form).
va_t* dynva_appdata(dynva_t* p_dva, const void* data, va_index_t n);
va_t* dynva_appva(dynva_t* p_dva, const va_t* va);
void dynva_free(dynva_t* p_dva);

// Dynamic strings.
char* dstr_set(char** p_str, const char* s);
char* dstr_setdata(char** p_str, const void* data, std::size_t n);
char* dstr_app(char** p_str, const char* s);
char* dstr_appdata(char** p_str, const void* data, std::size_t n);
void dstr_free(char** p_str);
