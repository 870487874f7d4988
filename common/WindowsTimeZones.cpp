/*
 * Maps the display name of a Windows time zone, as text, to a table entry holding an index, a key
 * and that name. The constant rows are copied once into a vector, which WindowsTimeZoneTable
 * shares by reference and FindWindowsTimeZoneByDisplayName scans from the front. The first
 * matching row wins, so the order of kRows is part of the behaviour: moving a row can change the
 * index or key that a name gives. Names are compared as whole strings; the offset in parentheses
 * is never parsed. After the first call the table is only read.
 */
#include "common/WindowsTimeZones.h"

#include <iterator>

#include "common/AsciiCase.h"

namespace {

// One line of the constant table. It holds plain pointers to string literals, so kRows can be
// constexpr and exists before any dynamic initialization runs; the table can therefore be built
// from another file's static initializer too.
struct Row {
    // Not a unique row number: 0 is shared by unrelated keys such as "Tocantins Standard Time" and
    // "UTC", and 1 stands on three spellings of Samoa. Values with the top bit set need the
    // explicit cast in the rows, because braces reject a narrowing conversion from unsigned. They
    // come out negative: 0x80000048 is stored as -2147483576, so a test such as index > 0 would
    // miss them.
    int32_t index;
    // Several rows may share a key, since one zone can be written in several ways: "SA Pacific
    // Standard Time" stands beside the name ending in "Quito" and the one ending in "Quito, Rio
    // Branco". Going from a key back to a display name is therefore ambiguous.
    const char* key;
    // The offset prefix counts in the comparison and can decide the zone. "(GMT-04:00) Georgetown"
    // belongs to "SA Western Standard Time" with index 55, while "(GMT-03:00) Georgetown" belongs
    // to "SA Eastern Standard Time" with index 70. Rows may begin with either "UTC" or "GMT", and
    // the lookup depends on which one is used.
    const char* displayName;
};

// Display name = key, in lookup order. Where Windows has since renamed a key, the
// current key is used so that the zone can be resolved.
constexpr Row kRows[] = {
    {0, "SA Western Standard Time", "(UTC-04:00) Georgetown, La Paz, Manaus, San Juan"},
    {0, "Tocantins Standard Time", "(UTC-03:00) Araguaina"},
    {0, "SA Eastern Standard Time", "(UTC-03:00) Cayenne, Fortaleza"},
    {0, "Saint Pierre Standard Time", "(UTC-03:00) Saint Pierre and Miquelon"},
    {0, "Bahia Standard Time", "(UTC-03:00) Salvador"},
    {0, "UTC-02", "(UTC-02:00) Coordinated Universal Time-02"},
    {0, "UTC", "(UTC) Coordinated Universal Time"},
    {0, "E. Europe Standard Time", "(UTC+02:00) Chisinau"},
    {0, "Syria Standard Time", "(UTC+02:00) Damascus"},
    {0, "West Bank Standard Time", "(UTC+02:00) Gaza, Hebron"},
    {0, "Kaliningrad Standard Time", "(UTC+02:00) Kaliningrad"},
    {0, "Sudan Standard Time", "(UTC+02:00) Khartoum"},
    {0, "Turkey Standard Time", "(UTC+03:00) Istanbul"},
    {0, "Astrakhan Standard Time", "(UTC+04:00) Astrakhan, Ulyanovsk"},
    {0, "Russia Time Zone 3", "(UTC+04:00) Izhevsk, Samara"},
    {0, "Saratov Standard Time", "(UTC+04:00) Saratov"},
    {0, "Volgograd Standard Time", "(UTC+04:00) Volgograd"},
    {0, "Azerbaijan Standard Time", "(UTC+04:00) Baku"},
    {0, "Georgian Standard Time", "(UTC+04:00) Tbilisi"},
    {0, "West Asia Standard Time", "(UTC+05:00) Ashgabat, Toshkent"},
    {0, "Ekaterinburg Standard Time", "(UTC+05:00) Ekaterinburg"},
    {0, "Qyzylorda Standard Time", "(UTC+05:00) Qyzylorda"},
    {0, "Omsk Standard Time", "(UTC+06:00) Omsk"},
    {0, "Altai Standard Time", "(UTC+07:00) Barnaul, Gorno-Altaysk"},
    {0, "Tomsk Standard Time", "(UTC+07:00) Tomsk"},
    {0, "W. Mongolia Standard Time", "(UTC+07:00) Hovd"},
    {0, "Ulaanbaatar Standard Time", "(UTC+08:00) Ulaanbaatar"},
    {0, "Transbaikal Standard Time", "(UTC+09:00) Chita"},
    {0, "North Korea Standard Time", "(UTC+08:30) Pyongyang"},
    {0, "Aus Central W. Standard Time", "(UTC+08:45) Eucla"},
    {0, "Bougainville Standard Time", "(UTC+11:00) Bougainville Island"},
    {0, "Magadan Standard Time", "(UTC+11:00) Magadan"},
    {0, "Sakhalin Standard Time", "(UTC+11:00) Sakhalin"},
    {0, "Lord Howe Standard Time", "(UTC+10:30) Lord Howe Island"},
    {0, "Russia Time Zone 10", "(UTC+11:00) Chokurdakh"},
    {0, "Norfolk Standard Time", "(UTC+11:00) Norfolk Island"},
    {0, "Russia Time Zone 11", "(UTC+12:00) Anadyr, Petropavlovsk-Kamchatsky"},
    {0, "UTC+12", "(UTC+12:00) Coordinated Universal Time+12"},
    {0, "Chatham Islands Standard Time", "(UTC+12:45) Chatham Islands"},
    {0, "UTC+13", "(UTC+13:00) Coordinated Universal Time+13"},
    {0, "Line Islands Standard Time", "(UTC+14:00) Kiritimati Island"},
    {0, "Dateline Standard Time", "(GMT-12:00) International Date Line West"},
    {1, "Samoa Standard Time", "(GMT+13:00) Samoa"},
    {0, "UTC-11", "(GMT-11:00) Coordinated Universal Time-11"},
    {1, "Samoa Standard Time", "(GMT-11:00) Samoa"},
    {1, "Samoa Standard Time", "(GMT-11:00) Midway Island, Samoa"},
    {0, "Aleutian Standard Time", "(GMT-10:00) Aleutian Islands"},
    {2, "Hawaiian Standard Time", "(GMT-10:00) Hawaii"},
    {0, "Marquesas Standard Time", "(UTC-09:30) Marquesas Islands"},
    {3, "Alaskan Standard Time", "(GMT-09:00) Alaska"},
    {0, "UTC-09", "(UTC-09:00) Coordinated Universal Time-09"},
    {4, "Pacific Standard Time", "(GMT-08:00) Pacific Time (US & Canada)"},
    {4, "Pacific Standard Time", "(GMT-08:00) Pacific Time (US & Canada); Tijuana"},
    {0, "Pacific Standard Time (Mexico)", "(UTC-08:00) Baja California"},
    {0, "UTC-08", "(UTC-08:00) Coordinated Universal Time-08"},
    {10, "Mountain Standard Time", "(GMT-07:00) Mountain Time (US & Canada)"},
    {0, "US Mountain Standard Time", "(UTC-07:00) Arizona"},
    {13, "Mountain Standard Time (Mexico)", "(GMT-07:00) Chihuahua, La Paz, Mazatlan"},  // older key: Mexico Standard Time 2
    {15, "US Mountain Standard Time", "(GMT-07:00) Arizona"},
    {20, "Central Standard Time", "(GMT-06:00) Central Time (US & Canada)"},
    {25, "Canada Central Standard Time", "(GMT-06:00) Saskatchewan"},
    {30, "Central Standard Time (Mexico)", "(GMT-06:00) Mexico City"},  // older key: Mexico Standard Time
    {30, "Central Standard Time (Mexico)", "(GMT-06:00) Guadalajara, Mexico City, Monterrey"},  // older key: Mexico Standard Time
    {33, "Central America Standard Time", "(GMT-06:00) Central America"},
    {0, "Easter Island Standard Time", "(UTC-06:00) Easter Island"},
    {35, "Eastern Standard Time", "(GMT-05:00) Eastern Time (US & Canada)"},
    {0, "Eastern Standard Time (Mexico)", "(UTC-05:00) Chetumal"},
    {40, "US Eastern Standard Time", "(GMT-05:00) Indiana (East)"},
    {45, "SA Pacific Standard Time", "(GMT-05:00) Bogota, Lima, Quito"},
    {0, "SA Pacific Standard Time", "(UTC-05:00) Bogota, Lima, Quito, Rio Branco"},
    {0, "Haiti Standard Time", "(UTC-05:00) Haiti"},
    {0, "Cuba Standard Time", "(UTC-05:00) Havana"},
    {0, "Turks And Caicos Standard Time", "(UTC-05:00) Turks and Caicos"},
    {50, "Atlantic Standard Time", "(GMT-04:00) Atlantic Time (Canada)"},
    {55, "SA Western Standard Time", "(GMT-04:00) Georgetown"},
    {55, "SA Western Standard Time", "(GMT-04:00) La Paz"},
    {55, "SA Western Standard Time", "(GMT-04:00) Georgetown, La Paz, San Juan"},
    {56, "Pacific SA Standard Time", "(GMT-04:00) Santiago"},
    {static_cast<int32_t>(0x80000048u), "Central Brazilian Standard Time", "(GMT-04:00) Manaus"},
    {0, "Central Brazilian Standard Time", "(UTC-04:00) Cuiaba"},
    {static_cast<int32_t>(0x8000004Bu), "Venezuela Standard Time", "(GMT-04:30) Caracas"},
    {0, "Venezuela Standard Time", "(UTC-04:00) Caracas"},
    {static_cast<int32_t>(0x80000051u), "Paraguay Standard Time", "(GMT-04:00) Asuncion"},
    {60, "Newfoundland Standard Time", "(GMT-03:30) Newfoundland"},  // older key: Newfoundland and Labrador Standard Time
    {65, "E. South America Standard Time", "(GMT-03:00) Brasilia"},
    {70, "SA Eastern Standard Time", "(GMT-03:00) Georgetown"},
    {73, "Greenland Standard Time", "(GMT-03:00) Greenland"},
    {0, "Magallanes Standard Time", "(UTC-03:00) Punta Arenas"},
    {static_cast<int32_t>(0x80000049u), "Montevideo Standard Time", "(GMT-03:00) Montevideo"},
    {static_cast<int32_t>(0x8000004Cu), "Argentina Standard Time", "(GMT-03:00) Buenos Aires"},
    {0, "Argentina Standard Time", "(UTC-03:00) City of Buenos Aires"},
    {75, "UTC-02", "(GMT-02:00) Mid-Atlantic"},  // older key: Mid-Atlantic Standard Time
    {80, "Azores Standard Time", "(GMT-01:00) Azores"},
    {83, "Cape Verde Standard Time", "(GMT-01:00) Cape Verde Islands"},
    {0, "Cape Verde Standard Time", "(UTC-01:00) Cabo Verde Is."},
    {85, "GMT Standard Time", "(GMT) Dublin, Edinburgh, Lisbon, London"},
    {85, "GMT Standard Time", "(GMT+00:00) Dublin, Edinburgh, Lisbon, London"},
    {90, "Greenwich Standard Time", "(GMT) Monrovia, Reykjavik"},
    {90, "Greenwich Standard Time", "(GMT+00:00) Monrovia, Reykjavik"},
    {95, "Central Europe Standard Time", "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague"},
    {100, "Central European Standard Time", "(GMT+01:00) Sarajevo, Skopje, Warsaw, Zagreb"},
    {105, "Romance Standard Time", "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris"},
    {110, "W. Europe Standard Time", "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
    {113, "W. Central Africa Standard Time", "(GMT+01:00) West Central Africa"},
    {115, "E. Europe Standard Time", "(GMT+02:00) Minsk"},
    {0, "Belarus Standard Time", "(UTC+03:00) Minsk"},
    {120, "Egypt Standard Time", "(GMT+02:00) Cairo"},
    {125, "FLE Standard Time", "(GMT+02:00) Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius"},
    {130, "GTB Standard Time", "(GMT+02:00) Athens, Bucharest, Istanbul"},
    {130, "GTB Standard Time", "(GMT+02:00) Athens, Bucharest"},
    {135, "Israel Standard Time", "(GMT+02:00) Jerusalem"},
    {140, "South Africa Standard Time", "(GMT+02:00) Harare, Pretoria"},
    {0, "Libya Standard Time", "(UTC+02:00) Tripoli"},
    {145, "Russian Standard Time", "(GMT+03:00) Moscow, St. Petersburg, Volgograd"},
    {150, "Arab Standard Time", "(GMT+03:00) Kuwait, Riyadh"},
    {155, "E. Africa Standard Time", "(GMT+03:00) Nairobi"},
    {158, "Arabic Standard Time", "(GMT+03:00) Baghdad"},
    {160, "Iran Standard Time", "(GMT+03:30) Tehran"},
    {165, "Arabian Standard Time", "(GMT+04:00) Abu Dhabi, Muscat"},
    {170, "Caucasus Standard Time", "(GMT+04:00) Baku, Tbilisi, Yerevan"},
    {175, "Afghanistan Standard Time", "(GMT+04:30) Kabul"},
    {180, "Ekaterinburg Standard Time", "(GMT+05:00) Ekaterinburg"},
    {185, "West Asia Standard Time", "(GMT+05:00) Tashkent"},
    {185, "West Asia Standard Time", "(GMT+05:00) Ashgabat, Tashkent"},
    {185, "West Asia Standard Time", "(GMT+05:00) Toshkent"},
    {185, "West Asia Standard Time", "(GMT+05:00) Ashgabat, Toshkent"},
    {190, "India Standard Time", "(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
    {193, "Nepal Standard Time", "(GMT+05:45) Kathmandu"},
    {195, "Central Asia Standard Time", "(GMT+06:00) Astana"},
    {195, "Central Asia Standard Time", "(GMT+06:00) Astana, Dhaka"},
    {0, "Bangladesh Standard Time", "(UTC+06:00) Dhaka"},
    {200, "Sri Lanka Standard Time", "(GMT+06:00) Sri Jayawardenepura"},
    {201, "N. Central Asia Standard Time", "(GMT+06:00) Almaty, Novosibirsk"},
    {201, "N. Central Asia Standard Time", "(GMT+07:00) Novosibirsk"},
    {203, "Myanmar Standard Time", "(GMT+06:30) Yangon (Rangoon)"},
    {205, "SE Asia Standard Time", "(GMT+07:00) Bangkok, Hanoi, Jakarta"},
    {207, "North Asia Standard Time", "(GMT+07:00) Krasnoyarsk"},
    {210, "China Standard Time", "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi"},
    {215, "Singapore Standard Time", "(GMT+08:00) Kuala Lumpur, Singapore"},
    {220, "Taipei Standard Time", "(GMT+08:00) Taipei"},
    {225, "W. Australia Standard Time", "(GMT+08:00) Perth"},
    {227, "North Asia East Standard Time", "(GMT+08:00) Irkutsk, Ulaanbaatar"},
    {227, "North Asia East Standard Time", "(GMT+08:00) Irkutsk"},
    {230, "Korea Standard Time", "(GMT+09:00) Seoul"},
    {235, "Tokyo Standard Time", "(GMT+09:00) Osaka, Sapporo, Tokyo"},
    {240, "Yakutsk Standard Time", "(GMT+09:00) Yakutsk"},
    {245, "AUS Central Standard Time", "(GMT+09:30) Darwin"},
    {250, "Cen. Australia Standard Time", "(GMT+09:30) Adelaide"},
    {255, "AUS Eastern Standard Time", "(GMT+10:00) Canberra, Melbourne, Sydney"},
    {260, "E. Australia Standard Time", "(GMT+10:00) Brisbane"},
    {265, "Tasmania Standard Time", "(GMT+10:00) Hobart"},
    {270, "Vladivostok Standard Time", "(GMT+10:00) Vladivostok"},
    {275, "West Pacific Standard Time", "(GMT+10:00) Guam, Port Moresby"},
    {280, "Central Pacific Standard Time", "(GMT+11:00) Magadan, Solomon Islands, New Caledonia"},
    {280, "Central Pacific Standard Time", "(GMT+11:00) Solomon Is., New Caledonia"},
    {285, "Fiji Standard Time", "(GMT+12:00) Fiji, Kamchatka, Marshall Is."},  // older key: Fiji Islands Standard Time
    {0, "Fiji Standard Time", "(GMT+12:00) Fiji"},
    {290, "New Zealand Standard Time", "(GMT+12:00) Auckland, Wellington"},
    {300, "Tonga Standard Time", "(GMT+13:00) Nuku'alofa"},
    {static_cast<int32_t>(0x80000041u), "Middle East Standard Time", "(GMT+02:00) Beirut"},
    {static_cast<int32_t>(0x80000042u), "Jordan Standard Time", "(GMT+02:00) Amman"},
    {static_cast<int32_t>(0x80000043u), "Central Standard Time (Mexico)", "(GMT-06:00) Guadalajara, Mexico City, Monterrey - New"},
    {static_cast<int32_t>(0x80000044u), "Mountain Standard Time (Mexico)", "(GMT-07:00) Chihuahua, La Paz, Mazatlan - New"},
    {static_cast<int32_t>(0x80000045u), "Pacific Standard Time (Mexico)", "(GMT-08:00) Tijuana, Baja California"},
    {static_cast<int32_t>(0x80000046u), "Namibia Standard Time", "(GMT+02:00) Windhoek"},
    {static_cast<int32_t>(0x80000047u), "Georgian Standard Time", "(GMT+03:00) Tbilisi"},
    {static_cast<int32_t>(0x8000004Au), "Caucasus Standard Time", "(GMT+04:00) Yerevan"},  // older key: Armenian Standard Time
    {static_cast<int32_t>(0x8000004Du), "Morocco Standard Time", "(GMT) Casablanca"},
    {0, "Morocco Standard Time", "(UTC+00:00) Casablanca"},
    {static_cast<int32_t>(0x8000004Eu), "Pakistan Standard Time", "(GMT+05:00) Islamabad, Karachi"},
    {static_cast<int32_t>(0x8000004Fu), "Mauritius Standard Time", "(GMT+04:00) Port Louis"},
    {static_cast<int32_t>(0x80000050u), "UTC", "(GMT) Coordinated Universal Time"},
    {static_cast<int32_t>(0x80000052u), "Russia Time Zone 11", "(GMT+12:00) Petropavlovsk-Kamchatsky"},  // older key: Kamchatka Standard Time
    {static_cast<int32_t>(0x80000052u), "Russia Time Zone 11", "(GMT+12:00) Petropavlovsk-Kamchatsky - Old"},  // older key: Kamchatka Standard Time
};

}  // namespace

// Gives callers the whole table in lookup order, without copying it. The reference stays valid
// until static objects are destroyed at exit, and since it is const, no caller can disturb the
// order that the search relies on.
const std::vector<WindowsTimeZoneEntry>& WindowsTimeZoneTable() {
    // A function-local static is built by the first call, even if that call comes from another
    // static initializer, and the language makes concurrent first calls wait until the vector is
    // complete. The lambda lets the vector be filled in a loop and still be const afterwards.
    static const std::vector<WindowsTimeZoneEntry> table = [] {
        std::vector<WindowsTimeZoneEntry> rows;
        // The row count is known, so the vector allocates once and does not move its entries while
        // it grows.
        rows.reserve(std::size(kRows));
        // The braces fill the entry by position, so index, key and display name must stay in the
        // order that WindowsTimeZoneEntry expects. Rows are neither sorted nor merged here, which
        // keeps the first-match rule of the search intact.
        for (const Row& row : kRows) rows.push_back({row.index, row.key, row.displayName});
        return rows;
    }();
    return table;
}

// Built before main so that the first lookup pays nothing.
[[maybe_unused]] static const bool kTableReady = !WindowsTimeZoneTable().empty();

// Answers true and fills out with the first row whose display name matches the given text or its
// "GMT" spelling. For "(UTC-05:00) Bogota, Lima, Quito" no row has that exact text, but the
// rewritten "(GMT-05:00) Bogota, Lima, Quito" matches the row with index 45 and key "SA Pacific
// Standard Time". An unknown or empty name gives false.
bool FindWindowsTimeZoneByDisplayName(std::string displayName, WindowsTimeZoneEntry& out) {
    using DrovaneStringUtilities::EqualsNoCase;
    // The rewrite works on a copy because the original spelling is still needed: rows such as
    // "(UTC-05:00) Havana" exist only with "UTC".
    std::string gmtName = displayName;
    // Only the first "UTC" is replaced, and only in upper case. Text without it leaves both
    // strings equal, so the second comparison adds nothing. The rewrite goes one way: "(GMT-05:00)
    // Havana" is not turned into its "UTC" form and finds no row.
    if (size_t at = gmtName.find("UTC"); at != std::string::npos) gmtName.replace(at, 3, "GMT");
    for (const WindowsTimeZoneEntry& entry : WindowsTimeZoneTable()) {
        // Both spellings are tried on a row before moving to the next, so the position in the
        // table decides, not which spelling matched. "(UTC-07:00) Arizona" stops at the earlier
        // row with index 0, while "(GMT-07:00) Arizona" passes that row and reaches the one with
        // index 15. Both carry the key "US Mountain Standard Time", so here only the index
        // differs.
        if (EqualsNoCase(entry.displayName, displayName) || EqualsNoCase(entry.displayName, gmtName)) {
            // The entry carries the table's own spelling of the name, which may differ from the
            // caller's in letter case or in "GMT" for "UTC".
            out = entry;
            return true;
        }
    }
    // Reached only after the full table was scanned. out has not been written, so it still holds
    // whatever the caller put there and must not be taken for a result.
    return false;
}
