#include "core/worker.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace vantrel {

namespace {
std::atomic<int> g_running{0};
}

void start_worker(std::function<void()> job) {
    g_running.fetch_add(1);
    try {
        std::thread([job = std::move(job)]() mutable {
            // Jobs report their own failures as result events; this is only
            // the last guard so that a slip never takes the process down.
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "worker failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "worker failed\n");
            }
            g_running.fetch_sub(1);
        }).detach();
    } catch (...) {
        g_running.fetch_sub(1);
        throw;
    }
}

int running_workers() { return g_running.load(); }

QString unexpected_error_text(const QString& kind_and_message) {
    return QStringLiteral("Unexpected error: ") + kind_and_message;
}

}  // namespace vantrel
