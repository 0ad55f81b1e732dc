/*
 * Answers false for each point, so nothing fails on purpose.
 */
#include "platform/faults.h"

namespace kelvane {

bool InjectFault(FaultPoint) { return false; }

}  // namespace kelvane
