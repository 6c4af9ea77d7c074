#pragma once
// A lean HTTP/1.1 client for the logbook fetch's many pages: form posts to
// one endpoint over one keep-alive connection (TLS for https URLs, with the
// given configuration, so certificates are verified exactly as for the
// other posts), read in blocking style, without an event loop.
//
// HttpConnection belongs to the thread that uses it. PagePoster runs one on
// a thread of its own: the caller hands it forms and takes the answers in
// the same order, so that the next page is on the wire (and decrypted)
// while the caller decodes and parses the one before.

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QAbstractSocket;
class QThread;

namespace vantrel {

struct HttpAnswer {
    int status = 0;            // HTTP status; 0 when none was read
    QByteArray body;
    QString error;             // the transport failure, for the operator; empty when none
    bool too_large = false;    // the body would exceed the limit: not read
};

// Timeout text shared with the other posts: "no answer from the server
// within 15 seconds".
QString no_answer_within(std::chrono::milliseconds timeout);

class HttpConnection {
public:
    // timeout: for connecting and for each wait for data. max_body: bodies
    // above it are refused (too_large). cancel, when set, ends a wait early.
    HttpConnection(QUrl endpoint, QSslConfiguration ssl, QByteArray user_agent, std::chrono::milliseconds timeout,
                   qint64 max_body, const std::atomic<bool>* cancel = nullptr);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // POSTs the form (application/x-www-form-urlencoded) and reads the
    // answer. A kept-alive connection that the server had closed meanwhile
    // is opened anew once, for a request that got no answer at all. The
    // body is read into buffer's memory when it is large enough.
    HttpAnswer post(const QByteArray& form, QByteArray buffer = {});

private:
    enum class Read { ok, timeout, closed, failed, cancelled };
    bool open(QString& error);
    void drop();
    Read fill();  // waits for more bytes into in_
    QString failure_text(Read how) const;
    bool read_answer(HttpAnswer& answer, bool& got_bytes);
    bool read_body_known(HttpAnswer& answer, qint64 length);
    bool read_body_chunked(HttpAnswer& answer);
    bool read_body_to_close(HttpAnswer& answer);
    bool take_line(QByteArray& line, qsizetype limit, HttpAnswer& answer);

    QUrl endpoint_;
    QSslConfiguration ssl_;
    std::chrono::milliseconds timeout_;
    qint64 max_body_;
    const std::atomic<bool>* cancel_;
    std::unique_ptr<QAbstractSocket> socket_;
    bool reusable_ = false;
    QByteArray in_;        // bytes read and not yet taken
    qsizetype in_pos_ = 0; // start of the untaken bytes in in_
    QByteArray head_;      // the request head, the same for every form but its length
};

class PagePoster {
public:
    PagePoster(QUrl endpoint, QSslConfiguration ssl, QByteArray user_agent, std::chrono::milliseconds timeout,
               qint64 max_body);
    // Ends the thread; a post still running is cut short.
    ~PagePoster();
    PagePoster(const PagePoster&) = delete;
    PagePoster& operator=(const PagePoster&) = delete;

    // Queues a form; posts go out one after another in this order.
    void submit(QByteArray form);
    // The answer to the oldest submitted form not yet taken; waits for it.
    HttpAnswer take();
    // Gives a body back once read: a later answer is read into its memory.
    void recycle(QByteArray body);
    // Forms submitted and not yet taken.
    int pending() const;

private:
    void run();

    QUrl endpoint_;
    QSslConfiguration ssl_;
    QByteArray user_agent_;
    std::chrono::milliseconds timeout_;
    qint64 max_body_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> forms_;
    std::deque<HttpAnswer> answers_;
    std::vector<QByteArray> spare_;
    int pending_ = 0;
    std::atomic<bool> stop_{false};
    std::unique_ptr<QThread> thread_;
};

}  // namespace vantrel
