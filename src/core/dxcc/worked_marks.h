#pragma once
// Worked-before and new-entity marks for decoded stations.
//
// WorkedIndex holds what the operator has worked: the cached QRZ logbook
// (its records' dxcc, call, gridsquare, band, mode/submode and
// app_qrzlog_status, where "C" means confirmed) plus the QSOs the program
// logged since (the caller passes the OK and PENDING rows as LoggedQso).
// A record without a dxcc number gets its entity from the DxccTable.
//
// Life: WorkedIndex::build runs on a worker (100,000 records take tens of
// milliseconds); the finished index is moved to the GUI thread, which owns
// it from then on: marks() reads it, add_qso() adds a QSO just logged
// (cheap: a few table writes), so that station stops being new at once.
// No member is safe to call from two threads at the same time.
//
// Marks of a decoded station (call, grid of its CQ if any, band, mode):
//   new_dxcc       its entity was never worked, on any band
//   new_band       its entity was worked, never on this band
//   new_grid       its four-character grid was never worked on this band
//   unconfirmed    its entity was worked on this band, but no QSO with it
//                  on this band is confirmed on QRZ
//   worked_before  this very call (as sent: K1ABC/P is not K1ABC) was
//                  worked on this band in this mode
// A call without entity (/MM, /AM, an unknown prefix, a hashed "<...>")
// gets no entity marks. An empty band gives only new_dxcc. The operator's
// own call (set_own_call; its base call, so K1ABC/P too) gets no mark.
//
// Modes compare by mode_key: upper case, and an ADIF MFSK or PSK mode by
// its submode, so "FT4" matches MFSK/FT4 (likewise FST4, Q65, JS8, PSK31).
// Bands compare case-insensitively by their ADIF name ("20m").

#include "core/dxcc/dxcc.h"
#include "core/adif/logbook_record.h"
#include "core/dxcc/marks.h"
#include "core/adif/qso_match.h"
#include "core/dxcc/string_ids.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace vantrel {

// A QSO the program logged (or any QSO not from the QRZ logbook).
struct LoggedQso {
    QString call;
    QString band;          // "20m"
    QString mode;          // "FT8", or "MFSK" with submode "FT4"
    QString submode;
    QString grid;          // the station's grid, any length; "" when unknown
    int dxcc = 0;          // ADIF entity number; 0: looked up from the call
    bool confirmed = false;
};

class WorkedIndex {
public:
    // An empty index: every station is new (no entity without a table).
    WorkedIndex();
    explicit WorkedIndex(DxccTablePtr dxcc);
    ~WorkedIndex();
    WorkedIndex(WorkedIndex&&) noexcept;
    WorkedIndex& operator=(WorkedIndex&&) noexcept;
    WorkedIndex(const WorkedIndex&) = delete;
    WorkedIndex& operator=(const WorkedIndex&) = delete;

    // The index of a logbook and the QSOs logged since; `dxcc` may be null
    // (then records without a dxcc number count for no entity). Reads the
    // records only; run it on a worker.
    static WorkedIndex build(const RecordList& logbook, const std::vector<LoggedQso>& logged,
                             DxccTablePtr dxcc);

    // Room for about this many QSOs (before adding them one by one).
    void reserve(std::size_t qsos);
    // Adds one QSO (a QSO just logged, or one logbook record).
    void add_qso(const LoggedQso& qso);
    void add_record(const LogbookRecord& record);

    // The operator's own call: it gets no marks. "" clears it.
    void set_own_call(QStringView call);

    // The marks of a decoded station; `grid` may be "" (or any text that is
    // no four-character grid, or the sign-off "RR73": then no grid mark).
    Marks marks(QStringView call, QStringView grid, QStringView band, QStringView mode) const;

    // The entity number the index gives a call (0: none).
    int entity_of(QStringView call) const;
    std::size_t qso_count() const { return _qsos; }
    // Heap bytes held (benchmarks).
    std::size_t heap_bytes() const;
    const DxccTablePtr& dxcc() const { return _dxcc; }

private:
    struct Fields;
    static constexpr std::uint32_t NO_BAND = 0xFFFFFFFFu;
    void _add(std::string_view call, std::string_view band, std::string_view mode, std::string_view submode,
             std::string_view grid, int dxcc, bool confirmed);
    std::uint32_t _band_id(std::string_view band, bool add);
    std::uint32_t _find_band(QStringView band) const;

    DxccTablePtr _dxcc;
    StringIds _calls;                     // normalized calls
    StringIds _bands;                     // lower case, at most 64
    StringIds _modes;                     // mode_key
    KeySet _call_band_mode;               // call id << 24 | band << 16 | mode
    std::vector<std::uint64_t> _entity_bands;     // band bits per entity number
    std::vector<std::uint64_t> _entity_confirmed; // confirmed band bits per entity number
    std::vector<bool> _entity_worked;             // on any band, even an unknown one
    std::vector<std::uint64_t> _grid_bands;       // band bits per grid AA00..RR99
    std::array<char, 32> _own_call{};             // base of the own call, upper case
    std::size_t _own_call_length = 0;
    std::size_t _qsos = 0;
};

}  // namespace vantrel
