// main() for test programs whose state is process-wide by design (one runtime per process,
// the C API's host bridge, a started JVM): run whole, the program starts itself again for
// every selected case, so each case begins from a fresh process, as it does under ctest.
// A filter naming one case (what ctest passes), a listing, and the child runs themselves
// run in this process as usual.
#include <gtest/gtest.h>

#ifdef LUMO_REGISTER_MODULE_COMPONENTS
#include "Scrpts/ModuleComponents.h"
#endif

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kChildVariable = "LUMO_TEST_CASE_PROCESS";

bool NamesOneCase(std::string_view filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string_view::npos;
}

// Runs the program with `args`; returns its output lines (stdout) and whether it exited 0.
bool RunSelf(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
  }
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Suite.\n  Case  # GetParam() = ...\n" into "Suite.Case".
std::vector<std::string> ParseListing(const std::string& listing) {
  std::vector<std::string> cases;
  std::string suite;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (const std::size_t comment = line.find("  #"); comment != std::string::npos) line.resize(comment);
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
    }
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef LUMO_REGISTER_MODULE_COMPONENTS
  RegisterModuleComponents();  // scene files name the module's components
#endif
  const std::string filter = GTEST_FLAG_GET(filter);
  if (std::getenv(kChildVariable) || GTEST_FLAG_GET(list_tests) || NamesOneCase(filter)) return RUN_ALL_TESTS();

  // Flags gtest did not consume stay for the children, as do the ones it did (but the filter).
  std::vector<std::string> passOn;
  for (int i = 1; i < argc; ++i) passOn.emplace_back(argv[i]);
  if (GTEST_FLAG_GET(also_run_disabled_tests)) passOn.emplace_back("--gtest_also_run_disabled_tests");
  if (GTEST_FLAG_GET(brief)) passOn.emplace_back("--gtest_brief=1");

  std::vector<std::string> listArgs = {argv[0], "--gtest_list_tests", "--gtest_filter=" + filter};
  if (GTEST_FLAG_GET(also_run_disabled_tests)) listArgs.emplace_back("--gtest_also_run_disabled_tests");
  std::string listing;
  if (!RunSelf(listArgs, &listing)) {
    std::fprintf(stderr, "could not list the test cases\n");
    return 1;
  }
  setenv(kChildVariable, "1", 1);
  std::vector<std::string> failed;
  const std::vector<std::string> cases = ParseListing(listing);
  for (const std::string& name : cases) {
    std::vector<std::string> args = {argv[0], "--gtest_filter=" + name};
    args.insert(args.end(), passOn.begin(), passOn.end());
    std::fflush(stdout);
    if (!RunSelf(args, nullptr)) failed.push_back(name);
  }
  std::printf("[==========] %zu cases, each in a process of its own; %zu failed\n", cases.size(), failed.size());
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}
