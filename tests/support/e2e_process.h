#pragma once
// Starting and watching the real `vantrel` binary from the end-to-end tests:
// polling without an event loop, a free loopback UDP port, the program
// started with a chosen environment and its exit status.
//
// Includers define VANTREL_BINARY_DIR (the folder holding `vantrel`).

#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace vantrel::test {

inline std::string vantrel_binary() { return std::string(VANTREL_BINARY_DIR) + "/vantrel"; }

// The environment a QProcess starts the program with, away from whoever
// runs the tests: this process's own less the desktop (display, D-Bus
// session, runtime folder) and earlier test settings; HOME at `home`, the Qt
// platform `platform`, no D-Bus session (so no credential store), no leak
// report, and QRZ and NTP at loopback ports where nothing answers.
inline QProcessEnvironment offline_environment(const QString& home,
                                               const QString& platform = QStringLiteral("offscreen")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& k : env.keys())
        if (k.startsWith("VANTREL_TEST_") || k.startsWith("DBUS_") || k == "DISPLAY" || k == "WAYLAND_DISPLAY" ||
            k == "XDG_RUNTIME_DIR")
            env.remove(k);
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.insert("VANTREL_TEST_QRZ_URL", "https://127.0.0.1:9/api");
    env.insert("VANTREL_TEST_NTP_PORT", "9");
    return env;
}

// Checks `cond` every `step_ms` until it holds; false after `timeout_ms`.
inline bool wait_until(const std::function<bool()>& cond, int timeout_ms, int step_ms = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        QThread::msleep(static_cast<unsigned long>(step_ms));
    }
    return cond();
}

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
inline quint16 free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Starts the binary with this process's environment, less what would reach
// the desktop of whoever runs the tests (display, D-Bus session, runtime
// folder) and less earlier test settings, plus `extra_env` ("NAME=value";
// these replace inherited values of the same name). Standard output and
// error go to the given files, or are closed when the names are empty.
// `args` follow the program's name; `binary` is another build of the program
// (an installed one). Answers the process id, or -1.
inline pid_t spawn_vantrel(const std::vector<std::string>& extra_env, const QString& out_file,
                           const QString& err_file, const std::vector<std::string>& args = {},
                           const std::string& binary = vantrel_binary()) {
    static const char* const DROPPED[] = {"VANTREL_TEST_", "STUB_", "DBUS_", "DISPLAY=", "WAYLAND_DISPLAY=",
                                          "XDG_RUNTIME_DIR="};
    auto name_of = [](const std::string& s) { return s.substr(0, s.find('=') + 1); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s(*e);
        bool dropped = false;
        for (const char* p : DROPPED) dropped = dropped || s.rfind(p, 0) == 0;
        for (const std::string& x : extra_env) dropped = dropped || s.rfind(name_of(x), 0) == 0;
        if (!dropped) env.push_back(s);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out_file.isEmpty()) {
        posix_spawn_file_actions_addclose(&fa, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.toLocal8Bit().constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (err_file.isEmpty()) {
        posix_spawn_file_actions_addclose(&fa, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.toLocal8Bit().constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::string bin = binary;
    std::vector<std::string> arg_copies = args;
    std::vector<char*> argv{bin.data()};
    for (auto& a : arg_copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits up to `timeout_ms` for the process to end; answers its wait status,
// or -1 while it still runs.
inline int wait_exit(pid_t pid, int timeout_ms) {
    int status = -1;
    const bool done = wait_until(
        [&] {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) != pid) return false;
            status = st;
            return true;
        },
        timeout_ms);
    return done ? status : -1;
}

// Ends a still-running program when a check fails half-way.
struct ProcessGuard {
    pid_t pid = -1;
    ProcessGuard() = default;
    explicit ProcessGuard(pid_t p) : pid(p) {}
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;
    ~ProcessGuard() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace vantrel::test
