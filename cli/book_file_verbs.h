// kestrin-cli's book files: --m4b after a book, and --m4b-folder, which
// joins a folder already there. The plans are the job's (job/book_file_plan.h);
// here they are run with the progress bar and said.
#pragma once

#include "cli/cli_run.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin::cli {

// How a book file came out.
struct BookFileEnd {
  Text path;    // written here; empty: none
  Text error;   // why there is none (shown); empty: written, or stopped
  bool refused = false;  // the join itself failed: the book's status is 1
  bool stopped = false;
};

// --m4b after a book: "<safe title>.m4b" in its folder when every episode is
// there; otherwise one line says why there is none.
BookFileEnd JoinBook(const Plan& plan, const BookDownloadResult& result, Console& console,
                     StopSignal& stop);

// --m4b-folder: the folder's "1.m4a" ... "N.m4a" into "<folder name>.m4b"
// inside it, titled with the folder's name. The exit status.
int JoinFolder(Plan* plan, Console& console, StopSignal& stop);

}  // namespace kestrin::cli
