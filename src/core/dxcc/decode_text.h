#pragma once
// The station heard in a decoded FT8/FT4 message: who sent it, its grid,
// whether it calls CQ or QRZ (so it can be answered) and whether it is
// addressed to the operator. Pure functions; thread-safe.
//
// Message forms read (calls may carry /P, /R and the like, or stand in
// angle brackets as WSJT-X prints hashed calls):
//   CQ DL1ABC JO62          CQ DX DL1ABC JO62      CQ POTA DL1ABC JO62
//   CQ 145 DL1ABC JO62      QRZ DL1ABC JO62        CQ DL1ABC
//   K1ABC DL1ABC -12        K1ABC DL1ABC R-12      K1ABC DL1ABC RR73
//   K1ABC DL1ABC RRR        K1ABC DL1ABC 73        K1ABC DL1ABC JO62
//   K1ABC DL1ABC R JO62     <K1ABC> DL1ABC         K1ABC DL1ABC
//   DL1ABC K1ABC/R FN31     K1ABC DL1ABC 579 MA (contest exchanges)
//   K1ABC RR73; W9XYZ <KH1/KH7Z> -08 (DXpedition: the sender is the last
//   call; it is addressed to both K1ABC and W9XYZ)
// In every two-call form the second call is the sender. Anything else
// (free text, telemetry) has no heard station. A token is a grid only as
// exactly four characters AA00-RR99 ("RR73" is a sign-off, not a grid); a
// grid or report with a "/R"-style tail is no call.

#include <QString>
#include <QStringView>

namespace vantrel {

struct HeardStation {
    QString call;          // the sender, upper case, brackets dropped; "" when none or "<...>"
    QString grid;          // its four-character grid, upper case; "" when the message has none
    QString to_call;       // the addressee, upper case, brackets dropped; "" for CQ, QRZ and none
    bool answerable = false;  // a CQ or QRZ message
    bool to_me = false;       // addressed to own_call (its base call, see base_call)

    bool operator==(const HeardStation&) const = default;
};

// Reads a decoded message's text. `own_call` may be empty (then to_me is
// always false).
HeardStation heard_station(QStringView message, QStringView own_call = {});

// Whether a token is a four-character Maidenhead grid AA00-RR99 (upper or
// lower case), not the sign-off RR73.
bool is_grid4(QStringView token);

// Whether a token has the shape of a callsign, optionally in angle brackets
// and with prefix or suffix parts ("DL1ABC", "2E0XYZ", "VP2E/K1ABC",
// "K1ABC/QRP", "<KH1/KH7Z>"). Grids, reports, RR73 and words are not.
bool is_callsign(QStringView token);

// The home call of a (compound) call: brackets dropped, upper case, the
// longest part between slashes (first on a tie): "K1ABC/P" -> "K1ABC",
// "VP2E/K1ABC" -> "K1ABC".
QString base_call(QStringView call);

}  // namespace vantrel
