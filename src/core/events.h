#pragma once
// Events that background threads hand to the GUI thread.
//
// The receiver thread queues decoded WSJT-X messages; each short-lived worker
// queues exactly one result. Only the GUI thread takes from the queue, every
// POLL_MS, and routes each event by its kind.

#include "core/logbook_record.h"
#include "core/upload_state.h"
#include "core/wsjtx/messages.h"

#include <QMap>
#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace vantrel {

// Why an upload failed: no key to send, a failure worth trying again later
// (QRZ not reached, an HTTP error), the key refused (RESULT=AUTH), or the
// QSO refused (any other RESULT, a duplicate included).
enum class UploadFailure { none, no_key, transient, auth, refused };

// Outcome of one QSO upload or retry.
struct QrzResultEvent {
    qint64 row_id = 0;
    UploadState status = UploadState::fail;  // ok or fail
    OptText logid;          // with "OK": the LOGID QRZ answered, may be null
    QString reason;         // with "FAIL"
    UploadFailure failure = UploadFailure::none;  // with "FAIL"
};

// Outcome of one QRZ connection test.
struct QrzTestEvent {
    bool ok = false;
    QString detail;                  // with ok false: the error text
    QMap<QString, QString> response; // with ok true: the parsed STATUS answer
};

// Outcome of one logbook fetch.
struct QrzFetchEvent {
    bool ok = false;
    RecordList records;  // with ok true
    OptText count;       // with ok true: COUNT as QRZ reported it, or null
    // with ok true: the page limit ended the fetch and the logbook holds
    // more records than `records` (QrzLogbook::truncated)
    bool truncated = false;
    QString detail;      // with ok false
};

// Outcome of one clock check.
struct ClockOffsetEvent {
    bool ok = false;
    double offset = 0.0;  // seconds, local minus true time (with ok true)
    QString detail;       // with ok false
};

// Outcome of one clock correction.
struct ClockSyncResultEvent {
    bool ok = false;
    QString detail;
};

// Outcome of one QSL-sent update.
struct QslToggleResultEvent {
    bool ok = false;
    RecordPtr record;       // the very record the operator acted on
    QString new_status;     // "Y" or "N"
    OptText qslsdate;       // YYYYMMDD or null
    QString detail;         // with ok false
};

using AppEvent = std::variant<WsjtxMessage, QrzResultEvent, QrzTestEvent, QrzFetchEvent,
                              ClockOffsetEvent, ClockSyncResultEvent, QslToggleResultEvent>;

// Thread-safe unbounded FIFO: any thread puts, the GUI thread takes.
class EventQueue {
public:
    void put(AppEvent event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::optional<AppEvent> try_take() {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return std::nullopt;
        AppEvent e = std::move(events_.front());
        events_.pop_front();
        return e;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<AppEvent> events_;
};

// Where a worker puts its one result. The owner detaches it when it goes
// away; a worker that outlives its owner (a request still waiting at
// shutdown) then drops its result instead of touching a freed queue.
// Shared between the owner and its running workers.
class ResultSink {
public:
    explicit ResultSink(EventQueue* queue) : queue_(queue) {}
    void put(AppEvent event) {
        std::lock_guard lock(mutex_);
        if (queue_) queue_->put(std::move(event));
    }
    void detach() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
    }

private:
    std::mutex mutex_;
    EventQueue* queue_;
};

}  // namespace vantrel
