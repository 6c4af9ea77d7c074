#include "core/logbook/station_marks.h"

#include "core/support/memory.h"
#include "core/dxcc/countries.h"
#include "core/dxcc/dxcc.h"
#include "core/store/storage.h"
#include "core/support/trace.h"
#include "core/support/worker.h"

#include <limits>

namespace vantrel {

namespace {

// Every stored QSO that counts as worked: uploaded, or still on its way.
std::vector<LoggedQso> logged_qsos(Storage& store) {
    std::vector<LoggedQso> out;
    for (const QsoRow& r : store.list_qsos(std::numeric_limits<int>::max())) {
        if (r.qrz_status == UploadState::fail) continue;
        LoggedQso q;
        q.call = r.dx_call;
        q.band = r.band;
        q.mode = r.mode;
        q.grid = r.dx_grid;
        out.push_back(std::move(q));
    }
    return out;
}

}  // namespace

StationMarks::StationMarks(QString db_path, QString data_dir, QString system_cty_file)
    : _db_path(std::move(db_path)), _data_dir(std::move(data_dir)), _system_cty_file(std::move(system_cty_file)) {}

StationMarks::~StationMarks() = default;

void StationMarks::rebuild() {
    const quint64 generation = ++_generation;
    const bool read_cty = !_dxcc_tried;
    _dxcc_tried = true;
    auto build = [generation, read_cty, dxcc = _dxcc, db_path = _db_path, data_dir = _data_dir,
                  system_file = _system_cty_file] {
        MarksIndexAnswer ev;
        ev.generation = generation;
        DxccTablePtr table = dxcc;
        if (read_cty) {
            // The data folder's copy when newer and readable, else the system's.
            QString error;
            if (DxccTablePtr t = load_dxcc_table(data_dir, &error, system_file)) {
                table = t;
                ev.dxcc = t;
                ev.cty_path = t->source_path();
            } else {
                ev.cty_error = error.isEmpty() ? QStringLiteral("no readable cty.csv") : error;
            }
        }
        try {
            Storage store(db_path);
            store.set_busy_timeout(Storage::BUSY_TIMEOUT_MS);
            // Record by record, only the fields the index reads: the
            // window holds the logbook already, a second copy here would
            // double the memory the program keeps.
            auto index = std::make_shared<WorkedIndex>(table);
            const std::vector<LoggedQso> logged = logged_qsos(store);
            index->reserve(std::size_t(store.count_qrz_logbook()) + logged.size());
            store.visit_qrz_logbook({"call", "band", "mode", "submode", "gridsquare", "app_qrzlog_status", "dxcc"},
                                    [&index](const LogbookRecord& r) { index->add_record(r); });
            for (const LoggedQso& q : logged) index->add_qso(q);
            ev.index = std::move(index);
        } catch (const std::exception& e) {
            write_trace("building the worked-before index", e);
        }
        return ev;
    };
    start_job(this, "the worked-before index", std::move(build),
              [](StationMarks& self, MarksIndexAnswer answer) { self.on_ready(answer); });
}

void StationMarks::on_ready(MarksIndexAnswer& ev) {
    if (ev.dxcc) {
        _dxcc = ev.dxcc;
        set_country_file(_dxcc);
    } else if (!ev.cty_error.isEmpty()) {
        _note = QStringLiteral("Country file not read (%1): countries from the built-in prefixes").arg(ev.cty_error);
        emit country_file_missing(_note);
    }
    // An older rebuild's answer that arrives late is not used.
    if (ev.generation == _generation && ev.index) {
        _index = std::move(ev.index);
        _index->set_own_call(_own_call);
    }
    ev.index.reset();
    // The worker's reading, the old index and the records a fetch replaced
    // (the index is built anew after every fetch) are freed: back to the
    // system. Not after each fill of the table: a search right after would
    // have to fault the same pages in again.
    release_free_memory();
    emit changed();
}

void StationMarks::add_logged(const QString& call, const QString& band, const QString& mode, const QString& grid) {
    if (!_index) return;  // the build under way reads it from the store
    LoggedQso q;
    q.call = call;
    q.band = band;
    q.mode = mode;
    q.grid = grid;
    _index->add_qso(q);
    emit changed();
}

void StationMarks::set_own_call(const QString& call) {
    if (call == _own_call) return;
    _own_call = call;
    if (_index) _index->set_own_call(call);
}

Marks StationMarks::marks(const QString& call, const QString& grid, const QString& band, const QString& mode) const {
    if (!_index || call.isEmpty()) return Marks{};
    return _index->marks(call, grid, band, mode);
}

}  // namespace vantrel
