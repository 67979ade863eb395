#pragma once
// Threads the importer keeps for its side-by-side work (image decodes, morph-target scans).
// They are started once, on the first load that wants them, and wait for work after it: on a
// busy machine starting a thread costs as much as decoding a small image, and a load would
// otherwise start several.
#include <functional>

namespace engine::import {

// Threads RunSideBySide may use at once (at least 1).
unsigned ImportThreadCount();

// Runs `onThisThread` here and `onHelper(h)` for h in [0, helpers) on the importer's threads
// meanwhile, and returns once every helper run that started has finished. A helper may start
// late or not at all (its threads may be busy with another load), so the bodies share out
// their work themselves (an atomic counter) and `onThisThread` does what is left. An exception
// from `onThisThread`, else the first from a helper, is rethrown here; `onThisThread` should
// tell the helpers to stop before it lets one out.
void RunSideBySide(unsigned helpers, const std::function<void(unsigned)>& onHelper,
                   const std::function<void()>& onThisThread);

}  // namespace engine::import
