#pragma once
// One entry of an asset version manifest: a file name (no folder) and its MD5 digest text.
#include <memory>
#include <string>
#include <vector>

namespace Loaders {

struct AssetsVersion {
  std::string name;
  std::string md5;

  bool operator==(const AssetsVersion&) const = default;
};

using AssetsVersionList = std::vector<AssetsVersion>;
// Manifests in memory are shared: the update check edits the same list that the path lookup
// reads, so a bundle counts as downloaded as soon as its entry is added. Null means "none".
using AssetsVersionListPtr = std::shared_ptr<AssetsVersionList>;

}  // namespace Loaders
