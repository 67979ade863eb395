#pragma once
// Console output plus each run's real milliseconds per iteration, by benchmark name, for the
// ratios a bench prints under its table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class MsPerIterationReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ms_[r.benchmark_name()] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
  }
  // Real milliseconds per iteration of the named run ("BM_X/1080/1920/real_time"), if it ran.
  std::optional<double> ms(const std::string& name) const {
    const auto found = ms_.find(name);
    return found == ms_.end() ? std::nullopt : std::optional<double>(found->second);
  }

 private:
  std::map<std::string, double> ms_;
};

// The registered benchmarks with that reporter, then `report(reporter)` under the table.
template <class Report>
int RunThenReport(int argc, char** argv, Report report) {
  benchmark::Initialize(&argc, argv);
  MsPerIterationReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");  // the console reporter leaves a colour reset at the start of the line
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
