#include "app/station_marks.h"

#include "core/countries.h"
#include "core/dxcc.h"
#include "core/storage.h"
#include "core/trace.h"
#include "core/worker.h"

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

StationMarks::StationMarks(QString db_path, QString data_dir, QString system_cty_file, EventQueue& queue)
    : db_path_(std::move(db_path)),
      data_dir_(std::move(data_dir)),
      system_cty_file_(std::move(system_cty_file)),
      results_(std::make_shared<ResultSink>(&queue)) {}

StationMarks::~StationMarks() { results_->detach(); }

void StationMarks::rebuild() {
    const quint64 generation = ++generation_;
    const bool read_cty = !dxcc_tried_;
    dxcc_tried_ = true;
    start_worker([sink = results_, generation, read_cty, dxcc = dxcc_, db_path = db_path_, data_dir = data_dir_,
                  system_file = system_cty_file_] {
        MarksReadyEvent ev;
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
            const RecordList logbook = store.get_qrz_logbook();
            ev.index = std::make_shared<WorkedIndex>(WorkedIndex::build(logbook, logged_qsos(store), table));
        } catch (const std::exception& e) {
            write_trace("building the worked-before index", e);
        }
        sink->put(std::move(ev));
    });
}

void StationMarks::on_ready(MarksReadyEvent& ev) {
    if (ev.dxcc) {
        dxcc_ = ev.dxcc;
        set_country_file(dxcc_);
    } else if (!ev.cty_error.isEmpty()) {
        note_ = QStringLiteral("Country file not read (%1): countries from the built-in prefixes").arg(ev.cty_error);
        emit country_file_missing(note_);
    }
    // An older rebuild's answer that arrives late is not used.
    if (ev.generation == generation_ && ev.index) {
        index_ = std::move(ev.index);
        index_->set_own_call(own_call_);
    }
    emit changed();
}

void StationMarks::add_logged(const QString& call, const QString& band, const QString& mode, const QString& grid) {
    if (!index_) return;  // the build under way reads it from the store
    LoggedQso q;
    q.call = call;
    q.band = band;
    q.mode = mode;
    q.grid = grid;
    index_->add_qso(q);
    emit changed();
}

void StationMarks::set_own_call(const QString& call) {
    if (call == own_call_) return;
    own_call_ = call;
    if (index_) index_->set_own_call(call);
}

Marks StationMarks::marks(const QString& call, const QString& grid, const QString& band, const QString& mode) const {
    if (!index_ || call.isEmpty()) return Marks{};
    return index_->marks(call, grid, band, mode);
}

}  // namespace vantrel
