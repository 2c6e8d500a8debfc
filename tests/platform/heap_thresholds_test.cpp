#include "platform/HeapThresholds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Kept where the compiler cannot see them unused.
void *volatile g_blocks[2];

} // namespace

// Pages as Qt's PDF engine writes them: two 16 MB buffers taken and given
// back for each page. They come from the heap, and giving them back leaves
// the heap as large as it was, so the next page finds them again without
// new pages from the system.
TEST(HeapThresholds, PageBuffersStayInTheHeap)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "thresholds are set on glibc only";
#else
    SetProgramHeapThresholds();
    constexpr size_t kBuffer = 16 * 1024 * 1024;
    const size_t mappedBefore = mallinfo2().hblks;
    size_t heapAfterFirstPage = 0;
    for (int page = 0; page < 4; ++page) {
        for (void *volatile &b : g_blocks) {
            b = std::malloc(kBuffer);
            ASSERT_NE(b, nullptr);
            std::memset(b, page, 64 * 1024);
        }
        EXPECT_EQ(mallinfo2().hblks, mappedBefore) << "page " << page << ": a buffer was mapped apart";
        const size_t heapHeld = mallinfo2().arena;
        for (void *volatile &b : g_blocks) {
            std::free(b);
            b = nullptr;
        }
        EXPECT_EQ(mallinfo2().arena, heapHeld) << "page " << page << ": the heap was handed back";
        if (page == 0)
            heapAfterFirstPage = heapHeld;
        else
            EXPECT_EQ(heapHeld, heapAfterFirstPage) << "page " << page << ": the heap grew again";
    }
#endif
}
