/*
 * Keeps the face-shape name table in both directions as static state shared by the whole program.
 * Initialization copies the constant rows into dict2, inverts dict2 into dict3, then lists the jaw
 * names. The two lookups only read what it filled, so until it has run GetIOSKey returns an empty
 * string and GetSpecialBlendShapeKeys returns nullopt.
 */
#include "Scrpts/BlendShapeNamesMapper.h"

#include <algorithm>
#include <array>

namespace {

// Plain literal pointers keep the table constexpr; the std::string copies are made when
// Initialization passes them to Set.
struct Row {
  const char* received;
  const char* avatar;
};

// 52 names map to themselves; eight are spelled differently on the avatar side.
constexpr std::array<Row, 60> kTable = {{
    {"browOuterUp_L", "browOuterUp_L"},   {"browOuterUp_R", "browOuterUp_R"},
    {"eyeSquint_L", "eyeSquint_L"},       {"eyeSquint_R", "eyeSquint_R"},
    {"eyeLookIn_L", "eyeLookIn_L"},       {"eyeLookOut_L", "eyeLookOut_L"},
    {"eyeLookIn_R", "eyeLookIn_R"},       {"eyeLookOut_R", "eyeLookOut_R"},
    {"eyeLookUp_L", "eyeLookUp_L"},       {"eyeLookUp_R", "eyeLookUp_R"},
    {"eyeLookDown_L", "eyeLookDown_L"},   {"eyeLookDown_R", "eyeLookDown_R"},
    {"cheekPuff", "cheekPuff"},           {"cheekSquint_L", "cheekSquint_L"},
    {"cheekSquint_R", "cheekSquint_R"},   {"noseSneer_L", "noseSneer_L"},
    {"noseSneer_R", "noseSneer_R"},       {"mouthLeft", "mouthLeft"},
    {"mouthRight", "mouthRight"},         {"mouthPucker", "mouthPucker"},
    {"mouthFunnel", "mouthFunnel"},       {"mouthSmile_L", "mouthSmile_L"},
    {"mouthSmile_R", "mouthSmile_R"},     {"mouthFrown_L", "mouthFrown_L"},
    {"mouthFrown_R", "mouthFrown_R"},     {"mouthDimple_L", "mouthDimple_L"},
    {"mouthDimple_R", "mouthDimple_R"},   {"mouthPress_L", "mouthPress_L"},
    {"mouthPress_R", "mouthPress_R"},     {"mouthShrugLower", "mouthShrugLower"},
    {"mouthShrugUpper", "mouthShrugUpper"}, {"mouthStretch_L", "mouthStretch_L"},
    {"mouthStretch_R", "mouthStretch_R"}, {"mouthUpperUp_L", "mouthUpperUp_L"},
    {"mouthUpperUp_R", "mouthUpperUp_R"}, {"mouthLowerDown_L", "mouthLowerDown_L"},
    {"mouthLowerDown_R", "mouthLowerDown_R"}, {"mouthRollUpper", "mouthRollUpper"},
    {"mouthRollLower", "mouthRollLower"}, {"mouthClose", "mouthClosed"},
    {"jawForward", "jawForward"},         {"jawOpen", "jawOpen"},
    {"jawLeft", "jawLeft"},               {"jawRight", "jawRight"},
    {"tongue_jawOpen", "tongue_jawOpen"}, {"tongue_jawForward", "tongue_jawForward"},
    {"tongue_jawLeft", "tongue_jawLeft"}, {"tongue_jawRight", "tongue_jawRight"},
    {"tongueOut", "tongue_tongueOut"},    {"teeth_jawRight", "teeth_jawRight"},
    {"teeth_jawLeft", "teeth_jawLeft"},   {"teeth_jawForward", "teeth_jawForward"},
    {"teeth_jawOpen", "teeth_jawOpen"},   {"browInnerUp", "browInnerUp"},
    {"eyeBlink_R", "eyeBlinking_Right"},  {"eyeBlink_L", "eyeBlinking_Left"},
    {"browDown_L", "browDown_Left"},      {"browDown_R", "browDown_Right"},
    {"eyeWide_R", "eyeWide_Right"},       {"eyeWide_L", "eyeWide_Left"},
}};

// These are received names. Each one prefixed with "teeth_" or "tongue_" also has its own row in
// kTable, so a jaw name added here needs those two rows as well.
constexpr std::array<const char*, 4> kSpecialKeys = {"jawForward", "jawOpen", "jawLeft", "jawRight"};

}  // namespace

// Inserts or overwrites while keeping rows and index in step: rows holds the order, index answers
// lookups. An existing key keeps its original position and only its value changes.
void BlendShapeNamesMapper::OrderedMap::Set(const std::string& key, const std::string& value) {
  auto it = index.find(key);
  if (it != index.end()) {
    it->second = value;
    // The index stores no row position, so the matching row has to be found by a scan. The names
    // in kTable are distinct on both sides, so filling the maps never gets here.
    for (auto& r : rows)
      if (r.first == key) r.second = value;
    return;
  }
  index.emplace(key, value);
  rows.emplace_back(key, value);
}

void BlendShapeNamesMapper::Initialization() {
  // The first row's name serves as the "already filled" mark. Without this return a second call
  // would append the four jaw names again, since that list has no duplicate check.
  if (dict2.ContainsKey("browOuterUp_L")) return;
  for (const Row& r : kTable) dict2.Set(r.received, r.avatar);
  // For example "mouthClose" -> "mouthClosed" becomes "mouthClosed" -> "mouthClose". If two
  // received names shared one avatar name, the later row would win here.
  for (const auto& [received, avatar] : dict2.rows) dict3.Set(avatar, received);
  for (const char* k : kSpecialKeys) lsSpecialBlendShapeKeys.emplace_back(k);
}

// The match is exact and case-sensitive: "eyeBlinking_Left" gives "eyeBlink_L", while "eyeBlink_L"
// itself gives an empty string because it exists only on the received side.
std::string BlendShapeNamesMapper::GetIOSKey(const std::string& blendShapeKey) {
  auto it = dict3.index.find(blendShapeKey);
  return it == dict3.index.end() ? std::string() : it->second;
}

std::optional<std::vector<std::string>> BlendShapeNamesMapper::GetSpecialBlendShapeKeys(const std::string& iosKey) {
  if (std::find(lsSpecialBlendShapeKeys.begin(), lsSpecialBlendShapeKeys.end(), iosKey) ==
      lsSpecialBlendShapeKeys.end())
    return std::nullopt;
  // The teeth name comes first: "jawOpen" gives "teeth_jawOpen", then "tongue_jawOpen".
  return std::vector<std::string>{"teeth_" + iosKey, "tongue_" + iosKey};
}
