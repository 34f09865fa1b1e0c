/*
 * Hands out large zeroed arrays and takes them back. With BRINDEL_PLAIN_ALLOC set, it uses
 * operator new plus a memset. Otherwise it maps anonymous memory rounded to whole pages with one
 * huge page of slack, then unmaps the ends so the block starts on a 2 MiB boundary. huge_free must
 * get the same byte count, since it recomputes the length.
 */
#include "huge_pages.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#if !defined(BRINDEL_PLAIN_ALLOC)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brindel {

#if defined(BRINDEL_PLAIN_ALLOC)

void* huge_allocate(size_t bytes) {
    void* p = ::operator new(bytes);
    std::memset(p, 0, bytes);
    return p;
}

void huge_free(void* p, size_t) noexcept { ::operator delete(p); }

#else

namespace {

size_t page_rounded(size_t bytes) noexcept {
    static const size_t page = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t{4096};
    }();
    return (bytes + page - 1) & ~(page - 1);
}

}  // namespace

void* huge_allocate(size_t bytes) {
    size_t len = page_rounded(bytes);
    // The first test catches rounding that wrapped past SIZE_MAX; the second keeps len + kHugePage
    // from overflowing.
    if (len < bytes || len > SIZE_MAX - kHugePage) throw std::bad_alloc();
    // Mapped with a huge page of slack, then trimmed to the aligned part.
    void* m = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto raw = reinterpret_cast<uintptr_t>(m);
    // For example, raw 0x201000 rounds up to 0x400000, and the 0x1ff000 bytes before it are
    // unmapped.
    uintptr_t at = (raw + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (at > raw) munmap(m, at - raw);
    uintptr_t end = raw + len + kHugePage;
    if (end > at + len) munmap(reinterpret_cast<void*>(at + len), end - (at + len));
    // Only whole 2 MiB spans are advised: a len of 5 MiB advises 4 MiB.
    size_t whole = len & ~(kHugePage - 1);
#if defined(MADV_HUGEPAGE)
    if (whole) madvise(reinterpret_cast<void*>(at), whole, MADV_HUGEPAGE);  // advice only
#endif
    return reinterpret_cast<void*>(at);
}

void huge_free(void* p, size_t bytes) noexcept {
    // Rounds exactly as huge_allocate did, so the whole trimmed mapping is released.
    if (p) munmap(p, page_rounded(bytes));
}

#endif

}  // namespace brindel
