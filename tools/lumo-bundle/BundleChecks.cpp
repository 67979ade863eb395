/*
 * Refuses a model whose nodes do not form a forest, and brings buffer views, accessor bounds and
 * joint indices in line with what glTF readers expect. CheckNodeGraph changes nothing and belongs
 * before any code that walks the hierarchy. The other three edit the model in place and belong
 * after the last step that adds or changes accessors. They pass over data they cannot read instead
 * of reporting it.
 */
#include "tools/lumo-bundle/BundleChecks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "engine/assets/GltfAccessors.h"

namespace lumo::bundle {

// Works in three passes: record one parent for each node, follow the parent chains to find cycles,
// then check the scene roots. The later passes rely on the indices the first one has checked.
bool CheckNodeGraph(const tinygltf::Model& model, std::string* error) {
  const int count = static_cast<int>(model.nodes.size());
  std::vector<int> parent(model.nodes.size(), -1);
  for (int n = 0; n < count; ++n)
    for (int c : model.nodes[n].children) {
      // The comma expression stores the message and then returns false, so `error` must not be
      // null.
      if (c < 0 || c >= count)
        return *error = "node " + std::to_string(n) + " lists node " + std::to_string(c) + " as a child, which does not exist", false;
      if (c == n) return *error = "node " + std::to_string(n) + " lists itself as its child (a node cycle)", false;
      // A node that lists the same child twice is refused here too, with its own number given for
      // both parents.
      if (parent[c] >= 0)
        return *error = "node " + std::to_string(c) + " has two parents (nodes " + std::to_string(parent[c]) + " and " +
                        std::to_string(n) + ")",
               false;
      parent[c] = n;
    }
  // With one parent each, a cycle is a parent chain that comes back to where it started.
  std::vector<int> state(model.nodes.size(), 0);  // 0 unseen, 1 on the current chain, 2 done
  for (int n = 0; n < count; ++n) {
    std::vector<int> chain;
    int p = n;
    // The walk goes up until it meets a root, a node finished earlier, or a node of this same
    // chain. If 0 lists 1, 1 lists 2 and 2 lists 0, it goes 0, 2, 1 and meets 0 again in state 1,
    // which is a cycle.
    while (p >= 0 && state[p] == 0) {
      state[p] = 1;
      chain.push_back(p);
      p = parent[p];
    }
    if (p >= 0 && state[p] == 1)
      return *error = "the nodes form a cycle (node " + std::to_string(p) + " is its own ancestor); a node tree cannot be built", false;
    // Finished nodes must leave state 1, or a later chain running into them would be taken for a
    // cycle. It also means each node is walked just once.
    for (int c : chain) state[c] = 2;
  }
  for (std::size_t s = 0; s < model.scenes.size(); ++s)
    for (int r : model.scenes[s].nodes) {
      if (r < 0 || r >= count)
        return *error = "scene " + std::to_string(s) + " lists node " + std::to_string(r) + ", which does not exist", false;
      // A root that is also a child would be reached twice, once with its parent's transform and
      // once without.
      if (parent[r] >= 0)
        return *error = "scene " + std::to_string(s) + " lists node " + std::to_string(r) + " as a root, but it is node " +
                        std::to_string(parent[r]) + "'s child",
               false;
    }
  return true;
}

void TidyBufferViews(tinygltf::Model& model) {
  std::set<int> vertexViews;
  auto mark = [&](int accessor) {
    // An accessor may have no view (-1), as when it is sparse over zeros, and then there is
    // nothing to mark.
    if (accessor >= 0 && accessor < static_cast<int>(model.accessors.size()) && model.accessors[accessor].bufferView >= 0)
      vertexViews.insert(model.accessors[accessor].bufferView);
  };
  for (const auto& mesh : model.meshes)
    for (const auto& prim : mesh.primitives) {
      for (const auto& [name, accessor] : prim.attributes) mark(accessor);
      for (const auto& target : prim.targets)
        for (const auto& [name, accessor] : target) mark(accessor);
    }
  // A stride of 0 is how tinygltf says that none is given, so the elements count as tightly
  // packed.
  for (int v = 0; v < static_cast<int>(model.bufferViews.size()); ++v)
    if (!vertexViews.count(v)) model.bufferViews[v].byteStride = 0;
}

void RecomputeFloatBounds(tinygltf::Model& model) {
  // glTF demands bounds on POSITION, so those accessors get them even when the source had none.
  std::set<int> positions;
  for (const auto& mesh : model.meshes)
    for (const auto& prim : mesh.primitives) {
      if (auto it = prim.attributes.find("POSITION"); it != prim.attributes.end()) positions.insert(it->second);
      for (const auto& target : prim.targets)
        if (auto it = target.find("POSITION"); it != target.end()) positions.insert(it->second);
    }
  for (int a = 0; a < static_cast<int>(model.accessors.size()); ++a) {
    tinygltf::Accessor& accessor = model.accessors[a];
    if (accessor.minValues.empty() && accessor.maxValues.empty() && !positions.count(a)) continue;
    // Bounds are written in the stored component values: normalized integers go back to them.
    double scale = 1;
    // The reader gives normalized integers as fractions. An unsigned byte stored as 128 arrives as
    // 0.502, and 0.502 * 255 rounds back to 128.
    if (accessor.normalized) {
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: scale = 255; break;
        case TINYGLTF_COMPONENT_TYPE_BYTE: scale = 127; break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: scale = 65535; break;
        case TINYGLTF_COMPONENT_TYPE_SHORT: scale = 32767; break;
        default: break;
      }
    }
    const bool integer = accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT;
    std::vector<float> values;
    int comps = 0;
    std::string error;
    // An unreadable or empty accessor keeps the bounds it came with.
    if (!engine::gltf::ReadFloats(model, a, &values, &comps, &error) || comps <= 0 || values.size() < std::size_t(comps)) continue;
    auto stored = [&](float f) { return integer ? std::round(double(f) * scale) : double(f); };
    std::vector<double> lo(comps), hi(comps);
    // The first element seeds both bounds, which is why at least `comps` values are required
    // above. Values lie element after element, so i % comps is the component.
    for (int c = 0; c < comps; ++c) lo[c] = hi[c] = stored(values[c]);
    for (std::size_t i = 0; i < values.size(); ++i) {
      lo[i % comps] = std::min(lo[i % comps], stored(values[i]));
      hi[i % comps] = std::max(hi[i % comps], stored(values[i]));
    }
    accessor.minValues = lo;
    accessor.maxValues = hi;
  }
}

void ClearUnweightedJoints(tinygltf::Model& model) {
  for (const auto& mesh : model.meshes)
    for (const auto& prim : mesh.primitives)
      for (int set = 0; set < 4; ++set) {
        // Joints and weights pair up by set number; a set that lacks either one is skipped.
        auto joints = prim.attributes.find("JOINTS_" + std::to_string(set));
        auto weights = prim.attributes.find("WEIGHTS_" + std::to_string(set));
        if (joints == prim.attributes.end() || weights == prim.attributes.end()) continue;
        if (joints->second < 0 || joints->second >= static_cast<int>(model.accessors.size())) continue;
        const tinygltf::Accessor& j = model.accessors[joints->second];
        // The indices are overwritten directly in the buffer, so they need a real view to point
        // into.
        if (j.sparse.isSparse || j.bufferView < 0 || j.bufferView >= static_cast<int>(model.bufferViews.size())) continue;
        std::vector<float> w;
        int comps = 0;
        std::string error;
        // Weights go through the reader, so they may be stored as floats or normalized integers.
        // There must be four for each joint element, as the loop below indexes them without
        // checks.
        if (!engine::gltf::ReadFloats(model, weights->second, &w, &comps, &error) || comps != 4 || w.size() < j.count * 4) continue;
        const tinygltf::BufferView& view = model.bufferViews[j.bufferView];
        if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size())) continue;
        auto& data = model.buffers[view.buffer].data;
        const std::size_t size = j.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2 : 1;
        // Without a stride the four indices are packed: 4 bytes for byte joints, 8 for short ones.
        const std::size_t stride = view.byteStride ? view.byteStride : 4 * size;
        const std::size_t base = view.byteOffset + j.byteOffset;
        // The last element needs its own bytes, not a whole stride. Ten packed short elements end
        // at base + 9 * 8 + 8 = base + 80. A count of zero is handled apart, since count - 1 would
        // wrap round.
        if (base + (j.count ? (j.count - 1) * stride + 4 * size : 0) > data.size() ||
            (j.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT && j.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE))
          continue;
        for (std::size_t v = 0; v < j.count; ++v)
          for (int c = 0; c < 4; ++c)
            if (w[v * 4 + c] == 0.0f) std::memset(&data[base + v * stride + c * size], 0, size);
      }
}

}  // namespace lumo::bundle
