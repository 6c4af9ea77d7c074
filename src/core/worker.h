#pragma once
// Short-lived background workers.
//
// A worker gets its inputs as values, touches no widget, store or setting,
// and reports by putting exactly one event on the queue. Workers never keep
// the process alive: at shutdown the program ends even while one still waits
// on the network (see running_workers()).

#include <atomic>
#include <functional>

namespace vantrel {

// Runs `job` on a new detached thread.
void start_worker(std::function<void()> job);

// Number of workers that have not finished yet.
int running_workers();

}  // namespace vantrel
