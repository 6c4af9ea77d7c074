/*
 * Sends one QSO to QRZ and turns whatever happens into a single answer holding values only. A
 * missing key ends the job before any client exists. Otherwise the insert runs, and a thrown API
 * error is sorted into a failure kind. When that kind leaves it unclear whether QRZ holds the QSO,
 * the same client searches for it and collects matching logbook ids, which the caller must judge.
 */
#include "core/logbook/upload_job.h"

#include "core/adif/adif.h"
#include "core/qrz/qrz_api.h"
#include "core/support/worker.h"

#include <QDate>
#include <string_view>

namespace vantrel {

namespace {

const QString NO_KEY_REASON = QStringLiteral("No QRZ API key configured");

UploadFailure failure_of(QrzApiError::Cause cause) {
    switch (cause) {
    case QrzApiError::Cause::transport:
    case QrzApiError::Cause::http:
        return UploadFailure::transient;
    case QrzApiError::Cause::auth:
        return UploadFailure::auth;
    case QrzApiError::Cause::duplicate:
        return UploadFailure::duplicate;
    case QrzApiError::Cause::refused:
        break;
    }
    return UploadFailure::refused;
}

}  // namespace

// Only the first record of the text counts; text that parses to no record gives nullopt.
std::optional<QsoIdentity> identity_of(const QString& adif_record) {
    const QByteArray utf8 = adif_record.toUtf8();
    const RecordList records = parse_adif_utf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (records.empty() || !records.front()) return std::nullopt;
    return qso_identity(*records.front());
}

namespace {

// Asks QRZ for the QSO after an answer that left the outcome open.
void look_up(const QrzClient& client, const UploadJob& job, UploadAnswer& ev) {
    const std::optional<QsoIdentity> qso = identity_of(job.adif_record);
    if (!qso) return;  // nothing to ask for: judged by the answer alone
    ev.lookup = UploadLookup::failed;
    const std::optional<QString> failed = run_job<QrzApiError>("QSO look-up", [&] {
        const RecordList found = client.find_qsos(qso->call, QDate::fromString(qso->qso_date, u"yyyyMMdd"));
        // Set only once the search has returned, so a throw from it leaves `failed` standing.
        ev.lookup = UploadLookup::no_match;
        for (const RecordPtr& record : found) {
            if (!record || !is_same_qso(*qso, *record)) continue;
            const QString logid = record->get(u"app_qrzlog_logid").trimmed();
            // Ids 7, empty and 7 again give the list [7]; matches without any id leave the result
            // at `no_match`.
            if (logid.isEmpty() || ev.matching_logids.contains(logid)) continue;
            ev.matching_logids.append(logid);
        }
        if (!ev.matching_logids.isEmpty()) ev.lookup = UploadLookup::matches;
    });
    // A throw inside the loop could leave `no_match` or a partial id list behind, so both are
    // reset.
    if (failed) {
        ev.lookup = UploadLookup::failed;
        ev.matching_logids.clear();
    }
}

}  // namespace

UploadAnswer run_upload(const UploadJob& job) {
    UploadAnswer ev;
    ev.key = job.key;
    ev.status = UploadState::fail;
    if (job.api_key.isEmpty()) {
        ev.reason = NO_KEY_REASON;
        ev.failure = UploadFailure::no_key;
        return ev;
    }
    UploadFailure failure = UploadFailure::refused;
    // Lives outside the lambda so the look-up can reuse it after a failed insert.
    std::optional<QrzClient> client;
    const std::optional<QString> text = run_job<QrzApiError>("QSO upload", [&] {
        try {
            client.emplace(make_qrz_client(job.api_key, job.endpoint));
            const QrzResponse response = client->insert_qso(job.adif_record, job.replace_duplicates);
            const auto logid = response.constFind(QStringLiteral("LOGID"));
            if (logid != response.constEnd()) ev.logid = *logid;
        } catch (const QrzApiError& e) {
            // Noted before rethrowing, because run_job hands back only the error text; any other
            // exception type leaves `refused`.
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
    // A duplicate answer to a replacing upload is not open, so it gets no look-up.
    const bool open = failure == UploadFailure::transient ||
                      (failure == UploadFailure::duplicate && !job.replace_duplicates);
    if (open && client) look_up(*client, job, ev);
    // The key never shows in a reason, whoever wrote the text.
    const QString key = job.api_key.trimmed();
    if (key.size() >= 4) ev.reason.replace(key, QStringLiteral("********"), Qt::CaseInsensitive);
    return ev;
}

}  // namespace vantrel
