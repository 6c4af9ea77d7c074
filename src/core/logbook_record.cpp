/*
 * Keeps each record as a list of small entries (field id, kind, offset, length) over one run of
 * UTF-8 bytes, with field names interned process-wide as 16-bit ids. RecordBuilder gathers one
 * record at a time, and finish() turns it into a record that owns its vectors or, given an arena,
 * into a frozen one whose entries and bytes lie in the arena. Reads serve both forms; the first
 * change copies a frozen record's fields into its own vectors. Each change raises the revision, by
 * which the cached search text is known to be stale.
 */
#include "core/logbook_record.h"

#include "core/record_builder.h"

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
// An id splits into chunk and slot: id 300 is slot 44 of chunk 1.
constexpr int CHUNK_SIZE = 1 << CHUNK_BITS;
// Rounded up so that FULL itself still falls inside the last chunk.
constexpr int CHUNK_COUNT = (FieldNames::FULL + CHUNK_SIZE) / CHUNK_SIZE;

// Looks names up by view, without building a string.
struct ViewHash {
    using is_transparent = void;
    // Together with std::equal_to<> this lets the map compare a view with its stored strings
    // directly.
    std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

// Borrows the characters, so the view lasts only as long as the name does; intern() therefore
// stores copies.
std::u16string_view view_of(QStringView s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// The mutex guards `ids` and `count`; the chunk pointers are atomic because name() loads them
// without it.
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

}  // namespace

// Known names, the usual case, need only the shared lock inside find(). That lock is gone before
// the exclusive one is taken, and another thread may add the same name in between, so the name is
// looked up again; otherwise it could get two ids.
std::uint16_t FieldNames::intern(QStringView name) {
    if (auto id = find(name)) return *id;
    NameTable& t = names();
    std::unique_lock lock(t.mutex);
    const std::u16string_view key = view_of(name);
    auto it = t.ids.find(key);
    if (it != t.ids.end()) return it->second;
    // FULL is never given to a name: it tells callers that there is no room. Names already known
    // still get their ids.
    if (t.count >= FULL) return FULL;
    const std::uint32_t id = t.count;
    auto& chunk = t.chunks[id >> CHUNK_BITS];
    QString* c = chunk.load(std::memory_order_relaxed);
    if (!c) {
        c = new QString[CHUNK_SIZE];
        // Pairs with the acquire load in name(): whoever sees the pointer also sees the
        // constructed strings behind it.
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

// FULL and ids whose chunk does not exist yet give an empty string.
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

// thaw() passes the record itself as `other`, so the fields must be copied before frozen_ is
// cleared; afterwards the accessors read the still empty vectors. Offsets count from the start of
// the bytes and stay valid in the copy.
void LogbookRecord::copy_fields_from(const LogbookRecord& other) {
    entries_.assign(other.entries_begin(), other.entries_begin() + other.entry_count());
    data_.assign(other.bytes(), other.bytes() + other.byte_count());
    frozen_ = nullptr;
    revision_ = other.revision_;
}

// The fields leave the arena before the first change: the arena is filled
// once and only read afterwards.
void LogbookRecord::thaw() {
    if (frozen_) copy_fields_from(*this);
}

// A copy makes its own search text when asked: the two may change apart.
// It never points into another record's arena.
LogbookRecord::LogbookRecord(const LogbookRecord& other) { copy_fields_from(other); }
LogbookRecord& LogbookRecord::operator=(const LogbookRecord& other) {
    if (this != &other) {
        copy_fields_from(other);
        // The revision has just been taken over from `other` and may equal the one the old text
        // was made for, which would make that text look current.
        search_.reset();
    }
    return *this;
}
// A frozen source is copied even in a move, since its entries and bytes belong to the arena. The
// search text can move along because the revision comes with it.
LogbookRecord::LogbookRecord(LogbookRecord&& other) : revision_(other.revision_), search_(std::move(other.search_)) {
    if (other.frozen_) {
        copy_fields_from(other);
    } else {
        entries_ = std::move(other.entries_);
        data_ = std::move(other.data_);
    }
}
LogbookRecord& LogbookRecord::operator=(LogbookRecord&& other) {
    if (this != &other) {
        if (other.frozen_) {
            copy_fields_from(other);
        } else {
            // This record may itself have been frozen and would otherwise go on reading the arena
            // instead of the moved vectors.
            frozen_ = nullptr;
            entries_ = std::move(other.entries_);
            data_ = std::move(other.data_);
            revision_ = other.revision_;
        }
        search_ = std::move(other.search_);
    }
    return *this;
}

int LogbookRecord::index_of_field(std::uint16_t field) const {
    const Entry* e = entries_begin();
    for (std::size_t i = 0, n = entry_count(); i < n; ++i)
        if (e[i].field == field) return static_cast<int>(i);
    return -1;
}

// Uses find() and not intern(), so asking for an unknown name does not use up an id.
int LogbookRecord::index_of(QStringView key) const {
    const auto id = FieldNames::find(key);
    if (!id) return -1;
    return index_of_field(*id);
}

// Finds the field's entry or appends a Null one, and counts the change; the caller then fills in
// the value. The reference holds only until entries_ grows. When the name table is full, the
// caller gets a per-thread throwaway entry, and the record's fields and revision stay as they are.
LogbookRecord::Entry& LogbookRecord::entry_for(QStringView key) {
    thread_local Entry discard;
    const std::uint16_t id = FieldNames::intern(key);
    if (id == FieldNames::FULL) {
        discard = Entry{};
        return discard;
    }
    thaw();
    ++revision_;
    const int i = index_of_field(id);
    if (i >= 0) return entries_[static_cast<std::size_t>(i)];
    entries_.push_back(Entry{id, Kind::Null, 0, 0});
    return entries_.back();
}

// Appends the new bytes at the end and points the entry at them, rather than overwriting the old
// value in place, as the lengths may differ.
void LogbookRecord::put_text(QStringView key, QStringView value) {
    const QByteArray utf8 = value.toUtf8();
    thaw();
    // A replaced value leaves its bytes behind: compact once they outweigh
    // the live ones.
    std::size_t live = 0;
    for (const Entry& e : entries_)
        if (e.kind == Kind::Text) live += e.length;
    // With 100 live bytes, compaction starts once data_ exceeds 264. The constant 64 spares short
    // records frequent copying. The value about to be replaced still counts as live here.
    if (data_.size() > 2 * live + 64) {
        std::vector<char> compact;
        compact.reserve(live + static_cast<std::size_t>(utf8.size()));
        for (Entry& e : entries_) {
            // The offset of an Integer entry is half of its number and must not be rewritten.
            if (e.kind != Kind::Text) continue;
            const std::size_t at = compact.size();
            compact.insert(compact.end(), data_.begin() + e.offset, data_.begin() + e.offset + e.length);
            e.offset = static_cast<std::uint32_t>(at);
        }
        data_.swap(compact);
    }
    // Taken after compaction, which may have shortened data_.
    const std::size_t offset = data_.size();
    Entry& e = entry_for(key);
    e.kind = Kind::Text;
    e.offset = static_cast<std::uint32_t>(offset);
    e.length = static_cast<std::uint32_t>(utf8.size());
    data_.insert(data_.end(), utf8.constBegin(), utf8.constEnd());
}

void LogbookRecord::set(QStringView key, const QString& value) { put_text(key, value); }
void LogbookRecord::set(QStringView key, QStringView value) { put_text(key, value); }

// The number lives in the entry itself, its low 32 bits in `offset` and its high 32 bits in
// `length`: 5000000000 is stored as 705032704 and 1. Going through unsigned keeps negative values
// intact, and int_at() joins the halves again.
void LogbookRecord::set_int(QStringView key, qint64 value) {
    Entry& e = entry_for(key);
    const auto u = static_cast<std::uint64_t>(value);
    e.kind = Kind::Integer;
    e.offset = static_cast<std::uint32_t>(u & 0xFFFFFFFFu);
    e.length = static_cast<std::uint32_t>(u >> 32);
}

// The field stays in the record: contains() is still true, while get() gives the same null string
// as for a missing field.
void LogbookRecord::set_null(QStringView key) {
    Entry& e = entry_for(key);
    e.kind = Kind::Null;
    e.offset = 0;
    e.length = 0;
}

bool LogbookRecord::contains(QStringView key) const { return index_of(key) >= 0; }

QString LogbookRecord::get(QStringView key) const {
    const int i = index_of(key);
    return i < 0 ? QString() : value_at(i);
}

// Null also stands for a missing field; contains() tells the two apart.
LogbookRecord::Kind LogbookRecord::kind(QStringView key) const {
    const int i = index_of(key);
    return i < 0 ? Kind::Null : kind_at(i);
}

int LogbookRecord::size() const { return static_cast<int>(entry_count()); }

QString LogbookRecord::key_at(int i) const { return FieldNames::name(entry(i).field); }

LogbookRecord::Kind LogbookRecord::kind_at(int i) const { return entry(i).kind; }

std::uint16_t LogbookRecord::field_at(int i) const { return entry(i).field; }

// The view points into the record's bytes and is good only until the record changes. Integer and
// Null entries give an empty view.
std::string_view LogbookRecord::text_utf8_at(int i) const {
    const Entry& e = entry(i);
    if (e.kind != Kind::Text) return {};
    return std::string_view(bytes() + e.offset, e.length);
}

QString LogbookRecord::value_at(int i) const {
    const Entry& e = entry(i);
    switch (e.kind) {
    case Kind::Text:
        return QString::fromUtf8(bytes() + e.offset, static_cast<qsizetype>(e.length));
    case Kind::Integer:
        return QString::number(int_at(i));
    case Kind::Null:
        break;
    }
    return QString();
}

qint64 LogbookRecord::int_at(int i) const {
    const Entry& e = entry(i);
    if (e.kind != Kind::Integer) return 0;
    return static_cast<qint64>((static_cast<std::uint64_t>(e.length) << 32) | e.offset);
}

std::uint32_t LogbookRecord::revision() const { return revision_; }

namespace {

// Plain ASCII is lowered in place. The first non-ASCII byte sends the whole string through QString
// for Unicode rules; the part already lowered is not harmed by a second pass. The return is needed
// because the assignment replaces the buffer the loop walks over.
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

bool LogbookRecord::has_search_text() const { return search_ && search_->revision == revision_; }

// Joins all values with single spaces and lowers them: "K1ABC", the number 14 and a Null give
// "k1abc 14 ". The text is rebuilt only when the revision has moved on, and the returned reference
// sees such a rebuild.
const std::string& LogbookRecord::search_text() {
    if (has_search_text()) return search_->text;
    if (!search_) search_ = std::make_unique<SearchText>();
    std::string& s = search_->text;
    s.clear();
    const Entry* entries = entries_begin();
    std::size_t size = entry_count();
    // 20 characters hold the longest 64-bit number, minus sign included; the initial entry count
    // covers the spaces.
    for (std::size_t i = 0; i < entry_count(); ++i) size += entries[i].kind == Kind::Text ? entries[i].length : 20;
    s.reserve(size);
    std::string scratch;
    for (int i = 0, n = this->size(); i < n; ++i) {
        if (i) s += ' ';
        s += value_utf8_at(i, scratch);
    }
    lower_utf8(s);
    s.shrink_to_fit();
    search_->revision = revision_;
    return s;
}

// The second field is asked when the first is missing, Null or empty text.
QString LogbookRecord::logbook_id() const {
    QString id = get(u"app_qrzlog_logid");
    if (!id.isEmpty()) return id;
    return get(u"logid");
}

std::size_t LogbookRecord::heap_bytes() const {
    // In an arena: the record's share of it.
    std::size_t n = frozen_ ? sizeof(Frozen) + frozen_->count * sizeof(Entry) + frozen_->bytes : 0;
    n += entries_.capacity() * sizeof(Entry);
    n += data_.capacity();
    if (search_) {
        n += sizeof(SearchText);
        // A short text sits inside the std::string object, already counted with SearchText. Only a
        // larger capacity means a separate allocation, plus one byte for the terminator.
        if (search_->text.capacity() > std::string().capacity()) n += search_->text.capacity() + 1;
    }
    return n;
}

// ------------------------------------------------------------- RecordBuilder

RecordBuilder::RecordBuilder() : seen_(static_cast<std::size_t>(FieldNames::FULL) + 1, 0) {
    entries_.reserve(64);
    data.reserve(1024);
}

// seen_ has one word per field id: the generation in the upper 32 bits, the entry's index in the
// lower. A mark of an older generation counts as not seen, so clear() need not wipe the array for
// each record. A repeated field gets its first entry back, so the last value wins at the first
// position.
RecordBuilder::Entry& RecordBuilder::slot(std::uint16_t field) {
    const std::uint64_t s = seen_[field];
    if ((s >> 32) == generation_) return entries_[static_cast<std::uint32_t>(s)];
    seen_[field] = (static_cast<std::uint64_t>(generation_) << 32) | entries_.size();
    entries_.push_back(Entry{field, Kind::Null, 0, 0});
    return entries_.back();
}

// The bytes must be in `data` by the time finish() runs. Only the offset is kept, so `data` may
// still grow and move.
void RecordBuilder::add_text_at(std::uint16_t field, std::size_t offset, std::size_t length) {
    if (field == FieldNames::FULL) return;
    Entry& e = slot(field);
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
    Entry& e = slot(field);
    const auto u = static_cast<std::uint64_t>(value);
    e.kind = Kind::Integer;
    e.offset = static_cast<std::uint32_t>(u & 0xFFFFFFFFu);
    e.length = static_cast<std::uint32_t>(u >> 32);
}

void RecordBuilder::add_null(std::uint16_t field) {
    if (field == FieldNames::FULL) return;
    Entry& e = slot(field);
    e.kind = Kind::Null;
    e.offset = 0;
    e.length = 0;
}

void RecordBuilder::clear() {
    entries_.clear();
    data.clear();
    // When the counter wraps, marks from long ago could match again, so they are wiped. Counting
    // restarts at 1 because the wiped marks read as generation 0.
    if (++generation_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        generation_ = 1;
    }
}

// Makes the record and clears the builder, which is then ready for the next one.
RecordPtr RecordBuilder::finish() {
    // Keep only the bytes that live entries point at (a repeated field
    // leaves its earlier value behind in `data`).
    std::size_t live = 0;
    for (const Entry& e : entries_)
        if (e.kind == Kind::Text) live += e.length;

    if (arena_) {
        // The record, then its Frozen header, entries and bytes back to
        // back in the arena.
        using Frozen = LogbookRecord::Frozen;
        // Guarantees that the header and the entries are properly aligned when placed directly
        // behind each other.
        static_assert(sizeof(LogbookRecord) % alignof(Frozen) == 0 && sizeof(Frozen) % alignof(Entry) == 0);
        const std::size_t entries_at = sizeof(LogbookRecord) + sizeof(Frozen);
        const std::size_t data_at = entries_at + entries_.size() * sizeof(Entry);
        char* place = static_cast<char*>(arena_->allocate(data_at + live));
        auto* frozen = new (place + sizeof(LogbookRecord)) Frozen{static_cast<std::uint32_t>(entries_.size()),
                                                                  static_cast<std::uint32_t>(live)};
        auto* entries = reinterpret_cast<Entry*>(place + entries_at);
        char* bytes = place + data_at;
        std::uninitialized_copy(entries_.begin(), entries_.end(), entries);
        if (live == data.size()) {
            if (live) std::memcpy(bytes, data.data(), live);
        } else {
            // Packs the live values and moves their offsets. If a field was added as "K1A" and
            // again as "K1AB", `data` has 7 bytes of which 4 are live, and the entry's offset goes
            // from 3 to 0.
            std::size_t at = 0;
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                Entry& e = entries[i];
                if (e.kind != Kind::Text) continue;
                std::memcpy(bytes + at, data.data() + e.offset, e.length);
                e.offset = static_cast<std::uint32_t>(at);
                at += e.length;
            }
        }
        auto* rec = new (place) LogbookRecord();
        // The arena runs the destructors of the records listed here; a record can own heap memory
        // of its own, such as its search text or its fields after a thaw.
        arena_->records_.push_back(rec);
        rec->frozen_ = frozen;
        rec->revision_ = 1;
        clear();
        return RecordPtr(arena_, rec);  // shares the arena's lifetime
    }

    // Without an arena the record owns its entries and bytes in its vectors, packed the same way.
    auto rec = std::make_shared<LogbookRecord>();
    rec->entries_.assign(entries_.begin(), entries_.end());
    if (live == data.size()) {
        rec->data_.assign(data.begin(), data.end());
    } else {
        rec->data_.reserve(live);
        for (Entry& e : rec->entries_) {
            if (e.kind != Kind::Text) continue;
            const std::size_t at = rec->data_.size();
            rec->data_.insert(rec->data_.end(), data.begin() + e.offset, data.begin() + e.offset + e.length);
            e.offset = static_cast<std::uint32_t>(at);
        }
    }
    rec->revision_ = 1;
    clear();
    return rec;
}

// -------------------------------------------------------------- RecordArena

namespace {

// Blocks of 2 MiB on 2 MiB boundaries: the size and alignment of a huge
// page on x86-64 and of most on ARM64.
constexpr std::size_t ARENA_BLOCK = std::size_t(2) << 20;

}  // namespace

// Hands out memory by moving next_ forward; single pieces are never given back. Sizes are rounded
// up so that the next piece starts aligned too: with an alignment of 8, 100 bytes take 104.
void* RecordArena::allocate(std::size_t size) {
    constexpr std::size_t ALIGN = alignof(LogbookRecord);
    size = (size + ALIGN - 1) / ALIGN * ALIGN;
    // What is left of the current block is given up when the request does not fit. A request above
    // 2 MiB gets whole multiples: 3 MiB takes a 4 MiB block.
    if (static_cast<std::size_t>(end_ - next_) < size) {
        const std::size_t block = (size + ARENA_BLOCK - 1) / ARENA_BLOCK * ARENA_BLOCK;
        char* data = static_cast<char*>(::operator new(block, std::align_val_t(ARENA_BLOCK)));
#ifdef __linux__
        // A hint only: where the kernel has no huge page to spare, the block
        // is backed by small pages as usual.
        madvise(data, block, MADV_HUGEPAGE);
#endif
        blocks_.push_back(data);
        reserved_ += block;
        next_ = data;
        end_ = data + block;
    }
    void* place = next_;
    next_ += size;
    return place;
}

// The records must be destroyed while their blocks still exist. The blocks were allocated with an
// explicit alignment, so the delete has to name the same one.
RecordArena::~RecordArena() {
    for (LogbookRecord* r : records_) r->~LogbookRecord();
    for (char* b : blocks_) ::operator delete(b, std::align_val_t(ARENA_BLOCK));
}

// Text is returned without a copy and ignores `scratch`. A number is written into `scratch`, so
// its view is lost as soon as the caller reuses that string.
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
