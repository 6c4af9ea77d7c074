#pragma once
// Which decoded station is new: the DXCC entities of the country file and
// the worked-before index of the QRZ logbook cache plus the QSOs logged
// here, both built on a worker (at start-up and after every logbook fetch)
// and then asked on the GUI thread, a few microseconds a decode.
//
// The country file is the newer of ~/.vantrel/cty.csv and the one Debian's
// hamradio-files installs; once it is read, every table's Country column
// and flag come from it (core/dxcc/countries.h). Without a readable file the
// built-in prefix table stays, and `country_file_note` says so.

#include "core/dxcc/dxcc.h"
#include "core/dxcc/worked_marks.h"

#include <QObject>
#include <QString>
#include <memory>

namespace vantrel {

// The country file and the worked-before index, built on a worker.
struct MarksIndexAnswer {
    quint64 generation = 0;                  // the rebuild it answers
    std::shared_ptr<const DxccTable> dxcc;   // null: not read this time (or not readable)
    QString cty_path;                        // the file read
    QString cty_error;                       // why no file could be read
    std::shared_ptr<WorkedIndex> index;
};

class StationMarks : public QObject {
    Q_OBJECT
public:
    // `db_path`: the store's file, read by the worker through a connection
    // of its own; `data_dir`: where an operator's newer cty.csv may be.
    // `system_cty_file`: the country file of the system (hamradio-files).
    StationMarks(QString db_path, QString data_dir, QString system_cty_file);
    ~StationMarks() override;

    // Reads the country file (first time only) and builds the index from
    // the cache and the stored QSOs, on a worker.
    void rebuild();
    // The worker's answer.
    void on_ready(MarksIndexAnswer& answer);
    // A QSO just logged: that station is no longer new, at once.
    void add_logged(const QString& call, const QString& band, const QString& mode, const QString& grid);
    // The operator's own call (from WSJT-X's Status): it gets no marks.
    void set_own_call(const QString& call);

    // The marks of a decoded station (none before the index is built).
    Marks marks(const QString& call, const QString& grid, const QString& band, const QString& mode) const;
    bool ready() const { return _index != nullptr; }
    // "" while the country file is fine (or not read yet); else what the
    // status row says about it.
    const QString& country_file_note() const { return _note; }

signals:
    // The index changed: marks shown may be out of date.
    void changed();
    // The country file could not be read (the text for the status row).
    void country_file_missing(const QString& note);

private:
    QString _db_path;
    QString _data_dir;
    QString _system_cty_file;
    std::shared_ptr<WorkedIndex> _index;
    DxccTablePtr _dxcc;
    bool _dxcc_tried = false;
    quint64 _generation = 0;
    QString _own_call;
    QString _note;
};

}  // namespace vantrel
