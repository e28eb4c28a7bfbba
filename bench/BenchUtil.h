// Shared helpers of the benchmark binary: every hot path is timed next to the
// reference implementation on the same input, and the run ends with a summary
// of throughputs and ratios (ours / reference).
//
// Register a pair next to the benchmarks it compares:
//   static const bool Registered =
//       bench::AddRatio("AES-256 block encryption", "AES256/ours", "AES256/OpenSSL");
// Each benchmark reports its throughput with State::SetBytesProcessed.
// Where two close figures are compared, one benchmark can time both
// alternately (RunPaired) and its summary line is registered with
// bench::AddPairedRatio; this keeps the ratio steady on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builtin/SBAES.h"
#include "builtin/SBSHA.h"

namespace bench {

// Switches a core to one of its two paths (the processor's instructions or
// the portable code) for a benchmark's life and restores the automatic
// choice afterwards; where the processor lacks the instructions the
// benchmark reports Missing instead of timing the portable path twice.
template <bool (*Use)(bool), const char* Missing>
class TCorePath {
 public:
  TCorePath(benchmark::State& State, bool Instructions) {
    if (Use(Instructions) != Instructions) State.SkipWithError(Missing);
  }
  ~TCorePath() { Use(true); }
  TCorePath(const TCorePath&) = delete;
  TCorePath& operator=(const TCorePath&) = delete;
};

inline constexpr char NoAESInstructions[] = "no AES instructions on this processor";
inline constexpr char NoSHAInstructions[] = "no SHA instructions on this processor";

// The two paths of the AES core, for benchmarks registered once per path with
// BENCHMARK_CAPTURE(Fn, tables, false) and BENCHMARK_CAPTURE(Fn, aesni, true).
using TAESPath = TCorePath<UseAESInstructions, NoAESInstructions>;
// The two paths of the SHA-1 core, used the same way:
// BENCHMARK_CAPTURE(Fn, portable, false) and BENCHMARK_CAPTURE(Fn, shani, true).
using TSHA1Path = TCorePath<UseSHA1Instructions, NoSHAInstructions>;

// Size bytes of repeatable test input: the high bytes of a linear
// congruential sequence started at Seed.
inline std::vector<uint8_t> PseudoRandomBytes(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Data(Size);
  uint32_t X = Seed;
  for (auto& B : Data) {
    X = X * 1664525u + 1013904223u;
    B = static_cast<uint8_t>(X >> 24);
  }
  return Data;
}

struct TRatio {
  std::string Label;
  std::string Ours;
  std::string Reference;
  // Set for a paired benchmark (see RunPaired): Ours names it, and its own
  // counters give both throughputs and the ratio.
  bool Paired = false;
  // Where the benchmarks count whole operations of this many bytes each (a key
  // derivation), the summary shows operations per second, named Unit.
  double BytesPerUnit = 0;
  std::string Unit = std::string();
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

// The same for benchmarks that count operations of BytesPerUnit bytes each,
// shown as Unit per second.
inline bool AddRatioPerUnit(std::string Label, std::string Ours, std::string Reference,
                            double BytesPerUnit, std::string Unit) {
  Ratios().push_back({std::move(Label), std::move(Ours), std::move(Reference), false, BytesPerUnit,
                      std::move(Unit)});
  return true;
}

// A summary line read from one paired benchmark registered with RunPaired.
inline bool AddPairedRatio(std::string Label, std::string Paired) {
  Ratios().push_back({std::move(Label), std::move(Paired), std::string(), true});
  return true;
}

// Times Ours and Reference alternately on the same input inside one
// benchmark loop, so that both see the same machine state (clock speed,
// caches, other load); each iteration runs both once, in alternating order.
// Reports the throughput of each as the counters "ours" and "reference"
// (bytes per second, from the total time of each) and "ratio": the median
// over iterations of the per-iteration ratio ours / reference, which a slow
// spell hitting a few iterations does not move. Bytes is what one call
// of either processes. PrepareOurs runs, untimed, before every call of Ours,
// and PrepareReference before every call of Reference.
template <class TPrepareOurs, class TOurs, class TPrepareReference, class TReference>
void RunPairedPreparedEach(benchmark::State& State, int64_t Bytes, TPrepareOurs&& PrepareOurs,
                           TOurs&& Ours, TPrepareReference&& PrepareReference,
                           TReference&& Reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> PerIteration;
  double OursTotal = 0, ReferenceTotal = 0;
  bool OursFirst = true;
  auto Time = [](auto& Fn) {
    const auto Start = Clock::now();
    Fn();
    return std::chrono::duration<double>(Clock::now() - Start).count();
  };
  auto Prepared = [&](auto& Prepare, auto& Fn) {
    State.PauseTiming();
    Prepare();
    State.ResumeTiming();
    return Time(Fn);
  };
  for (auto _ : State) {
    double O, R;
    if (OursFirst) {
      O = Prepared(PrepareOurs, Ours);
      R = Prepared(PrepareReference, Reference);
    } else {
      R = Prepared(PrepareReference, Reference);
      O = Prepared(PrepareOurs, Ours);
    }
    OursFirst = !OursFirst;
    OursTotal += O;
    ReferenceTotal += R;
    if (O > 0) PerIteration.push_back(R / O);
  }
  if (PerIteration.empty() || OursTotal <= 0 || ReferenceTotal <= 0) return;
  const auto Mid = PerIteration.begin() + PerIteration.size() / 2;
  std::nth_element(PerIteration.begin(), Mid, PerIteration.end());
  const double Iterations = static_cast<double>(State.iterations());
  State.counters["ours"] = benchmark::Counter(Iterations * Bytes / OursTotal);
  State.counters["reference"] = benchmark::Counter(Iterations * Bytes / ReferenceTotal);
  State.counters["ratio"] = benchmark::Counter(*Mid);
  State.SetBytesProcessed(int64_t(State.iterations()) * Bytes * 2);
}

// The same with only Ours prepared.
template <class TPrepare, class TOurs, class TReference>
void RunPairedPrepared(benchmark::State& State, int64_t Bytes, TPrepare&& Prepare, TOurs&& Ours,
                       TReference&& Reference) {
  RunPairedPreparedEach(
      State, Bytes, Prepare, Ours, [] {}, Reference);
}

template <class TOurs, class TReference>
void RunPaired(benchmark::State& State, int64_t Bytes, TOurs&& Ours, TReference&& Reference) {
  RunPairedPrepared(
      State, Bytes, [] {}, Ours, Reference);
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
      for (const char* Counter : {"ours", "reference", "ratio", "flush_ms"}) {
        const auto C = R.counters.find(Counter);
        if (C != R.counters.end()) FCounters[Name + "/" + Counter] = C->second.value;
      }
    }
    ConsoleReporter::ReportRuns(Reports);
  }

  // Bytes per second of a benchmark, 0 when it did not run.
  double BytesPerSecond(const std::string& Name) const {
    const auto It = FBytesPerSecond.find(Name);
    return It == FBytesPerSecond.end() ? 0.0 : It->second;
  }

  // A counter of a benchmark (the median when repetitions are asked for), 0
  // when it did not run.
  double CounterValue(const std::string& Name, const std::string& Counter) const {
    const auto It = FCounters.find(Name + "/" + Counter);
    return It == FCounters.end() ? 0.0 : It->second;
  }

 private:
  std::map<std::string, double> FBytesPerSecond;
  std::map<std::string, double> FCounters;
  std::set<std::string> FMedians;
};

// Which CPU features OpenSSL was told to use, as set in the environment.
inline std::string OpenSSLCapabilitySetting() {
  const char* Value = std::getenv("OPENSSL_ia32cap");
  return Value ? std::string("OPENSSL_ia32cap=\"") + Value + "\"" : "OPENSSL_ia32cap unset";
}

// The time a benchmark of ours spent flushing what it wrote (its counter
// "flush_ms", outside its timing), as text to print beside its ratio.
inline std::string FlushNote(const TRecordingReporter& Reporter, const std::string& Ours) {
  const double Ms = Reporter.CounterValue(Ours, "flush_ms");
  if (Ms == 0) return std::string();
  char Text[64];
  std::snprintf(Text, sizeof Text, "  flush %.1f ms", Ms);
  return Text;
}

inline void PrintRatioSummary(const TRecordingReporter& Reporter) {
  std::printf("\nSummary (%s; MB = 10^6 bytes)\n", OpenSSLCapabilitySetting().c_str());
  for (const TRatio& R : Ratios()) {
    if (R.Paired) {
      const double Ours = Reporter.CounterValue(R.Ours, "ours") / 1e6;
      const double Reference = Reporter.CounterValue(R.Ours, "reference") / 1e6;
      const double Ratio = Reporter.CounterValue(R.Ours, "ratio");
      if (Ours == 0 || Reference == 0 || Ratio == 0) continue;  // filtered out
      std::printf("  %-40s ours %9.1f MB/s  reference %9.1f MB/s  ratio %.2fx (paired)\n",
                  R.Label.c_str(), Ours, Reference, Ratio);
      continue;
    }
    if (R.BytesPerUnit > 0) {
      const double Ours = Reporter.BytesPerSecond(R.Ours) / R.BytesPerUnit;
      const double Reference = Reporter.BytesPerSecond(R.Reference) / R.BytesPerUnit;
      if (Ours == 0 || Reference == 0) continue;  // filtered out
      const std::string Unit = R.Unit + "/s";
      std::printf("  %-40s ours %9.0f %s  reference %9.0f %s  ratio %.2fx\n", R.Label.c_str(), Ours,
                  Unit.c_str(), Reference, Unit.c_str(), Ours / Reference);
      continue;
    }
    const double Ours = Reporter.BytesPerSecond(R.Ours) / 1e6;
    const double Reference = Reporter.BytesPerSecond(R.Reference) / 1e6;
    if (Ours == 0 || Reference == 0) continue;  // filtered out
    std::printf("  %-40s ours %9.1f MB/s  reference %9.1f MB/s  ratio %.2fx%s\n", R.Label.c_str(),
                Ours, Reference, Ours / Reference, FlushNote(Reporter, R.Ours).c_str());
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
