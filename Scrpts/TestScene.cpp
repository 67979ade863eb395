#include "Scrpts/TestScene.h"

#include <cstdlib>
#include <exception>
#include <map>

#include "Scrpts/Util.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/SceneFields.h"


void TestScene::ReadFields(const engine::SceneFields& f) { testUrl = f.GetString("testUrl"); }

void TestScene::Start() {
  std::string url = testUrl;
  if (url.empty())
    if (const char* env = std::getenv("LUMO_TEST_URL")) url = env;
  if (url.empty()) url = DEFAULT_TEST_URL;
  std::map<std::string, std::string> params;
  try {
    params = Util::ParseUrlParameters(url);
  } catch (const std::exception& e) {
    // The address is a setting: a wrong one is reported, not a reason to stop the scene.
    engine::Log::Warning("TestScene: " + url + ": " + e.what());
  }
  if (params.empty()) {
    engine::Log::Info("没有解析出参数");
    return;
  }
  for (const auto& [key, value] : params) engine::Log::Info(key + "=" + value);
}
