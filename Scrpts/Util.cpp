/*
 * Takes URLs apart as text and answers questions about the current screen, keeping nothing between
 * calls: the size that ScreenSizeChanged compares against lives with its caller.
 */
#include "Scrpts/Util.h"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/core/Screen.h"
#include "engine/net/Url.h"

namespace {

// The pieces are views into text, which must outlive them. Empty pieces are kept: "a&&b" gives
// "a", "" and "b".
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::map<std::string, std::string> Util::ParseUrlParameters(const std::string& url) {
  std::map<std::string, std::string> parameters;
  const std::string query = engine::Url::RawQuery(url);
  if (query.empty()) return parameters;
  for (std::string_view piece : SplitAt(query, '&')) {
    const auto parts = SplitAt(piece, '=');
    // "flag" gives one piece and "a=1=2" three, so both are dropped; "a=" gives two and keeps an
    // empty value. Decoding comes after the splitting, so an encoded "&" or "=" stays inside its
    // value.
    if (parts.size() != 2) continue;
    parameters.emplace(engine::Url::PercentDecode(parts[0]), engine::Url::PercentDecode(parts[1]));
  }
  return parameters;
}

std::pair<std::string, std::optional<std::string>> Util::SplitUrl(const std::string& url) {
  const std::size_t mark = url.find('?');
  if (mark == std::string::npos) return {url, std::nullopt};
  return {url.substr(0, mark), url.substr(mark + 1)};
}

bool Util::IsPortraitScreen() {
  const int width = engine::Screen::width();
  const int height = engine::Screen::height();
  if (height <= 0) return false;
  return static_cast<float>(width) / static_cast<float>(height) < 1.33f;
}

bool Util::ScreenSizeChanged(int& recordedWidth, int& recordedHeight) {
  // A width below 1 means no size is recorded yet; the caller must store the first one itself.
  if (recordedWidth < 1) return false;
  if (engine::Screen::width() == recordedWidth && engine::Screen::height() == recordedHeight) return false;
  recordedWidth = engine::Screen::width();
  recordedHeight = engine::Screen::height();
  return true;
}
