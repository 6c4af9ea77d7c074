#pragma once
// The upload queue: every QSO on its way to QRZ waits here until QRZ has
// answered for it. One request at a time, in arrival order (QRZ asks its
// clients not to hammer it).
//
// What happens to a failure:
// - transient (QRZ not reached, a time-out, an HTTP status other than 200):
//   QRZ counts as down. Nothing is sent until the next try, after 1, 2, 4,
//   8 and 16 minutes, then every 30 minutes; the next try sends one QSO,
//   the oldest waiting, as a probe, and the QSOs logged meanwhile wait
//   behind it instead of being tried. Once a try gets through, the waiting
//   QSOs follow one at a time. Every waiting QSO is also tried at once
//   after a successful connection test or a new key (retry_all);
// - the key refused (RESULT=AUTH): the queue pauses, nothing more is sent
//   until a connection test succeeds or a new key is saved (resume);
// - the QSO refused (any other RESULT, a duplicate included): never tried
//   again by itself; the operator's retry puts it back;
// - no key yet: nothing is sent; the QSOs wait for one.
// With automatic retries switched off every failure is final at once, as a
// plain upload would be.
//
// Exactly once, even when an answer is lost. Every HTTP stack may send a
// request again on a dropped connection, and QRZ may have acted on a request
// whose answer never arrived. So an attempt whose outcome is open (QRZ not
// reached or the connection dropped, a time-out, an HTTP error, or a
// "duplicate" answer to an upload that is not a replacement) is followed by
// a look-up of that QSO on QRZ (its call on its day), and judged here
// against the logbook as it was before (the cached copy and the QSOs
// uploaded since as other rows):
// - a matching record the cache does not hold is ours: the QSO is OK with
//   that record's logbook id ("already on QRZ");
// - a matching record the cache holds already is a real duplicate: refused,
//   and the operator's retry replaces it;
// - no matching record: the attempt failed and is tried again as any
//   transient failure.
//
// The queue keeps itself: every stored QSO still waiting (whatever the
// Logged QSOs table shows) rejoins it at start-up with its saved number of
// attempts and next try, and it saves that state while a QSO waits. Such an
// interrupted upload (the program closed while it waited or ran) is first
// looked up in the cached logbook, after the first logbook fetch of the run.
//
// The queue starts each send on a worker, gets the worker's answer back on
// its own thread and judges it; whoever shows the QSOs learns the outcome
// from its signals.
//
// Keys are the pipeline's: the store's row id, or a negative number for a
// QSO that is not stored yet (rekey() once it is). GUI thread only.

#include "core/logbook/upload_job.h"
#include "core/qrz/qrz_endpoint.h"
#include "core/store/upload_state.h"
#include "core/support/opt_text.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace vantrel {

// Minutes to wait before the next try after `attempts` transient failures.
int upload_backoff_minutes(int attempts);

class Storage;

class UploadQueue : public QObject {
    Q_OBJECT
public:
    struct Item {
        qint64 key = 0;
        QString adif;
        bool replace = false;      // OPTION=REPLACE (retry after a duplicate)
        bool interrupted = false;  // PENDING at start-up
        int attempts = 0;          // transient failures so far
        qint64 next_try_ms = 0;    // not before (ms since 1970, UTC)
        QString last_error;
    };

    // `saved_key` answers the saved API key at the moment of a send;
    // `auto_retry` whether failed uploads are retried automatically.
    // `store` keeps the queue's state and the cached logbook.
    UploadQueue(Storage& store, std::function<QString()> saved_key, std::function<bool()> auto_retry,
                QrzEndpoint endpoint);
    ~UploadQueue() override;

    // Start-up: every stored QSO still waiting for QRZ joins the queue, in
    // the order they were logged, with its saved state. Answers how many.
    // Throws StorageError when the store cannot be read.
    int restore();

    // Joins the queue at its end (`first`: at its head, due now).
    void add(Item item, bool first = false);
    // The QSO got its store row id.
    void rekey(qint64 from, qint64 to);
    // A waiting QSO is sent as soon as nothing else is under way.
    void send_now(qint64 key);
    // Every waiting QSO is due now (a connection test succeeded, a new key
    // was saved); a paused queue resumes.
    void retry_all();
    // The first logbook fetch of the run has answered (or failed):
    // interrupted uploads may now be looked up and sent.
    void set_logbook_checked();
    // The outcome of an upload (of the one under way, or of any other
    // key): where each worker's answer arrives; tests hand answers here.
    void on_result(const UploadAnswer& answer);
    // Sends the next due QSO unless one is under way (also every second).
    void pump();

    bool contains(qint64 key) const;
    bool in_flight(qint64 key) const { return _in_flight && *_in_flight == key; }
    bool any_in_flight() const { return _in_flight.has_value(); }
    bool paused() const { return _paused; }
    // QRZ did not answer the last try (see above): only a probe goes out,
    // at its time.
    bool qrz_down() const { return _down; }
    int waiting_count() const { return int(_items.size()); }
    // "" when nothing waits; else what the status row shows.
    QString summary() const;

    // The wall clock in ms since 1970 (UTC); tests move it.
    std::function<qint64()> now_ms;

signals:
    // A send of the QSO started (`replace`: with OPTION=REPLACE).
    void started(qint64 key, bool replace);
    // The QSO waits for another try; `detail` says why and when.
    void waiting(qint64 key, const QString& detail);
    // QRZ holds the QSO (`already`: found there rather than answered to
    // this send).
    void uploaded(qint64 key, const OptText& logid, bool already);
    // QRZ refused the QSO, or a failure is final (automatic retries off).
    void refused(qint64 key, const QString& reason, vantrel::Refusal kind);
    // The status row's text changed.
    void summary_changed(const QString& text);
    // A try failed for a transport reason or an HTTP error: QRZ counts as
    // down (told at every failed try) until a try gets through
    // (`reachable`).
    void unreachable(const QString& reason);
    void reachable();

private:
    std::list<Item>::iterator _find(qint64 key);
    void _start(Item& item);
    void _wait(Item& item, const QString& why);
    void _tell_summary();
    // QRZ is reachable again (a try got through, a connection test, a key).
    void _clear_down();
    // While QRZ is down: the waiting QSOs say when they really go.
    void _tell_waiting_while_down();
    QString _waiting_while_down_text() const;
    // The logbook id of the cached logbook's record of the item's QSO.
    std::optional<QString> _find_in_cache(const Item& item);
    // Ends the item: QRZ holds it, or it was refused.
    void _finish_uploaded(qint64 key, const OptText& logid, bool already);
    void _finish_refused(qint64 key, const QString& reason, Refusal kind);
    void _save_state(const Item& item);
    void _forget_state(qint64 key);

    Storage& _store;
    std::function<QString()> _saved_key;
    std::function<bool()> _auto_retry;
    QrzEndpoint _endpoint;
    std::list<Item> _items;            // arrival order
    std::optional<qint64> _in_flight;  // the key of the send under way
    bool _in_flight_replace = false;
    bool _paused = false;
    // QRZ down: the failed tries in a row, and when the next probe goes.
    bool _down = false;
    int _down_failures = 0;
    qint64 _probe_at_ms = 0;
    bool _logbook_checked = false;
    QString _last_summary;
    QTimer _tick;
    // Keys that changed while their send ran (not stored yet -> stored): an
    // answer under the old key is the QSO's under its new one.
    QHash<qint64, qint64> _rekeyed;
};

}  // namespace vantrel
