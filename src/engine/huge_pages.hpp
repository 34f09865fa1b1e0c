// Large arrays backed by huge pages.
//
// A sheet of a million cells spreads its records and its cell table over
// tens of megabytes, read in no order the caches can follow: with pages of
// 4 KiB nearly every access to them also misses the address-translation
// cache. Memory from here is aligned to 2 MiB and its whole 2 MiB spans are
// offered to the kernel for huge pages (a partial span at the end keeps
// small pages, so nothing is faulted in beyond what is used). Builds with
// sanitizers use plain operator new, so that misuse stays detectable.
#pragma once

#include <cstddef>

namespace brindel {

constexpr size_t kHugePage = size_t{2} << 20;

// Throws bad_alloc when the memory cannot be had. The memory is zeroed.
void* huge_allocate(size_t bytes);
// bytes: what was asked of huge_allocate.
void huge_free(void* p, size_t bytes) noexcept;

}  // namespace brindel
