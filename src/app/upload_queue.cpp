/*
 * Keeps the QSOs waiting to go to QRZ in one ordered list and sends them one at a time on a worker
 * thread. pump() is the centre: a one-second timer and the calls that change the list run it, and
 * it starts the first entry that is due. The worker gets a job made of values and puts its outcome
 * in a shared sink; on_result() then drops the entry, schedules another try or pauses all sending.
 * Signals report each step, so callers hold no state of the queue.
 */
#include "app/upload_queue.h"

#include "app/guarded.h"
#include "core/qrz/qrz_api.h"
#include "core/worker.h"

#include <QDateTime>
#include <algorithm>

namespace vantrel {

namespace {

constexpr int TICK_MS = 1000;
const QString NO_KEY_REASON = QStringLiteral("No QRZ API key configured");

// What one send gets, all as values taken on the GUI thread.
struct UploadJob {
    qint64 key = 0;
    QString adif_record;
    bool replace_duplicates = false;
    QString api_key;       // the saved key, exactly as saved
    QrzEndpoint endpoint;  // URL and trusted CAs of the QRZ Logbook API
};

// Decides what on_result() does with an error: a transient one is tried again after a delay, an
// auth one pauses the whole queue, and a refused one ends that QSO's upload.
UploadFailure failure_of(QrzApiError::Cause cause) {
    switch (cause) {
    case QrzApiError::Cause::transport:
    case QrzApiError::Cause::http:
        return UploadFailure::transient;
    case QrzApiError::Cause::auth:
        return UploadFailure::auth;
    case QrzApiError::Cause::refused:
        break;
    }
    return UploadFailure::refused;
}

// The body of a send: one INSERT (with OPTION=REPLACE when replacing
// duplicates) and its outcome as exactly one result. Never throws; runs on
// a worker thread and touches nothing of the application.
QrzResultEvent upload(const UploadJob& job) {
    QrzResultEvent ev;
    ev.row_id = job.key;
    ev.status = UploadState::fail;
    if (job.api_key.isEmpty()) {
        ev.reason = NO_KEY_REASON;
        ev.failure = UploadFailure::no_key;
        return ev;
    }
    // Stays at refused when something other than a QrzApiError ends the job, so an unexpected
    // error is not retried over and over.
    UploadFailure failure = UploadFailure::refused;
    const std::optional<QString> text = run_job<QrzApiError>("QSO upload", [&] {
        try {
            const QrzResponse response =
                make_qrz_client(job.api_key, job.endpoint).insert_qso(job.adif_record, job.replace_duplicates);
            const auto logid = response.constFind(QStringLiteral("LOGID"));
            if (logid != response.constEnd()) ev.logid = *logid;
        } catch (const QrzApiError& e) {
            failure = failure_of(e.cause());
            throw;
        }
    });
    if (!text) {
        ev.status = UploadState::ok;
        return ev;
    }
    ev.logid.reset();
    ev.reason = *text;
    ev.failure = failure;
    // The key never shows in a reason, whoever wrote the text.
    const QString key = job.api_key.trimmed();
    // The length test keeps an empty or very short key from matching all over the text, which
    // would fill the reason with asterisks.
    if (key.size() >= 4) ev.reason.replace(key, QStringLiteral("********"), Qt::CaseInsensitive);
    return ev;
}

QString minutes_text(qint64 ms) {
    // Rounds up and never shows zero: 60000 ms gives 1 min, 60001 ms gives 2 min, and 0 ms still
    // gives 1 min.
    const qint64 minutes = std::max<qint64>(1, (ms + 59999) / 60000);
    return QStringLiteral("%1 min").arg(minutes);
}

}  // namespace

// Takes the number of failed tries so far: the first failure waits 1 minute, the fifth 16, and
// from the sixth on it stays at 30.
int upload_backoff_minutes(int attempts) {
    static constexpr int STEPS[] = {1, 2, 4, 8, 16};
    if (attempts < 1) return 0;
    if (attempts <= 5) return STEPS[attempts - 1];
    return 30;
}

UploadQueue::UploadQueue(std::function<QString()> saved_key, std::function<bool()> auto_retry,
                         QrzEndpoint endpoint, EventQueue& queue)
    : now_ms([] { return QDateTime::currentMSecsSinceEpoch(); }),
      saved_key_(std::move(saved_key)),
      auto_retry_(std::move(auto_retry)),
      endpoint_(std::move(endpoint)),
      results_(std::make_shared<ResultSink>(&queue)) {
    tick_.setInterval(TICK_MS);
    // The tick is what notices that a retry time has passed. start() can rethrow, and an exception
    // must not leave a slot and enter Qt's event loop, hence guarded().
    connect(&tick_, &QTimer::timeout, this, [this] { guarded("upload queue tick", [this] { pump(); }); });
    tick_.start();
}

// A worker may still be running here. It shares ownership of the sink, so its put() has a living
// object to call after the queue is gone.
UploadQueue::~UploadQueue() { results_->detach(); }

std::list<UploadQueue::Item>::iterator UploadQueue::find(qint64 key) {
    return std::find_if(items_.begin(), items_.end(), [key](const Item& i) { return i.key == key; });
}

bool UploadQueue::contains(qint64 key) const {
    return std::any_of(items_.begin(), items_.end(), [key](const Item& i) { return i.key == key; });
}

void UploadQueue::add(Item item, bool first) {
    // An older entry with the same key is replaced, which keeps keys unique in the list; find()
    // and the erasing code rely on that.
    if (auto it = find(item.key); it != items_.end()) items_.erase(it);
    const qint64 key = item.key;
    if (first) {
        item.next_try_ms = 0;
        items_.push_front(std::move(item));
    } else {
        items_.push_back(std::move(item));
    }
    pump();
    // Not sent for want of a key, or while paused: the row says what it
    // waits for.
    if (in_flight(key) || !auto_retry_()) return;
    // Looked up afresh, since pump() may have erased the entry after finding its QSO on QRZ.
    auto it = find(key);
    if (it == items_.end()) return;
    if (paused_)
        wait(*it, QStringLiteral("uploads paused, QRZ refused the key"));
    else if (saved_key_().trimmed().isEmpty())
        wait(*it, QStringLiteral("waiting for a QRZ API key"));
}

void UploadQueue::rekey(qint64 from, qint64 to) {
    if (auto it = find(from); it != items_.end()) it->key = to;
    if (in_flight_ && *in_flight_ == from) in_flight_ = to;
}

void UploadQueue::send_now(qint64 key) {
    auto it = find(key);
    if (it == items_.end()) return;
    Item item = std::move(*it);
    items_.erase(it);
    item.next_try_ms = 0;
    items_.push_front(std::move(item));
    pump();
}

void UploadQueue::retry_all() {
    paused_ = false;
    for (Item& i : items_) i.next_try_ms = 0;
    pump();
}

void UploadQueue::set_logbook_checked() {
    logbook_checked_ = true;
    pump();
}

void UploadQueue::start(Item& item) {
    UploadJob job;
    job.key = item.key;
    job.adif_record = item.adif;
    job.replace_duplicates = item.replace;
    // The saved key, not the entry's live value; the worker never reads the
    // settings itself (they may be rewritten here at any time).
    job.api_key = saved_key_();
    job.endpoint = endpoint_;
    // Set before the worker starts and cleared again if it cannot start; otherwise pump() would
    // wait for a result that never comes. The entry itself stays in items_ while it is being sent.
    in_flight_ = item.key;
    in_flight_replace_ = item.replace;
    try {
        start_worker([sink = results_, job = std::move(job)] { sink->put(upload(job)); });
    } catch (...) {
        in_flight_.reset();
        throw;
    }
    emit started(item.key, item.replace);
}

void UploadQueue::pump() {
    if (in_flight_ || paused_) {
        tell_summary();
        return;
    }
    const bool automatic = auto_retry_();
    // Without a key nothing is sent; the QSOs wait for one (unless the
    // operator wants failures to be final).
    if (automatic && saved_key_().trimmed().isEmpty()) {
        tell_summary();
        return;
    }
    const qint64 now = now_ms();
    for (auto it = items_.begin(); it != items_.end();) {
        Item& item = *it;
        // An entry that is not due is stepped over, so one QSO in a long backoff does not hold up
        // those behind it.
        if (item.next_try_ms > now) {
            ++it;
            continue;
        }
        if (item.interrupted && automatic) {
            // QRZ may have taken the first attempt: look first.
            if (!logbook_checked_) {
                ++it;
                continue;
            }
            // With no lookup installed, or no match found, the interrupted entry is sent like the
            // others.
            if (find_on_qrz) {
                if (std::optional<QString> logid = find_on_qrz(item.key)) {
                    const qint64 key = item.key;
                    items_.erase(it);
                    emit uploaded(key, *logid, true);
                    // The signal's receivers may have changed the list, so the walk starts again
                    // from the front.
                    it = items_.begin();
                    continue;
                }
            }
        }
        start(item);
        break;
    }
    tell_summary();
}

// The whole entry goes out with the signal, so attempts, last_error and next_try_ms have to be set
// before this call.
void UploadQueue::wait(Item& item, const QString& why) {
    emit waiting(item.key, why, item);
}

void UploadQueue::on_result(const QrzResultEvent& ev) {
    const qint64 key = ev.row_id;
    if (in_flight_ && *in_flight_ == key) in_flight_.reset();
    auto it = find(key);
    if (ev.status == UploadState::ok) {
        if (it != items_.end()) items_.erase(it);
        emit uploaded(key, ev.logid, false);
    } else if (it == items_.end()) {
        emit refused(key, ev.reason);
    } else {
        Item& item = *it;
        const bool automatic = auto_retry_();
        // With automatic retry off, each failure is final, a missing key included.
        bool final = !automatic;
        if (automatic) {
            switch (ev.failure) {
            case UploadFailure::transient: {
                ++item.attempts;
                item.last_error = ev.reason;
                // After a first failure attempts is 1, so the delay is 60000 ms and the row reads
                // "retry 2 in 1 min: ...".
                const qint64 delay = qint64(upload_backoff_minutes(item.attempts)) * 60000;
                item.next_try_ms = now_ms() + delay;
                wait(item, QStringLiteral("retry %1 in %2: %3")
                               .arg(item.attempts + 1)
                               .arg(minutes_text(delay), ev.reason));
                break;
            }
            case UploadFailure::auth:
                // Stops all entries, not just this one, because they share the key. retry_all()
                // lifts the pause.
                paused_ = true;
                item.last_error = ev.reason;
                item.next_try_ms = 0;
                wait(item, QStringLiteral("uploads paused, QRZ refused the key: %1").arg(ev.reason));
                break;
            case UploadFailure::no_key:
                item.next_try_ms = 0;
                wait(item, QStringLiteral("waiting for a QRZ API key"));
                break;
            case UploadFailure::refused:
            case UploadFailure::none:
                // Only an interrupted entry may read a duplicate as success; for the others it is
                // a real refusal. No LOGID is known in this case, so none is passed on.
                if (item.interrupted && ev.reason.contains(u"duplicate", Qt::CaseInsensitive)) {
                    // An interrupted upload reached QRZ the first time.
                    items_.erase(it);
                    emit uploaded(key, std::nullopt, true);
                    tell_summary();
                    pump();
                    return;
                }
                final = true;
                break;
            }
        }
        if (final) {
            items_.erase(it);
            emit refused(key, ev.reason);
        }
    }
    tell_summary();
    pump();
}

// The first state that applies wins: paused, empty, no key, sending, then the time to the earliest
// retry. Two entries due in 90 seconds and 5 minutes give "2 uploads waiting · next try in 2 min".
QString UploadQueue::summary() const {
    if (paused_) return QStringLiteral("QRZ: key refused \u2014 uploads paused");
    const int n = int(items_.size());
    if (n == 0) return QString();
    const QString count = n == 1 ? QStringLiteral("1 upload waiting") : QStringLiteral("%1 uploads waiting").arg(n);
    if (auto_retry_() && saved_key_().trimmed().isEmpty()) return count + QStringLiteral(" for a QRZ API key");
    if (in_flight_) return count + QStringLiteral(" \u00b7 sending");
    qint64 next = items_.front().next_try_ms;
    for (const Item& i : items_) next = std::min(next, i.next_try_ms);
    const qint64 left = next - now_ms();
    if (left <= 0) return count + QStringLiteral(" \u00b7 next try now");
    return count + QStringLiteral(" \u00b7 next try in ") + minutes_text(left);
}

// Runs at each tick through pump(), which is how the countdown moves on; comparing with the last
// text keeps unchanged ones from being emitted.
void UploadQueue::tell_summary() {
    const QString text = summary();
    if (text == last_summary_) return;
    last_summary_ = text;
    emit summary_changed(text);
}

}  // namespace vantrel
