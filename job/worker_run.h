// One book's run as kestrin-cli and the tests drive it: the job on a worker
// thread, the calling thread owning the controls and running what the job
// posts to it until the job has ended.
#pragma once

#include <functional>

#include "host/control_store.h"
#include "host/stop_signal.h"
#include "job/book_download.h"

namespace kestrin {

// Runs RunBookDownload(options) on a new thread whose run is `stop` (may be
// null: no stop), while the calling thread, which made `store`, runs the
// store's tasks. Returns the job's result once the worker has been joined.
BookDownloadResult RunBookOnWorker(ControlStore& store, const BookDownloadOptions& options,
                                   StopSignal* stop);

// The same for any work of the job (the checks of the followed books).
void RunOnWorker(ControlStore& store, const std::function<void()>& work, StopSignal* stop);

}  // namespace kestrin
