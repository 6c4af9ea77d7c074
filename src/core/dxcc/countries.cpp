/*
 * Finds the country of a callsign through one process-wide table pointer, which set_country_file
 * replaces and country_file copies under the same mutex.
 */
#include "core/dxcc/countries.h"

#include "core/dxcc/flag_codes.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vantrel {
namespace {

std::mutex& table_mutex() {
    static std::mutex m;
    return m;
}

DxccTablePtr& table_slot() {
    static DxccTablePtr table;
    return table;
}

}  // namespace

void set_country_file(DxccTablePtr table) {
    std::lock_guard lock(table_mutex());
    table_slot() = std::move(table);
}

DxccTablePtr country_file() {
    std::lock_guard lock(table_mutex());
    return table_slot();
}

Country country_of_call(QStringView callsign) {
    // The copied pointer keeps this table alive during the look-up, even if another thread
    // replaces it meanwhile.
    const DxccTablePtr table = country_file();
    if (!table || table->empty()) return country_from_callsign(callsign);
    const std::optional<DxccEntity> entity = table->lookup(callsign);
    // A loaded table has the last word: an unknown call does not fall back to the built-in
    // prefixes.
    if (!entity) return Country{};
    return Country{entity->name, flag_code(entity->adif).toUpper()};
}

}  // namespace vantrel
