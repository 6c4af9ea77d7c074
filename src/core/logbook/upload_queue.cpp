#include "core/logbook/upload_queue.h"

#include "core/adif/adif.h"
#include "core/adif/qso_match.h"
#include "core/support/guarded.h"
#include "core/store/storage.h"
#include "core/support/trace.h"
#include "core/support/worker.h"

#include <QDateTime>
#include <algorithm>
#include <iterator>
#include <string_view>

namespace vantrel {

namespace {

constexpr int TICK_MS = 1000;

Refusal refusal_of(UploadFailure failure) {
    switch (failure) {
    case UploadFailure::duplicate: return Refusal::duplicate;
    case UploadFailure::auth: return Refusal::auth;
    default: break;
    }
    return Refusal::other;
}

QString minutes_text(qint64 ms) {
    const qint64 minutes = std::max<qint64>(1, (ms + 59999) / 60000);
    return QStringLiteral("%1 min").arg(minutes);
}

}  // namespace

int upload_backoff_minutes(int attempts) {
    static constexpr int STEPS[] = {1, 2, 4, 8, 16};
    if (attempts < 1) return 0;
    if (attempts <= 5) return STEPS[attempts - 1];
    return 30;
}

UploadQueue::UploadQueue(Storage& store, std::function<QString()> saved_key, std::function<bool()> auto_retry,
                         QrzEndpoint endpoint)
    : now_ms([] { return QDateTime::currentMSecsSinceEpoch(); }),
      _store(store),
      _saved_key(std::move(saved_key)),
      _auto_retry(std::move(auto_retry)),
      _endpoint(std::move(endpoint)) {
    _tick.setInterval(TICK_MS);
    connect(&_tick, &QTimer::timeout, this, [this] { guarded("upload queue tick", [this] { pump(); }); });
    _tick.start();
}

UploadQueue::~UploadQueue() = default;

std::list<UploadQueue::Item>::iterator UploadQueue::_find(qint64 key) {
    return std::find_if(_items.begin(), _items.end(), [key](const Item& i) { return i.key == key; });
}

bool UploadQueue::contains(qint64 key) const {
    return std::any_of(_items.begin(), _items.end(), [key](const Item& i) { return i.key == key; });
}

int UploadQueue::restore() {
    int n = 0;
    for (WaitingUpload& w : _store.list_waiting_uploads()) {
        if (w.adif.isEmpty() || contains(w.qso_id)) continue;
        Item item;
        item.key = w.qso_id;
        item.adif = std::move(w.adif);
        item.interrupted = true;
        if (w.has_state) {
            item.attempts = w.state.attempts;
            item.next_try_ms = w.state.next_try_ms;
            item.last_error = w.state.last_error;
        }
        _items.push_back(std::move(item));
        ++n;
    }
    pump();
    return n;
}

void UploadQueue::add(Item item, bool first) {
    if (auto it = _find(item.key); it != _items.end()) _items.erase(it);
    const qint64 key = item.key;
    if (first) {
        item.next_try_ms = 0;
        _items.push_front(std::move(item));
    } else {
        _items.push_back(std::move(item));
    }
    pump();
    // Not sent for want of a key, or while paused: the row says what it
    // waits for.
    if (in_flight(key) || !_auto_retry()) return;
    auto it = _find(key);
    if (it == _items.end()) return;
    if (_paused)
        _wait(*it, QStringLiteral("uploads paused, QRZ refused the key"));
    else if (_saved_key().trimmed().isEmpty())
        _wait(*it, QStringLiteral("waiting for a QRZ API key"));
    else if (_down)
        emit waiting(key, _waiting_while_down_text());
}

void UploadQueue::rekey(qint64 from, qint64 to) {
    if (_in_flight && *_in_flight == from) {
        _in_flight = to;
        _rekeyed.insert(from, to);
    }
    auto it = _find(from);
    if (it == _items.end()) return;
    it->key = to;
    // Tried before it could be stored: its state now has a row to go with.
    if (it->attempts > 0) _save_state(*it);
}

void UploadQueue::send_now(qint64 key) {
    auto it = _find(key);
    if (it == _items.end()) return;
    Item item = std::move(*it);
    _items.erase(it);
    item.next_try_ms = 0;
    _items.push_front(std::move(item));
    pump();
}

void UploadQueue::_clear_down() {
    const bool was_down = _down;
    _down = false;
    _down_failures = 0;
    _probe_at_ms = 0;
    if (was_down) emit reachable();
}

void UploadQueue::retry_all() {
    _paused = false;
    _clear_down();
    for (Item& i : _items) i.next_try_ms = 0;
    pump();
}

void UploadQueue::set_logbook_checked() {
    _logbook_checked = true;
    pump();
}

void UploadQueue::_start(Item& item) {
    UploadJob job;
    job.key = item.key;
    job.adif_record = with_adif_mode(item.adif);  // rows stored before FT4 went out as MFSK/FT4
    job.replace_duplicates = item.replace;
    // The saved key, not the entry's live value; the worker never reads the
    // settings itself (they may be rewritten here at any time).
    job.api_key = _saved_key();
    job.endpoint = _endpoint;
    _in_flight = item.key;
    _in_flight_replace = item.replace;
    try {
        start_job(
            this, "judging an upload", [job = std::move(job)] { return run_upload(job); },
            [](UploadQueue& self, UploadAnswer answer) { self.on_result(answer); });
    } catch (...) {
        _in_flight.reset();
        throw;
    }
    emit started(item.key, item.replace);
}

std::optional<QString> UploadQueue::_find_in_cache(const Item& item) {
    const std::optional<QsoIdentity> qso = identity_of(item.adif);
    if (!qso) return std::nullopt;
    try {
        return _store.find_logbook_logid(qso->call, qso->band, qso->mode, qso->qso_date, qso->time_hhmm);
    } catch (const std::exception& e) {
        // Not known: the send goes ahead, and its answer is judged as any.
        write_trace("looking up an interrupted upload", e);
        return std::nullopt;
    }
}

void UploadQueue::pump() {
    if (_in_flight || _paused) {
        _tell_summary();
        return;
    }
    const bool automatic = _auto_retry();
    // Without a key nothing is sent; the QSOs wait for one (unless the
    // operator wants failures to be final).
    if (automatic && _saved_key().trimmed().isEmpty()) {
        _tell_summary();
        return;
    }
    const qint64 now = now_ms();
    // QRZ down: nothing before the next probe.
    if (_down && automatic && now < _probe_at_ms) {
        _tell_summary();
        return;
    }
    for (auto it = _items.begin(); it != _items.end();) {
        Item& item = *it;
        if (item.next_try_ms > now) {
            ++it;
            continue;
        }
        if (item.interrupted && automatic) {
            // QRZ may have taken the first attempt: look first.
            if (!_logbook_checked) {
                ++it;
                continue;
            }
            if (std::optional<QString> logid = _find_in_cache(item)) {
                const qint64 key = item.key;
                _items.erase(it);
                _finish_uploaded(key, *logid, true);
                it = _items.begin();
                continue;
            }
        }
        _start(item);
        break;
    }
    _tell_summary();
}

void UploadQueue::_save_state(const Item& item) {
    if (item.key <= 0) return;
    try {
        _store.save_upload_state(UploadQueueState{item.key, item.attempts, item.next_try_ms, item.last_error});
    } catch (const std::exception& e) {
        // The queue keeps its state in memory; only a restart would lose
        // the count of attempts.
        write_trace("saving the upload queue", e);
    }
}

void UploadQueue::_forget_state(qint64 key) {
    if (key <= 0) return;
    try {
        _store.remove_upload_state(key);
    } catch (const std::exception& e) {
        write_trace("saving the upload queue", e);
    }
}

void UploadQueue::_wait(Item& item, const QString& why) {
    _save_state(item);
    emit waiting(item.key, why);
}

void UploadQueue::_finish_uploaded(qint64 key, const OptText& logid, bool already) {
    _forget_state(key);
    emit uploaded(key, logid, already);
}

void UploadQueue::_finish_refused(qint64 key, const QString& reason, Refusal kind) {
    _forget_state(key);
    emit refused(key, reason, kind);
}

void UploadQueue::on_result(const UploadAnswer& answer) {
    UploadAnswer ev = answer;
    // A QSO stored while its send ran is known by its row id now.
    if (const auto r = _rekeyed.constFind(ev.key); r != _rekeyed.constEnd()) {
        ev.key = *r;
        _rekeyed.erase(r);
    }
    const qint64 key = ev.key;
    const bool was_replace = _in_flight && *_in_flight == key && _in_flight_replace;
    if (_in_flight && *_in_flight == key) _in_flight.reset();
    auto it = _find(key);
    if (ev.status == UploadState::ok) {
        if (it != _items.end()) _items.erase(it);
        _clear_down();
        _finish_uploaded(key, ev.logid, false);
        _tell_summary();
        pump();
        return;
    }

    // An open outcome, judged by what the look-up found.
    UploadFailure failure = ev.failure;
    QString reason = ev.reason;
    switch (ev.lookup) {
    case UploadLookup::matches: {
        QSet<QString> before;
        bool known = true;
        try {
            // On QRZ before this upload: in the cached logbook, or uploaded
            // since as another stored QSO (WSJT-X logged the same QSO twice).
            before = _store.logbook_logids_among(ev.matching_logids);
            before.unite(_store.qso_logids_among(ev.matching_logids, key));
        } catch (const std::exception& e) {
            write_trace("judging an upload", e);
            known = false;
        }
        QString ours;
        for (const QString& id : ev.matching_logids) {
            if (!before.contains(id)) {
                ours = id;
                break;
            }
        }
        if (known && (was_replace || !ours.isEmpty())) {
            // QRZ holds the QSO; a replacement holds it whichever record it is.
            if (ours.isEmpty()) ours = ev.matching_logids.front();
            if (it != _items.end()) _items.erase(it);
            _finish_uploaded(key, ours, true);
            _tell_summary();
            pump();
            return;
        }
        if (!known) {
            failure = UploadFailure::transient;
        } else if (failure != UploadFailure::duplicate) {
            // The QSO was on QRZ before this upload: a real duplicate.
            failure = UploadFailure::duplicate;
            reason = QStringLiteral("Duplicate: QRZ already held this QSO (LOGID %1)").arg(ev.matching_logids.front());
        }
        break;
    }
    case UploadLookup::no_match:
    case UploadLookup::failed:
        // Not on QRZ, or not known: the attempt failed for now.
        if (failure == UploadFailure::duplicate || failure == UploadFailure::transient) {
            failure = UploadFailure::transient;
        }
        break;
    case UploadLookup::not_asked:
        break;
    }
    // The kind of refusal should the failure be final.
    const Refusal kind = ev.failure == UploadFailure::duplicate ? Refusal::duplicate : refusal_of(failure);

    if (it == _items.end()) {
        _finish_refused(key, reason, kind);
        _tell_summary();
        pump();
        return;
    }
    Item& item = *it;
    const bool automatic = _auto_retry();
    bool final = !automatic;
    if (automatic) {
        switch (failure) {
        case UploadFailure::transient: {
            // QRZ is down: the next try, of whichever QSO waits longest,
            // after the next step of the back-off.
            _down = true;
            ++_down_failures;
            const qint64 delay = qint64(upload_backoff_minutes(_down_failures)) * 60000;
            _probe_at_ms = now_ms() + delay;
            ++item.attempts;
            item.last_error = reason;
            item.next_try_ms = _probe_at_ms;
            if (&item == &_items.front())
                _wait(item,
                      QStringLiteral("retry %1 in %2: %3").arg(item.attempts + 1).arg(minutes_text(delay), reason));
            else
                _save_state(item);
            _tell_waiting_while_down();
            emit unreachable(reason);
            break;
        }
        case UploadFailure::auth:
            _paused = true;
            item.last_error = reason;
            item.next_try_ms = 0;
            _wait(item, QStringLiteral("uploads paused, QRZ refused the key: %1").arg(reason));
            break;
        case UploadFailure::no_key:
            item.next_try_ms = 0;
            _wait(item, QStringLiteral("waiting for a QRZ API key"));
            break;
        case UploadFailure::duplicate:
        case UploadFailure::refused:
        case UploadFailure::none:
            final = true;
            break;
        }
    }
    if (final) {
        _items.erase(it);
        _finish_refused(key, reason, kind);
    }
    _tell_summary();
    pump();
}

QString UploadQueue::summary() const {
    if (_paused) return QStringLiteral("QRZ: key refused \u2014 uploads paused");
    const int n = int(_items.size());
    if (n == 0) return QString();
    const QString count = n == 1 ? QStringLiteral("1 upload waiting") : QStringLiteral("%1 uploads waiting").arg(n);
    if (_auto_retry() && _saved_key().trimmed().isEmpty()) return count + QStringLiteral(" for a QRZ API key");
    if (_in_flight) return count + QStringLiteral(" \u00b7 sending");
    qint64 next = _items.front().next_try_ms;
    for (const Item& i : _items) next = std::min(next, i.next_try_ms);
    // QRZ down: the next probe, whatever the QSOs' own times.
    if (_down && _auto_retry()) next = std::max(next, _probe_at_ms);
    const qint64 left = next - now_ms();
    if (left <= 0) return count + QStringLiteral(" \u00b7 next try now");
    return count + QStringLiteral(" \u00b7 next try in ") + minutes_text(left);
}

QString UploadQueue::_waiting_while_down_text() const {
    const qint64 left = _probe_at_ms - now_ms();
    const QString when = left > 0 ? QStringLiteral("in ") + minutes_text(left) : QStringLiteral("now");
    return QStringLiteral("waiting: QRZ unreachable, sent once a try gets through (next try %1)").arg(when);
}

void UploadQueue::_tell_waiting_while_down() {
    if (_items.size() < 2) return;
    const QString text = _waiting_while_down_text();
    // The oldest waiting QSO is the next try's; it says so itself.
    for (auto it = std::next(_items.begin()); it != _items.end(); ++it)
        if (!in_flight(it->key)) emit waiting(it->key, text);
}

void UploadQueue::_tell_summary() {
    const QString text = summary();
    if (text == _last_summary) return;
    _last_summary = text;
    emit summary_changed(text);
}

}  // namespace vantrel
