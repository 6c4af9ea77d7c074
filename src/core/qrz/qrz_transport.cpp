#include "core/qrz/qrz_transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>

namespace vantrel {

namespace {

// The calling thread's manager and the NetworkScopes that hold it. Trivially
// destructible, so safe at thread end everywhere.
struct ThreadNetwork {
    QNetworkAccessManager* manager = nullptr;
    int scopes = 0;
};
thread_local ThreadNetwork t_network;

void drop_thread_manager() {
    delete t_network.manager;
    t_network.manager = nullptr;
}

#ifdef _WIN32
// With MinGW a thread_local's destructor runs after the thread's storage
// has been freed: the manager goes with the thread's outermost scope.
constexpr bool KEPT_FOR_THE_THREAD = false;
#else
constexpr bool KEPT_FOR_THE_THREAD = true;

// A worker thread's manager goes when the thread ends.
struct ThreadEnd {
    ~ThreadEnd() { drop_thread_manager(); }
};
#endif

// The application thread's manager goes with the application object, run
// on its thread while Qt is still whole: its last connections close before
// Qt's own parts do.
void drop_app_thread_manager() { drop_thread_manager(); }

// Its connections are found again by scheme, host and port only, not by
// TLS configuration: every client of one program trusts the same roots.
void make_thread_manager(QThread* thread) {
    // A plain std::thread has no event dispatcher until an event loop
    // makes one; the deadline's timer needs it from the first request on.
    if (!thread->eventDispatcher()) QEventLoop make_dispatcher;
    t_network.manager = new QNetworkAccessManager;
    t_network.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QCoreApplication* const app = QCoreApplication::instance();
    if (app && app->thread() == thread) {
        qRemovePostRoutine(drop_app_thread_manager);  // once, however often made
        qAddPostRoutine(drop_app_thread_manager);
        return;
    }
#ifndef _WIN32
    // Made after Qt's own data for this thread, so that it goes first
    // (thread-local objects go in the reverse order of their making).
    thread_local ThreadEnd thread_end;
    (void)thread_end;
#endif
}

// Qt's own description, except where it would puzzle an operator.
QString transport_error_text(const QNetworkReply& reply, std::chrono::milliseconds deadline) {
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return no_answer_within(deadline);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection before answering");
    default:
        break;
    }
    QString text = reply.errorString();
    return text.isEmpty() ? QStringLiteral("network error %1").arg(int(reply.error())) : text;
}

}  // namespace

NetworkScope::NetworkScope() {
    QThread* const thread = QThread::currentThread();  // Qt's own data for this thread first
    ++t_network.scopes;
    if (!t_network.manager) make_thread_manager(thread);
}

NetworkScope::~NetworkScope() {
    if (--t_network.scopes == 0 && !KEPT_FOR_THE_THREAD) drop_thread_manager();
}

QNetworkAccessManager& NetworkScope::manager() const { return *t_network.manager; }

QString no_answer_within(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    const QString span = ms == 1000       ? QStringLiteral("1 second")
                         : ms % 1000 == 0 ? QStringLiteral("%1 seconds").arg(ms / 1000)
                                          : QStringLiteral("%1 ms").arg(ms);
    return QStringLiteral("no answer from the server within %1").arg(span);
}

FormPost::FormPost(QNetworkRequest request, const QByteArray& form, std::chrono::milliseconds deadline,
                   qint64 max_body)
    : _deadline(deadline), _max_body(max_body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    // The form carries the API key: it goes to the endpoint and nowhere
    // else. A redirect is answered as it is (a status other than 200).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Nothing of one request is carried to the next.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // One deadline for the whole request (below), not Qt's transfer
    // time-out, which starts again whenever a byte arrives.
    request.setTransferTimeout(0);

    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    _reply.reset(_network.manager().post(request, form));
    QNetworkReply* const reply = _reply.get();
    // Every handler runs on this thread, whichever answer is being waited
    // for: the deadline and the limit hold for a request nobody waits on yet.
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this, reply] {
        _timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &_timer, [this] { _check_declared_length(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &_timer, [this] { _read_available(); });
    QObject::connect(reply, &QNetworkReply::finished, &_timer, [this] {
        _finished = true;
        _timer.stop();
    });
    if (reply->isFinished()) {
        _finished = true;
    } else {
        _timer.start(std::max(deadline, std::chrono::milliseconds(1)));
    }
}

FormPost::~FormPost() {
    if (!_reply) return;
    QObject::disconnect(_reply.get(), nullptr, &_timer, nullptr);
    if (!_reply->isFinished()) _reply->abort();
}

void FormPost::_check_declared_length() {
    if (_too_large || !_reply) return;
    const QVariant declared = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (!declared.isValid()) return;
    const qint64 length = declared.toLongLong();
    if (length > _max_body) {
        _too_large = true;
        _reply->abort();
        return;
    }
    // Compressed answers grow when read: the declared size is a start.
    if (length > _body.capacity()) _body.reserve(length);
}

// Takes what has arrived, so that Qt keeps no more than a read's worth:
// the limit counts the bytes as they come, whatever the framing.
void FormPost::_read_available() {
    if (_too_large || !_reply) return;
    const qint64 available = _reply->bytesAvailable();
    if (available <= 0) return;
    if (_body.size() + available > _max_body) {
        _too_large = true;
        _reply->abort();
        return;
    }
    const qsizetype old = _body.size();
    _body.resize(old + available);
    const qint64 got = _reply->read(_body.data() + old, available);
    _body.resize(old + std::max<qint64>(got, 0));
}

HttpAnswer FormPost::take() {
    if (!_finished) {
        QEventLoop loop;
        QObject::connect(_reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    _read_available();
    HttpAnswer answer;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.too_large = _too_large;
    if (_timed_out) {
        answer.error = no_answer_within(_deadline);
    } else if (_reply->error() != QNetworkReply::NoError || !status.isValid()) {
        answer.error = transport_error_text(*_reply, _deadline);
    }
    answer.body = std::move(_body);
    _body = QByteArray();
    return answer;
}

}  // namespace vantrel
