// Micro-benchmark of the format engine's hot path: reading gridded blocks of
// 37 values with "(10E12.4)" (four lines of 10, 10, 10 and 7 fields).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>

#include "input/fio.hpp"

namespace {

// A file of `blocks` blocks in the analysis files' E12.4 form, written once.
std::string make_blocks(int blocks, std::size_t& bytes) {
  std::string path = "/tmp/fio_bench_blocks_" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> m(0.1, 0.99999);
  std::uniform_int_distribution<int> e(-12, 8);
  bytes = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < 37; ++i) {
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%8.4fE%+03d", (rng() & 1 ? -1 : 1) * m(rng), e(rng));
      // "  -0.1234E+02": 12 columns
      std::string field(12 - static_cast<std::size_t>(n), ' ');
      field += buf;
      std::fputs(field.c_str(), f);
      bytes += 12;
      if (i % 10 == 9 || i == 36) {
        std::fputc('\n', f);
        ++bytes;
      }
    }
  }
  std::fclose(f);
  return path;
}

void ReadGriddedBlocks(benchmark::State& state) {
  const int blocks = 20000;
  std::size_t bytes = 0;
  std::string path = make_blocks(blocks, bytes);
  double row[37];
  for (auto _ : state) {
    fio::Io io("");
    io.open(50, path);
    int st = 0;
    for (int b = 0; b < blocks; ++b) io.read(50, "(10E12.4)", {std::span<double>(row, 37)}, &st);
    benchmark::DoNotOptimize(row);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  std::remove(path.c_str());
}
BENCHMARK(ReadGriddedBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
