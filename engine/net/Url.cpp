/*
 * Wraps libcurl's URL parser and escape functions so that callers get std::string results and
 * exceptions in place of C handles and codes. Strings and handles allocated by libcurl sit in
 * unique_ptr types that free them on return and on throw. The functions share no state, so they
 * can be called in any order.
 */
#include "engine/net/Url.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace engine::Url {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace

std::string RawQuery(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle) throw std::bad_alloc();
  // CURLU_ALLOW_SPACE lets a URL with a literal space through, which the parser would otherwise
  // reject.
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (set != CURLUE_OK) {
    throw std::invalid_argument("not an absolute URL (" + std::string(curl_url_strerror(set)) + "): " + url);
  }
  char* query = nullptr;
  const CURLUcode get = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  // Takes ownership before the result is looked at, so each exit below frees the string.
  CurlText owned(query);
  if (get == CURLUE_NO_QUERY) return {};
  if (get != CURLUE_OK) throw std::invalid_argument("unreadable URL query (" + std::string(curl_url_strerror(get)) + "): " + url);
  return owned ? std::string(owned.get()) : std::string();
}

std::string PercentDecode(std::string_view text) {
  if (text.empty()) return {};  // a length of 0 would make curl measure the text with strlen
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("URL parameter too long");
  int length = 0;
  CurlText decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
  if (!decoded) throw std::bad_alloc();
  // Built from the reported length because decoded bytes may include a zero: "a%00b" gives three
  // bytes, not one.
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

std::string PercentEncode(std::string_view text) {
  if (text.empty()) return {};  // a length of 0 would make curl measure the text with strlen
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("URL text too long");
  CurlText encoded(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!encoded) throw std::bad_alloc();
  return std::string(encoded.get());
}

}  // namespace engine::Url
