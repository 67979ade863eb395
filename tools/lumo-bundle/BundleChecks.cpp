#include "tools/lumo-bundle/BundleChecks.h"

#include <set>
#include <vector>

namespace lumo::bundle {

bool CheckNodeGraph(const tinygltf::Model& model, std::string* error) {
  const int count = static_cast<int>(model.nodes.size());
  std::vector<int> parent(model.nodes.size(), -1);
  for (int n = 0; n < count; ++n)
    for (int c : model.nodes[n].children) {
      if (c < 0 || c >= count)
        return *error = "node " + std::to_string(n) + " lists node " + std::to_string(c) + " as a child, which does not exist", false;
      if (c == n) return *error = "node " + std::to_string(n) + " lists itself as its child (a node cycle)", false;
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
    while (p >= 0 && state[p] == 0) {
      state[p] = 1;
      chain.push_back(p);
      p = parent[p];
    }
    if (p >= 0 && state[p] == 1)
      return *error = "the nodes form a cycle (node " + std::to_string(p) + " is its own ancestor); a node tree cannot be built", false;
    for (int c : chain) state[c] = 2;
  }
  for (std::size_t s = 0; s < model.scenes.size(); ++s)
    for (int r : model.scenes[s].nodes) {
      if (r < 0 || r >= count)
        return *error = "scene " + std::to_string(s) + " lists node " + std::to_string(r) + ", which does not exist", false;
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
    if (accessor >= 0 && accessor < static_cast<int>(model.accessors.size()) && model.accessors[accessor].bufferView >= 0)
      vertexViews.insert(model.accessors[accessor].bufferView);
  };
  for (const auto& mesh : model.meshes)
    for (const auto& prim : mesh.primitives) {
      for (const auto& [name, accessor] : prim.attributes) mark(accessor);
      for (const auto& target : prim.targets)
        for (const auto& [name, accessor] : target) mark(accessor);
    }
  for (int v = 0; v < static_cast<int>(model.bufferViews.size()); ++v)
    if (!vertexViews.count(v)) model.bufferViews[v].byteStride = 0;
}

}  // namespace lumo::bundle
