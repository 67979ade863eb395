/*
 * Turns scene fields into a mesh and material, and draws the mesh one sub-mesh at a time.
 * ReadFields() picks the mesh and loads or builds the material; Draw() later refreshes the GL
 * buffers and draws the sub-meshes whose material queue lies in the requested range. A shader may
 * be absent while fields are read, so MaterialFor() looks for it again at draw time. Empty
 * material slots fall back to one shared default.
 */
#include "engine/render/MeshRenderer.h"

#include <filesystem>
#include <fstream>

#include "engine/core/Application.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/SceneFields.h"
#include "engine/render/GlContext.h"
#include "engine/render/Resources.h"
#include "engine/render/Texture2D.h"

namespace engine {


namespace {
std::int64_t g_drawCalls = 0;

// Must equal the queue a new Material starts with: DrawSubMeshes() reads the default material's
// real queue, while HasQueueIn() relies on this number.
constexpr int kDefaultQueue = 2000;

void SetMatrix(GLint location, const Matrix4x4& m) {
  // GL gives location -1 for a uniform the program lacks. GL_FALSE means no transpose, as m is
  // already column-major.
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, m.m);
}
void SetVec3(GLint location, float x, float y, float z) {
  if (location >= 0) glUniform3f(location, x, y, z);
}
}  // namespace

std::int64_t Renderer::drawCalls() { return g_drawCalls; }

const std::shared_ptr<Material>& DefaultLitMaterial() {
  static std::shared_ptr<Material> material;
  static std::uint32_t generation = 0;
  // A changed generation makes a new material with a freshly found shader. Callers get a reference
  // to the static itself, so a raw pointer kept from it may dangle after that.
  if (!material || generation != gldetail::CurrentGeneration()) {
    material = std::make_shared<Material>(Shader::Find("Lumo/Lit"));
    material->SetName("Default-Lit");
    generation = gldetail::CurrentGeneration();
  }
  return material;
}

std::shared_ptr<Texture2D> LoadSceneTexture(const std::string& pathOrResource) {
  if (pathOrResource.empty()) return nullptr;
  const std::filesystem::path file = std::filesystem::path(Application::contentPath()) / pathOrResource;
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto texture = std::make_shared<Texture2D>(2, 2);
    const RenderStatus status = texture->TryLoadImage(bytes);
    if (!status) {
      Log::Error("texture '" + file.string() + "': " + status.message());
      // A file that exists but cannot be decoded ends here; the resource lookup below serves only
      // paths with no such file.
      return nullptr;
    }
    return texture;
  }
  auto texture = Resources::Load<Texture2D>(pathOrResource);
  if (!texture) Log::Error("texture '" + pathOrResource + "': no such file under the content folder or resource");
  return texture;
}

void Renderer::SetMaterial(std::shared_ptr<Material> material) {
  PictureChanges::Bump();
  // Only the first slot is replaced; further slots keep their materials.
  if (materials_.empty()) materials_.push_back(std::move(material));
  else materials_.front() = std::move(material);
}

const Material* Renderer::MaterialFor(int subMesh) const {
  if (materials_.empty()) return DefaultLitMaterial().get();
  // Sub-meshes past the end share the last material: with two materials, sub-meshes 0 to 3 use
  // slots 0, 1, 1, 1. The empty list has already returned, so size() - 1 cannot wrap.
  const auto& m = materials_[std::min<std::size_t>(subMesh, materials_.size() - 1)];
  if (m && (!m->shader() || m->shader()->program() == 0)) {
    // Made before the GL context existed (scene fields): find the shader now.
    if (auto shader = Shader::Find(shaderName_)) m->SetShader(std::move(shader));
  }
  return m ? m.get() : DefaultLitMaterial().get();
}

bool Renderer::HasQueueIn(int minQueue, int maxQueue) const {
  const Mesh* mesh = drawnMesh();
  if (!mesh) return false;
  // Follows the slot rule of MaterialFor() without calling it, so asking neither creates the
  // default material nor searches for a shader.
  for (int s = 0; s < mesh->subMeshCount(); ++s) {
    // An unset material draws with the default one, which is in the geometry queue.
    const Material* m = materials_.empty() ? nullptr : materials_[std::min<std::size_t>(s, materials_.size() - 1)].get();
    const int q = m ? m->renderQueue() : kDefaultQueue;
    // The upper end is excluded: a range of 2000 to 3000 leaves out queue 3000, so adjoining
    // ranges never draw a sub-mesh twice.
    if (q >= minQueue && q < maxQueue) return true;
  }
  return false;
}

// A renderer without a node sorts as if it stood at the origin.
Vector3 Renderer::sortPosition() const { return node() ? node()->transform().position() : Vector3{}; }

void Renderer::DrawSubMeshes(GLuint vao, const Mesh& mesh, const Matrix4x4& model, const DrawContext& context,
                             int minQueue, int maxQueue) {
  glBindVertexArray(vao);
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    const Material* material = MaterialFor(s);
    if (!material || material->renderQueue() < minQueue || material->renderQueue() >= maxQueue) continue;
    const SubMesh sub = mesh.GetSubMesh(s);
    if (sub.indexCount == 0) continue;
    // Comes before the uniforms below because it makes the program current and writes defaults to
    // unset ones, which would overwrite per-draw values set earlier.
    if (!material->SetPass()) continue;
    const Shader::DrawUniforms& u = material->shader()->drawUniforms();
    SetMatrix(u.model, model);
    SetMatrix(u.viewProj, context.viewProj);
    SetVec3(u.lightDir, context.lightDirection.x, context.lightDirection.y, context.lightDirection.z);
    SetVec3(u.lightColor, context.lightColor.r, context.lightColor.g, context.lightColor.b);
    SetVec3(u.ambient, context.ambient.r, context.ambient.g, context.ambient.b);
    // The last argument is a byte offset into the index buffer recorded in the vertex array:
    // indexStart 6 gives 24.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(sub.indexCount), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<std::uintptr_t>(sub.indexStart) * sizeof(std::uint32_t)));
    ++g_drawCalls;
  }
  glBindVertexArray(0);
}

void Renderer::ReadMaterialFields(const SceneFields& fields) {
  if (fields.Has("material")) {
    // A named material that loads wins and the remaining fields are ignored. One that does not
    // load falls through to them.
    if (auto m = Resources::Load<Material>(fields.GetString("material"))) {
      SetMaterial(std::move(m));
      return;
    }
  }
  // Kept in the member because MaterialFor() searches by this name if the shader is not available
  // yet.
  shaderName_ = fields.GetString("shader", "Lumo/Lit");
  auto material = std::make_shared<Material>(Shader::Find(shaderName_));
  material->SetName(node() ? node()->name() : "scene material");
  material->SetColor(fields.GetColor("color", Color::white()));
  if (fields.Has("texture")) {
    if (auto texture = LoadSceneTexture(fields.GetString("texture"))) material->SetMainTexture(texture);
  }
  if (fields.GetBool("transparent", false)) {
    material->renderState().blend = BlendMode::AlphaBlend;
    // Without depth writes, a transparent surface does not block others drawn behind it later.
    material->renderState().depthWrite = false;
    material->SetRenderQueue(3000);
  }
  const std::string cull = fields.GetString("cull", "Back");
  // Any other word, misspelt ones included, means Back.
  material->renderState().cull = cull == "Off" ? CullMode::Off : (cull == "Front" ? CullMode::Front : CullMode::Back);
  SetMaterial(std::move(material));
}

void MeshRenderer::ReadFields(const SceneFields& fields) {
  const std::string shape = fields.GetString("mesh", "Quad");
  if (shape == "Cube") mesh_ = Mesh::Cube();
  else {
    if (shape != "Quad") Log::Warning("MeshRenderer: unknown mesh '" + shape + "', using a quad");
    mesh_ = Mesh::Quad();
  }
  ReadMaterialFields(fields);
}

void MeshRenderer::Draw(const DrawContext& context, int minQueue, int maxQueue) {
  // Has to precede staticVertexArray(), since the first upload is what creates that array.
  if (!mesh_ || !mesh_->EnsureUploaded()) return;
  DrawSubMeshes(mesh_->staticVertexArray(), *mesh_, transform().localToWorldMatrix(), context, minQueue, maxQueue);
}

}  // namespace engine
