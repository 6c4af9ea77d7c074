/*
 * Collects one record at a time as field entries over a shared byte buffer, then turns them into a
 * LogbookRecord. The add functions go through _slot, which finds or makes the field's entry;
 * finish copies the entries and their bytes either into one arena block or into buffers owned by a
 * heap record, and then calls clear. A generation number lets the _seen table forget the previous
 * record without being wiped.
 */
#include "core/adif/record_builder.h"

#include <cstring>
#include <memory>
#include <new>

namespace vantrel {

// The table has a slot for each id up to and including FULL. Its zeros mean generation 0, which no
// current record has, as _generation starts at 1.
RecordBuilder::RecordBuilder() : _seen(static_cast<std::size_t>(FieldNames::FULL) + 1, 0) {
    _entries.reserve(64);
    data.reserve(1024);
}

RecordBuilder::Entry& RecordBuilder::_slot(std::uint16_t field) {
    const std::uint64_t s = _seen[field];
    // The high half tells which record wrote the slot, the low half is the index in _entries:
    // generation 5 and index 2 are stored as 0x0000000500000002.
    if ((s >> 32) == _generation) return _entries[static_cast<std::uint32_t>(s)];
    _seen[field] = (static_cast<std::uint64_t>(_generation) << 32) | _entries.size();
    _entries.push_back(Entry{field, Kind::Null, 0, 0});
    // The reference is good only until the next push_back, which may move the entries.
    return _entries.back();
}

void RecordBuilder::add_text_at(std::uint16_t field, std::size_t offset, std::size_t length) {
    if (field == FieldNames::FULL) return;
    Entry& e = _slot(field);
    e.kind = Kind::Text;
    e.offset = static_cast<std::uint32_t>(offset);
    e.length = static_cast<std::uint32_t>(length);
}

void RecordBuilder::add_text_utf8(std::uint16_t field, std::string_view utf8) {
    const std::size_t offset = data.size();
    data.append(utf8);
    add_text_at(field, offset, utf8.size());
}

void RecordBuilder::add_int(std::uint16_t field, qint64 value) {
    if (field == FieldNames::FULL) return;
    Entry& e = _slot(field);
    // An integer puts no bytes in `data`: its low 32 bits go to offset and its high 32 bits to
    // length, so -1 is 0xFFFFFFFF in both.
    const auto u = static_cast<std::uint64_t>(value);
    e.kind = Kind::Integer;
    e.offset = static_cast<std::uint32_t>(u & 0xFFFFFFFFu);
    e.length = static_cast<std::uint32_t>(u >> 32);
}

void RecordBuilder::add_null(std::uint16_t field) {
    if (field == FieldNames::FULL) return;
    Entry& e = _slot(field);
    e.kind = Kind::Null;
    e.offset = 0;
    e.length = 0;
}

void RecordBuilder::clear() {
    _entries.clear();
    data.clear();
    // When the counter wraps to 0, old slots could pass for current ones, so the table is wiped
    // and counting restarts at 1.
    if (++_generation == 0) {
        std::fill(_seen.begin(), _seen.end(), 0);
        _generation = 1;
    }
}

RecordPtr RecordBuilder::finish() {
    // Keep only the bytes that live entries point at (a repeated field
    // leaves its earlier value behind in `data`).
    std::size_t live = 0;
    std::size_t ints = 0;
    for (const Entry& e : _entries) {
        if (e.kind == Kind::Text) live += e.length;
        if (e.kind == Kind::Integer) ++ints;
    }
    const std::size_t frozen_bytes = live + ints * sizeof(std::uint64_t);

    // Frozen entries have 16-bit offsets and lengths, so FROZEN_MAX_BYTES must stay within that
    // range; a bigger record takes the heap path below.
    if (_arena && frozen_bytes <= LogbookRecord::FROZEN_MAX_BYTES) {
        // The record, then its Frozen header, compact entries and bytes
        // (texts, then integers) back to back in the arena.
        using Frozen = LogbookRecord::Frozen;
        using FrozenEntry = LogbookRecord::FrozenEntry;
        // Each part starts right where the one before it ends, without padding, which is aligned
        // only while these sizes divide evenly.
        static_assert(sizeof(LogbookRecord) % alignof(Frozen) == 0 && sizeof(Frozen) % alignof(FrozenEntry) == 0);
        const std::size_t entries_at = sizeof(LogbookRecord) + sizeof(Frozen);
        const std::size_t data_at = entries_at + _entries.size() * sizeof(FrozenEntry);
        char* place = static_cast<char*>(_arena->_allocate(data_at + frozen_bytes));
        auto* frozen = new (place + sizeof(LogbookRecord)) Frozen{static_cast<std::uint32_t>(_entries.size()),
                                                                  static_cast<std::uint32_t>(frozen_bytes)};
        auto* entries = reinterpret_cast<FrozenEntry*>(place + entries_at);
        char* bytes = place + data_at;
        std::size_t at = 0;
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const Entry& e = _entries[i];
            FrozenEntry f{e.field, e.kind, 0, 0};
            if (e.kind == Kind::Text) {
                if (e.length) std::memcpy(bytes + at, data.data() + e.offset, e.length);
                f.offset = static_cast<std::uint16_t>(at);
                f.length = static_cast<std::uint16_t>(e.length);
                at += e.length;
            }
            new (entries + i) FrozenEntry(f);
        }
        // Integers go behind the texts in a second pass, with their two halves joined again.
        // memcpy is used because the texts may end at an address not aligned for 64 bits.
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const Entry& e = _entries[i];
            if (e.kind != Kind::Integer) continue;
            const std::uint64_t v = (static_cast<std::uint64_t>(e.length) << 32) | e.offset;
            std::memcpy(bytes + at, &v, sizeof v);
            entries[i].offset = static_cast<std::uint16_t>(at);
            entries[i].length = sizeof v;
            at += sizeof v;
        }
        auto* rec = new (place) LogbookRecord();
        _arena->_records.push_back(rec);
        rec->_frozen = frozen;
        rec->_revision = 1;
        clear();
        return RecordPtr(_arena, rec);  // shares the arena's lifetime
    }

    auto rec = std::make_shared<LogbookRecord>();
    LogbookRecord::Owned& own = rec->_own();
    own.entries.assign(_entries.begin(), _entries.end());
    // With nothing left behind, the old offsets still fit and the buffer is copied whole. If AB
    // was replaced by CDE, `data` is ABCDE and live is 3, so only CDE is copied and its offset
    // goes from 2 to 0.
    if (live == data.size()) {
        own.data.assign(data.begin(), data.end());
    } else {
        own.data.reserve(live);
        for (Entry& e : own.entries) {
            if (e.kind != Kind::Text) continue;
            const std::size_t at = own.data.size();
            own.data.insert(own.data.end(), data.begin() + e.offset, data.begin() + e.offset + e.length);
            e.offset = static_cast<std::uint32_t>(at);
        }
    }
    rec->_revision = 1;
    clear();
    return rec;
}

}  // namespace vantrel
