/*
 * Parses the country file into a prefix trie and a table of exact calls, and finds the entity of a
 * callsign from them. parse fills _rows, one per accepted line, and _targets, the zones and
 * continent of a prefix or call; trie nodes and _exact_targets hold indices into _targets. A
 * look-up normalises the call, resolves it to a target index or -1, and goes from the target to
 * its row and on to the row of the DXCC entity. load_dxcc_table chooses the file and shares the
 * finished table as const.
 */
#include "core/dxcc/dxcc.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <charconv>
#include <cstring>

namespace vantrel {

namespace {

constexpr int CONTINENT_COUNT = 7;
constexpr std::array<std::string_view, CONTINENT_COUNT> CONTINENT_CODES = {"AF", "AN", "AS", "EU",
                                                                          "NA", "OC", "SA"};

// The same order as CONTINENT_CODES is required, because an index found in that array is used in
// this one. Handing out shared texts spares each look-up an allocation.
const QString& continent_text(int i) {
    static const std::array<QString, CONTINENT_COUNT> texts = {
        QStringLiteral("AF"), QStringLiteral("AN"), QStringLiteral("AS"), QStringLiteral("EU"),
        QStringLiteral("NA"), QStringLiteral("OC"), QStringLiteral("SA")};
    return texts[static_cast<std::size_t>(i)];
}

int continent_index(std::string_view s) {
    for (int i = 0; i < CONTINENT_COUNT; ++i)
        if (CONTINENT_CODES[static_cast<std::size_t>(i)] == s) return i;
    return -1;
}

// Trie edges: A-Z, 0-9 and '/'.
constexpr int EDGES = 37;
// Letters map to 0-25, digits to 26-35 and the slash to 36; lower case and the rest give -1.
// Results index Node::child, so they must stay below EDGES.
int edge_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == '/') return 36;
    return -1;
}

bool is_call_char(char c) { return edge_of(c) >= 0; }

// Suffixes after which the station is still in its home entity.
constexpr std::array<std::string_view, 15> HOME_SUFFIXES = {
    "P", "M", "A", "B", "J", "R", "QRP", "QRPP", "LH", "LGT", "AE", "AG", "KT", "FF", "YOTA"};

bool is_home_suffix(std::string_view s) {
    for (std::string_view h : HOME_SUFFIXES)
        if (h == s) return true;
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The whole text must be a number from lo to hi: "5x" and an empty text fail. On failure *out
// keeps its old value.
bool read_int(std::string_view s, int lo, int hi, int* out) {
    s = trim(s);
    if (s.empty()) return false;
    int v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Checks the form only and discards the value. from_chars does not accept a leading plus sign, so
// that is taken off first.
bool read_double(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// One prefix or exact call of a line with its overrides.
struct Entry {
    // A view into the text given to parse, so an Entry must not outlive that call.
    std::string_view call;
    bool exact = false;
    int cq = 0;         // 0: the line's
    int itu = 0;        // 0: the line's
    int continent = -1; // -1: the line's
};

// Reads an optional '=', the call and then its overrides in whatever order they come:
// "=W1AW(4)[8]" gives an exact W1AW with cq 4 and itu 8. An unknown sign, a missing closing sign
// or a value out of range fails, and parse then skips the whole line.
bool read_entry(std::string_view s, Entry* e) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '=') {
        e->exact = true;
        ++i;
    }
    const std::size_t begin = i;
    while (i < s.size() && is_call_char(s[i])) ++i;
    e->call = s.substr(begin, i - begin);
    if (e->call.empty()) return false;
    while (i < s.size()) {
        const char open = s[i];
        char close = 0;
        switch (open) {
        case '(': close = ')'; break;
        case '[': close = ']'; break;
        case '{': close = '}'; break;
        case '<': close = '>'; break;
        case '~': close = '~'; break;
        default: return false;
        }
        // The search begins behind the opening sign because '~' closes with the same character it
        // opens with.
        const std::size_t end = s.find(close, i + 1);
        if (end == std::string_view::npos) return false;
        const std::string_view inner = s.substr(i + 1, end - i - 1);
        if (open == '(') {
            if (!read_int(inner, 1, 40, &e->cq)) return false;
        } else if (open == '[') {
            if (!read_int(inner, 1, 90, &e->itu)) return false;
        } else if (open == '{') {
            e->continent = continent_index(inner);
            if (e->continent < 0) return false;
        } else if (open == '<') {
            const std::size_t slash = inner.find('/');
            if (slash == std::string_view::npos || !read_double(inner.substr(0, slash)) ||
                !read_double(inner.substr(slash + 1)))
                return false;
        } else if (!read_double(inner)) {
            return false;
        }
        i = end + 1;
    }
    return true;
}

// Serves the 8-bit and 16-bit overloads of normalize_call. It writes upper-case ASCII without a
// terminating zero and sets *length only on success: " <k1abc/p> " gives K1ABC/P and 7. Characters
// are checked at full width before the cast, since U+0141 cut to eight bits would turn into an
// 'A'.
template <class Char>
bool normalize_chars(const Char* p, std::size_t n, char* out, std::size_t capacity, std::size_t* length) {
    auto is_space = [](Char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (n > 0 && is_space(p[0])) {
        ++p;
        --n;
    }
    while (n > 0 && is_space(p[n - 1])) --n;
    if (n >= 2 && p[0] == '<' && p[n - 1] == '>') {
        ++p;
        n -= 2;
    }
    if (n == 0 || n > capacity) return false;
    if (n == 3 && p[0] == '.' && p[1] == '.' && p[2] == '.') return false;
    for (std::size_t i = 0; i < n; ++i) {
        Char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) return false;
        out[i] = static_cast<char>(c);
    }
    *length = n;
    return true;
}

// Look-up buffers have this size, so a longer entry in the file could never be matched; parse
// skips a line that holds one.
constexpr std::size_t MAX_CALL = 32;
// Trie nodes are numbered in 16 bits; the country files need about 8,500.
constexpr std::size_t MAX_NODES = 0xFFFF;

}  // namespace

// One line of the file. The zones and continent are the line's own defaults; those in force for a
// single prefix are in its Target.
struct DxccTable::Row {
    QString name;
    QString prefix;
    int adif = 0;
    int dxcc_row = 0;  // the row that names the DXCC entity (itself unless '*')
    // An index into CONTINENT_CODES.
    std::uint8_t continent = 0;
    std::uint8_t cq = 0;
    std::uint8_t itu = 0;
    bool wae = false;
};

// Overrides are already merged in, so a look-up takes zones and continent from here and goes to
// the row only for the entity.
struct DxccTable::Target {
    std::uint32_t row;
    std::uint8_t continent;
    std::uint8_t cq;
    std::uint8_t itu;
};

// Only a node where a listed prefix ends has a target; those passed on the way to longer prefixes
// keep -1.
struct DxccTable::Node {
    std::array<std::uint16_t, EDGES> child{};  // 0: none (the root is no one's child)
    std::int32_t target = -1;
};

// Node 0 is the root and exists even in an empty table, so each walk can start there unchecked.
DxccTable::DxccTable() : _nodes(1) {}
// The destructor and moves are defined here because Row, Target and Node are complete types only
// in this file, and the containers need that.
DxccTable::~DxccTable() = default;
DxccTable::DxccTable(DxccTable&&) noexcept = default;
DxccTable& DxccTable::operator=(DxccTable&&) noexcept = default;

// The prefix must hold call characters only, which read_entry ensures: an edge of -1 would index
// outside the child array. False means that the trie is full; nodes made up to then remain,
// without a target.
bool DxccTable::_add_prefix(std::string_view prefix, std::uint32_t target) {
    std::uint32_t node = 0;
    for (char c : prefix) {
        const int e = edge_of(c);
        std::uint32_t next = _nodes[node].child[static_cast<std::size_t>(e)];
        if (next == 0) {
            // Child links have 16 bits, so 65535 is the highest node number given out; a larger
            // one would wrap and link to the wrong node.
            if (_nodes.size() > MAX_NODES) return false;
            next = static_cast<std::uint32_t>(_nodes.size());
            _nodes.emplace_back();
            // The parent is looked up again by index, since emplace_back may have moved the nodes
            // and a reference taken before it would dangle.
            _nodes[node].child[static_cast<std::size_t>(e)] = static_cast<std::uint16_t>(next);
        }
        node = next;
    }
    // The first line that names a prefix keeps it.
    if (_nodes[node].target < 0) _nodes[node].target = static_cast<std::int32_t>(target);
    return true;
}

// Takes a line whole or not at all: its fields and list entries are all checked before a row is
// added, and a bad line only raises _skipped_lines. Rows are linked to their DXCC entities after
// the last line, as a '*' line may come before the entity it belongs to.
DxccTable DxccTable::parse(QByteArrayView csv) {
    DxccTable t;
    const std::string_view text(csv.data(), static_cast<std::size_t>(csv.size()));
    t._rows.reserve(400);
    t._targets.reserve(30000);
    t._nodes.reserve(12000);
    t._exact_calls.reserve(24000, 24000 * 8);
    t._exact_targets.reserve(24000);
    std::vector<Entry> entries;
    entries.reserve(4096);

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;

        // The ten fields are prefix, name, entity number, continent, CQ zone, ITU zone, three
        // numbers that are checked but not kept, and the list of prefixes and calls, closed by a
        // semicolon.
        std::array<std::string_view, 10> f;
        std::size_t n = 0;
        bool ok = true;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            // Ten fields are stored and the line still goes on. Quotes are not interpreted, so a
            // comma within a name leads here too and the line is skipped.
            if (n == f.size()) {
                ok = false;
                break;
            }
            if (comma == std::string_view::npos) {
                f[n++] = line.substr(start);
                break;
            }
            f[n++] = line.substr(start, comma - start);
            start = comma + 1;
        }
        Row row;
        int adif = 0, cq = 0, itu = 0;
        std::string_view prefix = trim(f[0]);
        // The star marks a part that is no DXCC entity of its own; it is taken off so that the
        // stored prefix is plain.
        if (ok && n == 10 && !prefix.empty() && prefix.front() == '*') {
            row.wae = true;
            prefix.remove_prefix(1);
        }
        std::string_view list = n == 10 ? trim(f[9]) : std::string_view();
        const int continent = n == 10 ? continent_index(trim(f[3])) : -1;
        ok = ok && n == 10 && !prefix.empty() && !trim(f[1]).empty() && read_int(f[2], 1, 9999, &adif) &&
             continent >= 0 && read_int(f[4], 1, 40, &cq) && read_int(f[5], 1, 90, &itu) &&
             read_double(f[6]) && read_double(f[7]) && read_double(f[8]) && !list.empty() &&
             list.back() == ';';
        entries.clear();
        if (ok) {
            list.remove_suffix(1);
            std::size_t p = 0;
            while (ok && p < list.size()) {
                while (p < list.size() && list[p] == ' ') ++p;
                if (p >= list.size()) break;
                std::size_t q = list.find(' ', p);
                if (q == std::string_view::npos) q = list.size();
                Entry e;
                // The first bad entry ends the loop and rejects the line, including the entries
                // already read from it.
                ok = read_entry(list.substr(p, q - p), &e) && e.call.size() <= MAX_CALL;
                if (ok) entries.push_back(e);
                p = q;
            }
        }
        if (!ok) {
            ++t._skipped_lines;
            continue;
        }
        const std::string_view name = trim(f[1]);
        row.name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        row.prefix = QString::fromLatin1(prefix.data(), static_cast<qsizetype>(prefix.size()));
        row.adif = adif;
        row.continent = static_cast<std::uint8_t>(continent);
        row.cq = static_cast<std::uint8_t>(cq);
        row.itu = static_cast<std::uint8_t>(itu);
        const auto row_index = static_cast<std::uint32_t>(t._rows.size());
        // Provisional; the last pass sets the final row.
        row.dxcc_row = static_cast<int>(row_index);
        t._rows.push_back(std::move(row));
        for (const Entry& e : entries) {
            // An override beats the line's value: on a line with CQ zone 5, W6(3) gets 3 and a
            // plain W1 gets 5. Zones begin at 1 and continent indices at 0, so 0 and -1 are free
            // to mean no override.
            const Target target{row_index,
                                static_cast<std::uint8_t>(e.continent >= 0 ? e.continent : continent),
                                static_cast<std::uint8_t>(e.cq ? e.cq : cq),
                                static_cast<std::uint8_t>(e.itu ? e.itu : itu)};
            const auto target_index = static_cast<std::uint32_t>(t._targets.size());
            if (e.exact) {
                // An unchanged size shows that the call was already known. One target is added for
                // each new call, which keeps _exact_targets in step with the ids that _exact looks
                // up.
                const std::size_t before = t._exact_calls.size();
                t._exact_calls.intern(e.call);
                if (t._exact_calls.size() == before) continue;  // the first line keeps it
                t._targets.push_back(target);
                t._exact_targets.push_back(target_index);
            } else {
                t._targets.push_back(target);
                if (!t._add_prefix(e.call, target_index)) ++t._overflow_prefixes;
            }
        }
    }

    // Entity numbers to their DXCC rows; a '*' part joins the DXCC entity of
    // its number (or stands for it when the file has no such line).
    int max_adif = 0;
    // read_int has limited the numbers to 9999, so a table indexed directly by number stays small.
    // Without rows it has the single slot 0.
    for (const Row& r : t._rows) max_adif = std::max(max_adif, r.adif);
    t._row_of_adif.assign(static_cast<std::size_t>(max_adif) + 1, -1);
    // Plain lines claim their numbers first. If row 3 is starred and row 7 is plain with the same
    // number, the slot becomes 7 here and the next loop gives row 3 dxcc_row 7; in a single pass
    // row 3 would have taken the slot itself.
    for (std::size_t i = 0; i < t._rows.size(); ++i) {
        const Row& r = t._rows[i];
        auto& slot = t._row_of_adif[static_cast<std::size_t>(r.adif)];
        if (!r.wae && slot < 0) slot = static_cast<std::int16_t>(i);
    }
    for (std::size_t i = 0; i < t._rows.size(); ++i) {
        Row& r = t._rows[i];
        auto& slot = t._row_of_adif[static_cast<std::size_t>(r.adif)];
        if (slot < 0) slot = static_cast<std::int16_t>(i);
        r.dxcc_row = slot;
    }
    return t;
}

std::optional<DxccTable> DxccTable::read_file(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    DxccTable t = parse(bytes);
    // A file that opens but has no acceptable line counts as a failure as well, so callers never
    // get an empty table from here.
    if (t.empty()) {
        if (error) *error = QStringLiteral("No DXCC entity in %1").arg(path);
        return std::nullopt;
    }
    t._source_path = path;
    return t;
}

bool DxccTable::empty() const { return _rows.empty(); }

int DxccTable::entity_count() const {
    int n = 0;
    for (const Row& r : _rows)
        if (!r.wae) ++n;
    return n;
}

// The numbers come out in ascending order, being the indices themselves. One that only starred
// lines carry is included, though entity_count leaves such lines out.
std::vector<int> DxccTable::entity_numbers() const {
    std::vector<int> out;
    for (std::size_t a = 0; a < _row_of_adif.size(); ++a)
        if (_row_of_adif[a] >= 0) out.push_back(static_cast<int>(a));
    return out;
}

int DxccTable::_exact(std::string_view call) const {
    const std::uint32_t id = _exact_calls.find(call);
    return id == StringIds::NONE ? -1 : static_cast<int>(_exact_targets[id]);
}

// Walks down the trie and remembers the last target passed. With just K and KH6 listed, KH7 passes
// K, then KH without a target, and stops at 7, so the answer is K's target; -1 when no listed
// prefix was passed.
int DxccTable::_longest_prefix(std::string_view s) const {
    int best = -1;
    std::uint32_t node = 0;
    for (char c : s) {
        const int e = edge_of(c);
        if (e < 0) break;
        node = _nodes[node].child[static_cast<std::size_t>(e)];
        if (node == 0) break;
        if (_nodes[node].target >= 0) best = _nodes[node].target;
    }
    return best;
}

// Here the text must end exactly on a listed prefix: with just K and KH6 listed, KH fails although
// _longest_prefix would answer K. The root test at the end refuses an empty text.
bool DxccTable::_is_whole_prefix(std::string_view s) const {
    std::uint32_t node = 0;
    for (char c : s) {
        const int e = edge_of(c);
        if (e < 0) return false;
        node = _nodes[node].child[static_cast<std::size_t>(e)];
        if (node == 0) return false;
    }
    return node != 0 && _nodes[node].target >= 0;
}

// Resolves a normalised call to a target index, or -1. The order matters: an exact entry, slashes
// included, beats every rule below it; a call without a slash goes by its longest prefix; then the
// last part is judged as a suffix or call area, and only what remains is decided by the length of
// the parts.
int DxccTable::_resolve_home(std::string_view call, int depth) const {
    const int t = _exact(call);
    if (t >= 0) return t;
    if (call.find('/') == std::string_view::npos) return _longest_prefix(call);

    std::array<std::string_view, 8> parts;
    std::size_t n = 0;
    std::size_t start = 0;
    // Empty parts are left out, so "K1ABC/" has one part and resolves as K1ABC. At most eight
    // parts are read.
    while (start <= call.size() && n < parts.size()) {
        std::size_t slash = call.find('/', start);
        if (slash == std::string_view::npos) slash = call.size();
        if (slash > start) parts[n++] = call.substr(start, slash - start);
        start = slash + 1;
    }
    if (n == 0) return -1;
    if (n == 1) return _longest_prefix(parts[0]);

    const std::string_view last = parts[n - 1];
    // At sea or in the air a station is in no entity, whatever its prefix; only an exact entry,
    // tested above, can still give one.
    if (last == "MM" || last == "AM") return -1;
    // The remainder starts again from the top, so an exact entry or another suffix is found:
    // K1ABC/6/P becomes K1ABC/6, which the call area rule then handles. depth limits how many
    // suffixes are taken off this way.
    if (is_home_suffix(last) && depth < 8) {
        // The call without its last part (and the slash before it).
        std::string_view rest = call.substr(0, static_cast<std::size_t>(last.data() - call.data()));
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        return _resolve_home(rest, depth + 1);
    }
    if (last.size() == 1 && last[0] >= '0' && last[0] <= '9') {
        if (n == 2) {
            // A new call area: the last digit of the home call becomes it.
            const std::string_view home = parts[0];
            // K1ABC/6 becomes K6ABC, whose longest prefix decides. A home call without a digit
            // gets the new one appended, which is what the extra byte is for.
            std::array<char, MAX_CALL + 1> buf;
            if (home.size() >= buf.size()) return -1;
            std::memcpy(buf.data(), home.data(), home.size());
            std::size_t len = home.size();
            std::size_t digit = std::string_view::npos;
            for (std::size_t i = 0; i < len; ++i)
                if (buf[i] >= '0' && buf[i] <= '9') digit = i;
            if (digit == std::string_view::npos)
                buf[len++] = last[0];
            else
                buf[digit] = last[0];
            return _longest_prefix(std::string_view(buf.data(), len));
        }
        // VP2E/K1ABC/5 goes on as the pair VP2E and K1ABC, from which VP2E is chosen.
        --n;  // a digit after a prefix/call pair: the pair decides
    }

    // The shortest part is taken as the place of operation, so VP2E/K1ABC and K1ABC/VP2E both give
    // VP2E. In a pair of equal length the first part wins unless only the second is a listed
    // prefix; among three or more the first of the shortest wins.
    std::string_view chosen = parts[0];
    if (n == 2) {
        const std::string_view a = parts[0], b = parts[1];
        if (b.size() < a.size())
            chosen = b;
        else if (a.size() == b.size() && !_is_whole_prefix(a) && _is_whole_prefix(b))
            chosen = b;
    } else {
        for (std::size_t i = 1; i < n; ++i)
            if (parts[i].size() < chosen.size()) chosen = parts[i];
    }
    return _longest_prefix(chosen);
}

int DxccTable::_resolve(std::string_view call) const { return _resolve_home(call, 0); }

// Name, number and prefix come from the DXCC entity's row, zones and continent from the target. A
// call in a starred part is thus reported under the entity it belongs to, but with its own zones.
DxccEntity DxccTable::_make_entity(int target) const {
    const Target& t = _targets[static_cast<std::size_t>(target)];
    const Row& d = _rows[static_cast<std::size_t>(_rows[t.row].dxcc_row)];
    return DxccEntity{d.name, d.adif, continent_text(t.continent), t.cq, t.itu, d.prefix};
}

std::optional<DxccEntity> DxccTable::lookup(QStringView call) const {
    std::array<char, MAX_CALL> buf;
    std::size_t len = 0;
    // An empty call, one over MAX_CALL characters or one with a character other than letters,
    // digits and slashes ends here.
    if (!normalize_call(call, buf.data(), buf.size(), &len)) return std::nullopt;
    const int t = _resolve(std::string_view(buf.data(), len));
    if (t < 0) return std::nullopt;
    return _make_entity(t);
}

std::optional<DxccEntity> DxccTable::lookup(std::string_view call) const {
    std::array<char, MAX_CALL> buf;
    std::size_t len = 0;
    if (!normalize_call(call, buf.data(), buf.size(), &len)) return std::nullopt;
    const int t = _resolve(std::string_view(buf.data(), len));
    if (t < 0) return std::nullopt;
    return _make_entity(t);
}

// Follows the same path as lookup but builds no strings. 0 can stand for no entity because parse
// accepts only numbers from 1.
int DxccTable::entity_number(QStringView call) const {
    std::array<char, MAX_CALL> buf;
    std::size_t len = 0;
    if (!normalize_call(call, buf.data(), buf.size(), &len)) return 0;
    const int t = _resolve(std::string_view(buf.data(), len));
    if (t < 0) return 0;
    return _rows[static_cast<std::size_t>(_rows[_targets[static_cast<std::size_t>(t)].row].dxcc_row)].adif;
}

int DxccTable::entity_number(std::string_view call) const {
    std::array<char, MAX_CALL> buf;
    std::size_t len = 0;
    if (!normalize_call(call, buf.data(), buf.size(), &len)) return 0;
    const int t = _resolve(std::string_view(buf.data(), len));
    if (t < 0) return 0;
    return _rows[static_cast<std::size_t>(_rows[_targets[static_cast<std::size_t>(t)].row].dxcc_row)].adif;
}

// Looks up by number instead of by call, so the zones and continent are the line's defaults,
// without overrides. A number that only starred lines carry gives the first of them.
std::optional<DxccEntity> DxccTable::entity(int adif) const {
    if (adif <= 0 || static_cast<std::size_t>(adif) >= _row_of_adif.size()) return std::nullopt;
    const int r = _row_of_adif[static_cast<std::size_t>(adif)];
    if (r < 0) return std::nullopt;
    const Row& row = _rows[static_cast<std::size_t>(r)];
    return DxccEntity{row.name, row.adif, continent_text(row.continent), row.cq, row.itu, row.prefix};
}

bool normalize_call(QStringView call, char* out, std::size_t capacity, std::size_t* length) {
    return normalize_chars(call.utf16(), static_cast<std::size_t>(call.size()), out, capacity, length);
}

bool normalize_call(std::string_view call, char* out, std::size_t capacity, std::size_t* length) {
    return normalize_chars(call.data(), call.size(), out, capacity, length);
}

std::optional<QString> choose_cty_file(const QString& data_dir, const QString& system_file) {
    const QFileInfo local(data_dir + QStringLiteral("/cty.csv"));
    const QFileInfo system(system_file);
    // Without the isEmpty test an empty data_dir would make the path /cty.csv, in the root folder.
    const bool local_ok = !data_dir.isEmpty() && local.isFile() && local.isReadable();
    const bool system_ok = !system_file.isEmpty() && system.isFile() && system.isReadable();
    // The local file must be strictly newer to win; with equal times the system file is used.
    if (local_ok && (!system_ok || local.lastModified() > system.lastModified())) return local.filePath();
    if (system_ok) return system.filePath();
    return std::nullopt;
}

DxccTablePtr load_dxcc_table(const QString& data_dir, QString* error, const QString& system_file) {
    const std::optional<QString> chosen = choose_cty_file(data_dir, system_file);
    if (!chosen) {
        if (error)
            *error = QStringLiteral("No country file: neither %1 nor %2")
                         .arg(data_dir + QStringLiteral("/cty.csv"), system_file);
        return nullptr;
    }
    QString why;
    std::optional<DxccTable> t = DxccTable::read_file(*chosen, &why);
    // When the chosen local file cannot be used, the system file gets a try. If that fails as
    // well, the error text holds both reasons, joined by a semicolon.
    if (!t && *chosen != system_file && QFileInfo(system_file).isFile()) {
        QString why_system;
        t = DxccTable::read_file(system_file, &why_system);
        if (!t) why += QStringLiteral("; ") + why_system;
    }
    if (!t) {
        if (error) *error = why;
        return nullptr;
    }
    return std::make_shared<const DxccTable>(std::move(*t));
}

}  // namespace vantrel
