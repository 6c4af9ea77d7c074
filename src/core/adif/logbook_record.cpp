/*
 * Stores logbook records compactly and makes the text that a search looks in. A process-wide table
 * turns field names into small ids, and a record keeps those ids with values that sit either in
 * its own buffers or, read-only, in an arena. Access by position goes through _entry(), which
 * hides where the value lives; setters go through _entry_for(), which first moves the fields out
 * of the arena and raises the revision. That revision tells search_text() when its cached text is
 * stale.
 */
#include "core/adif/logbook_record.h"


#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vantrel {

// ---------------------------------------------------------------- FieldNames

namespace {

// Names live in fixed chunks that never move, so name() reads them without
// the lock: an id is only ever handed out after its name was stored.
constexpr int CHUNK_BITS = 8;
constexpr int CHUNK_SIZE = 1 << CHUNK_BITS;
// Ids run from 0 to FULL - 1: (65535 + 256) / 256 gives 256 chunks, and the highest id, 65534,
// falls into chunk 255.
constexpr int CHUNK_COUNT = (FieldNames::FULL + CHUNK_SIZE) / CHUNK_SIZE;

// Looks names up by view, without building a string.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

std::u16string_view view_of(QStringView s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// The mutex guards ids and count; the chunk pointers are atomic because name() reads them without
// it.
struct NameTable {
    std::shared_mutex mutex;
    std::unordered_map<std::u16string, std::uint16_t, ViewHash, std::equal_to<>> ids;
    std::array<std::atomic<QString*>, CHUNK_COUNT> chunks{};
    std::uint32_t count = 0;

    ~NameTable() {
        for (auto& c : chunks) delete[] c.load();
    }
};

NameTable& names() {
    static NameTable table;
    return table;
}

// The cap of the calling thread's fetch, if any.
thread_local FieldNames::NewNameCap* current_cap = nullptr;

}  // namespace

// Caps nest: the new one takes the outer one's place, which counts nothing until this one is gone.
// They must therefore end in reverse order, on the thread that made them.
FieldNames::NewNameCap::NewNameCap(int max_new) : _max_new(max_new), _outer(current_cap) { current_cap = this; }

FieldNames::NewNameCap::~NewNameCap() { current_cap = _outer; }

std::uint16_t FieldNames::intern(QStringView name) {
    if (auto id = find(name)) return *id;
    NameTable& t = names();
    std::unique_lock lock(t.mutex);
    const std::u16string_view key = view_of(name);
    // Another thread may have added the name between find() giving up its lock and this one being
    // taken; without a second look it would be given a second id.
    auto it = t.ids.find(key);
    if (it != t.ids.end()) return it->second;
    NewNameCap* const cap = current_cap;
    if (t.count >= FULL || (cap && cap->_added >= cap->_max_new)) {
        if (cap) ++cap->_dropped;
        return FULL;
    }
    if (cap) ++cap->_added;
    const std::uint32_t id = t.count;
    auto& chunk = t.chunks[id >> CHUNK_BITS];
    QString* c = chunk.load(std::memory_order_relaxed);
    if (!c) {
        c = new QString[CHUNK_SIZE];
        // Pairs with the acquire load in name(), so that a thread that sees the pointer also sees
        // the constructed strings behind it.
        chunk.store(c, std::memory_order_release);
    }
    c[id & (CHUNK_SIZE - 1)] = name.toString();
    t.ids.emplace(std::u16string(key), static_cast<std::uint16_t>(id));
    ++t.count;
    return static_cast<std::uint16_t>(id);
}

std::optional<std::uint16_t> FieldNames::find(QStringView name) {
    NameTable& t = names();
    std::shared_lock lock(t.mutex);
    auto it = t.ids.find(view_of(name));
    if (it == t.ids.end()) return std::nullopt;
    return it->second;
}

QString FieldNames::name(std::uint16_t id) {
    NameTable& t = names();
    if (id == FULL) return {};
    const QString* c = t.chunks[id >> CHUNK_BITS].load(std::memory_order_acquire);
    if (!c) return {};
    return c[id & (CHUNK_SIZE - 1)];
}

// ------------------------------------------------------------- LogbookRecord

LogbookRecord::LogbookRecord() = default;
LogbookRecord::~LogbookRecord() = default;

// Converts the entries one by one, as frozen ones have another layout, but takes the bytes as one
// block so that text offsets stay right. The 8 bytes of a frozen integer come along too, though
// its value now sits in the entry; the next compaction drops them.
void LogbookRecord::_copy_fields_from(const LogbookRecord& other) {
    // Read before _own() may create this record's own storage (other may be
    // this record, thawing).
    const std::size_t count = other._entry_count();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entries.push_back(other._entry(int(i)));
    const char* bytes = other._bytes();
    const std::size_t byte_count = other._byte_count();
    if (count == 0 && byte_count == 0) {
        if (_owned) {
            _owned->entries.clear();
            _owned->data.clear();
        }
    } else {
        Owned& own = _own();
        own.entries = std::move(entries);
        own.data.assign(bytes, bytes + byte_count);
    }
    // Cleared only now, as a thawing record reads from its arena until the copy is made. Its
    // revision does not change, so cached search text survives a thaw.
    _frozen = nullptr;
    _revision = other._revision;
}

// The fields leave the arena before the first change: the arena is filled
// once and only read afterwards.
void LogbookRecord::_thaw() {
    if (_frozen) _copy_fields_from(*this);
}

// A copy makes its own search text when asked: the two may change apart.
// It never points into another record's arena.
LogbookRecord::LogbookRecord(const LogbookRecord& other) { _copy_fields_from(other); }
LogbookRecord& LogbookRecord::operator=(const LogbookRecord& other) {
    if (this != &other) {
        _copy_fields_from(other);
        // The old text must go: if both records stood at revision 3, it would pass for the text of
        // the new fields.
        _search.reset();
    }
    return *this;
}
// Owned storage changes hands and leaves the source without fields; a frozen source keeps its
// fields. The search text can move in both cases because the revision it was made for comes with
// it.
LogbookRecord::LogbookRecord(LogbookRecord&& other) : _revision(other._revision), _search(std::move(other._search)) {
    if (other._frozen) {
        _copy_fields_from(other);
    } else {
        _owned = std::move(other._owned);
    }
}
LogbookRecord& LogbookRecord::operator=(LogbookRecord&& other) {
    if (this != &other) {
        if (other._frozen) {
            _copy_fields_from(other);
        } else {
            _frozen = nullptr;
            _owned = std::move(other._owned);
            _revision = other._revision;
        }
        _search = std::move(other._search);
    }
    return *this;
}

// Needs 0 <= i < size(). The result is a copy, so writing to it does not change the record.
LogbookRecord::Entry LogbookRecord::_entry(int i) const {
    if (!_frozen) return _owned->entries[static_cast<std::size_t>(i)];
    const FrozenEntry& f = _frozen_entries()[static_cast<std::size_t>(i)];
    if (f.kind == Kind::Integer) {
        std::uint64_t v = 0;
        std::memcpy(&v, _bytes() + f.offset, sizeof v);
        return Entry{f.field, f.kind, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    }
    return Entry{f.field, f.kind, f.offset, f.length};
}

int LogbookRecord::index_of_field(std::uint16_t field) const {
    if (_frozen) {
        const FrozenEntry* e = _frozen_entries();
        for (std::size_t i = 0, n = _frozen->count; i < n; ++i)
            if (e[i].field == field) return static_cast<int>(i);
        return -1;
    }
    if (!_owned) return -1;
    const std::vector<Entry>& e = _owned->entries;
    for (std::size_t i = 0, n = e.size(); i < n; ++i)
        if (e[i].field == field) return static_cast<int>(i);
    return -1;
}

int LogbookRecord::_index_of(QStringView key) const {
    // Uses find(), not intern(), so that asking for an unknown key adds no name to the table.
    const auto id = FieldNames::find(key);
    if (!id) return -1;
    return index_of_field(*id);
}

// The reference holds until the next entry is added. A key that gets no id is answered with a
// throwaway entry, one per thread, so the setters can write without a check; fields and revision
// are then left alone here.
LogbookRecord::Entry& LogbookRecord::_entry_for(QStringView key) {
    thread_local Entry discard;
    const std::uint16_t id = FieldNames::intern(key);
    if (id == FieldNames::FULL) {
        discard = Entry{};
        return discard;
    }
    _thaw();
    ++_revision;
    const int i = index_of_field(id);
    std::vector<Entry>& entries = _own().entries;
    if (i >= 0) return entries[static_cast<std::size_t>(i)];
    entries.push_back(Entry{id, Kind::Null, 0, 0});
    return entries.back();
}

void LogbookRecord::_put_text(QStringView key, QStringView value) {
    const QByteArray utf8 = value.toUtf8();
    _thaw();
    Owned& own = _own();
    // A replaced value leaves its bytes behind: compact once they outweigh
    // the live ones.
    std::size_t live = 0;
    for (const Entry& e : own.entries)
        if (e.kind == Kind::Text) live += e.length;
    // Take one field set again and again to 100 bytes: the buffer grows to 200, then 300, and at
    // the fourth set 300 > 2 * 100 + 64, so it shrinks to 100 before the new value is added.
    if (own.data.size() > 2 * live + 64) {
        std::vector<char> compact;
        compact.reserve(live + static_cast<std::size_t>(utf8.size()));
        for (Entry& e : own.entries) {
            // For an integer, offset and length are the halves of its value, so rewriting them
            // would change the number.
            if (e.kind != Kind::Text) continue;
            const std::size_t at = compact.size();
            compact.insert(compact.end(), own.data.begin() + e.offset, own.data.begin() + e.offset + e.length);
            e.offset = static_cast<std::uint32_t>(at);
        }
        own.data.swap(compact);
    }
    // Taken after compaction, which moves the end of the buffer; _entry_for() leaves the bytes
    // alone.
    const std::size_t offset = own.data.size();
    Entry& e = _entry_for(key);
    e.kind = Kind::Text;
    e.offset = static_cast<std::uint32_t>(offset);
    e.length = static_cast<std::uint32_t>(utf8.size());
    own.data.insert(own.data.end(), utf8.constBegin(), utf8.constEnd());
}

void LogbookRecord::set(QStringView key, const QString& value) { _put_text(key, value); }
void LogbookRecord::set(QStringView key, QStringView value) { _put_text(key, value); }

// 5000000000 is stored as low half 705032704 and high half 1. A negative number is split by its
// two's complement bits, which int_at() joins again.
void LogbookRecord::set_int(QStringView key, qint64 value) {
    Entry& e = _entry_for(key);
    const auto u = static_cast<std::uint64_t>(value);
    e.kind = Kind::Integer;
    e.offset = static_cast<std::uint32_t>(u & 0xFFFFFFFFu);
    e.length = static_cast<std::uint32_t>(u >> 32);
}

void LogbookRecord::set_null(QStringView key) {
    Entry& e = _entry_for(key);
    e.kind = Kind::Null;
    e.offset = 0;
    e.length = 0;
}

bool LogbookRecord::contains(QStringView key) const { return _index_of(key) >= 0; }

QString LogbookRecord::get(QStringView key) const {
    const int i = _index_of(key);
    return i < 0 ? QString() : value_at(i);
}

LogbookRecord::Kind LogbookRecord::kind(QStringView key) const {
    const int i = _index_of(key);
    return i < 0 ? Kind::Null : kind_at(i);
}

int LogbookRecord::size() const { return static_cast<int>(_entry_count()); }

QString LogbookRecord::key_at(int i) const { return FieldNames::name(_entry(i).field); }

LogbookRecord::Kind LogbookRecord::kind_at(int i) const { return _entry(i).kind; }

std::uint16_t LogbookRecord::field_at(int i) const { return _entry(i).field; }

// The view points into the record's own bytes, so it must not be used after the next change.
std::string_view LogbookRecord::text_utf8_at(int i) const {
    const Entry e = _entry(i);
    if (e.kind != Kind::Text) return {};
    return std::string_view(_bytes() + e.offset, e.length);
}

QString LogbookRecord::value_at(int i) const {
    const Entry e = _entry(i);
    switch (e.kind) {
    case Kind::Text:
        return QString::fromUtf8(_bytes() + e.offset, static_cast<qsizetype>(e.length));
    case Kind::Integer:
        return QString::number(int_at(i));
    case Kind::Null:
        break;
    }
    return QString();
}

qint64 LogbookRecord::int_at(int i) const {
    const Entry e = _entry(i);
    if (e.kind != Kind::Integer) return 0;
    return static_cast<qint64>((static_cast<std::uint64_t>(e.length) << 32) | e.offset);
}

std::uint32_t LogbookRecord::revision() const { return _revision; }

namespace {

// Works in place while the bytes are ASCII. The first other byte sends the whole string through
// QString, as one letter may then span several bytes; letters already lowered stay as they are. It
// must return at once, because the assignment invalidates the loop's iterators.
void lower_utf8(std::string& s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            s = QString::fromUtf8(s.data(), qsizetype(s.size())).toLower().toStdString();
            return;
        }
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
}

}  // namespace

bool LogbookRecord::has_search_text() const { return _search && _search->revision == _revision; }

const std::string& LogbookRecord::search_text() {
    if (has_search_text()) return _search->text;
    if (!_search) _search = std::make_unique<SearchText>();
    std::string& s = _search->text;
    s.clear();
    std::size_t size = _entry_count();
    for (std::size_t i = 0; i < _entry_count(); ++i) {
        const Entry e = _entry(int(i));
        // 20 is the length of the longest qint64, -9223372036854775808; the starting count of
        // entries covers the spaces.
        size += e.kind == Kind::Text ? e.length : 20;
    }
    s.reserve(size);
    std::string scratch;
    for (int i = 0, n = this->size(); i < n; ++i) {
        if (i) s += ' ';
        s += value_utf8_at(i, scratch);
    }
    lower_utf8(s);
    s.shrink_to_fit();
    _search->revision = _revision;
    return s;
}

QString LogbookRecord::logbook_id() const {
    QString id = get(u"app_qrzlog_logid");
    if (!id.isEmpty()) return id;
    return get(u"logid");
}

std::size_t LogbookRecord::heap_bytes() const {
    // In an arena: the record's share of it.
    std::size_t n = _frozen ? sizeof(Frozen) + _frozen->count * sizeof(FrozenEntry) + _frozen->bytes : 0;
    if (_owned) n += sizeof(Owned) + _owned->entries.capacity() * sizeof(Entry) + _owned->data.capacity();
    if (_search) {
        n += sizeof(SearchText);
        // A short text sits inside the std::string object, already counted; only a larger capacity
        // means a heap buffer, plus its terminator.
        if (_search->text.capacity() > std::string().capacity()) n += _search->text.capacity() + 1;
    }
    return n;
}

// -------------------------------------------------------------- RecordArena

namespace {

// Blocks of 2 MiB on 2 MiB boundaries: the size and alignment of a huge
// page on x86-64 and of most on ARM64.
constexpr std::size_t ARENA_BLOCK = std::size_t(2) << 20;

}  // namespace

// Moves a pointer through the current block. Sizes are rounded up to the record's alignment so
// that the next place is aligned too: with 8, a request for 41 bytes takes 48.
void* RecordArena::_allocate(std::size_t size) {
    constexpr std::size_t ALIGN = alignof(LogbookRecord);
    size = (size + ALIGN - 1) / ALIGN * ALIGN;
    // Also true on the first call, when both pointers are null. The rest of the old block goes
    // unused, and a request for 3 MiB gets a block of 4 MiB.
    if (static_cast<std::size_t>(_end - _next) < size) {
        const std::size_t block = (size + ARENA_BLOCK - 1) / ARENA_BLOCK * ARENA_BLOCK;
        char* data = static_cast<char*>(::operator new(block, std::align_val_t(ARENA_BLOCK)));
#ifdef __linux__
        // A hint only: where the kernel has no huge page to spare, the block
        // is backed by small pages as usual.
        madvise(data, block, MADV_HUGEPAGE);
#endif
        _blocks.push_back(data);
        _reserved += block;
        _next = data;
        _end = data + block;
    }
    void* place = _next;
    _next += size;
    return place;
}

RecordArena::~RecordArena() {
    // The records lie inside the blocks, so their destructors are called by hand, to release owned
    // fields and search text, and must run before the blocks go.
    for (LogbookRecord* r : _records) r->~LogbookRecord();
    for (char* b : _blocks) ::operator delete(b, std::align_val_t(ARENA_BLOCK));
}

// The result points into the record for a text but into scratch for an integer, so scratch must
// outlive it and the next integer overwrites it.
std::string_view LogbookRecord::value_utf8_at(int i, std::string& scratch) const {
    switch (kind_at(i)) {
    case Kind::Text:
        return text_utf8_at(i);
    case Kind::Integer:
        scratch = std::to_string(int_at(i));
        return scratch;
    case Kind::Null:
        break;
    }
    return {};
}

}  // namespace vantrel
