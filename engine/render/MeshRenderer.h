#pragma once
// Components that draw meshes: the Renderer base (materials, one per sub-mesh) and
// MeshRenderer (a static mesh held in its `mesh` field; there is no separate mesh filter).
//
// Cameras draw every active, enabled renderer of the loaded scenes: opaque materials
// (render queue below 2500) first, then transparent ones back to front. Main thread only.
//
// Scene fields of "MeshRenderer":
//   "mesh":        "Quad" (default) | "Cube"            built-in shape
//   "material":    "Some/Material"                      a material resource (wins over the rest)
//   "shader":      "Lumo/Lit" (default) | "Lumo/Unlit"
//   "texture":     "textures/bg.jpg"                    file under the content folder, else a
//                                                       Texture2D resource name
//   "color":       [r, g, b, a]
//   "transparent": false                                 alpha blend, drawn after opaque
//   "cull":        "Back" (default) | "Off" | "Front"
#include <memory>
#include <string>
#include <vector>

#include "engine/core/PictureChanges.h"
#include "engine/core/Component.h"
#include "engine/math/Matrix4x4.h"
#include "engine/math/Vector.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"

namespace engine {

// Per-camera values every draw needs.
class Texture2D;

struct DrawContext {
  Matrix4x4 viewProj;
  Vector3 cameraPosition;
  Vector3 lightDirection;  // direction the light travels; zero = no light
  Color lightColor = Color::black();  // colour * intensity
  Color ambient = Color::black();
};

inline constexpr int kTransparentQueueStart = 2500;

class Renderer : public Component {
 public:
  // Material i draws sub-mesh i; sub-meshes beyond the list use the last material, and a
  // renderer without materials draws with a default white "Lumo/Lit" material.
  const std::vector<std::shared_ptr<Material>>& materials() const { return materials_; }
  void SetMaterials(std::vector<std::shared_ptr<Material>> materials) { PictureChanges::Set(materials_, std::move(materials)); }
  std::shared_ptr<Material> material() const { return materials_.empty() ? nullptr : materials_.front(); }
  void SetMaterial(std::shared_ptr<Material> material);

  // True when one of the sub-meshes draws with a material whose queue is in [minQueue, maxQueue).
  bool HasQueueIn(int minQueue, int maxQueue) const;
  // Draws the sub-meshes whose material's queue is in [minQueue, maxQueue). Called by cameras.
  virtual void Draw(const DrawContext& context, int minQueue, int maxQueue) = 0;
  // World-space point used to order transparent draws.
  Vector3 sortPosition() const;

  // Draw calls issued since start (tests).
  static std::int64_t drawCalls();

 protected:
  virtual const Mesh* drawnMesh() const = 0;
  // Binds `vao` and draws each selected sub-mesh of `mesh` with model matrix `model`.
  void DrawSubMeshes(GLuint vao, const Mesh& mesh, const Matrix4x4& model, const DrawContext& context,
                     int minQueue, int maxQueue);
  const Material* MaterialFor(int subMesh) const;
  // Reads "material" / "shader" / "texture" / "color" / "transparent" / "cull".
  void ReadMaterialFields(const SceneFields& fields);

 private:
  std::vector<std::shared_ptr<Material>> materials_;
  std::string shaderName_ = "Lumo/Lit";  // to repair a material made before the GL context
};

class MeshRenderer : public Renderer {
 public:
  const std::shared_ptr<Mesh>& mesh() const { return mesh_; }
  void SetMesh(std::shared_ptr<Mesh> mesh) { PictureChanges::Set(mesh_, std::move(mesh)); }

  void ReadFields(const SceneFields& fields) override;
  void Draw(const DrawContext& context, int minQueue, int maxQueue) override;

 protected:
  const Mesh* drawnMesh() const override { return mesh_.get(); }

 private:
  std::shared_ptr<Mesh> mesh_;
};

// The white "Lumo/Lit" material used where none is given (one per GL context).
const std::shared_ptr<Material>& DefaultLitMaterial();
// Loads a texture for scene fields: a file under Application::contentPath(), else a Texture2D
// resource. nullptr (logged) when neither exists.
std::shared_ptr<Texture2D> LoadSceneTexture(const std::string& pathOrResource);

}  // namespace engine
