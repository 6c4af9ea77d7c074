#pragma once
// Traces of unexpected failures on standard error.

#include <QString>
#include <exception>

namespace vantrel {

// Writes "Traceback (<where>):", the current call stack and
// "{kind}: {message}" to standard error. Writes nothing when standard
// error is closed.
void write_trace(const char* where, const std::exception& e);
void write_trace(const char* where, const QString& kind_and_message);

}  // namespace vantrel
