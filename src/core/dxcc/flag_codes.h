#pragma once
// Flags of DXCC entities: ADIF entity number to the code of its flag in the
// flag-icons set (lower-case ISO 3166-1 alpha-2, "gb-eng" and the like for
// flags of their own; the program's flag images are named by these codes).
//
// The rule: the entity's own flag when flag-icons has one for exactly that
// territory (ISO codes such as "gg" Guernsey, "ax" Aland, "gl" Greenland;
// "gb-eng", "gb-sct", "gb-wls", "gb-nir" for England, Scotland, Wales and
// Northern Ireland; "sh-ac", "sh-hl", "sh-ta" for Ascension, St. Helena and
// Tristan da Cunha; "ic" Canary Islands; "es-ib" Balearic Islands; "cp"
// Clipperton), else the flag of the country it belongs to (Sardinia "it",
// Hawaii "us", Kerguelen "tf", the US islands of the Pacific "um"). The
// Antarctic entities south of 60 degrees (Antarctica, South Shetland,
// South Orkney, Peter 1) show the Antarctica flag "aq"; the UN and ITU
// headquarters "un". Entities with no such flag are listed in
// FLAGLESS_ENTITIES on purpose. tests/unit/test_flag_codes.cpp checks the
// table against every entity of the installed cty.csv.

#include <QString>
#include <array>

namespace vantrel {

struct EntityFlag {
    int adif;
    const char* code;
};

// Ascending by entity number.
extern const std::array<EntityFlag, 337> ENTITY_FLAGS;

// Entities without a country flag, ascending: the Sovereign Military Order
// of Malta (flag-icons has none), Spratly Islands and Scarborough Reef
// (disputed between several countries).
extern const std::array<int, 3> FLAGLESS_ENTITIES;

// The flag code of an entity; "" for a flagless or unknown number.
QString flag_code(int adif);
// Whether the entity has no flag on purpose.
bool is_flagless(int adif);

}  // namespace vantrel
