#pragma once
// Development scene component: parses the query of a test URL once at start and logs it.
#include <string>

#include "engine/core/Component.h"

class TestScene : public engine::Component {
 public:
  // The work tracker's issue page; only its query is read, nothing is fetched.
  static constexpr const char* DEFAULT_TEST_URL = "http://tracker.lumo.local/issues?filter=myopenissues";

  void ReadFields(const engine::SceneFields& fields) override;
  void Start() override;

  // The tracker address is a setting: the scene's "testUrl", else LUMO_TEST_URL, else the default.
  std::string testUrl;
};
