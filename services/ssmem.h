// ssmem: checked allocation wrappers over the allocator hooks.
// (Provisional: the entry points only; the full module replaces this text.)
#pragma once

#include <cstddef>

void* SsMemAlloc(std::size_t n);
void* SsMemCalloc(std::size_t count, std::size_t size);
void* SsMemRealloc(void* p, std::size_t n);
char* SsMemStrdup(const char* s);
void  SsMemFree(void* p);
