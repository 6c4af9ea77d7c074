#pragma once
// Fills LogbookRecord objects in place for the bulk producers (the ADIF
// reader, the logbook cache reader) without a per-field map lookup or a
// per-value allocation. Internal to the adif and storage modules.

#include "core/adif/logbook_record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct RecordBuilder {
    using Entry = LogbookRecord::Entry;
    using Kind = LogbookRecord::Kind;

    RecordBuilder();

    // Bytes of text values are appended here by the producer; add_text_at
    // then names the range.
    std::string data;

    // A field whose key the record already holds gets the new value and keeps
    // its place.
    void add_text_at(std::uint16_t field, std::size_t offset, std::size_t length);
    void add_text_utf8(std::uint16_t field, std::string_view utf8);
    void add_int(std::uint16_t field, qint64 value);
    void add_null(std::uint16_t field);

    bool empty() const { return _entries.empty(); }
    // The finished record (exact-size buffers, or its place in the arena);
    // the builder starts afresh.
    RecordPtr finish();
    void clear();
    // Records finished from now on are made in `arena`; nullptr: each on
    // the heap of its own.
    void use_arena(std::shared_ptr<RecordArena> arena) { _arena = std::move(arena); }

private:
    std::shared_ptr<RecordArena> _arena;
    Entry& _slot(std::uint16_t field);
    std::vector<Entry> _entries;
    // Per field id: (generation << 32) | entry index, to find a repeated
    // field of the current record in constant time.
    std::vector<std::uint64_t> _seen;
    std::uint32_t _generation = 1;
};

}  // namespace vantrel
