// The 32-byte block pool of cell records: every block handed out once at a
// time, freed blocks reused lowest address first whatever order they were
// freed in, across many chunks and from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "huge_pages.hpp"
#include "record_pool.hpp"

namespace brindel {
namespace {

#if !defined(BRINDEL_PLAIN_ALLOC)

std::vector<char*> take(size_t n) {
    std::vector<char*> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char*>(pool_allocate_32()));
    return out;
}

uintptr_t chunk_of(const char* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFFF}; }

// Runs first, on the process's fresh pool: then the blocks taken here are
// all the pool has handed out, and what comes back is predictable.
TEST(RecordPool, FreedBlocksComeBackInAddressOrderBeforeNewMemory) {
    std::vector<char*> b = take(6000);  // three chunks and a bit
    std::set<uintptr_t> chunks;
    for (char* p : b) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::fill(p, p + 32, '\x5a');
        chunks.insert(chunk_of(p));
    }
    EXPECT_EQ(std::set<char*>(b.begin(), b.end()).size(), b.size());

    // Freed in random order, blocks come back from the same chunks, lowest
    // address first within each.
    std::vector<char*> shuffled = b;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (char* p : shuffled) pool_free_32(p);
    std::vector<char*> again = take(b.size());
    EXPECT_EQ(std::set<char*>(again.begin(), again.end()).size(), again.size());
    for (char* p : again) EXPECT_TRUE(chunks.count(chunk_of(p))) << "new memory while blocks were free";
    size_t descending = 0;
    for (size_t i = 1; i < again.size(); ++i)
        descending += chunk_of(again[i]) == chunk_of(again[i - 1]) && again[i] < again[i - 1];
    EXPECT_EQ(descending, 0u);

    // With holes in the chunks already used, no new memory is taken.
    std::vector<char*> freed;
    for (size_t i = 0; i < again.size(); i += 3) {
        pool_free_32(again[i]);
        freed.push_back(again[i]);
    }
    std::vector<char*> refill = take(freed.size());
    for (char* p : refill) EXPECT_TRUE(chunks.count(chunk_of(p))) << "new memory while holes were free";
    for (size_t i = 0; i < again.size(); ++i)
        if (i % 3 != 0) pool_free_32(again[i]);
    for (char* p : refill) pool_free_32(p);
}

TEST(RecordPool, ThreadsShareThePool) {
    constexpr int kThreads = 4, kRounds = 50, kBatch = 500;
    std::vector<std::thread> ts;
    std::vector<std::vector<char*>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([t, &kept] {
            // Half the threads take their blocks through batches.
            std::optional<PoolBatch> batch;
            if (t % 2) batch.emplace();
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int r = 0; r < kRounds; ++r) {
                std::vector<char*> mine = take(kBatch);
                for (char* p : mine) std::fill(p, p + 32, static_cast<char>(t));
                std::shuffle(mine.begin(), mine.end(), rng);
                for (size_t i = 0; i < mine.size(); ++i) {
                    if (i % 10 == 0)
                        kept[static_cast<size_t>(t)].push_back(mine[i]);
                    else
                        pool_free_32(mine[i]);
                }
            }
        });
    }
    for (auto& th : ts) th.join();
    std::set<char*> all;
    for (int t = 0; t < kThreads; ++t) {
        for (char* p : kept[static_cast<size_t>(t)]) {
            EXPECT_TRUE(all.insert(p).second) << "a block handed out twice";
            EXPECT_EQ(p[0], static_cast<char>(t)) << "block written by another thread";
        }
    }
    for (auto& v : kept)
        for (char* p : v) pool_free_32(p);
}

TEST(RecordPool, ABatchTakesBlocksInOrderAndGivesBackWhatItDidNotHandOut) {
    std::vector<char*> before = take(100);
    for (char* p : before) pool_free_32(p);
    std::vector<char*> batched;
    {
        PoolBatch batch;
        PoolBatch nested;  // leaves the work to the outer one
        batched = take(70);
    }
    EXPECT_EQ(batched, std::vector<char*>(before.begin(), before.begin() + 70))
        << "a batch hands out the lowest free blocks in address order";
    // The blocks the batch held unused are free again: the next ones taken
    // without a batch follow the batched ones.
    std::vector<char*> after = take(30);
    EXPECT_EQ(after, std::vector<char*>(before.begin() + 70, before.end()));
    for (char* p : batched) pool_free_32(p);
    for (char* p : after) pool_free_32(p);
}

// A million records span many slabs: past the first, they come from huge
// pages. Every block stays distinct and whole across the slab boundaries.
TEST(RecordPool, BlocksAcrossManySlabsAreDistinctAndWhole) {
    constexpr size_t kCount = 3 * 65536;
    std::vector<char*> b = take(kCount);
    std::set<char*> distinct(b.begin(), b.end());
    EXPECT_EQ(distinct.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b[i]) % 32, 0u);
        std::fill(b[i], b[i] + 32, static_cast<char>(i));
    }
    for (size_t i = 0; i < kCount; ++i)
        for (int k = 0; k < 32; ++k)
            if (b[i][k] != static_cast<char>(i)) {
                ADD_FAILURE() << "block " << i << " overwritten";
                break;
            }
    for (char* p : b) pool_free_32(p);
}

#else

TEST(RecordPool, PlainAllocationInSanitizerBuilds) {
    void* p = pool_allocate_32();
    ASSERT_NE(p, nullptr);
    pool_free_32(p);
}

#endif

TEST(HugePages, AlignedZeroedAndUsableToTheEnd) {
    for (size_t n : {size_t{1}, size_t{4097}, kHugePage, 3 * kHugePage + 123}) {
        auto* p = static_cast<unsigned char*>(huge_allocate(n));
#if !defined(BRINDEL_PLAIN_ALLOC)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u) << n;
#endif
        EXPECT_TRUE(std::all_of(p, p + n, [](unsigned char c) { return c == 0; })) << n;
        std::fill(p, p + n, static_cast<unsigned char>(0xA5));
        EXPECT_EQ(p[n - 1], 0xA5);
        huge_free(p, n);
    }
}

}  // namespace
}  // namespace brindel
