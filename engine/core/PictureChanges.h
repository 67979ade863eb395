#pragma once
// One counter of everything that reaches the rendered picture: transforms, active and enabled
// states, components added or destroyed, blend-shape weights, materials, textures, meshes,
// cameras, lights, UI, video frames, the screen size and scene loads. Whoever changes such
// state calls Bump(); a reader that keeps a frame compares count() with the value its frame
// was drawn at, and may hand the frame out again instead of drawing the same picture anew.
// Setters bump only on a real change, so a value set again every frame (eased motions that
// have arrived) leaves the picture unchanged. Anything whose look changes without such a call
// (a shader animated by time, say) must bump every frame itself.
//
// Main thread only (the picture is made there).
#include <cstdint>
#include <utility>

namespace engine {

class PictureChanges {
 public:
  static void Bump();
  static std::uint64_t count();

  // Bumps when `field` takes a different value, and stores it.
  template <typename T, typename U>
  static void Set(T& field, U&& value) {
    if (field == value) return;
    field = std::forward<U>(value);
    Bump();
  }

  // Work that reads the picture or makes it from state without changing that state (drawing
  // the cameras, cutting and scaling a capture into its own textures) is not a change: bumps
  // inside are ignored while one of these lives.
  class Quiet {
   public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
  };
};

}  // namespace engine
