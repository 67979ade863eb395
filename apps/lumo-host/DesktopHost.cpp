/*
 * Runs the module from the command line's options and acts as its host. Start loads the timed
 * messages, opens the outputs, installs the call sink and creates the runtime, and has to succeed
 * before Run. Run then alternates between posting the messages due and stepping one frame. During
 * a step the module calls back through OnHostCall into HandleCall, which records the call, answers
 * video pulls and passes received frames to the frame recorder.
 */
#include "apps/lumo-host/DesktopHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "apps/lumo-host/FaceCsv.h"
#include "Scrpts/ModuleComponents.h"

namespace lumo_host {
namespace fs = std::filesystem;
namespace {

// Uses the steady clock, so a change of the system time cannot disturb the frame rate shown. Only
// differences between two readings have a meaning.
double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsInt(const lumo_host_arg& arg) { return arg.type == LUMO_ARG_INT; }

// The (width, height) of a hand-off call when its three arguments have the wanted kinds.
bool FrameShape(std::span<const lumo_host_arg> args, lumo_arg_type first, int& width, int& height) {
  // The first argument's kind tells a texture name (int) from pixel data (bytes). A width or
  // height of zero or less is refused, and the caller then treats the call as one without a frame.
  if (args.size() != 3 || args[0].type != first || !IsInt(args[1]) || !IsInt(args[2])) return false;
  width = args[1].int_value;
  height = args[2].int_value;
  return width > 0 && height > 0;
}

}  // namespace

DesktopHost::DesktopHost(HostOptions options) : options_(std::move(options)) {}

DesktopHost::~DesktopHost() {
  // The runtime goes first, while the sink and the members that HandleCall uses still exist,
  // because the module may call the host as it shuts down.
  lumo_destroy(runtime_);
  lumo_set_host_sink(nullptr, nullptr);
  gl_.reset();  // after the module's context, which shared its group
}

std::string DesktopHost::DefaultReceiver() const {
  if (!options_.object.empty()) return options_.object;
  // The two-scene arrangement's start scene receives the messages itself; every other scene
  // carries the single-scene bridge.
  return options_.scene == "StartScene" ? "StartScene" : "LumoAppBridge";
}

// Stops at the first failure with a reason in error. What was set up until then stays in the
// members and is released by the destructor.
bool DesktopHost::Start(std::string& error) {
  auto folder = [&](const std::string& flag, const std::string& fallback) {
    const std::string dir = flag.empty() ? fallback : flag;
    // With an error_code a folder that cannot be created does not throw out of Start.
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  };
  const std::string base = (fs::temp_directory_path() / "lumo-host").string();
  const std::string streaming = folder(options_.streamingAssets, base + "/StreamingAssets");
  const std::string persistent = folder(options_.persistentData, base + "/PersistentData");
  const std::string data = folder(options_.data, base + "/Data");

  // LoadScript assigns script_ and LoadFaceCsv appends to it, so the script has to be loaded
  // first.
  if (!LoadScript(error)) return false;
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
    // Recording is implied by an output folder: --out run1 without a record path writes
    // run1/host-calls.jsonl.
    if (recordPath.empty()) recordPath = options_.out + "/host-calls.jsonl";
  }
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
  if (!recordPath.empty()) {
    try {
      recorder_ = std::make_unique<HostRecorder>(recordPath);
    } catch (const std::exception& ex) {
      error = ex.what();
      return false;
    }
  }

  // The config holds bare pointers into the strings above and into options_, so those strings must
  // stay unchanged and alive until lumo_create has returned.
  lumo_config config;
  lumo_config_init(&config);
  config.streaming_assets_path = streaming.c_str();
  config.persistent_data_path = persistent.c_str();
  config.data_path = data.c_str();
  config.content_path = options_.content.empty() ? nullptr : options_.content.c_str();
  config.screen_width = options_.screenWidth;
  config.screen_height = options_.screenHeight;
  config.target_frame_rate = options_.fps;
  config.real_time = options_.realtime ? 1 : 0;
  config.first_scene = options_.scene.c_str();
  // A private asset server's own CA, trusted besides the system's.
  const char* extraCa = std::getenv("LUMO_EXTRA_CA_FILE");
  // A variable that is set but empty counts as unset.
  if (extraCa && *extraCa) config.extra_ca_file = extraCa;
  // The context has to exist before the runtime, since the config passes it on for the module to
  // share.
  if (options_.textureHandoff) {
    try {
      gl_ = std::make_unique<HostGl>();
    } catch (const std::exception& ex) {
      error = std::string("--handoff texture: ") + ex.what();
      return false;
    }
    config.egl_display = gl_->display();
    config.egl_share_context = gl_->context();
  }
  // Installed before lumo_create so that calls made while the first scene loads are already
  // answered and recorded. The recorders and video_ are ready by now, and Frame() gives 0 as long
  // as runtime_ is null.
  lumo_set_host_sink(&DesktopHost::OnHostCall, this);
  // Has to come before lumo_create, which starts the first scene and needs its component types
  // known.
  lumo_register_module_components();
  runtime_ = lumo_create(&config);
  if (!runtime_) {
    error = "scene '" + options_.scene + "' could not be started (is there a scenes/" + options_.scene +
            ".scene.json in the content folder?)";
    return false;
  }
  ApplyRenderOptions();
  // Textures from the first capture on: the message goes out before frame 0's updates.
  if (options_.textureHandoff) lumo_post_message(runtime_, DefaultReceiver().c_str(), "SetScreenCaptureType", "1");
  // A script of "-" means lines typed or piped in during the run; reading begins once there is a
  // runtime to receive them.
  if (options_.script == "-") live_ = std::make_unique<LiveScript>();
  return true;
}

// Before the first frame, so that every frame of the run is made the same way.
void DesktopHost::ApplyRenderOptions() {
  lumo_set_draw_unseen_frames(runtime_, options_.drawUnseenFrames ? 1 : 0);
  lumo_set_redraw_unchanged_frames(runtime_, options_.redrawUnchangedFrames ? 1 : 0);
  lumo_set_async_readback(runtime_, options_.asyncReadback ? 1 : 0);
}

bool DesktopHost::LoadScript(std::string& error) {
  // No script and live input both count as success, as there is no file to load.
  if (options_.script.empty() || options_.script == "-") return true;
  std::ifstream in(options_.script);
  if (!in) {
    error = "cannot read script '" + options_.script + "'";
    return false;
  }
  // Unreadable lines are reported and left out; they do not make the start fail.
  std::vector<std::string> bad;
  script_ = ReadScript(in, bad);
  for (auto& b : bad) std::cerr << "lumo-host: " << options_.script << ": " << b << " (skipped)\n";
  return true;
}

bool DesktopHost::LoadFaceCsv(std::string& error) {
  std::ifstream in(options_.faceCsv);
  if (!in) {
    error = "cannot read face CSV '" + options_.faceCsv + "'";
    return false;
  }
  std::vector<std::string> bad;
  // A bad row only ends up in the list of skipped lines, while a header that cannot be used throws
  // and fails the start.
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

int DesktopHost::OnHostCall(void* self, const char* method, const lumo_host_arg* args, int count,
                            lumo_return_type, lumo_host_result* result) {
  // The sink is a plain C function pointer, so the object comes back as the pointer given to
  // lumo_set_host_sink.
  auto* host = static_cast<DesktopHost*>(self);
  try {
    return host->HandleCall(method, std::span(args, static_cast<std::size_t>(count)), result);
  } catch (const std::exception& ex) {
    // Nothing of C++ crosses back into the module: the call fails as a host exception would.
    std::cerr << "lumo-host: " << method << " failed: " << ex.what() << "\n";
    return 1;
  }
}

int DesktopHost::HandleCall(const char* method, std::span<const lumo_host_arg> args, lumo_host_result* result) {
  const std::string_view name(method);
  int width = 0, height = 0;
  // Handled ahead of the general recording below, because this call is recorded together with the
  // pixels sampled from the texture.
  if (name == "sendScreenCaptureTexture" && FrameShape(args, LUMO_ARG_INT, width, height)) {
    ++framesReceived_;
    std::string why;
    // Without a shared context of its own the host cannot read the name (the module's is private).
    const bool sampled =
        gl_ && gl_->Sample(static_cast<std::uint32_t>(args[0].int_value), width, height, sampled_, why);
    if (gl_ && !sampled) std::cerr << "lumo-host: " << why << "\n";
    // When nothing was sampled the call is still recorded, with an empty pixel span.
    if (recorder_)
      recorder_->Write(Frame(), name, args,
                       sampled ? std::span<const std::uint8_t>(sampled_) : std::span<const std::uint8_t>());
    if (sampled) OnFrame(sampled_, width, height);
    return 0;
  }
  // Recorded before it is answered, so a call whose answer throws is in the record as well.
  if (recorder_) recorder_->Write(Frame(), name, args);
  if (name == "sendScreenCaptureData" && FrameShape(args, LUMO_ARG_BYTES, width, height)) {
    ++framesReceived_;
    // Four bytes per pixel: a 1920 x 1080 frame needs 8,294,400 bytes. The cast makes the product
    // a size_t, which keeps large sizes from overflowing int. A shorter buffer is counted as
    // received but not passed on.
    if (args[0].length >= static_cast<std::size_t>(width) * height * 4)
      OnFrame({args[0].bytes, args[0].length}, width, height);
    return 0;
  }
  if (name == HostVideoFrames::INIT_DATA_METHOD || name == HostVideoFrames::FRAME_DATA_METHOD ||
      name == HostVideoFrames::FRAME_ADDRESS_METHOD)
    AnswerVideoPull(name, args, result);
  // Methods the host has no answer for succeed without a result.
  return 0;
}

void DesktopHost::AnswerVideoPull(std::string_view method, std::span<const lumo_host_arg> args,
                                  lumo_host_result* result) {
  // Wrong arguments throw, and OnHostCall turns that into a failed call. When video_ has nothing
  // to give, the call succeeds and the result is left untouched.
  if (args.size() != 1) throw std::invalid_argument("expected one argument");
  if (method == HostVideoFrames::INIT_DATA_METHOD) {
    if (args[0].type != LUMO_ARG_STRING) throw std::invalid_argument("expected one String");
    if (auto description = video_->Describe(std::string(args[0].string, args[0].length)))
      lumo_host_result_set_ints(result, description->data(), description->size());
    return;
  }
  if (args[0].type != LUMO_ARG_INT) throw std::invalid_argument("expected one int");
  if (method == HostVideoFrames::FRAME_DATA_METHOD) {
    if (auto frame = video_->FrameBytes(args[0].int_value))
      lumo_host_result_set_bytes(result, frame->data(), frame->size());
    return;
  }
  if (auto address = video_->FrameAddress(args[0].int_value)) lumo_host_result_set_string(result, address->c_str());
}

void DesktopHost::OnFrame(std::span<const std::uint8_t> rgba, int width, int height) {
  // Both hand-off methods meet here. Without --out there is no frame recorder and the pixels are
  // dropped.
  if (frames_) frames_->OnFrame(rgba, width, height, Frame());
}

// Walks script_ with a cursor that only moves forward, which relies on the sorting done in Start.
// Each line is posted once, and a line whose frame has already passed goes out at the next call.
void DesktopHost::PostDue(long long frame) {
  const std::string fallback = DefaultReceiver();
  auto post = [&](const ScriptLine& l) {
    if (l.object == kHostObject) return HostCommand(l);
    const std::string& object = l.object.empty() ? fallback : l.object;
    lumo_post_message(runtime_, object.c_str(), l.method.c_str(), l.arg.c_str());
  };
  while (nextLine_ < script_.size() && script_[nextLine_].frame <= frame) post(script_[nextLine_++]);
  if (live_)
    for (const auto& l : live_->Take()) post(l);  // live lines go out as they arrive
}

void DesktopHost::HostCommand(const ScriptLine& line) {
  int width = 0, height = 0;
  // A size that cannot be parsed falls through to the same message as an unknown command.
  if (line.method == "SetScreenSize" && ParseScreenSize(line.arg, width, height)) {
    lumo_set_screen_size(runtime_, width, height);  // between frames, as a rotating device does
    return;
  }
  std::cerr << "lumo-host: frame " << line.frame << ": unknown host command " << line.method << "(" << line.arg
            << ") skipped\n";
}

void DesktopHost::Progress(long long done, bool last) {
  // An endless run has no total to count towards, so it shows no progress.
  if (options_.quiet || options_.realtime || options_.frames == 0) return;
  if (!last && done % kProgressEvery != 0) return;
  const double wall = WallSeconds() - startWall_;
  // The carriage return rewrites the same terminal line, and only the last update ends it. For
  // example, 300 frames after 5 seconds show as 60.0 fps.
  std::fprintf(stderr, "\rlumo-host: frame %lld/%lld  %.1f fps%s", done, options_.frames,
               wall > 0 ? done / wall : 0.0, last ? "\n" : "");
}

int DesktopHost::Run() {
  startWall_ = WallSeconds();
  const bool forever = options_.frames == 0;
  long long done = 0;
  bool drained = false;  // stdin closed and its last lines delivered
  for (; forever || done < options_.frames; ++done) {
    // Ends an endless run fed from standard input, once the input is closed and the loaded lines
    // are used up. The first pass that sees this still calls PostDue for the last live lines and
    // steps a frame; the second pass leaves the loop. Without live input, only lumo_step ends such
    // a run.
    if (forever && live_ && live_->finished() && nextLine_ >= script_.size()) {
      if (drained) break;  // nothing more will come
      drained = true;      // one more frame delivers what was posted last
    }
    PostDue(Frame());
    const bool running = lumo_step(runtime_, 1) != 0;
    Progress(done + 1, !forever && done + 1 == options_.frames);
    if (!running) {
      // The break skips the loop's own increment, so the frame just stepped is counted here.
      ++done;
      break;
    }
  }
  // Quit early after a progress line was shown: end that line.
  if (!forever && done < options_.frames && done >= kProgressEvery) Progress(done, true);
  if (frames_) {
    // Finished before the summary is printed, so that the totals cover the whole run.
    frames_->Finish();
    if (!options_.quiet)
      std::fprintf(stderr, "lumo-host: %lld frames received, video %s, %d PNG snapshots in %s\n",
                   frames_->frames(), frames_->videoPath().c_str(), frames_->pngCount(), options_.out.c_str());
  }
  return 0;
}

}  // namespace lumo_host
