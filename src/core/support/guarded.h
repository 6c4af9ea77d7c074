#pragma once
// Failure handling for work that the GUI toolkit runs directly: a button, a
// menu command, a heading click, a timer. An exception must never unwind
// through Qt's event loop: it is written to standard error with a trace, the
// rest of that operation is skipped, and the program goes on.

#include "core/support/trace.h"

#include <QString>
#include <exception>
#include <utility>

namespace vantrel {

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
