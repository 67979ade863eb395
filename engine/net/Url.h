#pragma once
// URL pieces through libcurl's URL parser, for code above the engine that reads addresses.
#include <string>
#include <string_view>

namespace engine::Url {

// The raw (still percent-encoded) query of an absolute URL, without its "?"; empty when the
// URL has none. An absolute URL needs "scheme://"; any scheme is accepted, not only the ones
// curl can fetch. Throws std::invalid_argument for anything else.
std::string RawQuery(const std::string& url);

// %XX sequences become the bytes they name; everything else, "+" included, stays as it is.
std::string PercentDecode(std::string_view text);

// Every byte except the unreserved ones (A-Z a-z 0-9 - . _ ~) written as %XX, so the text can
// stand as one path segment or query value: "a#b?.bundle" -> "a%23b%3F.bundle".
std::string PercentEncode(std::string_view text);

}  // namespace engine::Url
