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
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vantrel {

// Why an upload failed: no key to send, a failure worth trying again later
// (QRZ not reached, an HTTP error), the key refused (RESULT=AUTH), QRZ
// answered that it holds the QSO already (duplicate), or the QSO refused
// (any other RESULT).
enum class UploadFailure { none, no_key, transient, auth, duplicate, refused };

// What asking QRZ for the QSO found after an answer that left the outcome
// open (the answer lost, an HTTP error, a duplicate answer to a first
// upload): not asked, nothing that matches, or the logbook ids of the
// matching records (to be compared with the logbook as it was before);
// `failed`: the look-up itself failed.
enum class UploadLookup { not_asked, failed, no_match, matches };

// Outcome of one QSO upload or retry.
struct QrzResultEvent {
    qint64 row_id = 0;
    UploadState status = UploadState::fail;  // ok or fail
    OptText logid;          // with "OK": the LOGID QRZ answered, may be null
    QString reason;         // with "FAIL"
    UploadFailure failure = UploadFailure::none;  // with "FAIL"
    UploadLookup lookup = UploadLookup::not_asked;  // with "FAIL"
    QStringList matching_logids{};  // with lookup `matches`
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
    // with ok true: the worker could not write the logbook cache (the
    // store's message); the records are shown all the same
    OptText cache_error;
    // with ok true: records[i]->logbook_id(), worked out by the worker
    std::vector<QString> logids;
    // with ok true: a refresh merged the records changed since the last
    // sync into the logbook (count and truncated are not set); false: the
    // whole logbook was fetched
    bool refreshed = false;
    // with refreshed: nothing changed since the last sync and the logbook
    // in hand stays as it is (records is empty)
    bool unchanged = false;
    // QRZ refused the refresh's MODSINCE request, and the whole logbook was
    // fetched instead (ok says how that went)
    bool modsince_refused = false;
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

class DxccTable;
class WorkedIndex;

// The country file and the worked-before index, built on a worker.
struct MarksReadyEvent {
    quint64 generation = 0;                  // the rebuild it answers
    std::shared_ptr<const DxccTable> dxcc;   // null: not read this time (or not readable)
    QString cty_path;                        // the file read
    QString cty_error;                       // why no file could be read
    std::shared_ptr<WorkedIndex> index;
};

using AppEvent = std::variant<WsjtxMessage, QrzResultEvent, QrzTestEvent, QrzFetchEvent,
                              ClockOffsetEvent, ClockSyncResultEvent, QslToggleResultEvent, MarksReadyEvent>;

// The queue between the background threads and the GUI thread: any thread
// puts, only the GUI thread takes, in order of arrival.
//
// Bounded against floods, by priority (priority_of):
//   kept:   worker results and what must never be lost: the logged QSOs
//           (QSOLogged, LoggedADIF) and WSJT-X's Close; never dropped.
//   status: Status (the radio bar's state).
//   other:  every other message (Heartbeat, Clear, ...).
//   decode: Decode, the bulk of any flood.
// Status, other and decode messages count towards a backlog limit; a
// message that arrives while the backlog is full makes room by dropping, in
// this order: the oldest queued Status when the new one is a Status too (the
// radio bar only needs the latest), the oldest queued Decode, the oldest
// other message, the oldest Status. So a flood of decodes only ever drops
// decodes. What was dropped is counted until the GUI thread asks
// (take_dropped).
//
// Putting never waits beyond the short lock and costs O(1).
class EventQueue {
public:
    // Messages that may wait at once besides the kept ones. Several times a
    // busy band's burst (about 50 decodes every 15 s), little memory.
    static constexpr std::size_t DEFAULT_MAX_BACKLOG = 5000;

    explicit EventQueue(std::size_t max_backlog = DEFAULT_MAX_BACKLOG);

    void put(AppEvent event);
    std::optional<AppEvent> try_take();
    std::size_t size() const;
    // Messages dropped since the last call; resets the count.
    std::uint64_t take_dropped();
    // Whether a Decode put now would only push out a queued decode (the
    // backlog is full and holds decodes): the receiver then drops decodes
    // unread and counts them here (count_dropped).
    bool decodes_overflowing() const;
    void count_dropped(std::uint64_t n);
    std::size_t max_backlog() const { return _max_backlog; }

    // One lane per priority, from kept (never dropped) to decode (dropped
    // first); a sequence number restores the order of arrival across the
    // lanes.
    enum Lane { KEPT, STATUS, OTHER, DECODE, LANES };
    // The lane an event waits in.
    static Lane lane_of(const AppEvent& event);

private:
    struct Item {
        std::uint64_t seq;
        AppEvent event;
    };
    void _drop_one_for(Lane incoming);

    mutable std::mutex _mutex;
    std::deque<Item> _lanes[LANES];
    std::uint64_t _next_seq = 0;
    std::size_t _backlog = 0;  // items in STATUS, DECODE and OTHER
    std::uint64_t _dropped = 0;
    std::size_t _max_backlog;
};

// Where a worker puts its one result. The owner detaches it when it goes
// away; a worker that outlives its owner (a request still waiting at
// shutdown) then drops its result instead of touching a freed queue.
// Shared between the owner and its running workers.
class ResultSink {
public:
    explicit ResultSink(EventQueue* queue) : _queue(queue) {}
    void put(AppEvent event) {
        std::lock_guard lock(_mutex);
        if (_queue) _queue->put(std::move(event));
    }
    void detach() {
        std::lock_guard lock(_mutex);
        _queue = nullptr;
    }

private:
    std::mutex _mutex;
    EventQueue* _queue;
};

}  // namespace vantrel
