/*
 * Writes a failure's heading, call stack and error text straight to the standard error descriptor.
 */
#include "core/trace.h"

#include "core/error_kind.h"

#include <cstdio>
#include <execinfo.h>
#include <unistd.h>

namespace vantrel {

void write_trace(const char* where, const QString& kind_and_message) {
    QByteArray head = QByteArray("Traceback (") + where + "):\n";
    if (::write(STDERR_FILENO, head.constData(), head.size()) < 0) return;
    void* frames[64];
    // Called from a catch block, this shows the path to the handler, not to the throw; at most 64
    // frames are kept.
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    QByteArray tail = kind_and_message.toUtf8() + '\n';
    [[maybe_unused]] auto r = ::write(STDERR_FILENO, tail.constData(), tail.size());
}

void write_trace(const char* where, const std::exception& e) {
    write_trace(where, kind_and_message(e));
}

}  // namespace vantrel
