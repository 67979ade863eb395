#pragma once
// A component for the C API tests: scene "Probe" holds it on the node "Probe". Its operation
// "Ping" records the argument and answers the host through the current bridge.
#include <filesystem>
#include <string>
#include <vector>

namespace lumo_test {

struct ProbeLog {
  std::vector<std::string> pings;  // arguments received
  bool allOnMainThread = true;
  int quits = 0;  // OnApplicationQuit calls
};
ProbeLog& Probe();

// What every C API test starts from: a quiet console, a cleared ProbeLog and a content folder
// holding scenes/Probe.scene.json, removed again when the test ends.
class ProbeContent {
 public:
  ProbeContent();
  ~ProbeContent();
  ProbeContent(const ProbeContent&) = delete;
  ProbeContent& operator=(const ProbeContent&) = delete;

  // The folder, kept as a string so a configuration may point into it.
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace lumo_test
