// kestrin-cli's followed books (job/followed_books.h, job/follow_check.h):
//   --follow BOOK_URL...   remember the books with the options on the line,
//                          then fetch what is missing now (as --continue)
//   --update               check every followed book, one line a book
//   --following            list them
//   --unfollow BOOK|DIR    forget one; its files stay
//   --follow-time HH:MM    the hour of the daily check
// Each change of the list or the hour makes the daily schedule agree
// (job/follow_schedule.h: RepairSchedule) and says when the next check is.
#pragma once

#include "cli/cli_run.h"

namespace kestrin::cli {

// Each book as a --continue run whose book page also makes it followed
// (job/follow_check.h: FollowAndFetch); prints "已关注：<title>（共 N 集）".
// The exit status, as for downloads.
int RunFollow(Plan* plan, Console& console, StopSignal& stop);

// The exit status: the worst book's (0 or 1). With
// --notify, a notice per book that earns one (job/follow_schedule.h), and a
// short wait for a click on them at the end.
int RunUpdate(Plan* plan, Console& console, StopSignal& stop);

// The exit status (1 when the list cannot be read).
int ListFollowing(Plan* plan, Console& console, StopSignal& stop);

// The exit status: 2 when no such book is followed.
int RunUnfollow(Plan* plan, Console& console, StopSignal& stop);

// Keeps the hour as [follow] time and rewrites the schedule; the exit status.
int SetFollowTime(Plan* plan, Console& console, StopSignal& stop);

}  // namespace kestrin::cli
