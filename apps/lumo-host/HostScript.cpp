/*
 * Reads host messages as JSON lines, either all at once from a stream or live from stdin. Both
 * ways run ForEachScriptLine, which hands each line to ParseScriptLine and turns its exceptions
 * into numbered reports, so one bad line doesn't end the reading. LiveScript does this on its own
 * thread and shares a mutex-guarded State with the caller, who collects lines through Take.
 */
#include "apps/lumo-host/HostScript.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace lumo_host {

std::optional<ScriptLine> ParseScriptLine(const std::string& text) {
  // Counting \r as blank keeps empty lines of a CRLF file from being parsed as JSON.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos || text[first] == '#') return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, so it shares one message with
  // valid JSON that isn't an object.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::invalid_argument("not a JSON object");
  ScriptLine line;
  if (auto it = j.find("frame"); it != j.end()) {
    if (!it->is_number_integer() || it->get<long long>() < 0)
      throw std::invalid_argument("\"frame\" must be a whole number >= 0");
    line.frame = it->get<long long>();
  }
  // A missing optional key leaves the field's default; a key that is present must hold a string,
  // so null is refused too.
  auto str = [&](const char* key, std::string& out, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
      if (required) throw std::invalid_argument(std::string("missing \"") + key + "\"");
      return;
    }
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a string");
    out = it->get<std::string>();
  };
  str("object", line.object, false);
  str("method", line.method, true);
  str("arg", line.arg, false);
  if (line.method.empty()) throw std::invalid_argument("\"method\" is empty");
  return line;
}

namespace {

// Parses every line of `in`: good lines go to `take`, bad ones to `reject` with their number.
template <typename Take, typename Reject>
void ForEachScriptLine(std::istream& in, Take take, Reject reject) {
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    // Blank and comment lines count as well, so the number matches the one an editor shows.
    ++number;
    try {
      if (auto l = ParseScriptLine(text)) take(std::move(*l));
    } catch (const std::exception& e) {
      reject(number, e.what());
    }
  }
}

}  // namespace

std::vector<ScriptLine> ReadScript(std::istream& in, std::vector<std::string>& errors) {
  std::vector<ScriptLine> lines;
  ForEachScriptLine(
      in, [&](ScriptLine&& l) { lines.push_back(std::move(l)); },
      [&](int number, const char* reason) { errors.push_back("line " + std::to_string(number) + ": " + reason); });
  return lines;
}

LiveScript::LiveScript() : state_(std::make_shared<State>()) {
  // The reader owns a share of the state: it may still be blocked in getline after this
  // object is gone.
  reader_ = std::thread([state = state_] {
    ForEachScriptLine(
        std::cin,
        [&](ScriptLine&& l) {
          // Locked only for the append, never while waiting for input, so Take isn't held up by a
          // silent stdin.
          std::lock_guard lock(state->mutex);
          state->lines.push_back(std::move(l));
        },
        [](int number, const char* reason) {
          std::cerr << "lumo-host: stdin line " << number << ": " << reason << " (skipped)\n";
        });
    // Set after the last line is stored: a caller that sees finished() true and then calls Take
    // once more misses nothing.
    std::lock_guard lock(state->mutex);
    state->finished = true;
  });
}

LiveScript::~LiveScript() {
  // The reader blocks in getline until stdin closes; the process is ending, so let it go.
  if (reader_.joinable()) reader_.detach();
}

std::vector<ScriptLine> LiveScript::Take() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->lines, {});
}

bool LiveScript::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace lumo_host
