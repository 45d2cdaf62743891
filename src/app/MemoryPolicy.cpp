#include "app/MemoryPolicy.h"

// Any C library header defines __GLIBC__ on glibc; without one first the
// test below is false and the policy is never set.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velnote
{

void applyMemoryPolicy()
{
#ifdef __GLIBC__
    constexpr int ownPagesFrom = 1024 * 1024;
    constexpr int keptFreeAtHeapTop = 4 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, ownPagesFrom);
    mallopt(M_TRIM_THRESHOLD, keptFreeAtHeapTop);
#endif
}

} // namespace velnote
