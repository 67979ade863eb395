#include "tools/lumo-bundle/ShapeNames.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "Scrpts/BlendShapeNamesMapper.h"

namespace lumo::bundle {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return Lower(haystack).find(needle) != std::string::npos;
}

// One key for every spelling of a name: lower case, a side suffix written out ("_l" and
// "Left" agree), separators dropped, exporter prefixes ("blendShape1.", "ARKit_") removed.
std::string Key(std::string_view raw) {
  std::string s = Lower(raw);
  // Maya and Blender prefix shapes with their deformer ("blendShape1.eyeBlinkLeft").
  if (const auto dot = s.rfind('.'); dot != std::string::npos && s.size() - dot > 2) s = s.substr(dot + 1);
  for (const char* prefix : {"arkit_", "arkit.", "bs_", "blendshape_"})
    if (s.rfind(prefix, 0) == 0 && s.size() > std::string_view(prefix).size()) s = s.substr(std::string_view(prefix).size());
  auto endsWith = [&](std::string_view end) { return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0; };
  if (endsWith("_l") || endsWith(".l") || endsWith("-l")) s = s.substr(0, s.size() - 2) + "left";
  else if (endsWith("_r") || endsWith(".r") || endsWith("-r")) s = s.substr(0, s.size() - 2) + "right";
  std::string key;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) key.push_back(c);
  return key;
}

struct Table {
  std::vector<std::string> received;            // table order
  std::map<std::string, std::string> avatarOf;  // received -> avatar
  std::map<std::string, std::string> byKey;     // any spelling's key -> received name
};

const Table& TheTable() {
  static const Table table = [] {
    BlendShapeNamesMapper::Initialization();
    Table t;
    for (const auto& [received, avatar] : BlendShapeNamesMapper::dict2.rows) {
      t.received.push_back(received);
      t.avatarOf[received] = avatar;
      t.byKey.emplace(Key(received), received);
    }
    // The avatar-side spellings ("eyeBlinking_Left", "mouthClosed", "tongue_tongueOut") are
    // accepted as they are.
    for (const auto& [received, avatar] : BlendShapeNamesMapper::dict2.rows) t.byKey.emplace(Key(avatar), received);
    // Common variants the trackers' own names do not cover.
    t.byKey.emplace("eyeblinkingleft", "eyeBlink_L");
    t.byKey.emplace("eyeblinkingright", "eyeBlink_R");
    t.byKey.emplace("mouthclosed", "mouthClose");
    return t;
  }();
  return table;
}

bool IsJawName(const std::string& received) {
  return received == "jawOpen" || received == "jawForward" || received == "jawLeft" || received == "jawRight";
}

}  // namespace

MeshKind KindFromName(std::string_view nodeName, std::string_view meshName) {
  for (std::string_view n : {nodeName, meshName})
    if (Contains(n, "teeth") || Contains(n, "tooth")) return MeshKind::Teeth;
  for (std::string_view n : {nodeName, meshName})
    if (Contains(n, "tongue")) return MeshKind::Tongue;
  return MeshKind::Face;
}

std::string MapShapeName(std::string_view shape, MeshKind kind) {
  const Table& t = TheTable();
  auto it = t.byKey.find(Key(shape));
  if (it == t.byKey.end()) return {};
  const std::string& received = it->second;
  // A teeth or tongue mesh's own jaw shape gets the mesh's jaw name, so that the host can
  // drive it on its own and a received jaw value still reaches it.
  if (IsJawName(received) && kind == MeshKind::Teeth) return "teeth_" + received;
  if (IsJawName(received) && kind == MeshKind::Tongue) return "tongue_" + received;
  return t.avatarOf.at(received);
}

const std::vector<std::string>& ReceivedNames() { return TheTable().received; }

std::string AvatarNameFor(const std::string& received) {
  const auto& m = TheTable().avatarOf;
  auto it = m.find(received);
  return it == m.end() ? std::string() : it->second;
}

std::vector<std::string> ReceivedNamesDriving(const std::string& avatarName) {
  std::vector<std::string> out;
  const std::string own = BlendShapeNamesMapper::GetIOSKey(avatarName);
  if (own.empty()) return out;
  out.push_back(own);
  for (const char* prefix : {"teeth_", "tongue_"}) {
    const std::string_view p(prefix);
    if (own.rfind(p, 0) == 0 && IsJawName(own.substr(p.size()))) out.push_back(own.substr(p.size()));
  }
  return out;
}

}  // namespace lumo::bundle
