#include "DesktopHost.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "engine/core/Application.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/Screen.h"
#include "engine/core/Time.h"
#include "engine/render/GlContext.h"
#include "engine/render/GlHandles.h"
#include "FaceCsv.h"
#include "Net/RequestCertificates.h"
#include "Scrpts/ModuleComponents.h"

namespace lumo_host {
namespace fs = std::filesystem;

const std::vector<std::string>& DesktopHost::ActivityMethods() {
  static const std::vector<std::string> methods = {
      "onLumoAwake",      "onLumoInit",          "showLumoLogMsg",           "saveLumoLogMsg",
      "showToastLumoMsg", "sendScreenCaptureTexture", "sendScreenCaptureData", "triggerGC"};
  return methods;
}

DesktopHost::DesktopHost(HostOptions options)
    : options_(std::move(options)),
      bridge_(std::make_shared<engine::LocalBridge>()),
      activity_(bridge_->CreateObject("activity")) {
  for (const auto& m : ActivityMethods()) bridge_->SetVoidHandler(activity_, m);
}

DesktopHost::~DesktopHost() {
  engine::Runtime::Get().Shutdown();
  engine::JavaBridge::Set(nullptr);
}

void DesktopHost::SetHandler(const std::string& method, engine::LocalBridge::Handler handler) {
  bridge_->SetHandler(activity_, method, std::move(handler));
}

std::string DesktopHost::DefaultReceiver() const {
  if (!options_.object.empty()) return options_.object;
  for (const char* name : {"StartScene", "LumoAppBridge"})
    if (engine::Node::Find(name, true)) return name;
  return "LumoAppBridge";
}

bool DesktopHost::Start(std::string& error) {
  namespace e = engine;
  if (!options_.content.empty()) e::Application::SetContentPath(options_.content);
  auto folder = [&](const std::string& flag, const std::string& fallback) {
    const std::string dir = flag.empty() ? fallback : flag;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  };
  const std::string base = (fs::temp_directory_path() / "lumo-host").string();
  e::Application::SetStreamingAssetsPath(folder(options_.streamingAssets, base + "/StreamingAssets"));
  e::Application::SetPersistentDataPath(folder(options_.persistentData, base + "/PersistentData"));
  e::Application::SetDataPath(folder(options_.data, base + "/Data"));
  RequestCertificates::ConfigureFromEnvironment();
  e::Screen::SetResolution(options_.screenWidth, options_.screenHeight);
  if (!e::GlContext::Initialize()) {
    error = "no OpenGL ES 3 context could be made (EGL)";
    return false;
  }
  e::Application::SetTargetFrameRate(options_.fps);
  e::Runtime::Get().SetVirtualClock(!options_.realtime);

  if (!options_.script.empty() && options_.script != "-") {
    std::ifstream in(options_.script);
    if (!in) {
      error = "cannot read script '" + options_.script + "'";
      return false;
    }
    std::vector<std::string> bad;
    script_ = ReadScript(in, bad);
    for (auto& b : bad) std::cerr << "lumo-host: " << options_.script << ": " << b << " (skipped)\n";
  }
  if (!options_.faceCsv.empty() && !LoadFaceCsv(error)) return false;
  // One stable sort over script then CSV lines: on a shared frame, script lines go first.
  std::stable_sort(script_.begin(), script_.end(),
                   [](const ScriptLine& a, const ScriptLine& b) { return a.frame < b.frame; });
  std::string recordPath = options_.record;
  if (!options_.out.empty()) {
    try {
      frames_ = std::make_unique<FrameRecorder>(options_.out, options_.fps, options_.pngEvery);
    } catch (const std::exception& ex) {
      error = "cannot use --out '" + options_.out + "': " + ex.what();
      return false;
    }
    if (recordPath.empty()) recordPath = options_.out + "/host-calls.jsonl";
  }
  InstallFrameSinks();
  // The host answers the video frame pulls itself: from a folder of frames, or from the folder
  // the module names as the video path.
  video_ = std::make_unique<HostVideoFrames>(options_.hostVideoMode);
  if (!options_.hostVideo.empty()) {
    std::string why;
    if (!video_->Load(options_.hostVideo, &why)) {
      error = "cannot use --host-video '" + options_.hostVideo + "': " + why;
      return false;
    }
  }
  video_->Install(*bridge_, activity_);
  if (!recordPath.empty()) {
    try {
      recorder_ = std::make_unique<HostRecorder>(recordPath);
    } catch (const std::exception& ex) {
      error = ex.what();
      return false;
    }
    bridge_->SetObserver([this](std::string_view, std::string_view method, std::span<const e::HostArg> args) {
      recorder_->Write(e::Runtime::Get().frames(), method, args);
    });
  }
  bridge_->SetStaticField("com.lumo3d.player.LumoPlayer", "currentActivity", activity_);
  e::JavaBridge::Set(bridge_);

  if (!e::SceneManager::SceneExists(options_.scene)) {
    error = "no scene named '" + options_.scene + "' (looked for " + e::Application::contentPath() + "/scenes/" +
            options_.scene + ".scene.json)";
    return false;
  }
  RegisterModuleComponents();
  if (!e::Runtime::Get().Boot(options_.scene)) {
    error = "scene '" + options_.scene + "' could not be loaded";
    return false;
  }
  if (options_.script == "-") live_ = std::make_unique<LiveScript>();
  return true;
}

bool DesktopHost::LoadFaceCsv(std::string& error) {
  std::ifstream in(options_.faceCsv);
  if (!in) {
    error = "cannot read face CSV '" + options_.faceCsv + "'";
    return false;
  }
  std::vector<std::string> bad;
  try {
    FaceCsv csv = ReadFaceCsv(in, options_.fps, options_.faceCsvStart, bad);
    for (auto& b : bad) std::cerr << "lumo-host: " << options_.faceCsv << ": " << b << " (skipped)\n";
    script_.insert(script_.end(), std::make_move_iterator(csv.lines.begin()),
                   std::make_move_iterator(csv.lines.end()));
  } catch (const std::exception& ex) {
    error = "face CSV '" + options_.faceCsv + "': " + ex.what();
    return false;
  }
  return true;
}

void DesktopHost::InstallFrameSinks() {
  namespace e = engine;
  SetHandler("sendScreenCaptureData", [this](std::span<const e::HostArg> args) -> e::HostValue {
    if (args.size() == 3) {
      const auto* bytes = std::get_if<e::HostBytes>(&args[0]);
      const auto* w = std::get_if<std::int32_t>(&args[1]);
      const auto* h = std::get_if<std::int32_t>(&args[2]);
      if (bytes && w && h) OnFrameBytes(*bytes, *w, *h);
    }
    return {};
  });
  SetHandler("sendScreenCaptureTexture", [this](std::span<const e::HostArg> args) -> e::HostValue {
    if (args.size() == 3) {
      const auto* t = std::get_if<std::int32_t>(&args[0]);
      const auto* w = std::get_if<std::int32_t>(&args[1]);
      const auto* h = std::get_if<std::int32_t>(&args[2]);
      if (t && w && h) OnFrameTexture(static_cast<std::uint32_t>(*t), *w, *h);
    }
    return {};
  });
}

void DesktopHost::OnFrameBytes(std::span<const std::uint8_t> rgba, int width, int height) {
  ++framesReceived_;
  if (frames_ && width > 0 && height > 0 && rgba.size() >= static_cast<std::size_t>(width) * height * 4)
    frames_->OnFrame(rgba, width, height, engine::Runtime::Get().frames());
}

void DesktopHost::OnFrameTexture(std::uint32_t texture, int width, int height) {
  ++framesReceived_;
  if (!frames_ || width <= 0 || height <= 0 || !engine::GlContext::IsInitialized()) return;
  // The host reads the texture the module names, as an app would in a shared context.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  // One framebuffer serves every read; it is made again only when the context was.
  if (!readFramebuffer_) readFramebuffer_ = engine::GlFramebuffer::Make();
  glBindFramebuffer(GL_FRAMEBUFFER, readFramebuffer_.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  readBack_.resize(static_cast<std::size_t>(width) * height * 4);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
    frames_->OnFrame(readBack_, width, height, engine::Runtime::Get().frames());
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void DesktopHost::PostDue(long long frame) {
  // The default receiver costs a scene search, so it is looked up only for a line naming none.
  std::optional<std::string> fallback;
  auto post = [&](ScriptLine& l) {
    if (l.object.empty()) {
      if (!fallback) fallback = DefaultReceiver();
      l.object = *fallback;
    }
    engine::Runtime::Get().PostMessage(std::move(l.object), std::move(l.method), std::move(l.arg));
  };
  // Each line is sent once, so its texts move into the message.
  while (nextLine_ < script_.size() && script_[nextLine_].frame <= frame) post(script_[nextLine_++]);
  if (live_)
    for (auto& l : live_->Take()) post(l);  // live lines go out as they arrive
}

void DesktopHost::Progress(long long done, bool last) {
  if (options_.quiet || options_.realtime || options_.frames == 0) return;
  if (!last && done % kProgressEvery != 0) return;
  const double wall = engine::Time::realtimeSinceStartup() - startWall_;
  std::fprintf(stderr, "\rlumo-host: frame %lld/%lld  %.1f fps%s", done, options_.frames,
               wall > 0 ? done / wall : 0.0, last ? "\n" : "");
}

int DesktopHost::Run() {
  startWall_ = engine::Time::realtimeSinceStartup();
  auto& rt = engine::Runtime::Get();
  const bool forever = options_.frames == 0;
  long long done = 0;
  for (; forever || done < options_.frames; ++done) {
    if (engine::Application::quitRequested()) break;
    if (forever && live_ && live_->finished() && nextLine_ >= script_.size() && rt.PendingMessages() == 0)
      break;  // stdin closed: nothing more will come
    PostDue(rt.frames());
    rt.Step();
    Progress(done + 1, !forever && done + 1 == options_.frames);
  }
  // Quit early after a progress line was shown: end that line.
  if (!forever && done < options_.frames && done >= kProgressEvery) Progress(done, true);
  if (frames_) {
    frames_->Finish();
    if (!options_.quiet)
      std::fprintf(stderr, "lumo-host: %lld frames received, video %s, %d PNG snapshots in %s\n",
                   frames_->frames(), frames_->videoPath().c_str(), frames_->pngCount(), options_.out.c_str());
  }
  return 0;
}

}  // namespace lumo_host
