/*
 * Loads a glTF, as GLB or as JSON with files beside it, into a tinygltf model whose data sits in
 * one buffer, and writes a model back out as GLB. Reading works on the JSON text first: URI
 * contents are appended to a single BIN, buffer views are shifted to match, meshopt data is
 * decoded and ranges are checked. Only then is a GLB rebuilt in memory for tinygltf, so both input
 * forms share one parsing path. Writing repairs tinygltf's JSON before the file replaces its
 * target. Failures return false with a message in *error.
 */
#include "tools/lumo-bundle/GltfFile.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/assets/GlbContainer.h"
#include "engine/assets/ImportLimits.h"
#include "engine/assets/MeshoptDecode.h"

namespace lumo::bundle {
namespace {

using nlohmann::json;

// An empty file counts as success and gives an empty vector; false means it could not be opened or
// the stream went bad.
bool ReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Only the extension counts, in any letter case: "skin.PNG" gives image/png. The cast to unsigned
// char matters because tolower is undefined for negative char values.
std::string MimeFromPath(const std::string& uri) {
  std::string ext = std::filesystem::path(uri).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ktx2") return "image/ktx2";
  return "application/octet-stream";
}

// The bytes a URI names: a data: URI or a file beside the glTF.
bool Resolve(const std::string& uri, const std::string& baseDir, std::vector<std::uint8_t>* out, std::string* mime,
             std::string* error) {
  if (uri.rfind("data:", 0) == 0) {
    if (!tinygltf::DecodeDataURI(out, *mime, uri, 0, false))
      return *error = "cannot decode a data: URI (" + uri.substr(0, std::min<std::size_t>(uri.size(), 40)) + "...)", false;
    return true;
  }
  // The comma form used throughout assigns the message, then returns false.
  if (uri.find("://") != std::string::npos) return *error = "'" + uri + "' is not a local file", false;
  const auto path = std::filesystem::path(baseDir) / uri;
  if (!ReadFile(path, out)) return *error = "cannot read '" + path.string() + "' (named by the glTF)", false;
  *mime = MimeFromPath(uri);
  return true;
}

// Pads bin with zeros to a multiple of 16 before appending, and returns where the bytes start.
// With 21 bytes in bin, (21 + 15) & ~15 gives 32. Since 16 is a multiple of each glTF component
// size, data aligned within its old buffer stays aligned in the merged one.
std::size_t Append(std::vector<std::uint8_t>& bin, const std::vector<std::uint8_t>& bytes) {
  bin.resize((bin.size() + 15) & ~std::size_t{15}, 0);
  const std::size_t at = bin.size();
  bin.insert(bin.end(), bytes.begin(), bytes.end());
  return at;
}

// Puts every buffer and image that has bytes into one BIN buffer (buffer 0) and rewrites the
// views; buffers without bytes (meshopt fallbacks) keep their place after it.
bool EmbedAll(json& root, std::vector<std::uint8_t>& bin, bool glbHasBin, const std::string& baseDir,
              std::string* error) {
  json& buffers = root["buffers"];
  if (!buffers.is_array()) buffers = json::array();
  std::vector<long long> base(buffers.size(), -1);  // offset in the merged BIN; -1 = no bytes
  std::vector<std::size_t> renumbered(buffers.size(), 0);
  // Slot 0 is reserved for the merged buffer; its byteLength is filled in last, once bin has
  // stopped growing.
  json kept = json::array();
  kept.push_back(json::object());
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    json& buffer = buffers[b];
    if (!buffer.is_object()) return *error = "buffer " + std::to_string(b) + " is not an object", false;
    if (buffer.contains("uri") && buffer["uri"].is_string()) {
      std::vector<std::uint8_t> bytes;
      std::string mime;
      if (!Resolve(buffer["uri"].get<std::string>(), baseDir, &bytes, &mime, error)) return false;
      base[b] = static_cast<long long>(Append(bin, bytes));
    } else if (b == 0 && glbHasBin) {
      // The GLB's own chunk is already at the front of bin, and Append only adds behind it, so its
      // offsets stay valid unchanged.
      base[b] = 0;
    } else {
      // For buffers [file, no bytes, file], the middle one becomes buffer 1, right after the
      // merged buffer, and both files land in buffer 0.
      renumbered[b] = kept.size();
      kept.push_back(buffer);
      continue;
    }
  }
  // Serves both a buffer view and the meshopt extension object inside it, since each has its own
  // buffer and offset. A view of buffer 2 at byteOffset 8, where that buffer was merged at 32,
  // becomes buffer 0 at 40. A missing offset counts as 0; a negative or fractional one is refused.
  auto mapView = [&](json& o, const char* offsetKey) -> bool {
    const json& buffer = o.contains("buffer") ? o["buffer"] : json();
    if (!buffer.is_number_unsigned() || (o.contains(offsetKey) && !o[offsetKey].is_number_unsigned()))
      return *error = "a buffer view has no valid buffer index or byte offset", false;
    const auto b = buffer.get<std::size_t>();
    if (b >= base.size()) return *error = "a buffer view reads buffer " + std::to_string(b) + ", which does not exist", false;
    if (base[b] >= 0) {
      o["buffer"] = 0;
      o[offsetKey] = o.value(offsetKey, std::size_t{0}) + static_cast<std::size_t>(base[b]);
    } else {
      o["buffer"] = renumbered[b];
    }
    return true;
  };
  // Adding this key does not invalidate the buffers reference, because nlohmann's default object
  // type is a std::map.
  json& views = root["bufferViews"];
  if (!views.is_array()) views = json::array();
  for (json& view : views) {
    if (!view.is_object() || !mapView(view, "byteOffset")) return false;
    // A compressed view names two places: its own buffer for the decoded data and the extension's
    // buffer for the encoded bytes. Both must be remapped, or the decoder would read from the
    // wrong offset.
    if (auto e = view.find("extensions"); e != view.end() && e->is_object())
      for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"})
        if (auto m = e->find(name); m != e->end() && m->is_object() && !mapView(*m, "byteOffset")) return false;
  }
  // This must follow the view loop: the views added here already hold merged offsets and would be
  // shifted a second time. Images that already use a buffer view need nothing more.
  if (auto images = root.find("images"); images != root.end() && images->is_array()) {
    for (json& image : *images) {
      if (!image.is_object() || !image.contains("uri") || !image["uri"].is_string()) continue;
      std::vector<std::uint8_t> bytes;
      std::string mime;
      if (!Resolve(image["uri"].get<std::string>(), baseDir, &bytes, &mime, error)) return false;
      const std::size_t at = Append(bin, bytes);
      views.push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", bytes.size()}});
      image.erase("uri");
      image["bufferView"] = views.size() - 1;
      // A type declared in the file wins over the one taken from the URI.
      if (!image.contains("mimeType")) image["mimeType"] = mime;
    }
  }
  kept[0]["byteLength"] = bin.size();
  buffers = kept;
  return true;
}

// Keeps the encoded image bytes as they are (they are written back unchanged).
bool KeepImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  // tinygltf takes false as a failed load, so success is reported although no pixels were decoded.
  return true;
}

}  // namespace

bool ReadGltfFromMemory(const std::vector<std::uint8_t>& bytes, const std::string& baseDir, bool binary,
                        tinygltf::Model* model, std::vector<std::string>* warnings, std::string* error) {
  engine::glb::Container container;
  if (binary) {
    if (!engine::glb::Parse(bytes, &container, error)) return *error = "not a GLB file: " + *error, false;
  } else {
    container.json.assign(bytes.begin(), bytes.end());
  }
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // tests.
  json root = json::parse(container.json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return *error = "not a glTF file: its JSON does not parse", false;
  if (!root.contains("asset")) return *error = "not a glTF file: no \"asset\" member", false;
  // A member of the wrong type (a string where an index belongs) is a broken file, not a crash.
  try {
    if (!EmbedAll(root, container.bin, container.hasBin, baseDir, error)) return false;
    container.json = root.dump();
    // A .gltf input had no BIN chunk of its own, but after embedding the container has one.
    container.hasBin = true;
    if (!engine::glb::DecodeMeshopt(container, error)) return false;
  } catch (const json::exception& e) {
    return *error = std::string("invalid glTF: a member has the wrong type (") + e.what() + ")", false;
  }
  // The glTF parser hands image views over without checking them against their buffers.
  engine::import::ImportBudget budget;
  if (!engine::glb::CheckBuffers(container.json, budget, error)) return *error = "invalid glTF: " + *error, false;
  const std::vector<std::uint8_t> rebuilt = engine::glb::Build(container.json, container.bin);

  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepImage, nullptr);
  std::string err, warn;
  // The base directory can be empty because string URIs of buffers and images were embedded above.
  const bool ok = loader.LoadBinaryFromMemory(model, &err, &warn, rebuilt.data(),
                                              static_cast<unsigned int>(rebuilt.size()), "");
  if (!warn.empty()) warnings->push_back("glTF: " + warn);
  if (!ok) {
    *error = "invalid glTF: " + (err.empty() ? std::string("tinygltf refused the file") : err);
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    return false;
  }
  // Later code can rely on a single buffer; a buffer without bytes that survived decoding is
  // refused here.
  if (model->buffers.size() != 1)
    return *error = "the file keeps " + std::to_string(model->buffers.size()) + " buffers after decoding (expected one)", false;
  return true;
}

bool ReadGltf(const std::string& path, tinygltf::Model* model, std::vector<std::string>* warnings,
              std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return *error = "'" + path + "' does not exist or is not a file", false;
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return *error = "cannot read '" + path + "'", false;
  // The first four bytes decide the form, not the extension; a shorter file is treated as JSON.
  const bool binary = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "glTF");
  // For "models/fox.gltf" this is "models", so a URI of "fox.bin" resolves to "models/fox.bin".
  const std::string baseDir = std::filesystem::path(path).parent_path().string();
  if (!ReadGltfFromMemory(bytes, baseDir, binary, model, warnings, error)) {
    *error = "'" + path + "': " + *error;
    return false;
  }
  return true;
}

bool WriteGlb(const tinygltf::Model& model, const std::string& path, std::string* error) {
  tinygltf::TinyGLTF writer;
  tinygltf::Model copy = model;  // the writer takes a mutable model
  std::ostringstream out;
  // The flags ask for compact JSON and binary output.
  if (!writer.WriteGltfSceneToStream(&copy, out, false, true)) return *error = "tinygltf could not serialise the bundle", false;
  // tinygltf writes an object with nothing in it (an unnamed empty node, a default
  // material) as null, which no reader accepts: those become {} again.
  engine::glb::Container container;
  const std::string written = out.str();
  if (!engine::glb::Parse(std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()), &container, error))
    return *error = "tinygltf wrote a broken GLB: " + *error, false;
  json root = json::parse(container.json, nullptr, false);
  if (root.is_discarded()) return *error = "tinygltf wrote JSON that does not parse", false;
  // Only direct elements of top-level arrays are repaired. Replacing a null rather than dropping
  // it keeps the indices other objects use: [null, A] becomes [{}, A], and A is still 1.
  for (auto& [key, value] : root.items())
    if (value.is_array())
      for (auto& element : value)
        if (element.is_null()) element = json::object();
  const std::vector<std::uint8_t> glb = engine::glb::Build(root.dump(), container.bin);
  const std::string bytes(glb.begin(), glb.end());
  // Being in the same directory as the target keeps the later rename within one file system.
  const std::string tmp = path + ".tmp";
  {
    // The enclosing block closes the stream before the rename, which Windows may refuse for an
    // open file.
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (!file) return *error = "cannot write '" + tmp + "'", false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors from buffered writes while the old bundle is still in place.
    if (!file.flush()) return *error = "cannot write '" + tmp + "'", false;
  }
  // A finished file replaces the old bundle in one step: a reader never sees half a bundle.
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return *error = "cannot move the bundle to '" + path + "'", false;
  }
  return true;
}

}  // namespace lumo::bundle
