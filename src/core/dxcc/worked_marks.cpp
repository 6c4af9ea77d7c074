/*
 * Records worked QSOs in flat tables and derives a station's marks from them. Logbook records and
 * logged QSOs both end in _add, which sets band bits per entity and per grid and stores a packed
 * key of call, band and mode. marks() folds its input by the same helpers and tests those bits and
 * keys, so a change to folding, grid slots or key layout affects stored and queried data alike. A
 * band's id is also its bit position in the entity and grid tables.
 */
#include "core/dxcc/worked_marks.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace vantrel {

namespace {

constexpr std::size_t ENTITY_SLOTS = 1024;  // ADIF entity numbers are below 1000
constexpr std::size_t GRID_SLOTS = 18 * 18 * 100;
// A band id is used as a shift in a 64-bit word, so ids must stay below 64.
constexpr std::size_t MAX_BANDS = 64;
constexpr std::size_t BUF = 32;

// A four-character grid's slot (of the first four characters), or -1.
template <class Char>
int grid_slot(const Char* p, std::size_t n) {
    if (n < 4) return -1;
    auto letter = [](Char c) {
        if (c >= 'a' && c <= 'r') return static_cast<int>(c - 'a');
        if (c >= 'A' && c <= 'R') return static_cast<int>(c - 'A');
        return -1;
    };
    const int a = letter(p[0]), b = letter(p[1]);
    if (a < 0 || b < 0 || p[2] < '0' || p[2] > '9' || p[3] < '0' || p[3] > '9') return -1;
    // FN31 gives (5 * 18 + 13) * 100 + 31 = 10331, and RR99 gives 32399, the last of the
    // GRID_SLOTS entries.
    return (a * 18 + b) * 100 + static_cast<int>(p[2] - '0') * 10 + static_cast<int>(p[3] - '0');
}

// ASCII text trimmed and upper- or lower-cased into `out`; false when it
// does not fit or holds a byte or character beyond ASCII.
template <class Char>
bool fold(const Char* p, std::size_t n, bool to_upper, char* out, std::size_t* len) {
    while (n > 0 && (p[0] == ' ' || p[0] == '\t')) {
        ++p;
        --n;
    }
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
    // The length counts after trimming, so blanks around a text do not make it too long.
    if (n > BUF) return false;
    for (std::size_t i = 0; i < n; ++i) {
        Char c = p[i];
        // Bytes of a multi-byte UTF-8 sequence are 128 or more, so such text is refused as a
        // whole. By then `out` may hold its first characters, while `len` is untouched.
        if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c)) > 127) return false;
        if (to_upper && c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
        if (!to_upper && c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
        out[i] = static_cast<char>(c);
    }
    *len = n;
    return true;
}

bool is_container_mode(std::string_view m) { return m == "MFSK" || m == "PSK"; }

// mode_key into `out`; false when a text does not fold.
template <class Char>
bool mode_key_into(const Char* mode, std::size_t mode_n, const Char* sub, std::size_t sub_n, char* out,
                   std::size_t* len) {
    if (!fold(mode, mode_n, true, out, len)) return false;
    // The submode gets its own buffer because a failed fold may leave partial text. When it is
    // empty, blank or does not fold, the mode itself remains: MFSK without a submode stays "MFSK",
    // and SSB with submode USB stays "SSB".
    std::array<char, BUF> s;
    std::size_t s_len = 0;
    if (is_container_mode(std::string_view(out, *len)) && sub_n > 0 && fold(sub, sub_n, true, s.data(), &s_len) &&
        s_len > 0) {
        std::memcpy(out, s.data(), s_len);
        *len = s_len;
    }
    return true;
}

// The longest part between slashes of a normalized call.
std::string_view base_part(std::string_view call) {
    // On equal lengths the first part wins. Both "DL/K1ABC" and "K1ABC/P" give "K1ABC"; an empty
    // call gives an empty view.
    std::string_view best;
    std::size_t start = 0;
    while (start <= call.size()) {
        std::size_t slash = call.find('/', start);
        if (slash == std::string_view::npos) slash = call.size();
        const std::string_view part = call.substr(start, slash - start);
        if (part.size() > best.size()) best = part;
        start = slash + 1;
    }
    return best;
}

// The band must fit 8 bits and the mode 16, or they would run into their neighbours. Call 3, band
// 1, mode 2 give 0x3010002. The top 8 bits stay zero, so a key cannot equal the value KeySet
// reserves for empty slots.
std::uint64_t key_of(std::uint32_t call, std::uint32_t band, std::uint32_t mode) {
    return (static_cast<std::uint64_t>(call) << 24) | (static_cast<std::uint64_t>(band) << 16) | mode;
}

int read_number(std::string_view s) {
    int v = 0;
    bool any = false;
    for (char c : s) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps the product far from int overflow. Too large a number
        // reads as 0, like text with a letter in it, while blanks are skipped: " 291 " reads as
        // 291.
        if (v > 100000) return 0;
        any = true;
    }
    return any ? v : 0;
}

}  // namespace

// Field names are interned once, so scanning a record compares small integers instead of strings.
struct WorkedIndex::Fields {
    std::uint16_t call = FieldNames::intern(u"call");
    std::uint16_t band = FieldNames::intern(u"band");
    std::uint16_t mode = FieldNames::intern(u"mode");
    std::uint16_t submode = FieldNames::intern(u"submode");
    std::uint16_t gridsquare = FieldNames::intern(u"gridsquare");
    std::uint16_t dxcc = FieldNames::intern(u"dxcc");
    std::uint16_t status = FieldNames::intern(u"app_qrzlog_status");
};

WorkedIndex::WorkedIndex() : WorkedIndex(nullptr) {}

WorkedIndex::WorkedIndex(DxccTablePtr dxcc)
    : _dxcc(std::move(dxcc)),
      _entity_bands(ENTITY_SLOTS, 0),
      _entity_confirmed(ENTITY_SLOTS, 0),
      _entity_worked(ENTITY_SLOTS, false),
      _grid_bands(GRID_SLOTS, 0) {}

WorkedIndex::~WorkedIndex() = default;
WorkedIndex::WorkedIndex(WorkedIndex&&) noexcept = default;
WorkedIndex& WorkedIndex::operator=(WorkedIndex&&) noexcept = default;

WorkedIndex WorkedIndex::build(const RecordList& logbook, const std::vector<LoggedQso>& logged,
                               DxccTablePtr dxcc) {
    WorkedIndex index(std::move(dxcc));
    const std::size_t total = logbook.size() + logged.size();
    // The total is an upper bound for distinct calls and keys, so neither hash table has to be
    // rebuilt during the fill. Eight bytes per call is an estimate; the pool can grow beyond it.
    index._calls.reserve(total + 16, total * 8 + 64);
    index._call_band_mode.reserve(total);
    for (const RecordPtr& r : logbook)
        if (r) index.add_record(*r);
    for (const LoggedQso& q : logged) index.add_qso(q);
    return index;
}

void WorkedIndex::reserve(std::size_t qsos) {
    _calls.reserve(qsos + 16, qsos * 8 + 64);
    _call_band_mode.reserve(qsos);
}

std::uint32_t WorkedIndex::_band_id(std::string_view band, bool add) {
    std::array<char, BUF> b;
    std::size_t len = 0;
    if (!fold(band.data(), band.size(), false, b.data(), &len) || len == 0) return NO_BAND;
    const std::string_view key(b.data(), len);
    std::uint32_t id = _bands.find(key);
    // The lookup comes first, so known bands still resolve once 64 are stored. A further band then
    // gets NO_BAND.
    if (id == StringIds::NONE && add && _bands.size() < MAX_BANDS) id = _bands.intern(key);
    return id == StringIds::NONE ? NO_BAND : id;
}

std::uint32_t WorkedIndex::_find_band(QStringView band) const {
    std::array<char, BUF> b;
    std::size_t len = 0;
    if (!fold(band.utf16(), static_cast<std::size_t>(band.size()), false, b.data(), &len) || len == 0)
        return NO_BAND;
    const std::uint32_t id = _bands.find(std::string_view(b.data(), len));
    return id == StringIds::NONE ? NO_BAND : id;
}

void WorkedIndex::_add(std::string_view call, std::string_view band, std::string_view mode,
                      std::string_view submode, std::string_view grid, int dxcc, bool confirmed) {
    // Counts the QSO even when its call, band or mode turns out to be unusable.
    ++_qsos;
    std::array<char, BUF> c;
    std::size_t c_len = 0;
    const bool call_ok = normalize_call(call, c.data(), c.size(), &c_len);
    const std::string_view norm(c.data(), call_ok ? c_len : 0);
    int entity = dxcc;
    // A number given with the QSO wins over the one the table derives from the call.
    if (entity <= 0 && call_ok && _dxcc) entity = _dxcc->entity_number(norm);
    const std::uint32_t b = _band_id(band, true);
    // Shifting by NO_BAND would be undefined, so a QSO without a usable band contributes no bit.
    const std::uint64_t bit = b == NO_BAND ? 0 : (std::uint64_t{1} << b);

    if (entity > 0 && static_cast<std::size_t>(entity) < ENTITY_SLOTS) {
        const auto e = static_cast<std::size_t>(entity);
        // Set apart from the band bits: a QSO whose band does not fold still keeps its entity from
        // showing as new.
        _entity_worked[e] = true;
        _entity_bands[e] |= bit;
        if (confirmed) _entity_confirmed[e] |= bit;
    }
    const int g = grid_slot(grid.data(), grid.size());
    if (g >= 0) _grid_bands[static_cast<std::size_t>(g)] |= bit;

    // The entity and grid entries are already made here, so a QSO with an unusable call but a dxcc
    // number still counts for them.
    if (!call_ok || b == NO_BAND) return;
    std::array<char, BUF> m;
    std::size_t m_len = 0;
    if (!mode_key_into(mode.data(), mode.size(), submode.data(), submode.size(), m.data(), &m_len)) return;
    const std::uint32_t mode_id = _modes.intern(std::string_view(m.data(), m_len));
    // A larger mode id would spill into the band bits of the key.
    if (mode_id > 0xFFFF) return;
    _call_band_mode.insert(key_of(_calls.intern(norm), b, mode_id));
}

// Makes one pass over the fields; if a name occurs twice, the later one counts. An integer dxcc is
// clamped to 0..100000, so a negative one becomes 0 and the entity is looked up from the call,
// while one of 1024 or more is ignored by _add.
void WorkedIndex::add_record(const LogbookRecord& record) {
    static const Fields f;
    std::string_view call, band, mode, submode, grid, status;
    int dxcc = 0;
    std::string scratch;
    const int n = record.size();
    for (int i = 0; i < n; ++i) {
        const std::uint16_t id = record.field_at(i);
        if (id == f.call)
            call = record.text_utf8_at(i);
        else if (id == f.band)
            band = record.text_utf8_at(i);
        else if (id == f.mode)
            mode = record.text_utf8_at(i);
        else if (id == f.submode)
            submode = record.text_utf8_at(i);
        else if (id == f.gridsquare)
            grid = record.text_utf8_at(i);
        else if (id == f.status)
            status = record.text_utf8_at(i);
        else if (id == f.dxcc)
            dxcc = record.kind_at(i) == LogbookRecord::Kind::Integer
                       ? static_cast<int>(std::clamp<qint64>(record.int_at(i), 0, 100000))
                       : read_number(record.text_utf8_at(i));
    }
    // A missing status, or one with anything around the letter, counts as unconfirmed.
    const bool confirmed = status == "C" || status == "c";
    _add(call, band, mode, submode, grid, dxcc, confirmed);
}

void WorkedIndex::add_qso(const LoggedQso& qso) {
    // These arrays own the bytes that the views below point to, so they must live until _add
    // returns.
    const QByteArray call = qso.call.toUtf8(), band = qso.band.toUtf8(), mode = qso.mode.toUtf8(),
                     submode = qso.submode.toUtf8(), grid = qso.grid.toUtf8();
    auto sv = [](const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); };
    _add(sv(call), sv(band), sv(mode), sv(submode), sv(grid), qso.dxcc, qso.confirmed);
}

void WorkedIndex::set_own_call(QStringView call) {
    std::array<char, BUF> c;
    std::size_t len = 0;
    // Cleared first, so an empty or unusable call leaves no own call set.
    _own_call_length = 0;
    if (!normalize_call(call, c.data(), c.size(), &len)) return;
    const std::string_view base = base_part(std::string_view(c.data(), len));
    std::memcpy(_own_call.data(), base.data(), base.size());
    _own_call_length = base.size();
}

int WorkedIndex::entity_of(QStringView call) const { return _dxcc ? _dxcc->entity_number(call) : 0; }

Marks WorkedIndex::marks(QStringView call, QStringView grid, QStringView band, QStringView mode) const {
    Marks out;
    std::array<char, BUF> c;
    std::size_t c_len = 0;
    if (!normalize_call(call, c.data(), c.size(), &c_len)) return out;
    const std::string_view norm(c.data(), c_len);
    // Both sides are base calls, so with K1ABC set, K1ABC/P is skipped as well.
    if (_own_call_length > 0 && base_part(norm) == std::string_view(_own_call.data(), _own_call_length))
        return out;

    // Keeps "no band given" apart from "band not in the index", which both yield NO_BAND. With
    // "6m" never logged, a worked entity gets new_band; with "" it gets no entity mark.
    const bool band_given = !band.trimmed().isEmpty();
    const std::uint32_t b = _find_band(band);
    // A band the index has never seen has no bit: nothing was worked there.
    const std::uint64_t bit = b == NO_BAND ? 0 : (std::uint64_t{1} << b);

    const int entity = _dxcc ? _dxcc->entity_number(norm) : 0;
    // The chain sets at most one entity mark, the strongest that applies.
    if (entity > 0 && static_cast<std::size_t>(entity) < ENTITY_SLOTS) {
        const auto e = static_cast<std::size_t>(entity);
        if (!_entity_worked[e])
            out.set(Mark::new_dxcc);
        else if (band_given && (_entity_bands[e] & bit) == 0)
            out.set(Mark::new_band);
        else if (band_given && (_entity_confirmed[e] & bit) == 0)
            out.set(Mark::unconfirmed);
    }
    if (!band_given) return out;
    // "RR73" has the shape of a grid but is the FT8 sign-off.
    if (grid.size() == 4 && grid.compare(u"RR73", Qt::CaseInsensitive) != 0) {
        // _add takes the first four characters of a longer grid, so a logged FN31pr covers a
        // decoded FN31.
        const int g = grid_slot(grid.utf16(), 4);
        if (g >= 0 && (_grid_bands[static_cast<std::size_t>(g)] & bit) == 0) out.set(Mark::new_grid);
    }
    // An unknown band can still earn the marks above, but no stored key can match it.
    if (b == NO_BAND) return out;
    const std::uint32_t call_id = _calls.find(norm);
    if (call_id == StringIds::NONE) return out;
    // The mode arrives without a submode. "FT4" still matches a QSO logged as MFSK with submode
    // FT4, since _add stored that one under "FT4".
    std::array<char, BUF> m;
    std::size_t m_len = 0;
    if (!mode_key_into(mode.utf16(), static_cast<std::size_t>(mode.size()), static_cast<const char16_t*>(nullptr),
                       0, m.data(), &m_len))
        return out;
    const std::uint32_t mode_id = _modes.find(std::string_view(m.data(), m_len));
    if (mode_id != StringIds::NONE && _call_band_mode.contains(key_of(call_id, b, mode_id)))
        out.set(Mark::worked_before);
    return out;
}

// The capacity of vector<bool> counts bits, hence the division by 8. The DXCC table is not
// included.
std::size_t WorkedIndex::heap_bytes() const {
    return _calls.heap_bytes() + _bands.heap_bytes() + _modes.heap_bytes() + _call_band_mode.heap_bytes() +
           _entity_bands.capacity() * 8 + _entity_confirmed.capacity() * 8 + _entity_worked.capacity() / 8 +
           _grid_bands.capacity() * 8;
}

}  // namespace vantrel
