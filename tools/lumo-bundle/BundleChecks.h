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

}  // namespace lumo::bundle
