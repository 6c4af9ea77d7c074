/*
 * Posts forms over HTTP or HTTPS on a connection that is kept open between requests, and parses
 * the answers itself. HttpConnection::post reuses or opens the socket, writes the request and
 * calls read_answer, which reads the head line by line and then picks one of three body readers.
 * Received bytes wait in in_, with in_pos_ marking the first unread one, and reusable_ records
 * whether the last answer was read to its end. PagePoster runs one such connection on a thread of
 * its own: submit queues forms, and take hands out the answers in the same order. Its queues are
 * shared under mutex_, with changed_ waking both sides.
 */
#include "core/qrz/http_connection.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace vantrel {

namespace {

// Serves both as the limit of a single head line and as the limit of the whole head in
// read_answer.
constexpr qsizetype MAX_HEAD_BYTES = 64 * 1024;  // status line and headers
constexpr qsizetype MAX_LINE_BYTES = 8 * 1024;   // a chunk-size or trailer line
constexpr int SLICE_MS = 100;                    // how often a wait looks at the cancel flag

// The value of a header line "Name: value" when its name is `name` (any case).
bool header_value(const QByteArray& line, const char* name, QByteArray& value) {
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, or with nothing before it, is not a header and matches no name.
    if (colon <= 0) return false;
    if (line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0) return false;
    value = line.sliced(colon + 1).trimmed();
    return true;
}

// Whole list items are compared, in any case: "Keep-Alive, Close" holds "close", while "closed"
// does not.
bool has_token(const QByteArray& list, const char* token) {
    for (const QByteArray& part : list.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QString no_answer_within(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    // 1000 gives "1 second", 5000 gives "5 seconds" and 1500, not being whole seconds, gives "1500
    // ms".
    const QString span = ms == 1000       ? QStringLiteral("1 second")
                         : ms % 1000 == 0 ? QStringLiteral("%1 seconds").arg(ms / 1000)
                                          : QStringLiteral("%1 ms").arg(ms);
    return QStringLiteral("no answer from the server within %1").arg(span);
}

// ------------------------------------------------------------ HttpConnection

HttpConnection::HttpConnection(QUrl endpoint, QSslConfiguration ssl, QByteArray user_agent,
                               std::chrono::milliseconds timeout, qint64 max_body, const std::atomic<bool>* cancel)
    : endpoint_(std::move(endpoint)), ssl_(std::move(ssl)), timeout_(timeout), max_body_(max_body), cancel_(cancel) {
    QByteArray target = endpoint_.path(QUrl::FullyEncoded).toLatin1();
    // A request line needs a target even when the URL has no path.
    if (target.isEmpty()) target = "/";
    if (endpoint_.hasQuery()) target += '?' + endpoint_.query(QUrl::FullyEncoded).toLatin1();
    // User info is removed, while a port written in the URL stays, as the Host header needs it.
    const QByteArray host = endpoint_.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    // Content-Length must stay the last header: post appends the number and the blank line
    // directly to this text.
    head_ = "POST " + target + " HTTP/1.1\r\nHost: " + host +
            "\r\nUser-Agent: " + user_agent + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Accept: */*\r\nConnection: keep-alive\r\nContent-Length: ";
}

HttpConnection::~HttpConnection() { drop(); }

// Brings the object back to its unconnected state; it may be called with no socket. Clearing in_
// matters because bytes of an old connection would otherwise be read as the start of the next
// answer. The text of a socket error is lost here, so failure_text has to be asked first.
void HttpConnection::drop() {
    if (socket_) socket_->abort();
    socket_.reset();
    reusable_ = false;
    in_.clear();
    in_pos_ = 0;
}

bool HttpConnection::open(QString& error) {
    drop();
    const bool tls = endpoint_.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    const QString host = endpoint_.host();
    const quint16 port = static_cast<quint16>(endpoint_.port(tls ? 443 : 80));
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(ssl_);
        socket->setReadBufferSize(0);
        socket->connectToHostEncrypted(host, port);
        socket_ = std::move(socket);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        socket_->connectToHost(host, port);
    }
    // Qt's wait takes an int, so a longer timeout is cut to INT_MAX instead of wrapping.
    const int limit = static_cast<int>(std::min<qint64>(timeout_.count(), INT_MAX));
    bool ok = socket_->waitForConnected(limit);
    // For TLS, waitForConnected covers the TCP connection alone; the handshake is waited for here
    // in slices, with a fresh clock. Connecting and handshake can thus each take up to timeout_.
    if (ok && tls) {
        auto* ssl = static_cast<QSslSocket*>(socket_.get());
        QElapsedTimer idle;
        idle.start();
        while (!ssl->isEncrypted()) {
            if (cancel_ && cancel_->load()) {
                ok = false;
                break;
            }
            // A handshake that fails closes the socket; the switch below then turns its error into
            // text.
            if (ssl->state() != QAbstractSocket::ConnectedState) {
                ok = false;
                break;
            }
            const qint64 left = timeout_.count() - idle.elapsed();
            if (left <= 0) {
                error = no_answer_within(timeout_);
                drop();
                return false;
            }
            // The result is ignored because a slice that ends is not yet a timeout. The loop
            // condition and the remaining time decide.
            ssl->waitForEncrypted(static_cast<int>(std::min<qint64>(left, SLICE_MS)));
        }
    }
    if (ok) return true;
    switch (socket_->error()) {
    case QAbstractSocket::HostNotFoundError:
        error = QStringLiteral("Host %1 not found").arg(host);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        error = QStringLiteral("Connection refused");
        break;
    case QAbstractSocket::SocketTimeoutError:
        error = no_answer_within(timeout_);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        error = QStringLiteral("the server closed the connection before answering");
        break;
    default:
        error = socket_->errorString();
        if (error.isEmpty()) error = QStringLiteral("network error %1").arg(int(socket_->error()));
        break;
    }
    drop();
    return false;
}

// Appends whatever has arrived to in_ and answers ok once there is at least one new byte. Unread
// bytes before it stay in place, so callers can simply look at in_ again from in_pos_. The clock
// starts anew with each call: the timeout limits a silence, not the whole answer.
HttpConnection::Read HttpConnection::fill() {
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        // Bytes are looked for before the state, so that data sent just before the server closed
        // is still delivered.
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) {
            // Starts the buffer over once everything in it was consumed, so it does not grow with
            // the length of the answer.
            if (in_pos_ > 0 && in_pos_ == in_.size()) {
                in_.clear();
                in_pos_ = 0;
            }
            const qsizetype old = in_.size();
            in_.resize(old + available);
            const qint64 n = socket_->read(in_.data() + old, available);
            // Cuts the buffer to what was really read; read answers -1 on an error, which must not
            // shrink the old content.
            in_.resize(old + std::max<qint64>(n, 0));
            if (n > 0) return Read::ok;
            return Read::failed;
        }
        // closed and failed are kept apart because read_body_to_close takes a close as the regular
        // end of the body, but a failure as an error.
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                           socket_->error() == QAbstractSocket::SocketTimeoutError
                       ? Read::closed
                       : Read::failed;
        if (cancel_ && cancel_->load()) return Read::cancelled;
        const qint64 left = timeout_.count() - idle.elapsed();
        if (left <= 0) return Read::timeout;
        // Its answer is not trusted (a slice that ended, or one of the
        // spurious failures Qt warns of on Windows): the loop looks again.
        socket_->waitForReadyRead(static_cast<int>(std::min<qint64>(left, SLICE_MS)));
    }
}

QString HttpConnection::failure_text(Read how) const {
    switch (how) {
    case Read::timeout:
        return no_answer_within(timeout_);
    case Read::closed:
        return QStringLiteral("the server closed the connection before answering");
    case Read::cancelled:
        return QStringLiteral("cancelled");
    case Read::failed:
    case Read::ok:
        break;
    }
    // Other failures use the socket's own text, with a general one when there is no socket or it
    // has nothing to say.
    QString text = socket_ ? socket_->errorString() : QString();
    return text.isEmpty() ? QStringLiteral("network error") : text;
}

// One line (up to "\n", without the line end) of at most `limit` bytes.
bool HttpConnection::take_line(QByteArray& line, qsizetype limit, HttpAnswer& answer) {
    // On success in_pos_ stands after the "\n"; on failure answer.error is set, so callers just
    // return false.
    for (;;) {
        const qsizetype end = in_.indexOf('\n', in_pos_);
        if (end >= 0) {
            qsizetype stop = end;
            // A bare "\n" is accepted as well as "\r\n": "abc\r\n" and "abc\n" both give "abc".
            if (stop > in_pos_ && in_[stop - 1] == '\r') --stop;
            line = in_.sliced(in_pos_, stop - in_pos_);
            in_pos_ = end + 1;
            return true;
        }
        // Stops a line that never ends from filling memory while more data keeps coming.
        if (in_.size() - in_pos_ > limit) {
            answer.error = QStringLiteral("the server's answer is not HTTP");
            return false;
        }
        const Read r = fill();
        if (r != Read::ok) {
            answer.error = failure_text(r);
            return false;
        }
    }
}

bool HttpConnection::read_answer(HttpAnswer& answer, bool& got_bytes) {
    for (;;) {
        // Status line.
        while (in_.size() - in_pos_ < 5) {
            // Five bytes are needed to compare with "HTTP/"; a first packet may bring fewer.
            const Read r = fill();
            if (r != Read::ok) {
                answer.error = failure_text(r);
                return false;
            }
            got_bytes = true;
        }
        got_bytes = true;
        if (!in_.sliced(in_pos_).startsWith("HTTP/")) {
            answer.error = QStringLiteral("the server's answer is not HTTP");
            return false;
        }
        QByteArray status_line;
        if (!take_line(status_line, MAX_HEAD_BYTES, answer)) return false;
        const QList<QByteArray> parts = status_line.split(' ');
        bool ok = false;
        // "HTTP/1.1 200 OK" splits at the spaces, and the second part gives 200. The reason phrase
        // is not used.
        const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        if (!ok || status < 100 || status > 999) {
            answer.error = QStringLiteral("the server's answer is not HTTP");
            return false;
        }
        const bool http10 = parts[0] == "HTTP/1.0";

        // Headers.
        qint64 length = -1;
        bool chunked = false;
        // HTTP/1.0 closes after an answer unless it says keep-alive; later versions stay open
        // unless they say close.
        bool close = http10;
        qsizetype head_bytes = status_line.size();
        for (;;) {
            QByteArray line;
            if (!take_line(line, MAX_HEAD_BYTES, answer)) return false;
            // The 2 stands for the line end that take_line removed. The sum catches a head made of
            // many short lines, which the limit on a single line would let through.
            head_bytes += line.size() + 2;
            if (head_bytes > MAX_HEAD_BYTES) {
                answer.error = QStringLiteral("the server's answer is not HTTP");
                return false;
            }
            if (line.isEmpty()) break;
            QByteArray value;
            if (header_value(line, "Content-Length", value)) {
                bool number = false;
                length = value.toLongLong(&number);
                // A length that cannot be read leaves the end of the body unknown, so the answer
                // is refused rather than guessed at.
                if (!number || length < 0) {
                    answer.error = QStringLiteral("the server's answer is not HTTP");
                    return false;
                }
            } else if (header_value(line, "Transfer-Encoding", value)) {
                chunked = has_token(value, "chunked");
            } else if (header_value(line, "Connection", value)) {
                if (has_token(value, "close")) close = true;
                else if (http10 && has_token(value, "keep-alive")) close = false;
            }
        }
        // Goes back to the status line with fresh header values, so nothing from the interim head
        // affects the real one.
        if (status < 200) continue;  // 100 Continue and the like: the answer follows
        answer.status = status;
        bool body_ok = true;
        // These statuses have no body by the HTTP standard, even with a Content-Length; waiting
        // for one would run into the timeout.
        if (status == 204 || status == 304) {
            body_ok = true;
        } else if (chunked) {
            // Tested before the length, because HTTP lets the chunked coding override a
            // Content-Length.
            body_ok = read_body_chunked(answer);
        } else if (length >= 0) {
            body_ok = read_body_known(answer, length);
        } else {
            // Without a length or chunks the end of the connection is the end of the body, so it
            // cannot serve another request.
            close = true;
            body_ok = read_body_to_close(answer);
        }
        if (!body_ok) return false;
        // Set only after the body was read in full; unread body bytes would be taken for the head
        // of the next answer.
        reusable_ = !close;
        return true;
    }
}

bool HttpConnection::read_body_known(HttpAnswer& answer, qint64 length) {
    // Checked before the resize, so a huge announced length does not cause a huge allocation.
    if (length > max_body_) {
        answer.too_large = true;
        return false;
    }
    answer.body.resize(length);
    // Reading the head may already have pulled in the start of the body; those bytes come first.
    // With a length of 1000 and 300 bytes waiting, the loop below reads the other 700.
    qint64 got = std::min<qint64>(length, in_.size() - in_pos_);
    if (got > 0) {
        std::copy_n(in_.constData() + in_pos_, got, answer.body.data());
        in_pos_ += got;
    }
    // The rest straight from the socket into the body, without a copy
    // between.
    QElapsedTimer idle;
    idle.start();
    while (got < length) {
        const qint64 n = socket_->read(answer.body.data() + got, length - got);
        if (n > 0) {
            got += n;
            // Data restarts the clock, so a slow but steady body may take longer than timeout_ in
            // total.
            idle.restart();
            continue;
        }
        // The state is looked at only after a read brought nothing, so bytes received before a
        // close still count.
        if (n < 0 || socket_->state() != QAbstractSocket::ConnectedState) {
            answer.error = failure_text(n < 0 ? Read::failed : Read::closed);
            return false;
        }
        if (cancel_ && cancel_->load()) {
            answer.error = failure_text(Read::cancelled);
            return false;
        }
        const qint64 left = timeout_.count() - idle.elapsed();
        if (left <= 0) {
            answer.error = failure_text(Read::timeout);
            return false;
        }
        socket_->waitForReadyRead(static_cast<int>(std::min<qint64>(left, SLICE_MS)));
    }
    return true;
}

bool HttpConnection::read_body_chunked(HttpAnswer& answer) {
    for (;;) {
        QByteArray line;
        if (!take_line(line, MAX_LINE_BYTES, answer)) return false;
        // A chunk size may be followed by extensions, which are dropped: "1A;x=y" leaves
        // hexadecimal 1A, a chunk of 26 bytes.
        const qsizetype semicolon = line.indexOf(';');
        if (semicolon >= 0) line.truncate(semicolon);
        bool ok = false;
        const qint64 size = line.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            answer.error = QStringLiteral("the server's answer is not HTTP");
            return false;
        }
        if (size == 0) {
            // Trailers, up to the empty line.
            for (;;) {
                // The trailers are not kept, but they must be consumed so that in_pos_ ends up
                // behind the whole answer and the connection can be used again.
                if (!take_line(line, MAX_LINE_BYTES, answer)) return false;
                if (line.isEmpty()) return true;
            }
        }
        // The limit applies to the sum of the chunks and is tested before the new one is read.
        if (answer.body.size() + size > max_body_) {
            answer.too_large = true;
            return false;
        }
        qint64 need = size;
        while (need > 0) {
            // A chunk can be spread over several reads, and one read can hold several chunks. Each
            // pass takes no more than this chunk still needs; the rest stays in in_.
            if (in_pos_ == in_.size()) {
                const Read r = fill();
                if (r != Read::ok) {
                    answer.error = failure_text(r);
                    return false;
                }
            }
            const qint64 take = std::min<qint64>(need, in_.size() - in_pos_);
            answer.body.append(in_.constData() + in_pos_, take);
            in_pos_ += take;
            need -= take;
        }
        if (!take_line(line, MAX_LINE_BYTES, answer)) return false;  // the chunk's line end
        // The data must be followed directly by a line end. Anything else means that the size and
        // the data do not fit together.
        if (!line.isEmpty()) {
            answer.error = QStringLiteral("the server's answer is not HTTP");
            return false;
        }
    }
}

bool HttpConnection::read_body_to_close(HttpAnswer& answer) {
    // Bytes that arrived with the head are the start of the body.
    answer.body = in_.sliced(in_pos_);
    in_.clear();
    in_pos_ = 0;
    for (;;) {
        // Tested after each addition, as no size is known beforehand; the body can pass the limit
        // by one read before it is refused.
        if (answer.body.size() > max_body_) {
            answer.too_large = true;
            return false;
        }
        const Read r = fill();
        if (r == Read::closed) return true;
        if (r != Read::ok) {
            answer.error = failure_text(r);
            return false;
        }
        answer.body.append(in_);
        in_.clear();
        in_pos_ = 0;
    }
}

// Sends one form and waits for its answer, with at most two attempts. The buffer lends its memory
// to the answer's body, so that a large answer need not allocate again.
HttpAnswer HttpConnection::post(const QByteArray& form, QByteArray buffer) {
    const QByteArray request = head_ + QByteArray::number(form.size()) + "\r\n\r\n" + form;
    // Writing into shared data would copy it first, so an empty buffer is cheaper.
    if (!buffer.isDetached()) buffer = QByteArray();
    for (int attempt = 0;; ++attempt) {
        HttpAnswer answer;
        // Unlike assigning a new array, resize(0) keeps the allocated memory.
        buffer.resize(0);
        answer.body = std::move(buffer);
        const bool reused = socket_ && reusable_ && socket_->state() == QAbstractSocket::ConnectedState;
        if (!reused && !open(answer.error)) return answer;
        // If reading stops midway, the next post must not pick up this connection in the middle of
        // an answer.
        reusable_ = false;  // until this answer has been read in full
        in_.remove(0, in_pos_);
        in_pos_ = 0;
        bool written = socket_->write(request) == request.size();
        QElapsedTimer idle;
        idle.start();
        while (written && socket_->bytesToWrite() > 0) {
            if (socket_->state() != QAbstractSocket::ConnectedState) {
                written = false;
                break;
            }
            // Leaves written true: read_answer still runs, because an answer may already be there,
            // and a set cancel flag ends its wait.
            if ((cancel_ && cancel_->load()) || idle.elapsed() >= timeout_.count()) break;
            // Progress restarts the clock, so a long form on a slow line is not cut off while
            // bytes still leave.
            if (socket_->waitForBytesWritten(SLICE_MS)) idle.restart();
        }
        bool got_bytes = false;
        if (written && read_answer(answer, got_bytes)) return answer;
        // A kept-alive connection the server closed while it was idle: the
        // request never reached it. Once more on a new connection.
        const bool stale = reused && attempt == 0 && !got_bytes && !answer.too_large &&
                           (!written || socket_->state() != QAbstractSocket::ConnectedState);
        // When writing failed, read_answer was not called and no reason has been set yet.
        if (!written && answer.error.isEmpty()) answer.error = failure_text(Read::closed);
        // Takes the memory back for a second attempt before the answer is given up.
        buffer = std::move(answer.body);
        // After a failure the position in the stream is unknown, so the connection is not kept.
        // The state needed for the retry was read above.
        drop();
        if (stale && !(cancel_ && cancel_->load())) continue;
        return answer;
    }
}

// ------------------------------------------------------------ PagePoster

PagePoster::PagePoster(QUrl endpoint, QSslConfiguration ssl, QByteArray user_agent, std::chrono::milliseconds timeout,
                       qint64 max_body)
    : endpoint_(std::move(endpoint)),
      ssl_(std::move(ssl)),
      user_agent_(std::move(user_agent)),
      timeout_(timeout),
      max_body_(max_body) {
    // A QThread rather than a plain thread: Qt sets up and cleans up its
    // per-thread data for the socket itself.
    thread_.reset(QThread::create([this] { run(); }));
    // Started last, since run uses the other members at once.
    thread_->start();
}

PagePoster::~PagePoster() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. The connection watches the same flag, which also cuts short its sliced
        // waits.
        stop_.store(true);
    }
    changed_.notify_all();
    // The members must outlive run, so the destructor waits for it to return. Forms still in the
    // queue are not sent.
    thread_->wait();
}

void PagePoster::submit(QByteArray form) {
    {
        std::lock_guard lock(mutex_);
        forms_.push_back(std::move(form));
        // Counts forms whose answers have not been taken yet; it goes down in take, not when the
        // answer arrives.
        ++pending_;
    }
    // run and take wait on the same condition variable, so waking just one waiter could wake the
    // wrong one.
    changed_.notify_all();
}

void PagePoster::recycle(QByteArray body) {
    // A body that is still shared would be copied when written to, so keeping it would save
    // nothing.
    if (!body.isDetached()) return;
    std::lock_guard lock(mutex_);
    // At most two buffers are held; the memory of a further one is released.
    if (spare_.size() < 2) spare_.push_back(std::move(body));
}

// Blocks until an answer is there, so call it once for each submitted form: with nothing pending
// it would wait without end. A single worker handles the forms one by one, which keeps the answers
// in the order of submission. Failures arrive as answers too, with their error set.
HttpAnswer PagePoster::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !answers_.empty(); });
    HttpAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    --pending_;
    return answer;
}

int PagePoster::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void PagePoster::run() {
    // Created inside the thread, because a Qt socket belongs to the thread that makes it. It lives
    // across the loop, so successive forms can share one connection.
    HttpConnection connection(endpoint_, ssl_, user_agent_, timeout_, max_body_, &stop_);
    for (;;) {
        QByteArray form;
        QByteArray buffer;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_.load() || !forms_.empty(); });
            // Stopping comes before any forms still waiting.
            if (stop_.load()) return;
            form = std::move(forms_.front());
            forms_.pop_front();
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Runs without the lock, so submit, recycle and take are not held up by the network.
        HttpAnswer answer = connection.post(form, std::move(buffer));
        buffer = QByteArray();
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
        }
        changed_.notify_all();
    }
}

}  // namespace vantrel
