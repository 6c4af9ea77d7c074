#pragma once
// The country of a callsign for the tables: its DXCC entity from the
// country file once one is loaded (set_country_file), with the entity's
// flag; before that, or without a readable file, the built-in table of
// prefixes (country_from_callsign). Thread-safe.

#include "core/adif/bands_countries.h"
#include "core/dxcc/dxcc.h"

#include <QString>
#include <QStringView>

namespace vantrel {

// The country file every look-up uses from now on (null: none, the
// built-in prefixes again).
void set_country_file(DxccTablePtr table);
DxccTablePtr country_file();

// Name and flag code (upper case, e.g. "DE", "GB-SCT"; "" when the entity
// has no flag) of a callsign; ("", "") when nothing fits.
Country country_of_call(QStringView callsign);

}  // namespace vantrel
