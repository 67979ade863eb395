#pragma once
// Small helpers for URLs and the screen shape. The requester takes a cached file's name and its
// digest parameter apart from an asset URL with these; the test scene uses the query parser.
// Stateless; callable from any thread (IsPortraitScreen reads the engine's screen, main thread).
#include <map>
#include <optional>
#include <string>
#include <utility>

class Util {
 public:
  Util() = delete;

  // The percent-decoded query parameters of an absolute URL ("scheme://host..."); empty when
  // the URL has no query or an empty one. Pieces split at "&" that do not hold exactly one "="
  // are skipped; "+" stays "+". A key given twice keeps its first value.
  // Throws std::invalid_argument when the URL is not an absolute URL.
  static std::map<std::string, std::string> ParseUrlParameters(const std::string& url);

  // The URL split at its first "?": (before, after), or (url, none) when there is no "?".
  static std::pair<std::string, std::optional<std::string>> SplitUrl(const std::string& url);

  // True when the screen's width / height, in single precision, is below 1.33 (the output
  // texture component applies the same test). A screen without height is not portrait.
  static bool IsPortraitScreen();

  // True (and the new size recorded) when a size was recorded and the screen's differs from
  // it: the refit check the bridges and the background run every frame.
  static bool ScreenSizeChanged(int& recordedWidth, int& recordedHeight);
};
