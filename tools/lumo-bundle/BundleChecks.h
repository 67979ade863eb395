#pragma once
// What keeps a bundle valid glTF: the node graph of the source is a forest (each node at most
// one parent, no cycle, every index in range), and the views the packer writes follow the
// rules readers check (a byteStride only on views of vertex attributes).
#include <string>

#include <tiny_gltf.h>

namespace lumo::bundle {

// False with *error set when a node lists a missing node, itself, or an ancestor as its
// child, when a node has two parents, or when a scene root is some node's child.
bool CheckNodeGraph(const tinygltf::Model& model, std::string* error);

// Clears byteStride on every view that no vertex attribute or morph target reads (inverse
// bind matrices, animation samplers, indices, images): glTF allows it only on vertex views.
void TidyBufferViews(tinygltf::Model& model);

// Accessors with bounds (and every POSITION) get the min / max of what they hold: decoding meshopt streams brings data
// that the source's bounds (often placeholders, unverifiable while compressed) do not match.
void RecomputeFloatBounds(tinygltf::Model& model);

// A joint slot whose weight is zero names joint 0 (readers take any other index for an
// influence that is not there). Dense accessors only; sparse ones are left as they are.
void ClearUnweightedJoints(tinygltf::Model& model);

}  // namespace lumo::bundle
