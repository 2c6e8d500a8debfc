#include "platform/HeapThresholds.h"

#include <cstdlib>   // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SetProgramHeapThresholds()
{
#if defined(__GLIBC__)
    // glibc's own upper bounds for its moving thresholds (32 MB on 64-bit
    // systems, the trim threshold twice it), fixed from the start: setting
    // them stops the moving, so they no longer depend on what was freed last.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
