#pragma once
// ADIF records: writing one record per logged QSO or per logbook record, and
// reading the ADIF text the QRZ Logbook returns. No state; thread-safe.

#include "core/adif/logbook_record.h"
#include "core/wsjtx/messages.h"

#include <QString>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace vantrel {

// Field names build_adif_record_from_fields never writes.
extern const std::array<QStringView, 7> ADIF_RESUBMIT_EXCLUDE;
bool _is_resubmit_excluded(QStringView name);

// One field "<name:len>value", len counting the UTF-8 bytes of the value;
// "" when the value is null or empty. An integer is written in decimal.
QString _adif_field(QStringView name, QStringView value);
QString _adif_field(QStringView name, const QString& value);
QString _adif_field(QStringView name, const char* value);  // UTF-8
QString _adif_field(QStringView name, const OptText& value);
QString _adif_field(QStringView name, qint64 value);
// The i-th field of a record, whatever kind of value it holds.
QString _adif_field(const LogbookRecord& record, int i);

// The ADIF mode and submode of a WSJT-X mode name, as WSJT-X writes its own
// log: FT4, FST4 and Q65 are submodes of MFSK ("FT4" -> MFSK/FT4); any
// other name is the mode itself, without a submode.
struct AdifMode {
    QString mode;
    QString submode;
};
AdifMode adif_mode_of(const QString& wsjtx_mode);

// A record as build_adif_record writes it today: a stored record from
// before FT4, FST4 and Q65 went out as MFSK submodes gets the MFSK mode and
// the submode; any other record comes back unchanged.
QString with_adif_mode(const QString& record);

// The record uploaded for a logged QSO, ending in "<eor>". The band comes
// from band_from_freq_hz of tx_frequency_hz.
QString build_adif_record(const QsoLogged& qso);
QString build_adif_record(const WsjtxMessage& message);  // its QSOLogged body

// Every field of a logbook record in its order, except the excluded names and
// empty or null values, ending in "<eor>".
QString build_adif_record_from_fields(const LogbookRecord& fields);

// The records of ADIF text in UTF-8 (what the QRZ client reads its pages
// as), in order. Names come back in lower case, values exactly as the
// specifiers cover them (lengths read in code points). Never fails: whatever
// is not a data specifier is passed over, and a byte that begins no valid
// UTF-8 sequence is one code point and reads as U+FFFD. With an arena, the
// records are made in it (see RecordArena), else each on the heap.
RecordList parse_adif_utf8(std::string_view text, const std::shared_ptr<RecordArena>& arena = nullptr);

}  // namespace vantrel
