#pragma once
// The table between the face-tracking names the host sends and the avatar's blend-shape names,
// plus the jaw names whose value also drives a teeth and a tongue shape.
#include <map>
#include <optional>
#include <string>
#include <vector>

class BlendShapeNamesMapper {
 public:
  // A map that remembers insertion order.
  struct OrderedMap {
    std::vector<std::pair<std::string, std::string>> rows;
    std::map<std::string, std::string, std::less<>> index;
    bool ContainsKey(std::string_view key) const { return index.find(key) != index.end(); }
    void Set(const std::string& key, const std::string& value);
    std::size_t Count() const { return rows.size(); }
  };

  static inline OrderedMap dict2;  // received name -> avatar blend-shape name
  static inline OrderedMap dict3;  // avatar blend-shape name -> received name
  static inline std::vector<std::string> lsSpecialBlendShapeKeys;

  // Fills the table once; later calls do nothing.
  static void Initialization();
  // The received name for an avatar blend-shape name; empty when the shape is not driven.
  static std::string GetIOSKey(const std::string& blendShapeKey);
  // ["teeth_" + key, "tongue_" + key] for the four jaw names; none otherwise.
  static std::optional<std::vector<std::string>> GetSpecialBlendShapeKeys(const std::string& iosKey);
};
