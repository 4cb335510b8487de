/*
 * Holds the fixed list of specialisation names and a linear lookup over it; a name's position in
 * the list is the index the store uses for its sections.
 */
#pragma once
// The game's class specialisations, in the page's order: "Class:Specialisation".
#include <array>
#include <string_view>

namespace talent_service {

// The 40 in the type must match the entries: more fail to compile, fewer would leave empty names
// at the end.
inline constexpr std::array<std::string_view, 40> kSpecs = {
    "Death Knight:Blood",
    "Death Knight:Frost",
    "Death Knight:Unholy",
    "Demon Hunter:Havoc",
    "Demon Hunter:Vengeance",
    "Demon Hunter:Devourer",
    "Druid:Balance",
    "Druid:Feral",
    "Druid:Guardian",
    "Druid:Restoration",
    "Evoker:Devastation",
    "Evoker:Preservation",
    "Evoker:Augmentation",
    "Hunter:Beast Mastery",
    "Hunter:Marksmanship",
    "Hunter:Survival",
    "Mage:Arcane",
    "Mage:Fire",
    "Mage:Frost",
    "Monk:Brewmaster",
    "Monk:Mistweaver",
    "Monk:Windwalker",
    "Paladin:Holy",
    "Paladin:Protection",
    "Paladin:Retribution",
    "Priest:Discipline",
    "Priest:Holy",
    "Priest:Shadow",
    "Rogue:Assassination",
    "Rogue:Outlaw",
    "Rogue:Subtlety",
    "Shaman:Elemental",
    "Shaman:Enhancement",
    "Shaman:Restoration",
    "Warlock:Affliction",
    "Warlock:Demonology",
    "Warlock:Destruction",
    "Warrior:Arms",
    "Warrior:Fury",
    "Warrior:Protection",
};

// Exact, case-sensitive comparison over every entry, so "mage:fire" or "Mage:Fire " with a
// trailing space is unknown.
inline bool is_known_spec(std::string_view spec) {
  for (auto s : kSpecs)
    if (s == spec) return true;
  return false;
}

}  // namespace talent_service
