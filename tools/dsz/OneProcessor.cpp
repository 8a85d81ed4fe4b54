/*
 * Narrows the calling thread's affinity mask to its current processor, or leaves it alone if that
 * lookup fails.
 */
#include "tools/dsz/OneProcessor.h"

#include <sched.h>

namespace quorvine::dsz {

void keepToThisProcessor() {
  const int processor = ::sched_getcpu();
  if (processor < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ::sched_setaffinity(0, sizeof one, &one);
}

}  // namespace quorvine::dsz
