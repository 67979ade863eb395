#include "Util.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/core/Screen.h"

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

// The raw (still percent-encoded) query of an absolute URL, without its "?"; empty when the URL
// has none. libcurl's URL parser decides what an absolute URL is: it needs "scheme://", and any
// scheme is accepted, not only the ones curl can fetch.
std::string RawQuery(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (set != CURLUE_OK) {
    throw std::invalid_argument("not an absolute URL (" + std::string(curl_url_strerror(set)) + "): " + url);
  }
  char* query = nullptr;
  const CURLUcode get = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  CurlText owned(query);
  if (get == CURLUE_NO_QUERY) return {};
  if (get != CURLUE_OK) throw std::invalid_argument("unreadable URL query (" + std::string(curl_url_strerror(get)) + "): " + url);
  return owned ? std::string(owned.get()) : std::string();
}

// %XX sequences become the bytes they name; everything else, "+" included, stays as it is.
std::string PercentDecode(std::string_view text) {
  if (text.empty()) return {};  // a length of 0 would make curl measure the text with strlen
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("URL parameter too long");
  int length = 0;
  CurlText decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
  if (!decoded) throw std::bad_alloc();
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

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
  const std::string query = RawQuery(url);
  if (query.empty()) return parameters;
  for (std::string_view piece : SplitAt(query, '&')) {
    const auto parts = SplitAt(piece, '=');
    if (parts.size() != 2) continue;
    parameters.emplace(PercentDecode(parts[0]), PercentDecode(parts[1]));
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
  if (recordedWidth < 1) return false;
  if (engine::Screen::width() == recordedWidth && engine::Screen::height() == recordedHeight) return false;
  recordedWidth = engine::Screen::width();
  recordedHeight = engine::Screen::height();
  return true;
}
