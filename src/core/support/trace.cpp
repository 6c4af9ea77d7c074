#include "core/support/trace.h"

#include "core/support/error_kind.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#ifdef _WIN32
// Through the C stream: a windowed program may have had its standard error
// reopened by main() on a console or the null device, under another number.
bool write_stderr(const char* data, qsizetype size) {
    const bool ok = std::fwrite(data, 1, static_cast<size_t>(size), stderr) == static_cast<size_t>(size);
    std::fflush(stderr);
    return ok;
}

// One line per frame: the module's file name and the offset into it
// ("vantrel.exe+0x1a2b3"), which a map file or the debugger resolves.
void write_frames() {
    void* frames[64];
    const USHORT n = ::RtlCaptureStackBackTrace(1, 64, frames, nullptr);
    for (USHORT i = 0; i < n; ++i) {
        HMODULE module = nullptr;
        char name[MAX_PATH] = "?";
        if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCSTR>(frames[i]), &module) &&
            ::GetModuleFileNameA(module, name, sizeof name) > 0) {
            // The file name without its folder.
            const char* base = name;
            for (const char* p = name; *p; ++p)
                if (*p == '\\' || *p == '/') base = p + 1;
            char line[MAX_PATH + 48];
            const int len = std::snprintf(
                line, sizeof line, "%s+0x%llx\n", base,
                static_cast<unsigned long long>(reinterpret_cast<const char*>(frames[i]) -
                                                reinterpret_cast<const char*>(module)));
            if (len > 0) write_stderr(line, std::min<qsizetype>(len, sizeof line - 1));
        } else {
            char line[48];
            const int len = std::snprintf(line, sizeof line, "0x%llx\n",
                                          reinterpret_cast<unsigned long long>(frames[i]));
            if (len > 0) write_stderr(line, len);
        }
    }
}
#else
bool write_stderr(const char* data, qsizetype size) {
    return ::write(STDERR_FILENO, data, static_cast<size_t>(size)) >= 0;
}

void write_frames() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}
#endif

}  // namespace

void write_trace(const char* where, const QString& kind_and_message) {
    QByteArray head = QByteArray("Traceback (") + where + "):\n";
    if (!write_stderr(head.constData(), head.size())) return;
    write_frames();
    QByteArray tail = kind_and_message.toUtf8() + '\n';
    write_stderr(tail.constData(), tail.size());
}

void write_trace(const char* where, const std::exception& e) {
    write_trace(where, kind_and_message(e));
}

}  // namespace vantrel
