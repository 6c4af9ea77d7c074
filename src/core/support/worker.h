#pragma once
// Short-lived background workers.
//
// A worker gets its inputs as values, touches no widget, store object or
// setting, and hands exactly one answer back to the object that started it,
// on that object's thread. Workers never keep the process alive: at shutdown
// the program ends even while one still waits on the network (see
// running_workers()).

#include "core/support/error_kind.h"
#include "core/support/trace.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel {

// Runs `job` on a new detached thread.
void start_worker(std::function<void()> job);

// Number of workers that have not finished yet.
int running_workers();

// The object that takes workers' answers on the thread that created it (the
// first caller's thread): it lives as long as the process, so a worker that
// finishes late always has somewhere to post to.
QObject* answer_relay();

// Where the failure of a handler of an answer is told, besides standard
// error (the program shows it as the last error); set once at start-up.
void set_answer_failure_handler(std::function<void(const QString& kind_and_message)> handler);
// Writes the failure of the handler `where` to standard error with its
// trace and tells the failure handler.
void report_answer_failure(const char* where, const std::exception* e);

// Runs `job` on a worker thread and calls `deliver(owner, answer)` with its
// result on the thread of `owner` (the GUI thread), through a queued call
// guarded by a QPointer: when `owner` is gone by then, the answer is dropped.
// A failure of `deliver` never unwinds through the event loop: it is
// reported (report_answer_failure, `where` names the handler). Call on the
// owner's thread; may throw when no thread can be started.
template <class Owner, class Job, class Deliver>
void start_job(Owner* owner, const char* where, Job job, Deliver deliver) {
    static_assert(std::is_base_of_v<QObject, Owner>);
    using Answer = std::invoke_result_t<Job&>;
    QPointer<Owner> guard(owner);
    QObject* relay = answer_relay();
    start_worker([guard, relay, where, job = std::move(job), deliver = std::move(deliver)]() mutable {
        Answer answer = job();
        QMetaObject::invokeMethod(
            relay,
            [guard, where, deliver = std::move(deliver), answer = std::move(answer)]() mutable {
                Owner* o = guard.data();
                if (!o) return;
                try {
                    deliver(*o, std::move(answer));
                } catch (const std::exception& e) {
                    report_answer_failure(where, &e);
                } catch (...) {
                    report_answer_failure(where, nullptr);
                }
            },
            Qt::QueuedConnection);
    });
}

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
