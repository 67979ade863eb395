#pragma once
// Host message scripts: one JSON object a line,
//   {"frame": N, "object": "Node", "method": "Name", "arg": "text"}
// A bad line is reported with its line number and skipped.
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo_host {

struct ScriptLine {
  long long frame = 0;
  std::string object;  // empty: the default receiver
  std::string method;
  std::string arg;
};

// Parses one line; none for a blank line or a comment (#...). Throws std::invalid_argument
// with the reason for a bad line.
std::optional<ScriptLine> ParseScriptLine(const std::string& text);

// Reads every line of a stream; bad lines go to `errors` as "line N: reason".
std::vector<ScriptLine> ReadScript(std::istream& in, std::vector<std::string>& errors);

// Lines read from stdin on a thread of their own, as they arrive.
class LiveScript {
 public:
  LiveScript();
  ~LiveScript();
  LiveScript(const LiveScript&) = delete;
  LiveScript& operator=(const LiveScript&) = delete;
  // Lines that have arrived since the last call.
  std::vector<ScriptLine> Take();
  bool finished() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<ScriptLine> lines;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
  std::thread reader_;
};

}  // namespace lumo_host
