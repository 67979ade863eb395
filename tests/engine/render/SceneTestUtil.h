#pragma once
// Fixture for tests that step the runtime over a scene on a GL context (renderers, cameras,
// bundles): a fresh runtime, default render settings, the source tree as content folder and
// an empty "Test" scene; the runtime is reset again before the context goes.
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/render/Light.h"
#include "tests/engine/render/RenderTestUtil.h"

namespace lumo::rendertest {

// A GLB file the build writes for the tests (LUMO_BINARY_DIR/fixtures/glb).
inline std::string GlbFixture(const std::string& name) {
  return std::string(LUMO_BINARY_DIR) + "/fixtures/glb/" + name;
}

class SceneGlTest : public GlTest {
 protected:
  void SetUp() override {
    engine::Log::SetConsoleEnabled(false);
    engine::Runtime::Get().ResetForTests();
    engine::RenderSettings::ResetForTests();
    engine::Application::SetContentPath(LUMO_SOURCE_DIR);
    engine::SceneManager::NewEmptyScene("Test");
    GlTest::SetUp();
  }
  void TearDown() override {
    engine::Runtime::Get().ResetForTests();
    GlTest::TearDown();
  }
};

}  // namespace lumo::rendertest
