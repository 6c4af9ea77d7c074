#include "app/shell/console.h"

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

int g_signal_fds[2] = {-1, -1};

// A missing descriptor is opened on the null device.
void redirect_missing_stream(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    if (null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

// Only async-signal-safe work here: one byte into the pipe.
void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
    errno = saved;
}

}  // namespace

void prepare_process() {
    redirect_missing_stream(STDOUT_FILENO);
    redirect_missing_stream(STDERR_FILENO);
}

void mark_running() {}

// SIGINT and SIGTERM arrive on the GUI thread as a readable socket.
std::unique_ptr<QObject> close_on_console_signals(QWidget* window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_signal_fds[1], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, window, [window] {
        char buf[64];
        while (::read(g_signal_fds[1], buf, sizeof buf) > 0) {
        }
        window->close();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return notifier;
}

}  // namespace vantrel
