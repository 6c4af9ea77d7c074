#pragma once
// One QSO of the QRZ logbook: an ordered map from lower-case ADIF field name
// to value. Iteration follows first insertion; giving an existing key a new
// value leaves it in its place.
//
// Records are shared, never copied, between the full logbook list, the
// limited list and the logbook table: hold them through RecordPtr.
// A logbook holds 100,000 records of ~35 fields each, so the record is kept
// compact: field names are interned process-wide (a small integer per name)
// and the values of one record live in one buffer.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Process-wide table of interned field names; thread-safe.
class FieldNames {
public:
    // Id of a (lower-case) field name, adding it when new. The table holds
    // FULL names at most; past that intern answers FULL and the record
    // setters drop such a key.
    static constexpr std::uint16_t FULL = 0xFFFF;
    static std::uint16_t intern(QStringView name);
    // How many new names one fetch may add: far more than the few hundred
    // fields a logbook uses, far fewer than the table holds.
    static constexpr int NEW_NAMES_PER_FETCH = 1024;
    // While one lives, the calling thread adds at most `max_new` new names;
    // intern answers FULL for any further new name (counted in dropped()),
    // and known names are found as ever. A fetch holds one, so that a page
    // of crafted names cannot fill the table for every later fetch.
    class NewNameCap {
    public:
        explicit NewNameCap(int max_new = NEW_NAMES_PER_FETCH);
        ~NewNameCap();
        NewNameCap(const NewNameCap&) = delete;
        NewNameCap& operator=(const NewNameCap&) = delete;
        int added() const { return _added; }
        int dropped() const { return _dropped; }

    private:
        friend class FieldNames;
        int _max_new;
        int _added = 0;
        int _dropped = 0;
        NewNameCap* _outer;
    };
    // Id of a name when it is already known.
    static std::optional<std::uint16_t> find(QStringView name);
    static QString name(std::uint16_t id);
};

class LogbookRecord {
public:
    enum class Kind : std::uint8_t { Null, Integer, Text };

    LogbookRecord();
    ~LogbookRecord();
    LogbookRecord(const LogbookRecord&);
    LogbookRecord& operator=(const LogbookRecord&);
    // Moving a record read into an arena copies its fields out of it.
    LogbookRecord(LogbookRecord&&);
    LogbookRecord& operator=(LogbookRecord&&);

    // Setting a key keeps its first place; a new key goes to the end.
    void set(QStringView key, const QString& value);
    void set(QStringView key, QStringView value);
    void set_int(QStringView key, qint64 value);
    void set_null(QStringView key);

    bool contains(QStringView key) const;
    // The value as text: "" when absent or null, an integer in decimal.
    QString get(QStringView key) const;
    Kind kind(QStringView key) const;  // Null when absent

    // Ordered access, 0 <= i < size().
    int size() const;
    QString key_at(int i) const;
    Kind kind_at(int i) const;
    QString value_at(int i) const;  // "" for null
    qint64 int_at(int i) const;     // 0 unless Integer

    // Grows on every change; views cache derived data (sort keys) by it.
    std::uint32_t revision() const;

    // The text the logbook search looks in: every value (an integer in
    // decimal, null as "") joined by single spaces, lower-cased, as UTF-8.
    // Made on first use and kept until the record changes. Making it writes
    // to the record: only the thread that may change the record makes it
    // (the fetch worker before it hands its records over, then the GUI
    // thread).
    const std::string& search_text();
    // Whether search_text() would answer without making the text anew.
    bool has_search_text() const;

    // The record's QRZ logbook id: app_qrzlog_logid when non-empty, else logid.
    QString logbook_id() const;

    // Rough heap bytes held by this record (benchmarks).
    std::size_t heap_bytes() const;

    // The UTF-8 bytes of the i-th value ("" for null and integer values).
    std::string_view text_utf8_at(int i) const;
    // The i-th value as UTF-8 text of any kind: an integer is written into
    // `scratch` in decimal; "" for null.
    std::string_view value_utf8_at(int i, std::string& scratch) const;
    // The field id (FieldNames) of the i-th key.
    std::uint16_t field_at(int i) const;
    // Index of the field with that id; -1 when the record has none.
    int index_of_field(std::uint16_t field) const;

private:
    friend struct RecordBuilder;  // the ADIF reader fills records in place
    // One field: its interned name and where its value lives. A Text value is
    // `length` UTF-8 bytes at `offset` in the record's bytes; an Integer is
    // split over offset (low 32 bits) and length (high 32 bits).
    struct Entry {
        std::uint16_t field;
        Kind kind;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // A record read in bulk into a RecordArena keeps its fields there,
    // read-only: a Frozen header, its entries, then its bytes. The first
    // change copies them into _owned (entries and bytes), where every other
    // record keeps them. A record is two pointers, a number and its search
    // text's pointer: 100,000 of them cost 3 MB beside their fields.
    struct Frozen {
        std::uint32_t count;  // entries
        std::uint32_t bytes;  // of values (texts, and integers as 8 bytes each)
    };
    // An entry of a frozen record: its value within the record's first
    // 64 KiB of bytes (a record with more is never frozen); an Integer's
    // 8 bytes (host order) live among the bytes too. Two thirds of an
    // Entry's size: a cached logbook of 100,000 records is 6 MB smaller.
    struct FrozenEntry {
        std::uint16_t field;
        Kind kind;
        std::uint16_t offset;
        std::uint16_t length;
    };
    static constexpr std::size_t FROZEN_MAX_BYTES = 0xFFFF;
    const Frozen* _frozen = nullptr;
    struct Owned {
        std::vector<Entry> entries;
        std::vector<char> data;  // UTF-8 of all text values, back to back
    };
    std::unique_ptr<Owned> _owned;  // null: no fields (or all in the arena)
    Owned& _own() {
        if (!_owned) _owned = std::make_unique<Owned>();
        return *_owned;
    }
    std::uint32_t _revision = 0;
    // search_text() and the revision it was made for; not copied.
    struct SearchText {
        std::uint32_t revision;
        std::string text;
    };
    std::unique_ptr<SearchText> _search;
    const FrozenEntry* _frozen_entries() const { return reinterpret_cast<const FrozenEntry*>(_frozen + 1); }
    std::size_t _entry_count() const { return _frozen ? _frozen->count : _owned ? _owned->entries.size() : 0; }
    const char* _bytes() const {
        return _frozen ? reinterpret_cast<const char*>(_frozen_entries() + _frozen->count)
               : _owned ? _owned->data.data()
                        : nullptr;
    }
    std::size_t _byte_count() const { return _frozen ? _frozen->bytes : _owned ? _owned->data.size() : 0; }
    // The i-th entry as an Entry (a frozen one converted).
    Entry _entry(int i) const;
    void _thaw();
    void _copy_fields_from(const LogbookRecord& other);
    int _index_of(QStringView key) const;
    Entry& _entry_for(QStringView key);
    void _put_text(QStringView key, QStringView value);
};

using RecordPtr = std::shared_ptr<LogbookRecord>;
using RecordList = std::vector<RecordPtr>;

// Memory for the records of one bulk read (a fetched logbook): large blocks
// that hold each record with its fields back to back, so that reading
// 100,000 records costs a few dozen allocations instead of 300,000, and,
// on Linux, blocks the kernel may back with huge pages (each fresh 4 KiB
// page costs a fault; a logbook needs 20,000 of them). Records made in it
// (RecordBuilder::use_arena) keep the whole arena alive through their
// RecordPtr; it goes with the last of them. Filled by one thread at a time.
class RecordArena {
public:
    RecordArena() = default;
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // Bytes taken from the system so far.
    std::size_t reserved_bytes() const { return _reserved; }

private:
    friend struct RecordBuilder;
    // Room for `size` bytes aligned for a LogbookRecord.
    void* _allocate(std::size_t size);
    std::vector<char*> _blocks;
    std::vector<LogbookRecord*> _records;  // destroyed with the arena
    char* _next = nullptr;
    char* _end = nullptr;
    std::size_t _reserved = 0;
};

}  // namespace vantrel
