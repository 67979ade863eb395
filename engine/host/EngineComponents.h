#pragma once
// The engine's own components, by the type names scene files use (Camera, MeshRenderer,
// VideoPlayer, ...). lumo_create calls it before the first scene loads; a program or test that
// loads scenes without lumo_create calls it first. Registering again is harmless.
// Main thread only.

namespace engine {

void RegisterEngineComponents();

}  // namespace engine
