#pragma once
// Where a QSO's upload to QRZ stands. The store keeps it in qsos.qrz_status
// as "PENDING", "OK" and "FAIL"; any other stored text reads as pending.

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

}  // namespace vantrel
