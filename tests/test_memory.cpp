/*
 * test_memory.cpp - the ssmem_* primitives on the real task allocator and
 * page service, and their failure paths through the fault layer.
 */
#include <gtest/gtest.h>

#include <kivutil.h>

#include <cstdint>
#include <cstring>

#include "platform.h"
#include "seam_harness.h"

namespace {

/* What a caller's variable held before a call that must overwrite it. */
void *const STALE = (void *)(uintptr_t)0x5A5A5A50;

// Must look at a new region before fill does, since the pattern would hide what the allocation
// left there.
bool all_zero(const void *p, size_t size)
{
    const unsigned char *bytes = (const unsigned char *)p;
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Bytes run 1, 8, 15 and so on, wrapping at 256: offset 37 gives 260, stored as 4. As 7 is odd,
// values repeat only every 256 bytes, so content moved by a smaller distance is noticed.
void fill(void *p, size_t size)
{
    unsigned char *bytes = (unsigned char *)p;
    for (size_t i = 0; i < size; i++)
        bytes[i] = (unsigned char)(i * 7 + 1);
}

// Recomputes the pattern of fill, so the two formulas must change together. A size of 0 is always
// true.
bool filled(const void *p, size_t size)
{
    const unsigned char *bytes = (const unsigned char *)p;
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != (unsigned char)(i * 7 + 1))
            return false;
    return true;
}

// Every test has to give back what it took, because the live counts are compared with all zeros
// before the seam ends.
struct Memory : ::testing::Test {
    void SetUp() override { seam_begin(); }
    void TearDown() override
    {
        EXPECT_EQ(seam_live(), SeamLive{}) << "a block or region was not given back";
        seam_end();
    }
};

} // namespace

TEST_F(Memory, AllocGivesAUsableBlockOfEverySizeIncludingZero)
{
    for (const uint32_t size : {0u, 1u, 4096u, 1u << 20}) {
        SCOPED_TRACE(size);
        // Starting from a value that is neither null nor a real block shows that the call itself
        // stored the result.
        void *block = STALE;
        EXPECT_EQ(ssmem_alloc(&block, size), 1);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block, STALE);
        fill(block, size);
        EXPECT_TRUE(filled(block, size));
        EXPECT_EQ(ssmem_free(block), 1);
    }
}

TEST_F(Memory, FreeOfNullCallsNothing)
{
    EXPECT_EQ(ssmem_free(nullptr), 1);
    // The result 1 alone could also come from passing null on; the call count shows that the
    // allocator was never reached.
    EXPECT_EQ(seam_calls("CoTaskMemFree"), 0);
}

TEST_F(Memory, ReallocOfNullAllocates)
{
    void *block = nullptr;
    EXPECT_EQ(ssmem_realloc(&block, 32), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(seam_live().task_blocks, 1);
    fill(block, 32);
    EXPECT_EQ(ssmem_free(block), 1);
}

TEST_F(Memory, ReallocKeepsTheContentUpToTheSmallerSize)
{
    void *block = nullptr;
    ASSERT_EQ(ssmem_alloc(&block, 64), 1);
    fill(block, 64);
    EXPECT_EQ(ssmem_realloc(&block, 1u << 20), 1); /* likely to move */
    // Only the first 64 bytes are compared, since the content of the grown part is not defined.
    EXPECT_TRUE(filled(block, 64));
    EXPECT_EQ(ssmem_realloc(&block, 8), 1);
    EXPECT_TRUE(filled(block, 8));
    // Still one block after two resizes: a move must not leave the old block behind.
    EXPECT_EQ(seam_live().task_blocks, 1);
    EXPECT_EQ(ssmem_free(block), 1);
}

/* Our choice where the size is 0 and a block is held: it is given back,
   the variable no longer holds it, and the call succeeds. */
TEST_F(Memory, ReallocToZeroFreesTheBlockAndStoresNull)
{
    void *block = nullptr;
    ASSERT_EQ(ssmem_alloc(&block, 16), 1);
    EXPECT_EQ(ssmem_realloc(&block, 0), 1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(seam_live().task_blocks, 0);
}

/* CoTaskMemAlloc(0xFFFFFFFF) succeeds under Wine, as it may on 64-bit
   Windows, and a 64-bit malloc serves it too: the failures below are
   injected, on both builds. */
TEST_F(Memory, FailedAllocationStoresNullOverTheOldValue)
{
    struct Case {
        const char *entry;
        int32_t (*allocate)(void **, uint32_t);
    } const cases[] = {{"CoTaskMemAlloc", ssmem_alloc}, {"VirtualAlloc", ssmem_valloc}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        void *block = STALE;
        const long faults_before = seam_faults();
        seam_fail_entry(c.entry, 1, false);
        // The size plays no part in the failure, which comes from the armed fault.
        EXPECT_EQ(c.allocate(&block, 0xFFFFFFFFu), 0);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(seam_faults() - faults_before, 1);
    }
}

TEST_F(Memory, FailedReallocKeepsTheVariableAndTheBlock)
{
    void *block = nullptr;
    ASSERT_EQ(ssmem_alloc(&block, 64), 1);
    fill(block, 64);
    void *const before = block;
    seam_fail_entry("CoTaskMemRealloc", 1, false);
    EXPECT_EQ(ssmem_realloc(&block, 1u << 20), 0);
    // Unlike a failed allocation, this must not store null: the old block still belongs to the
    // caller, and losing its address would leak it.
    EXPECT_EQ(block, before);
    EXPECT_TRUE(filled(block, 64));
    EXPECT_EQ(seam_live().task_blocks, 1);
    EXPECT_EQ(ssmem_free(block), 1);
}

TEST_F(Memory, RegionsReadZeroAndAreGivenBackWithTheSizeAskedFor)
{
    // The sizes lie below, on and just past round limits: 65537 is one byte over 64 KiB.
    for (const uint32_t size : {1u, 4096u, 65537u, 1u << 20}) {
        SCOPED_TRACE(size);
        void *region = STALE;
        EXPECT_EQ(ssmem_valloc(&region, size), 1);
        ASSERT_NE(region, nullptr);
        ASSERT_NE(region, STALE);
        EXPECT_TRUE(all_zero(region, size));
        fill(region, size);
        EXPECT_TRUE(filled(region, size));
        EXPECT_EQ(ssmem_vfree(region, size), 1);
    }
}

TEST_F(Memory, RefusedDecommitReturnsZeroAndTriesNoRelease)
{
    void *region = nullptr;
    ASSERT_EQ(ssmem_valloc(&region, 8192), 1);
    fill(region, 8192);
    // ssmem_vfree calls VirtualFree twice, first to decommit and then to release; this refuses the
    // first.
    seam_fail_entry("VirtualFree", 1, false);
    EXPECT_EQ(ssmem_vfree(region, 8192), 0);
    EXPECT_EQ(seam_calls("VirtualFree"), 1) << "the release was tried";
    EXPECT_EQ(seam_live().regions, 1);
    EXPECT_TRUE(filled(region, 8192)) << "the region is not as it was";
    // The fault was for one call only, so a second try with the same size goes through and gives
    // the region back.
    EXPECT_EQ(ssmem_vfree(region, 8192), 1);
}

TEST_F(Memory, RefusedReleaseReturnsZero)
{
    void *region = nullptr;
    ASSERT_EQ(ssmem_valloc(&region, 4096), 1);
    // Lets the decommit pass and refuses the release. The pages are gone by then, so the content
    // can no longer be checked as in the test above.
    seam_fail_entry("VirtualFree", 2, false);
    EXPECT_EQ(ssmem_vfree(region, 4096), 0);
    EXPECT_EQ(seam_calls("VirtualFree"), 2);
    EXPECT_EQ(seam_faults(), 1);
}
