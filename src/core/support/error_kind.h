#pragma once
// The name of a failure's type, for texts such as "{kind}: {message}".
//
// Our error classes (ProtocolError, QrzApiError, TimeSyncError, StorageError,
// ConfigError, ...) are reported by their class name without the namespace;
// standard exceptions by their own name (runtime_error, bad_alloc, ...).

#include <QString>
#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace vantrel {

inline QString demangled_type_name(const std::type_info& type) {
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string full = (status == 0 && name) ? std::string(name.get()) : std::string(type.name());
#else
    // MSVC names are readable already ("class vantrel::QrzApiError").
    std::string full = type.name();
    if (const auto space = full.rfind(' '); space != std::string::npos) full = full.substr(space + 1);
#endif
    // Keep the last component of a qualified name: vantrel::QrzApiError -> QrzApiError.
    std::size_t depth = 0, start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        char c = full[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return QString::fromStdString(full.substr(start));
}

// Kind name of a caught exception, from its dynamic type.
inline QString kind_name(const std::exception& e) { return demangled_type_name(typeid(e)); }

// "{kind}: {message}" of a caught exception.
inline QString kind_and_message(const std::exception& e) {
    return kind_name(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

}  // namespace vantrel
