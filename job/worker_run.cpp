#include "job/worker_run.h"

#include <atomic>
#include <thread>

namespace kestrin {

BookDownloadResult RunBookOnWorker(ControlStore& store, const BookDownloadOptions& options,
                                   StopSignal* stop) {
  std::atomic<bool> done{false};
  BookDownloadResult result;
  std::thread worker([&] {
    ScopedStopSignal scope(stop);
    result = RunBookDownload(options);
    done = true;
    store.Wake();
  });
  store.RunTasksUntil([&] { return done.load(); });
  worker.join();
  return result;
}

}  // namespace kestrin
