// Entry point of the benchmark binary; the benchmarks register themselves.
#include "BenchUtil.h"

int main(int argc, char** argv) {
  return bench::RunWithRatioSummary(argc, argv);
}
