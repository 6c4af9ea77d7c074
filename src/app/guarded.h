#pragma once
// Failure handling for work that the GUI toolkit runs directly: a button, a
// menu command, a heading click, a timer. An exception must never unwind
// through Qt's event loop: it is written to standard error with a trace, the
// rest of that operation is skipped, and the program goes on.

#include <QString>
#include <exception>
#include <utility>

namespace vantrel {

// Writes "Traceback (<where>):", the current call stack and
// "{kind}: {message}" to standard error. Writes nothing when standard
// error is closed.
void write_trace(const char* where, const std::exception& e);
void write_trace(const char* where, const QString& kind_and_message);

// Runs f; a failure is written to standard error and swallowed.
// Returns false when f failed.
template <class F>
bool guarded(const char* where, F&& f) {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        write_trace(where, e);
    } catch (...) {
        write_trace(where, QStringLiteral("UnknownError: unknown failure"));
    }
    return false;
}

}  // namespace vantrel
