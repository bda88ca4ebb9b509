// ssmem: checked allocation wrappers.  (Provisional: straight to the system
// allocator until the quick allocator and its hooks land.)
#include "services/ssmem.h"

#include <cstdlib>
#include <cstring>

#include "services/ssdebug.h"

void* SsMemAlloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    ss_assert(p != nullptr);
    return p;
}
void* SsMemCalloc(std::size_t count, std::size_t size) {
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    ss_assert(p != nullptr);
    return p;
}
void* SsMemRealloc(void* p, std::size_t n) {
    void* q = std::realloc(p, n ? n : 1);
    ss_assert(q != nullptr);
    return q;
}
char* SsMemStrdup(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(SsMemAlloc(n));
    std::memcpy(p, s, n);
    return p;
}
void SsMemFree(void* p) { std::free(p); }
