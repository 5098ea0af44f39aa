/*
 * Ends the process abruptly while a worker still runs.
 */
#include "app/window_rules.h"

#include <cstdio>
#include <cstdlib>

namespace kestrin {

void EndProcessIfWorkerOutlived(const JobControl& run) {
  if (!run.Running()) return;
  // _Exit flushes no streams itself.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kestrin
