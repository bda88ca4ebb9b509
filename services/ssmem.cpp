// ssmem: checked allocation wrappers over ss_memhooks, and the global
// operator new / operator delete routed through the same hooks.  The
// operators live here because every program that allocates links this
// object, so the static library always brings them in.
#include "services/ssmem.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "services/ssdebug.h"
#include "services/ssqmem.h"

void* SsMemAlloc(std::size_t n) {
    void* p = ss_memhooks.alloc(n ? n : 1);
    ss_assert(p != nullptr);
    return p;
}

void* SsMemCalloc(std::size_t count, std::size_t size) {
    void* p = SsQmemCalloc(count ? count : 1, size ? size : 1);
    ss_assert(p != nullptr);
    return p;
}

void* SsMemRealloc(void* p, std::size_t n) {
    void* q = ss_memhooks.realloc(p, n ? n : 1);
    ss_assert(q != nullptr);
    return q;
}

char* SsMemStrdup(const char* s) {
    char* p = SsQmemStrdup(s);
    ss_assert(p != nullptr);
    return p;
}

void SsMemFree(void* p) {
    if (p != nullptr) ss_memhooks.free(p);
}

void SsMemInit() {}

void SsMemAdviseHuge(void* p, std::size_t n) {
    std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t from = (lo + SS_MEM_HUGEPAGE - 1) / SS_MEM_HUGEPAGE * SS_MEM_HUGEPAGE;
    std::uintptr_t to = (lo + n) / SS_MEM_HUGEPAGE * SS_MEM_HUGEPAGE;
    if (p != nullptr && to > from) {
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
}

// ------------------------------------------------ global new and delete
//
// Blocks of the hooks are 16-byte aligned, which is the default new
// alignment.  The throwing forms never return null: running out of memory
// is the allocator's fatal exit, for containers as for everything else.
// The nothrow forms answer null when the system refuses the memory.  A
// stricter alignment takes align extra bytes and keeps the hook's pointer
// in the word just below the aligned address.
//
// The nothrow forms and every operator delete are noexcept: they run in a
// no-throw scope, so that a fatal exit inside them (a failed check of the
// allocator) ends the process with its report even under a protected call,
// instead of throwing into the noexcept boundary.

namespace {

// The aligned block of n bytes, or null (only when may_fail).
void* mem_new_aligned(std::size_t n, std::size_t align, bool may_fail) {
    if (align <= SS_QMEM_HEADER) return may_fail ? SsQmemTryAlloc(n) : SsMemAlloc(n);
    if (n > SIZE_MAX - align) {
        if (may_fail) return nullptr;
        SsQmemOutOfMemory(n);
    }
    void* raw = may_fail ? SsQmemTryAlloc(n + align) : SsMemAlloc(n + align);
    if (raw == nullptr) return nullptr;
    std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(raw) + align) & ~(std::uintptr_t(align) - 1);
    void* p = reinterpret_cast<void*>(a);
    std::memcpy(static_cast<char*>(p) - sizeof raw, &raw, sizeof raw);
    return p;
}

void* mem_new_nothrow(std::size_t n, std::size_t align) noexcept {
    SsDbgNoThrowScope scope;
    return mem_new_aligned(n, align, true);
}

void mem_delete(void* p, std::size_t align) noexcept {
    if (p == nullptr) return;
    SsDbgNoThrowScope scope;
    if (align <= SS_QMEM_HEADER) {
        SsMemFree(p);
        return;
    }
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof raw, sizeof raw);
    SsMemFree(raw);
}

constexpr std::size_t plain = SS_QMEM_HEADER;

std::size_t al_of(std::align_val_t al) { return static_cast<std::size_t>(al); }

}  // namespace

void* operator new(std::size_t n) { return SsMemAlloc(n); }
void* operator new[](std::size_t n) { return SsMemAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return mem_new_nothrow(n, plain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return mem_new_nothrow(n, plain); }
void* operator new(std::size_t n, std::align_val_t al) { return mem_new_aligned(n, al_of(al), false); }
void* operator new[](std::size_t n, std::align_val_t al) { return mem_new_aligned(n, al_of(al), false); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return mem_new_nothrow(n, al_of(al));
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return mem_new_nothrow(n, al_of(al));
}

void operator delete(void* p) noexcept { mem_delete(p, plain); }
void operator delete[](void* p) noexcept { mem_delete(p, plain); }
void operator delete(void* p, std::size_t) noexcept { mem_delete(p, plain); }
void operator delete[](void* p, std::size_t) noexcept { mem_delete(p, plain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mem_delete(p, plain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mem_delete(p, plain); }
void operator delete(void* p, std::align_val_t al) noexcept { mem_delete(p, al_of(al)); }
void operator delete[](void* p, std::align_val_t al) noexcept { mem_delete(p, al_of(al)); }
void operator delete(void* p, std::size_t, std::align_val_t al) noexcept { mem_delete(p, al_of(al)); }
void operator delete[](void* p, std::size_t, std::align_val_t al) noexcept { mem_delete(p, al_of(al)); }
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
    mem_delete(p, al_of(al));
}
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
    mem_delete(p, al_of(al));
}
