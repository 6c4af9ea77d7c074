#include "core/support/worker.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace vantrel {

namespace {
std::atomic<int> g_running{0};
std::function<void(const QString&)>& failure_handler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
}  // namespace

void start_worker(std::function<void()> job) {
    g_running.fetch_add(1);
    try {
        std::thread([job = std::move(job)]() mutable {
            // Jobs report their own failures in their answers; this is only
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

QObject* answer_relay() {
    // Created on first use and never deleted: a worker may answer after the
    // application object is gone, and its post must find a living object.
    static QObject* const relay = new QObject;
    return relay;
}

void set_answer_failure_handler(std::function<void(const QString&)> handler) {
    failure_handler() = std::move(handler);
}

void report_answer_failure(const char* where, const std::exception* e) {
    const QString text = e ? kind_and_message(*e) : QStringLiteral("UnknownError: unknown failure");
    if (e)
        write_trace(where, *e);
    else
        write_trace(where, text);
    if (failure_handler()) failure_handler()(text);
}

QString unexpected_error_text(const QString& kind_and_message) {
    return QStringLiteral("Unexpected error: ") + kind_and_message;
}

}  // namespace vantrel
