// kestrin-cli's followed books (job/followed_books.h, job/follow_check.h):
//   --follow BOOK_URL...   remember the books with the options on the line,
//                          then fetch what is missing now (as --continue)
//   --update               check every followed book, one line a book
//   --following            list them
//   --unfollow BOOK|DIR    forget one; its files stay
#pragma once

#include "cli/cli_run.h"

namespace kestrin::cli {

// Each book as a --continue run whose book page also makes it followed;
// prints "已关注：<title>（共 N 集）". The tally of the books, as RunBooks.
Tally RunFollow(Plan* plan, Console& console, StopSignal& stop);

// The exit status: the worst book's (0 or 1), 130 when stopped.
int RunUpdate(Plan* plan, Console& console, StopSignal& stop);

// The exit status (1 when the list cannot be read).
int ListFollowing(const Plan& plan, Console& console);

// The exit status: 2 when no such book is followed.
int RunUnfollow(const Plan& plan, Console& console);

}  // namespace kestrin::cli
