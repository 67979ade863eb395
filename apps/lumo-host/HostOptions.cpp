/*
 * Turns the command line into a HostOptions, or into an error text for the first argument that
 * does not fit. ParseHostOptions walks the arguments once: switches and plain text flags are
 * looked up in two tables of member pointers, and flags that need checking have their own
 * branches. Fields whose flag is not given keep the defaults of HostOptions, and a repeated flag
 * overwrites the earlier value. The usage text is written by hand, so a new or changed flag has to
 * be entered there too.
 */
#include "apps/lumo-host/HostOptions.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace lumo_host {
namespace {

// True only when the whole string is one number in range: "12" passes, while "", "+5", "12x" and a
// value too large for long long fail. For "12x" the 12 is already stored, so out counts only on
// true.
bool ParseInt(const std::string& s, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Splits at the first x: "1080x1920" gives 1080 and 1920, while "1080x1920x2" fails because
// "1920x2" is not a number. On failure w and h keep their values.
bool ParseScreenSize(const std::string& s, int& w, int& h) {
  const auto x = s.find('x');
  // Left unset, which is fine because they are read only after both have been parsed.
  long long a, b;
  if (x == std::string::npos || !ParseInt(s.substr(0, x), a) || !ParseInt(s.substr(x + 1), b)) return false;
  // Checked as long long, before narrowing, so a huge number cannot wrap into the range.
  if (a < 1 || b < 1 || a > 16384 || b > 16384) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

namespace {

// Flags whose value is kept as it is given.
using TextMember = std::string HostOptions::*;
// Each row ties a flag to the field it fills. A new text flag needs its field and a row here, but
// no branch in the parser.
constexpr std::pair<std::string_view, TextMember> kTextFlags[] = {
    {"--scene", &HostOptions::scene},
    {"--script", &HostOptions::script},
    {"--record", &HostOptions::record},
    {"--out", &HostOptions::out},
    {"--face-csv", &HostOptions::faceCsv},
    {"--host-video", &HostOptions::hostVideo},
    {"--object", &HostOptions::object},
    {"--streaming-assets", &HostOptions::streamingAssets},
    {"--persistent-data", &HostOptions::persistentData},
    {"--data", &HostOptions::data},
    {"--content", &HostOptions::content},
};

// Names must match exactly, so "--scene=Foo" is not found. An empty result lets the parser go on
// to its other branches.
std::optional<TextMember> TextFlag(std::string_view flag) {
  for (const auto& [name, member] : kTextFlags)
    if (name == flag) return member;
  return std::nullopt;
}

// Flags that take no value: naming one turns it on.
using SwitchMember = bool HostOptions::*;
// The parser only ever sets these to true; no flag turns one off again.
constexpr std::pair<std::string_view, SwitchMember> kSwitchFlags[] = {
    {"--realtime", &HostOptions::realtime},
    {"--quiet", &HostOptions::quiet},
    {"--draw-unseen-frames", &HostOptions::drawUnseenFrames},
    {"--redraw-unchanged-frames", &HostOptions::redrawUnchangedFrames},
    {"--async-readback", &HostOptions::asyncReadback},
};

std::optional<SwitchMember> SwitchFlag(std::string_view flag) {
  for (const auto& [name, member] : kSwitchFlags)
    if (name == flag) return member;
  return std::nullopt;
}

}  // namespace

// The defaults named in this text are typed in, not read from HostOptions, so the two have to be
// kept in step by hand.
std::string HostUsage() {
  return R"(lumo-host: runs the Lumo avatar module on the desktop, playing the host app's part.

usage: lumo-host [--scene NAME] [options]

  --scene NAME             scene to start (scenes/NAME.scene.json), default StartScene
  --frames N               frames to run (offline), default 300; 0 runs until the module quits
  --screen WxH             virtual screen size, default 1080x1920
  --fps F                  frame rate the runtime starts with, default 30
  --realtime               pace frames in real time instead of the virtual clock
  --script FILE|-          host messages, one JSON object a line:
                           {"frame": N, "object": "Node", "method": "Name", "arg": "text"}
                           delivered before frame N's update; - reads stdin as lines arrive;
                           "object": "@host" with "method": "SetScreenSize", "arg": "WxH"
                           turns the host's surface between frames
  --object NAME            receiver of script lines that name no object (default: "StartScene"
                           for the scene StartScene, else "LumoAppBridge")
  --record FILE            every call the module makes to the host, one JSON object a line
  --out DIR                frames handed to the host as DIR/frames.mp4 (H.264), calls as
                           DIR/host-calls.jsonl (unless --record names another file)
  --png-every N            with --out: every Nth frame also as DIR/frame-NNNNN.png
  --face-csv FILE          a recorded face-capture CSV (Timecode, BlendShapeCount, the 52
                           coefficients, HeadYaw, HeadPitch, HeadRoll, ...) sent as face data
                           at the recording's rate
  --face-csv-start N       host frame of the CSV's first row, default 30
  --host-video DIR         answer the host-decoded video pulls from DIR's PNG/JPEG frames
  --host-video-mode 0|1    hand video frames over as byte arrays (0) or address|length (1)
  --streaming-assets DIR   read-only package folder
  --persistent-data DIR    app storage folder
  --data DIR               app data folder
  --content DIR            folder holding scenes/ and assets/Resources (default: the source tree)
  --handoff bytes|texture  how the module hands frames over, default bytes; texture: the host
                           makes its own GL context, shares it with the module and samples
                           each handed texture there into bytes (recorded as "sampled")
  --draw-unseen-frames     draw every frame, also those no capture hands over (as a host that
                           shows the module on a surface needs)
  --redraw-unchanged-frames
                           draw and read back every fresh frame, even when its picture has not
                           changed since the last one (else the last frame is handed over again)
  --async-readback         read byte frames back through pixel-pack buffers and fences; each
                           frame reaches the host one capture later
  --quiet                  no progress line
  -h, --help               this text

environment:
  LUMO_EXTRA_CA_FILE       a PEM file of certificate authorities trusted for HTTPS besides
                           the system's (a private asset server's own CA)
  LUMO_TEST_URL            the address the URL test scene reads its parameters from
)";
}

// An empty result means error holds the reason. When help is set the options returned are plain
// defaults, so the caller should look at help before using them.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error, bool& help) {
  // On an error this half-filled object is dropped, which is why the branches below may write into
  // its fields before checking them.
  HostOptions o;
  // Asking for help anywhere wins over everything else on the line.
  help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  // Returns before any flag is checked, so "--bogus --help" still gives help and no error.
  if (help) return o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i onto it, so the loop does not read the value as a flag.
    // The reference a still names the flag afterwards, as the error texts need. A negative number
    // counts as a flag here: "--frames -5" is reported as a missing value.
    auto value = [&](std::string& out) {
      // A flag's value never looks like a flag ("-" alone is stdin): "--out --quiet" is a
      // missing value, not a folder named "--quiet".
      if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (auto toggle = SwitchFlag(a)) {
      // The table gives a pointer to a member; this applies it to o and sets that field.
      o.*(*toggle) = true;
    } else if (auto member = TextFlag(a)) {
      // The value goes straight into its field with no check of its content, so a wrong path or
      // scene name is not noticed here.
      if (!value(o.*(*member))) return std::nullopt;
    } else if (a == "--frames") {
      if (!value(v)) return std::nullopt;
      // Zero is allowed, since it stands for running until the module quits.
      if (!ParseInt(v, o.frames) || o.frames < 0) {
        error = "--frames takes a whole number >= 0, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--screen") {
      if (!value(v)) return std::nullopt;
      if (!ParseScreenSize(v, o.screenWidth, o.screenHeight)) {
        error = "--screen takes WIDTHxHEIGHT, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--fps") {
      long long f;
      if (!value(v)) return std::nullopt;
      // The range is tested on the wide value, so the narrowing to int below cannot lose anything.
      if (!ParseInt(v, f) || f < 1 || f > 240) {
        error = "--fps takes a whole number from 1 to 240, not '" + v + "'";
        return std::nullopt;
      }
      o.fps = static_cast<int>(f);
    } else if (a == "--png-every" || a == "--face-csv-start") {
      long long n;
      if (!value(v)) return std::nullopt;
      // One limit serves both flags. It fits an int, which pngEvery needs, and zero is allowed:
      // for --png-every it means no PNG, for --face-csv-start the very first frame.
      if (!ParseInt(v, n) || n < 0 || n > 1000000000) {
        error = a + " takes a whole number >= 0, not '" + v + "'";
        return std::nullopt;
      }
      if (a == "--png-every") {
        o.pngEvery = static_cast<int>(n);
      } else {
        o.faceCsvStart = n;
      }
    } else if (a == "--handoff") {
      if (!value(v)) return std::nullopt;
      // The comparison is case-sensitive, so "Texture" is refused.
      if (v != "bytes" && v != "texture") {
        error = "--handoff takes bytes or texture, not '" + v + "'";
        return std::nullopt;
      }
      o.textureHandoff = v == "texture";
    } else if (a == "--host-video-mode") {
      if (!value(v)) return std::nullopt;
      if (v != "0" && v != "1") {
        error = "--host-video-mode takes 0 or 1, not '" + v + "'";
        return std::nullopt;
      }
      // Only "0" and "1" get this far, so whatever is not "1" is "0".
      o.hostVideoMode = v == "1" ? 1 : 0;
    } else {
      // Stray words end up here as well, because there are no positional arguments: "StartScene"
      // without --scene before it is an unknown flag.
      error = "unknown flag '" + a + "' (see --help)";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace lumo_host
