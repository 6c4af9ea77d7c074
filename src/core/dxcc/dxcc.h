#pragma once
// DXCC entities of callsigns, from the country file cty.csv that the
// ham-radio world keeps current (Debian package hamradio-files installs it
// as /usr/share/hamradio-files/cty.csv; an operator may put a newer copy
// into the data folder, see choose_cty_file).
//
// The file: one entity a line,
//   primary prefix,name,ADIF entity number,continent,CQ zone,ITU zone,
//   latitude,longitude,UTC offset,prefixes and exact calls;
// the last field lists space-separated prefixes ("DL", "UA9") and exact
// calls ("=DL0ABC"), each optionally followed by overrides of its own:
// (n) CQ zone, [n] ITU zone, {XX} continent, <lat/lon> and ~offset~
// (position and offset are read and not kept). The line ends with ';'.
// A line that does not read (wrong field count, bad number or continent,
// a character outside A-Z 0-9 / in a call) is skipped whole and counted.
//
// Entities marked '*' in the file (*4U1V, *GM/s, *IG9, *IT9, *JW/b, *TA1)
// are parts of an entity that count separately for the WAE award only:
// their line carries the number of the DXCC entity they belong to (206
// Austria, 279 Scotland, 248 Italy, 259 Svalbard, 390 Turkey). A call of
// such a part resolves to that DXCC entity: name, number and primary
// prefix of the entity, continent and zones as the part's line (or the
// call's overrides) give them, since those are where the station is.
//
// Look-up of a call (DxccTable::lookup), in this order:
//  1. Upper case; surrounding spaces and the angle brackets WSJT-X puts
//     around a hashed call ("<K1ABC>") are dropped; the unresolved hash
//     "<...>", an empty text, or a character outside A-Z 0-9 / have none.
//  2. The whole call as an exact call of the file (=CALL), with its
//     overrides: these name special stations (=II0SB/MM is Italy).
//  3. Trailing suffixes that do not move the station are dropped and the
//     rest is looked up from step 2: /P /M /A /B /J /R /QRP /QRPP /LH
//     /LGT /AE /AG /KT /FF /YOTA (K1ABC/P is K1ABC's entity). /MM and /AM
//     (maritime and aeronautical mobile) have no entity.
//  4. A single digit suffix changes the call area: UA1ABC/9 is looked up
//     as UA9ABC (Asiatic Russia).
//  5. Two parts: the shorter one is the prefix (VP2E/K1ABC and K1ABC/VP2E
//     are Anguilla); on equal lengths the part that is itself a whole
//     prefix of the file, else the first. More parts: the shortest.
//  6. Longest prefix of the file that begins the call (or the chosen
//     part), with that prefix's overrides.
//
// The table is immutable once read and every const member is thread-safe:
// read it on a worker at start-up, then hand it over (DxccTablePtr).

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxcc/string_ids.h"

namespace vantrel {

// Where Debian's hamradio-files puts the country file.
inline constexpr const char* SYSTEM_CTY_FILE = "/usr/share/hamradio-files/cty.csv";

struct DxccEntity {
    QString name;        // "Fed. Rep. of Germany"
    int adif = 0;        // ADIF entity number, 230
    QString continent;   // AF AN AS EU NA OC SA
    int cq_zone = 0;
    int itu_zone = 0;
    QString prefix;      // primary prefix of the entity: "DL"

    bool operator==(const DxccEntity&) const = default;
};

class DxccTable {
public:
    // An empty table: every look-up answers none.
    DxccTable();
    ~DxccTable();
    DxccTable(DxccTable&&) noexcept;
    DxccTable& operator=(DxccTable&&) noexcept;
    DxccTable(const DxccTable&) = delete;
    DxccTable& operator=(const DxccTable&) = delete;

    // Reads cty.csv text (ASCII; UTF-8 is passed through).
    static DxccTable parse(QByteArrayView csv);
    // Reads a cty.csv file; nullopt when it cannot be opened or holds no
    // entity, with the reason in *error.
    static std::optional<DxccTable> read_file(const QString& path, QString* error = nullptr);

    // The DXCC entity of a callsign (see the rules above), or nullopt.
    std::optional<DxccEntity> lookup(QStringView call) const;
    std::optional<DxccEntity> lookup(std::string_view call) const;
    // Only the ADIF entity number of lookup(); 0 when none. Allocates nothing.
    int entity_number(QStringView call) const;
    int entity_number(std::string_view call) const;

    // The entity with that ADIF number (primary prefix's continent and
    // zones), or nullopt when the file has none.
    std::optional<DxccEntity> entity(int adif) const;
    // Every ADIF entity number the file names, ascending, once each.
    std::vector<int> entity_numbers() const;

    // DXCC entities read (lines without '*').
    int entity_count() const;
    // Lines skipped because they did not read.
    int skipped_lines() const { return _skipped_lines; }
    // Prefixes left out because the prefix tree is full (65,535 nodes; the
    // country files need about 8,500): 0 for any real file.
    int overflow_prefixes() const { return _overflow_prefixes; }
    // The file read_file read; "" for parse().
    const QString& source_path() const { return _source_path; }
    bool empty() const;

private:
    struct Row;
    struct Target;
    struct Node;
    int _resolve(std::string_view call) const;  // index into _targets, -1 none
    int _resolve_home(std::string_view call, int depth) const;
    int _longest_prefix(std::string_view s) const;
    bool _is_whole_prefix(std::string_view s) const;
    int _exact(std::string_view call) const;
    DxccEntity _make_entity(int target) const;
    bool _add_prefix(std::string_view prefix, std::uint32_t target);

    std::vector<Row> _rows;
    std::vector<Target> _targets;
    std::vector<Node> _nodes;              // prefix trie; node 0 is the root
    StringIds _exact_calls;                // id -> _exact_targets[id]
    std::vector<std::uint32_t> _exact_targets;
    std::vector<std::int16_t> _row_of_adif;  // DXCC row of an entity number, -1
    int _skipped_lines = 0;
    int _overflow_prefixes = 0;  // prefixes beyond the trie's 65,535 nodes, left out
    QString _source_path;
};

using DxccTablePtr = std::shared_ptr<const DxccTable>;

// The country file to read: `<data_dir>/cty.csv` when it exists, is
// readable and is newer (modification time) than `system_file`, or when
// `system_file` is absent; else `system_file` when readable; else nullopt
// (the caller then goes without entities).
std::optional<QString> choose_cty_file(const QString& data_dir,
                                       const QString& system_file = QString::fromLatin1(SYSTEM_CTY_FILE));

// The table a program starts with, for a worker at start-up:
// choose_cty_file, then read_file; when the data folder's copy does not
// read (no entity in it), the system file instead. Null when there is no
// country file or none reads, with the reason in *error.
DxccTablePtr load_dxcc_table(const QString& data_dir, QString* error = nullptr,
                             const QString& system_file = QString::fromLatin1(SYSTEM_CTY_FILE));

// Upper-cases a call into `out` for look-ups: surrounding spaces and one
// pair of angle brackets dropped. False when it does not fit (`capacity`
// bytes), is empty, is the hash "<...>" or holds a character outside
// A-Z a-z 0-9 /.
bool normalize_call(QStringView call, char* out, std::size_t capacity, std::size_t* length);
bool normalize_call(std::string_view call, char* out, std::size_t capacity, std::size_t* length);

}  // namespace vantrel
