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
    : deadline_(deadline), max_body_(max_body) {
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

    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    reply_.reset(network_.manager().post(request, form));
    QNetworkReply* const reply = reply_.get();
    // Every handler runs on this thread, whichever answer is being waited
    // for: the deadline and the limit hold for a request nobody waits on yet.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, reply] {
        timed_out_ = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer_, [this] { check_declared_length(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &timer_, [this] { read_available(); });
    QObject::connect(reply, &QNetworkReply::finished, &timer_, [this] {
        finished_ = true;
        timer_.stop();
    });
    if (reply->isFinished()) {
        finished_ = true;
    } else {
        timer_.start(std::max(deadline, std::chrono::milliseconds(1)));
    }
}

FormPost::~FormPost() {
    if (!reply_) return;
    QObject::disconnect(reply_.get(), nullptr, &timer_, nullptr);
    if (!reply_->isFinished()) reply_->abort();
}

void FormPost::check_declared_length() {
    if (too_large_ || !reply_) return;
    const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!declared.isValid()) return;
    const qint64 length = declared.toLongLong();
    if (length > max_body_) {
        too_large_ = true;
        reply_->abort();
        return;
    }
    // Compressed answers grow when read: the declared size is a start.
    if (length > body_.capacity()) body_.reserve(length);
}

// Takes what has arrived, so that Qt keeps no more than a read's worth:
// the limit counts the bytes as they come, whatever the framing.
void FormPost::read_available() {
    if (too_large_ || !reply_) return;
    const qint64 available = reply_->bytesAvailable();
    if (available <= 0) return;
    if (body_.size() + available > max_body_) {
        too_large_ = true;
        reply_->abort();
        return;
    }
    const qsizetype old = body_.size();
    body_.resize(old + available);
    const qint64 got = reply_->read(body_.data() + old, available);
    body_.resize(old + std::max<qint64>(got, 0));
}

HttpAnswer FormPost::take() {
    if (!finished_) {
        QEventLoop loop;
        QObject::connect(reply_.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    read_available();
    HttpAnswer answer;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.too_large = too_large_;
    if (timed_out_) {
        answer.error = no_answer_within(deadline_);
    } else if (reply_->error() != QNetworkReply::NoError || !status.isValid()) {
        answer.error = transport_error_text(*reply_, deadline_);
    }
    answer.body = std::move(body_);
    body_ = QByteArray();
    return answer;
}

}  // namespace vantrel
