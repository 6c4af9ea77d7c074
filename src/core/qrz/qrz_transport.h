#pragma once
// How the QRZ client reaches the service: form POSTs through Qt Network, on
// one QNetworkAccessManager per thread that the thread keeps for all its
// requests, so that every page of a fetch and the posts made on that thread
// share its kept-alive connections (a fetch asks for the next page while it
// reads the one before: two requests at most, on one manager). On Windows
// the manager lasts as long as the thread's outermost NetworkScope (a whole
// fetch, a post) instead: with MinGW a thread-local object is not safely
// destroyed at thread end.
//
// Every request has one deadline, from the moment it leaves until the last
// byte of its answer is in: a server that sends its body a byte at a time or
// answers "100 Continue" again and again holds a request no longer than
// that. A body above the limit is refused whatever its framing (a declared
// length, chunks, or up to the close).
//
// A FormPost belongs to the thread that made it; its answer is taken on
// that thread, which runs its events meanwhile (a QCoreApplication must
// exist). Never on the GUI thread.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantrel {

struct HttpAnswer {
    int status = 0;          // HTTP status; 0 when none was read
    QByteArray body;
    QString error;           // the transport failure, for the operator; empty when none
    bool too_large = false;  // the body would exceed the limit: not read
};

// "no answer from the server within 15 seconds" (or "... 1 second",
// "... 500 ms").
QString no_answer_within(std::chrono::milliseconds timeout);

// Keeps the calling thread's manager (made on first use) at least as long
// as it lives; scopes nest. Hold one over requests that should share
// connections wherever the manager is not kept for the thread.
class NetworkScope {
public:
    NetworkScope();
    ~NetworkScope();
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;

    QNetworkAccessManager& manager() const;
};

class FormPost {
public:
    // Sends the form (application/x-www-form-urlencoded) at once. request
    // names the endpoint, its TLS configuration and the user agent; no
    // redirect is followed (the form may carry a secret) and no cookie is
    // sent or kept. deadline: for the whole request. max_body: an answer
    // body above it is refused (too_large).
    FormPost(QNetworkRequest request, const QByteArray& form, std::chrono::milliseconds deadline, qint64 max_body);
    // A request still under way is aborted: its answer is dropped unread.
    ~FormPost();
    FormPost(const FormPost&) = delete;
    FormPost& operator=(const FormPost&) = delete;

    // Waits for the whole answer or the deadline, whichever comes first;
    // call it once.
    HttpAnswer take();

private:
    void _read_available();
    void _check_declared_length();

    NetworkScope _network;  // outlives the reply
    std::chrono::milliseconds _deadline;
    qint64 _max_body;
    std::unique_ptr<QNetworkReply> _reply;
    QTimer _timer;  // the deadline
    QByteArray _body;
    bool _finished = false;
    bool _timed_out = false;
    bool _too_large = false;
};

}  // namespace vantrel
