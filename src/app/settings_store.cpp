#include "app/settings_store.h"

#include "app/sortable_table.h"

namespace vantrel {

SettingsStore::SettingsStore(Settings cfg, QObject* parent)
    : QObject(parent), cfg_(std::move(cfg)), credentials_(cfg_) {}

QString SettingsStore::saved_api_key() const { return settings_text(cfg_, "qrz_api_key", QString()); }

void SettingsStore::read_api_key_at_startup() { credentials_.load_api_key(); }

void SettingsStore::write() { credentials_.write_settings(); }

void SettingsStore::save_sorts(const SortState& qso_sort, const SortState& logbook_sort) {
    cfg_["qso_sort"] = sort_state_to_json(qso_sort);
    cfg_["logbook_sort"] = sort_state_to_json(logbook_sort);
    write();
}

}  // namespace vantrel
