// The main of the benchmark programs: like the test programs, each runs in an
// IPC namespace of its own where the system allows it (as root), so that the
// message queues the managers under measure make go with the program; without
// the privilege, the clean-up at exit removes the queues the program used.
#include <benchmark/benchmark.h>

#include "xrv_test_support.h"

int main(int argc, char** argv) {
  xrv_test::isolate_test_program();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
