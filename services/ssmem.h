// ssmem: the checked allocation wrappers every module uses (SsMemAlloc and
// friends, all through the allocator hooks of ssqmem), the allocator's start
// hook, and (in ssmem.cpp) the replacement of the global operator new and
// operator delete, so that standard containers share the same hooks,
// statistics and out-of-memory exit.
#pragma once

#include <cstddef>

// Allocate n bytes (0 is taken as 1).  Never returns null: out of memory
// ends the process with the internal-error report.
void* SsMemAlloc(std::size_t n);
// count * size bytes, zeroed (a count or size of 0 is taken as 1).
void* SsMemCalloc(std::size_t count, std::size_t size);
// Resize p (null: allocate); the contents up to the smaller of the old
// capacity and n are kept (0 is taken as 1).
void* SsMemRealloc(void* p, std::size_t n);
// Copy of s with its terminator.
char* SsMemStrdup(const char* s);
// Free a block of the allocator; null is ignored.
void  SsMemFree(void* p);
// The allocator's start hook (called by SsGlobalInit); nothing to do.
void  SsMemInit();

// The size of a huge page, and the advice that the whole huge pages inside
// [p, p + n) be backed by them where the system grants such pages on
// request.  A large table touched all over then takes one page fault and
// one TLB entry per huge page instead of 512.  Only advice: the bytes stay
// as they are, and a refusal (or a range holding no whole huge page)
// changes nothing.
constexpr std::size_t SS_MEM_HUGEPAGE = std::size_t{2} << 20;
void  SsMemAdviseHuge(void* p, std::size_t n);
