#pragma once
// Giving freed memory back to the system after a big job (an index built
// on a worker, a logbook read): glibc keeps freed blocks of every thread's
// arena as resident memory until told to trim them. Elsewhere a no-op.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel {

inline void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vantrel
