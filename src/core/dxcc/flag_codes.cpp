#include "core/dxcc/flag_codes.h"

#include <algorithm>

namespace vantrel {

const std::array<EntityFlag, 337> ENTITY_FLAGS = {{
    {1, "ca"},  // Canada
    {3, "af"},  // Afghanistan
    {4, "mu"},  // Agalega & St. Brandon
    {5, "ax"},  // Aland Islands
    {6, "us"},  // Alaska
    {7, "al"},  // Albania
    {9, "as"},  // American Samoa
    {10, "tf"},  // Amsterdam & St. Paul Is.
    {11, "in"},  // Andaman & Nicobar Is.
    {12, "ai"},  // Anguilla
    {13, "aq"},  // Antarctica
    {14, "am"},  // Armenia
    {15, "ru"},  // Asiatic Russia
    {16, "nz"},  // N.Z. Subantarctic Is.
    {17, "ve"},  // Aves Island
    {18, "az"},  // Azerbaijan
    {20, "um"},  // Baker & Howland Islands
    {21, "es-ib"},  // Balearic Islands
    {22, "pw"},  // Palau
    {24, "bv"},  // Bouvet
    {27, "by"},  // Belarus
    {29, "ic"},  // Canary Islands
    {31, "ki"},  // Central Kiribati
    {32, "es"},  // Ceuta & Melilla
    {33, "io"},  // Chagos Islands
    {34, "nz"},  // Chatham Islands
    {35, "cx"},  // Christmas Island
    {36, "cp"},  // Clipperton Island
    {37, "cr"},  // Cocos Island
    {38, "cc"},  // Cocos (Keeling) Islands
    {40, "gr"},  // Crete
    {41, "tf"},  // Crozet Island
    {43, "pr"},  // Desecheo Island
    {45, "gr"},  // Dodecanese
    {46, "my"},  // East Malaysia
    {47, "cl"},  // Easter Island
    {48, "ki"},  // Eastern Kiribati
    {49, "gq"},  // Equatorial Guinea
    {50, "mx"},  // Mexico
    {51, "er"},  // Eritrea
    {52, "ee"},  // Estonia
    {53, "et"},  // Ethiopia
    {54, "ru"},  // European Russia
    {56, "br"},  // Fernando de Noronha
    {60, "bs"},  // Bahamas
    {61, "ru"},  // Franz Josef Land
    {62, "bb"},  // Barbados
    {63, "gf"},  // French Guiana
    {64, "bm"},  // Bermuda
    {65, "vg"},  // British Virgin Islands
    {66, "bz"},  // Belize
    {69, "ky"},  // Cayman Islands
    {70, "cu"},  // Cuba
    {71, "ec"},  // Galapagos Islands
    {72, "do"},  // Dominican Republic
    {74, "sv"},  // El Salvador
    {75, "ge"},  // Georgia
    {76, "gt"},  // Guatemala
    {77, "gd"},  // Grenada
    {78, "ht"},  // Haiti
    {79, "gp"},  // Guadeloupe
    {80, "hn"},  // Honduras
    {82, "jm"},  // Jamaica
    {84, "mq"},  // Martinique
    {86, "ni"},  // Nicaragua
    {88, "pa"},  // Panama
    {89, "tc"},  // Turks & Caicos Islands
    {90, "tt"},  // Trinidad & Tobago
    {91, "aw"},  // Aruba
    {94, "ag"},  // Antigua & Barbuda
    {95, "dm"},  // Dominica
    {96, "ms"},  // Montserrat
    {97, "lc"},  // St. Lucia
    {98, "vc"},  // St. Vincent
    {99, "tf"},  // Glorioso Islands
    {100, "ar"},  // Argentina
    {103, "gu"},  // Guam
    {104, "bo"},  // Bolivia
    {105, "us"},  // Guantanamo Bay
    {106, "gg"},  // Guernsey
    {107, "gn"},  // Guinea
    {108, "br"},  // Brazil
    {109, "gw"},  // Guinea-Bissau
    {110, "us"},  // Hawaii
    {111, "hm"},  // Heard Island
    {112, "cl"},  // Chile
    {114, "im"},  // Isle of Man
    {116, "co"},  // Colombia
    {117, "un"},  // ITU HQ
    {118, "sj"},  // Jan Mayen
    {120, "ec"},  // Ecuador
    {122, "je"},  // Jersey
    {123, "um"},  // Johnston Island
    {124, "tf"},  // Juan de Nova & Europa
    {125, "cl"},  // Juan Fernandez Islands
    {126, "ru"},  // Kaliningrad
    {129, "gy"},  // Guyana
    {130, "kz"},  // Kazakhstan
    {131, "tf"},  // Kerguelen Islands
    {132, "py"},  // Paraguay
    {133, "nz"},  // Kermadec Islands
    {135, "kg"},  // Kyrgyzstan
    {136, "pe"},  // Peru
    {137, "kr"},  // Republic of Korea
    {138, "us"},  // Kure Island
    {140, "sr"},  // Suriname
    {141, "fk"},  // Falkland Islands
    {142, "in"},  // Lakshadweep Islands
    {143, "la"},  // Laos
    {144, "uy"},  // Uruguay
    {145, "lv"},  // Latvia
    {146, "lt"},  // Lithuania
    {147, "au"},  // Lord Howe Island
    {148, "ve"},  // Venezuela
    {149, "pt"},  // Azores
    {150, "au"},  // Australia
    {152, "mo"},  // Macao
    {153, "au"},  // Macquarie Island
    {157, "nr"},  // Nauru
    {158, "vu"},  // Vanuatu
    {159, "mv"},  // Maldives
    {160, "to"},  // Tonga
    {161, "co"},  // Malpelo Island
    {162, "nc"},  // New Caledonia
    {163, "pg"},  // Papua New Guinea
    {165, "mu"},  // Mauritius
    {166, "mp"},  // Mariana Islands
    {167, "ax"},  // Market Reef
    {168, "mh"},  // Marshall Islands
    {169, "yt"},  // Mayotte
    {170, "nz"},  // New Zealand
    {171, "au"},  // Mellish Reef
    {172, "pn"},  // Pitcairn Island
    {173, "fm"},  // Micronesia
    {174, "um"},  // Midway Island
    {175, "pf"},  // French Polynesia
    {176, "fj"},  // Fiji
    {177, "jp"},  // Minami Torishima
    {179, "md"},  // Moldova
    {180, "gr"},  // Mount Athos
    {181, "mz"},  // Mozambique
    {182, "um"},  // Navassa Island
    {185, "sb"},  // Solomon Islands
    {187, "ne"},  // Niger
    {188, "nu"},  // Niue
    {189, "nf"},  // Norfolk Island
    {190, "ws"},  // Samoa
    {191, "ck"},  // North Cook Islands
    {192, "jp"},  // Ogasawara
    {195, "gq"},  // Annobon Island
    {197, "um"},  // Palmyra & Jarvis Islands
    {199, "aq"},  // Peter 1 Island
    {201, "za"},  // Pr. Edward & Marion Is.
    {202, "pr"},  // Puerto Rico
    {203, "ad"},  // Andorra
    {204, "mx"},  // Revillagigedo
    {205, "sh-ac"},  // Ascension Island
    {206, "at"},  // Austria
    {207, "mu"},  // Rodriguez Island
    {209, "be"},  // Belgium
    {211, "ca"},  // Sable Island
    {212, "bg"},  // Bulgaria
    {213, "mf"},  // St. Martin
    {214, "fr"},  // Corsica
    {215, "cy"},  // Cyprus
    {216, "co"},  // San Andres & Providencia
    {217, "cl"},  // San Felix & San Ambrosio
    {219, "st"},  // Sao Tome & Principe
    {221, "dk"},  // Denmark
    {222, "fo"},  // Faroe Islands
    {223, "gb-eng"},  // England
    {224, "fi"},  // Finland
    {225, "it"},  // Sardinia
    {227, "fr"},  // France
    {230, "de"},  // Fed. Rep. of Germany
    {232, "so"},  // Somalia
    {233, "gi"},  // Gibraltar
    {234, "ck"},  // South Cook Islands
    {235, "gs"},  // South Georgia Island
    {236, "gr"},  // Greece
    {237, "gl"},  // Greenland
    {238, "aq"},  // South Orkney Islands
    {239, "hu"},  // Hungary
    {240, "gs"},  // South Sandwich Islands
    {241, "aq"},  // South Shetland Islands
    {242, "is"},  // Iceland
    {245, "ie"},  // Ireland
    {248, "it"},  // Italy
    {249, "kn"},  // St. Kitts & Nevis
    {250, "sh-hl"},  // St. Helena
    {251, "li"},  // Liechtenstein
    {252, "ca"},  // St. Paul Island
    {253, "br"},  // St. Peter & St. Paul
    {254, "lu"},  // Luxembourg
    {256, "pt"},  // Madeira Islands
    {257, "mt"},  // Malta
    {259, "sj"},  // Svalbard
    {260, "mc"},  // Monaco
    {262, "tj"},  // Tajikistan
    {263, "nl"},  // Netherlands
    {265, "gb-nir"},  // Northern Ireland
    {266, "no"},  // Norway
    {269, "pl"},  // Poland
    {270, "tk"},  // Tokelau Islands
    {272, "pt"},  // Portugal
    {273, "br"},  // Trindade & Martim Vaz
    {274, "sh-ta"},  // Tristan da Cunha & Gough Islands
    {275, "ro"},  // Romania
    {276, "tf"},  // Tromelin Island
    {277, "pm"},  // St. Pierre & Miquelon
    {278, "sm"},  // San Marino
    {279, "gb-sct"},  // Scotland
    {280, "tm"},  // Turkmenistan
    {281, "es"},  // Spain
    {282, "tv"},  // Tuvalu
    {283, "gb"},  // UK Base Areas on Cyprus
    {284, "se"},  // Sweden
    {285, "vi"},  // US Virgin Islands
    {286, "ug"},  // Uganda
    {287, "ch"},  // Switzerland
    {288, "ua"},  // Ukraine
    {289, "un"},  // United Nations HQ
    {291, "us"},  // United States
    {292, "uz"},  // Uzbekistan
    {293, "vn"},  // Vietnam
    {294, "gb-wls"},  // Wales
    {295, "va"},  // Vatican City
    {296, "rs"},  // Serbia
    {297, "um"},  // Wake Island
    {298, "wf"},  // Wallis & Futuna Islands
    {299, "my"},  // West Malaysia
    {301, "ki"},  // Western Kiribati
    {302, "eh"},  // Western Sahara
    {303, "au"},  // Willis Island
    {304, "bh"},  // Bahrain
    {305, "bd"},  // Bangladesh
    {306, "bt"},  // Bhutan
    {308, "cr"},  // Costa Rica
    {309, "mm"},  // Myanmar
    {312, "kh"},  // Cambodia
    {315, "lk"},  // Sri Lanka
    {318, "cn"},  // China
    {321, "hk"},  // Hong Kong
    {324, "in"},  // India
    {327, "id"},  // Indonesia
    {330, "ir"},  // Iran
    {333, "iq"},  // Iraq
    {336, "il"},  // Israel
    {339, "jp"},  // Japan
    {342, "jo"},  // Jordan
    {344, "kp"},  // DPR of Korea
    {345, "bn"},  // Brunei Darussalam
    {348, "kw"},  // Kuwait
    {354, "lb"},  // Lebanon
    {363, "mn"},  // Mongolia
    {369, "np"},  // Nepal
    {370, "om"},  // Oman
    {372, "pk"},  // Pakistan
    {375, "ph"},  // Philippines
    {376, "qa"},  // Qatar
    {378, "sa"},  // Saudi Arabia
    {379, "sc"},  // Seychelles
    {381, "sg"},  // Singapore
    {382, "dj"},  // Djibouti
    {384, "sy"},  // Syria
    {386, "tw"},  // Taiwan
    {387, "th"},  // Thailand
    {390, "tr"},  // Asiatic Turkey
    {391, "ae"},  // United Arab Emirates
    {400, "dz"},  // Algeria
    {401, "ao"},  // Angola
    {402, "bw"},  // Botswana
    {404, "bi"},  // Burundi
    {406, "cm"},  // Cameroon
    {408, "cf"},  // Central African Republic
    {409, "cv"},  // Cape Verde
    {410, "td"},  // Chad
    {411, "km"},  // Comoros
    {412, "cg"},  // Republic of the Congo
    {414, "cd"},  // Dem. Rep. of the Congo
    {416, "bj"},  // Benin
    {420, "ga"},  // Gabon
    {422, "gm"},  // The Gambia
    {424, "gh"},  // Ghana
    {428, "ci"},  // Cote d'Ivoire
    {430, "ke"},  // Kenya
    {432, "ls"},  // Lesotho
    {434, "lr"},  // Liberia
    {436, "ly"},  // Libya
    {438, "mg"},  // Madagascar
    {440, "mw"},  // Malawi
    {442, "ml"},  // Mali
    {444, "mr"},  // Mauritania
    {446, "ma"},  // Morocco
    {450, "ng"},  // Nigeria
    {452, "zw"},  // Zimbabwe
    {453, "re"},  // Reunion Island
    {454, "rw"},  // Rwanda
    {456, "sn"},  // Senegal
    {458, "sl"},  // Sierra Leone
    {460, "fj"},  // Rotuma Island
    {462, "za"},  // South Africa
    {464, "na"},  // Namibia
    {466, "sd"},  // Sudan
    {468, "sz"},  // Kingdom of Eswatini
    {470, "tz"},  // Tanzania
    {474, "tn"},  // Tunisia
    {478, "eg"},  // Egypt
    {480, "bf"},  // Burkina Faso
    {482, "zm"},  // Zambia
    {483, "tg"},  // Togo
    {489, "fj"},  // Conway Reef
    {490, "ki"},  // Banaba Island
    {492, "ye"},  // Yemen
    {497, "hr"},  // Croatia
    {499, "si"},  // Slovenia
    {501, "ba"},  // Bosnia-Herzegovina
    {502, "mk"},  // North Macedonia
    {503, "cz"},  // Czech Republic
    {504, "sk"},  // Slovak Republic
    {505, "tw"},  // Pratas Island
    {507, "sb"},  // Temotu Province
    {508, "pf"},  // Austral Islands
    {509, "pf"},  // Marquesas Islands
    {510, "ps"},  // Palestine
    {511, "tl"},  // Timor - Leste
    {512, "nc"},  // Chesterfield Islands
    {513, "pn"},  // Ducie Island
    {514, "me"},  // Montenegro
    {515, "as"},  // Swains Island
    {516, "bl"},  // St. Barthelemy
    {517, "cw"},  // Curacao
    {518, "sx"},  // Sint Maarten
    {519, "bq"},  // Saba & St. Eustatius
    {520, "bq"},  // Bonaire
    {521, "ss"},  // Republic of South Sudan
    {522, "xk"},  // Republic of Kosovo
}};

const std::array<int, 3> FLAGLESS_ENTITIES = {
    246,  // Sov Mil Order of Malta
    247,  // Spratly Islands
    506,  // Scarborough Reef
};

QString flag_code(int adif) {
    const auto it = std::lower_bound(ENTITY_FLAGS.begin(), ENTITY_FLAGS.end(), adif,
                                     [](const EntityFlag& f, int a) { return f.adif < a; });
    if (it == ENTITY_FLAGS.end() || it->adif != adif) return QString();
    return QString::fromLatin1(it->code);
}

bool is_flagless(int adif) {
    return std::binary_search(FLAGLESS_ENTITIES.begin(), FLAGLESS_ENTITIES.end(), adif);
}

}  // namespace vantrel
