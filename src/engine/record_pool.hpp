// Fixed-size blocks for cell records.
//
// A sheet of a million cells holds a million records of 32 bytes; through
// malloc each would cost 48 bytes. The pool carves them from 64 KiB chunks,
// each with a bitmap of its free blocks, so a record costs its own size and
// new records take the lowest free addresses. Chunks come 32 at a time from
// slabs of 2 MiB, every slab after the first in huge pages, and are kept for
// the life of the process and reused. Builds with sanitizers use
// plain operator new instead, so that use-after-free stays detectable.
#pragma once

#include <cstddef>

namespace brindel {

void* pool_allocate_32();
void pool_free_32(void* p) noexcept;

// While one lives on a thread, the blocks that thread allocates come from
// the pool up to 64 at a time, under one taking of its lock: threads making
// many records side by side do not queue for the lock at every record. The
// blocks it holds unused go back when it ends. Nested ones leave the work to
// the outermost.
class PoolBatch {
public:
    PoolBatch() noexcept;
    ~PoolBatch();
    PoolBatch(const PoolBatch&) = delete;
    PoolBatch& operator=(const PoolBatch&) = delete;

    // The next block held, refilled from the pool when none is left (which
    // may throw bad_alloc, as pool_allocate_32 does).
    void* take();

private:
    void* blocks_[64];
    unsigned next_ = 0, count_ = 0;
    bool active_ = false;
};

}  // namespace brindel
