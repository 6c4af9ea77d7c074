#pragma once
// One upload of a QSO to QRZ, as a worker runs it: the values it gets, the
// answer it gives, and the job itself.

#include "core/adif/logbook_record.h"
#include "core/adif/qso_match.h"
#include "core/qrz/qrz_endpoint.h"
#include "core/store/upload_state.h"
#include "core/support/opt_text.h"

#include <QString>
#include <QStringList>
#include <optional>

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

// What one send gets, all as values taken on the GUI thread.
struct UploadJob {
    qint64 key = 0;
    QString adif_record;
    bool replace_duplicates = false;
    QString api_key;       // the saved key, exactly as saved
    QrzEndpoint endpoint;  // URL and trusted CAs of the QRZ Logbook API
};

// The outcome of one upload or retry.
struct UploadAnswer {
    qint64 key = 0;
    UploadState status = UploadState::fail;  // ok or fail
    OptText logid;          // with "OK": the LOGID QRZ answered, may be null
    QString reason;         // with "FAIL"
    UploadFailure failure = UploadFailure::none;  // with "FAIL"
    UploadLookup lookup = UploadLookup::not_asked;  // with "FAIL"
    QStringList matching_logids{};  // with lookup `matches`
};

// The QSO of an ADIF record as QRZ's logbook tells QSOs apart.
std::optional<QsoIdentity> identity_of(const QString& adif_record);

// The body of a send: one INSERT (with OPTION=REPLACE when replacing
// duplicates) and, when its answer leaves the outcome open, one look-up of
// the QSO; then exactly one answer. Never throws; runs on a worker thread
// and touches nothing of the application.
UploadAnswer run_upload(const UploadJob& job);

}  // namespace vantrel
