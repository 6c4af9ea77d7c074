#pragma once
// Where a QSO's upload to QRZ stands, and what kind of refusal ended it.
// The store keeps the state in qsos.qrz_status as "PENDING", "OK" and
// "FAIL" (any other stored text reads as pending) and the kind of refusal
// in qsos.qrz_refusal as "duplicate", "auth", "other" or "repeat" (null:
// none).

#include <QString>
#include <QStringView>

namespace vantrel {

enum class UploadState { pending, ok, fail };

inline QString upload_state_text(UploadState state) {
    switch (state) {
    case UploadState::ok: return QStringLiteral("OK");
    case UploadState::fail: return QStringLiteral("FAIL");
    case UploadState::pending: break;
    }
    return QStringLiteral("PENDING");
}

inline UploadState upload_state_from_text(QStringView text) {
    if (text == u"OK") return UploadState::ok;
    if (text == u"FAIL") return UploadState::fail;
    return UploadState::pending;
}

// Why QRZ refused a QSO, as judged where its answer was read: the QSO is
// already in the logbook (a retry may replace it), the key was refused, or
// anything else (a wrong band, a wrong station callsign, a failure that
// automatic retries would not overcome). A repeat was never sent: the same
// QSO was logged before (Log QSO pressed twice) and is on QRZ or on its way.
enum class Refusal { none, duplicate, auth, other, repeat };

inline QString refusal_text(Refusal refusal) {
    switch (refusal) {
    case Refusal::duplicate: return QStringLiteral("duplicate");
    case Refusal::auth: return QStringLiteral("auth");
    case Refusal::other: return QStringLiteral("other");
    case Refusal::repeat: return QStringLiteral("repeat");
    case Refusal::none: break;
    }
    return QString();
}

inline Refusal refusal_from_text(QStringView text) {
    if (text == u"duplicate") return Refusal::duplicate;
    if (text == u"auth") return Refusal::auth;
    if (text == u"other") return Refusal::other;
    if (text == u"repeat") return Refusal::repeat;
    return Refusal::none;
}

}  // namespace vantrel
