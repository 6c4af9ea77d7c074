#pragma once
// Short-lived background workers.
//
// A worker gets its inputs as values, touches no widget, store or setting,
// and reports by putting exactly one event on the queue. Workers never keep
// the process alive: at shutdown the program ends even while one still waits
// on the network (see running_workers()).

#include "core/error_kind.h"
#include "core/trace.h"

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace vantrel {

// Runs `job` on a new detached thread.
void start_worker(std::function<void()> job);

// Number of workers that have not finished yet.
int running_workers();

// The text of an unexpected failure: "Unexpected error: {kind}: {message}".
QString unexpected_error_text(const QString& kind_and_message);

// Runs a worker's job and tells how it ended: nullopt when it finished, else
// the text to report. A failure of the module's own kind (`ModuleError`,
// e.g. QrzApiError) reports its message; any other failure is written to
// standard error with its trace (`where` names the job) and reported as
// "Unexpected error: {kind}: {message}".
template <class ModuleError, class Job>
std::optional<QString> run_job(const char* where, Job&& job) {
    try {
        std::forward<Job>(job)();
        return std::nullopt;
    } catch (const ModuleError& e) {
        return e.message();
    } catch (const std::exception& e) {
        write_trace(where, e);
        return unexpected_error_text(kind_and_message(e));
    } catch (...) {
        const QString text = QStringLiteral("UnknownError: unknown failure");
        write_trace(where, text);
        return unexpected_error_text(text);
    }
}

}  // namespace vantrel
