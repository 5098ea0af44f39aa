/*
 * Runs a job on a new thread under the given stop signal while the calling thread runs the store's
 * tasks, then joins the worker once it reports done.
 */
#include "job/worker_run.h"

#include <atomic>
#include <thread>

namespace kestrin {

BookDownloadResult RunBookOnWorker(ControlStore& store, const BookDownloadOptions& options,
                                   StopSignal* stop) {
  BookDownloadResult result;
  RunOnWorker(store, [&] { result = RunBookDownload(options); }, stop);
  return result;
}

void RunOnWorker(ControlStore& store, const std::function<void()>& work, StopSignal* stop) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ScopedStopSignal scope(stop);
    work();
    // Set before Wake, so the woken RunTasksUntil finds the predicate true and returns.
    done = true;
    store.Wake();
  });
  store.RunTasksUntil([&] { return done.load(); });
  worker.join();
}

}  // namespace kestrin
