// Throughput of file downloads through the request pool against curl's own parallel mode.
//
//   bench_requester [files=50] [MiB per file=1] [rounds=3]
//
// Both sides fetch the same URLs from one in-process HTTP server on 127.0.0.1 with at most 5
// transfers at a time. The pool runs on the virtual clock, frames back to back (unpaced), as a
// host that renders as fast as it can would drive it. Prints the best round of each and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Scrpts/Loaders/WebRequesterMgr.h"
#include "engine/core/Application.h"
#include "engine/core/Component.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "tests/support/TestHttpServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Connects the pool to the frame loop: RunPool merely steps the runtime, and it is through this
// component's Update that the pool's OnUpdate runs. The component must be in the scene before the
// first round.
class PoolDriver : public engine::Component {
 public:
  void Update() override { Loaders::WebRequesterMgr::OnUpdate(); }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Checks that f0.bin, f1.bin and so on exist with the exact size; the contents are not compared.
// The error_code overload makes a missing file return false instead of throwing.
bool AllComplete(const fs::path& folder, int files, std::uintmax_t size) {
  for (int i = 0; i < files; ++i) {
    std::error_code ec;
    if (fs::file_size(folder / ("f" + std::to_string(i) + ".bin"), ec) != size || ec) return false;
  }
  return true;
}

// Queues the downloads, steps frames until each has reported, and returns the seconds taken. The
// callbacks hold references to done and failed, so the function must not return before the counts
// add up to the number of URLs.
double RunPool(const std::vector<std::string>& urls, const fs::path& folder, std::uintmax_t size) {
  // Emptying the folder keeps files of an earlier round from satisfying AllComplete; it happens
  // before the clock starts.
  fs::remove_all(folder);
  fs::create_directories(folder);
  int done = 0, failed = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i)
    Loaders::WebRequesterMgr::RequestFile(urls[i], (folder / ("f" + std::to_string(i) + ".bin")).string(),
                                          [&](const std::string&, bool ok) { ok ? ++done : ++failed; });
  while (done + failed < static_cast<int>(urls.size())) engine::Runtime::Get().Step();
  const double elapsed = Seconds(Clock::now() - start);
  // A failed or short download ends the program, because a round that moved fewer bytes would look
  // faster than it was.
  if (failed || !AllComplete(folder, static_cast<int>(urls.size()), size)) {
    std::fprintf(stderr, "pool: %d downloads failed\n", failed);
    std::exit(1);
  }
  return elapsed;
}

double RunCurl(const std::vector<std::string>& urls, const fs::path& folder, std::uintmax_t size) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  // --fail turns HTTP error replies into a non-zero exit status, which is checked below. The limit
  // of 5 must equal the count given to InitRequesters in main, or the comparison is uneven.
  std::string command = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 5";
  // curl pairs each -o with a URL in order, so the files get the same names as in RunPool and
  // AllComplete serves both.
  for (std::size_t i = 0; i < urls.size(); ++i)
    command += " -o " + (folder / ("f" + std::to_string(i) + ".bin")).string() + " " + urls[i];
  // The timed span is the whole command, including the start of the shell and of curl itself.
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = Seconds(Clock::now() - start);
  if (status != 0 || !AllComplete(folder, static_cast<int>(urls.size()), size)) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 1;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  // Shifting by 20 turns MiB into bytes: 3 becomes 3,145,728.
  const std::uintmax_t size = static_cast<std::uintmax_t>(mib) << 20;

  engine::Log::SetConsoleEnabled(false);
  testsupport::TestHttpServer server;
  std::vector<std::string> urls;
  for (int i = 0; i < files; ++i) {
    const std::string path = "/file" + std::to_string(i) + ".bin";
    // Neighbouring files are filled with different letters, starting again at 'a' with file 26.
    server.ServeBody(path, std::string(size, static_cast<char>('a' + i % 26)));
    urls.push_back(server.Url(path));
  }

  // The process id in the name gives simultaneous runs separate folders.
  const fs::path root = fs::temp_directory_path() / ("lumo_bench_requester_" + std::to_string(::getpid()));
  engine::SceneManager::NewEmptyScene("Bench");
  engine::Application::SetPersistentDataPath((root / "persistent").string());
  Loaders::WebRequesterMgr::InitRequesters(5);
  engine::Node::Create("PoolDriver")->AddComponent<PoolDriver>();
  // Stepping here keeps the pool's start-up out of the first timed round.
  engine::Runtime::Get().RunFrames(2);  // requesters started

  double bestPool = 1e9, bestCurl = 1e9;
  // Pool and curl alternate within a round, so a slow spell of the machine is likely to touch both
  // and not just one.
  for (int r = 0; r < rounds; ++r) {
    bestPool = std::min(bestPool, RunPool(urls, root / "pool", size));
    bestCurl = std::min(bestCurl, RunCurl(urls, root / "curl", size));
  }
  const double totalMiB = static_cast<double>(files) * mib;
  std::printf("%d files x %d MiB, 5 at a time, best of %d rounds\n", files, mib, rounds);
  std::printf("WebRequesterMgr.RequestFile : %7.3f s  %8.1f MiB/s\n", bestPool, totalMiB / bestPool);
  std::printf("curl --parallel-max 5       : %7.3f s  %8.1f MiB/s\n", bestCurl, totalMiB / bestCurl);
  // Both sides move the same bytes, so the throughput ratio is the inverse ratio of times: curl at
  // 0.5 s against the pool at 0.4 s gives 1.25, and above 1 the pool is faster.
  std::printf("ratio (pool / curl throughput): %.2f\n", bestCurl / bestPool);

  // The pool is reset while the runtime still exists, and the folder with the downloads is deleted
  // last.
  Loaders::WebRequesterMgr::ResetRequesters();
  engine::Runtime::Get().Shutdown();
  fs::remove_all(root);
  return 0;
}
