/*
 * Counts the cores the calling thread may run on and sums the processor time the whole process has
 * used.
 */
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "platform/workers.h"

namespace kelvane {

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&cores));
  }
  // hardware_concurrency may return 0 when the count is unknown; the result is still at least 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::chrono::microseconds ProcessorTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec +
                                   usage.ru_stime.tv_usec);
}

}  // namespace kelvane
