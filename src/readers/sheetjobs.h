#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// A workbook's sheets read side by side on the machine's cores, with everything the caller
// sees as if they were read in turn.
namespace melvantra::sheethost {

// Runs job(i, tick) for every i in [0, count). The jobs marked in `shared` are taken in order
// by up to `threads` threads, the calling thread one of them; the calling thread runs the
// others itself. Only the calling thread's jobs are handed the caller's `tick`, and the caller
// ticks while it waits for the rest: a window stays responsive whichever thread reads.
//
// Ends as running the jobs in turn would: the failure of the first job (in index order) that
// fails is raised, once every thread has stopped; the jobs after it are not started, or are
// abandoned at their next tick. A failure of the caller's `tick` stops every job and is
// raised as it came. With `threads` below 2, or fewer than two shared jobs, every job runs in
// turn on the calling thread.
void RunSheetJobs(std::size_t count, const std::vector<bool>& shared, unsigned threads,
                  const std::function<void(std::size_t, const std::function<void()>&)>& job,
                  const std::function<void()>& tick);

}  // namespace melvantra::sheethost
