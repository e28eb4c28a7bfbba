// Shared helpers of the benchmark binary: every hot path is timed next to the
// reference implementation on the same input, and the run ends with a summary
// of throughputs and ratios (ours / reference).
//
// Register a pair next to the benchmarks it compares:
//   static const bool Registered =
//       bench::AddRatio("AES-256 block encryption", "AES256/ours", "AES256/OpenSSL");
// Each benchmark reports its throughput with State::SetBytesProcessed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

struct TRatio {
  std::string Label;
  std::string Ours;
  std::string Reference;
};

inline std::vector<TRatio>& Ratios() {
  static std::vector<TRatio> List;
  return List;
}

// Adds a line to the closing summary; returns true so it can initialise a static.
inline bool AddRatio(std::string Label, std::string Ours, std::string Reference) {
  Ratios().push_back({std::move(Label), std::move(Ours), std::move(Reference)});
  return true;
}

// The console output as usual, plus the bytes per second of every benchmark
// (the median when repetitions are asked for).
class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    for (const Run& R : Reports) {
      if (R.error_occurred) continue;
      const auto It = R.counters.find("bytes_per_second");
      if (It == R.counters.end()) continue;
      const std::string Name = R.run_name.str();
      if (R.run_type == Run::RT_Aggregate) {
        if (R.aggregate_name != "median") continue;
        FMedians.insert(Name);
      } else if (FMedians.count(Name)) {
        continue;
      }
      FBytesPerSecond[Name] = It->second.value;
    }
    ConsoleReporter::ReportRuns(Reports);
  }

  // Bytes per second of a benchmark, 0 when it did not run.
  double BytesPerSecond(const std::string& Name) const {
    const auto It = FBytesPerSecond.find(Name);
    return It == FBytesPerSecond.end() ? 0.0 : It->second;
  }

 private:
  std::map<std::string, double> FBytesPerSecond;
  std::set<std::string> FMedians;
};

// Which CPU features OpenSSL was told to use, as set in the environment.
inline std::string OpenSSLCapabilitySetting() {
  const char* Value = std::getenv("OPENSSL_ia32cap");
  return Value ? std::string("OPENSSL_ia32cap=\"") + Value + "\"" : "OPENSSL_ia32cap unset";
}

inline void PrintRatioSummary(const TRecordingReporter& Reporter) {
  std::printf("\nSummary (%s; MB = 10^6 bytes)\n", OpenSSLCapabilitySetting().c_str());
  for (const TRatio& R : Ratios()) {
    const double Ours = Reporter.BytesPerSecond(R.Ours) / 1e6;
    const double Reference = Reporter.BytesPerSecond(R.Reference) / 1e6;
    if (Ours == 0 || Reference == 0) continue;  // filtered out
    std::printf("  %-40s ours %9.1f MB/s  reference %9.1f MB/s  ratio %.2fx\n", R.Label.c_str(),
                Ours, Reference, Ours / Reference);
  }
  std::fflush(stdout);
}

// The whole run: the usual command-line flags, the console report, then the
// summary of ratios.
inline int RunWithRatioSummary(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("%s\n", OpenSSLCapabilitySetting().c_str());
  std::fflush(stdout);
  TRecordingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  PrintRatioSummary(Reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
