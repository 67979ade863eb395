/*
 * On start, sets a target of 15 frames per second, fills the shared name table and keeps weak
 * references to the skinned meshes under its node.
 */
#include "Scrpts/BlendShapeTest.h"

#include "Scrpts/BlendShapeNamesMapper.h"
#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Node.h"


void BlendShapeTest::Start() {
  engine::Application::SetTargetFrameRate(15);
  BlendShapeNamesMapper::Initialization();
  std::vector<engine::SkinnedMeshRenderer*> found;
  node()->GetComponentsInChildren(found, false);
  skinnedMeshRenderers.assign(found.begin(), found.end());
}
