#include "core/worker.h"

#include <thread>

namespace vantrel {

namespace {
std::atomic<int> g_running{0};
}

void start_worker(std::function<void()> job) {
    g_running.fetch_add(1);
    std::thread([job = std::move(job)]() mutable {
        job();
        g_running.fetch_sub(1);
    }).detach();
}

int running_workers() { return g_running.load(); }

}  // namespace vantrel
