// Micro-benchmarks of the format engine's hot path: reading gridded blocks of
// 37 values with "(10E12.4)" (four lines of 10, 10, 10 and 7 fields) from a
// file, and the run converters alone on lines of 10 such fields in memory,
// each through every kernel the processor has.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_common_shape.hpp"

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

using fio::detail::RunKernelKind;

const char* kernel_name(RunKernelKind k) {
  return k == RunKernelKind::avx2 ? "avx2" : k == RunKernelKind::portable ? "portable" : "none";
}

// The kernels worth timing here: the portable one, and AVX2 where the processor has it.
std::vector<RunKernelKind> kernels() {
  std::vector<RunKernelKind> ks{RunKernelKind::portable};
  if (fio::detail::avx2_available()) ks.push_back(RunKernelKind::avx2);
  return ks;
}

void ReadGriddedBlocks(benchmark::State& state, RunKernelKind kernel) {
  const int blocks = 20000;
  std::size_t bytes = 0;
  std::string path = make_blocks(blocks, bytes);
  double row[37];
  fio::detail::use_run_kernel(kernel);
  for (auto _ : state) {
    fio::Io io("");
    io.open(50, path);
    int st = 0;
    for (int b = 0; b < blocks; ++b) io.read(50, "(10E12.4)", {std::span<double>(row, 37)}, &st);
    benchmark::DoNotOptimize(row);
  }
  fio::detail::use_run_kernel(fio::detail::best_run_kernel());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  std::remove(path.c_str());
}

// The run converter alone over lines of ten fields held in memory.
void ConvertLines(benchmark::State& state, RunKernelKind kernel) {
  std::size_t bytes = 0;
  std::string path = make_blocks(2000, bytes);
  std::string text;
  {
    std::FILE* f = std::fopen(path.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    std::remove(path.c_str());
  }
  std::vector<std::size_t> starts;  // lines of ten fields (a value rounded up to 1.0000 ends a run early)
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end - at == 120) starts.push_back(at);
    at = end + 1;
  }
  fio::detail::use_run_kernel(kernel);
  double row[10];
  std::size_t fields = 0;
  for (auto _ : state) {
    for (std::size_t at : starts) {
      fields += fio::detail::convert_e12_run(text.data() + at, text.size() - at, 10, row);
      benchmark::DoNotOptimize(row);
    }
  }
  fio::detail::use_run_kernel(fio::detail::best_run_kernel());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * starts.size() * 121));
  state.SetItemsProcessed(static_cast<std::int64_t>(fields));
}

const bool registered = [] {
  for (RunKernelKind k : kernels()) {
    benchmark::RegisterBenchmark((std::string("ReadGriddedBlocks/") + kernel_name(k)).c_str(), ReadGriddedBlocks, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ConvertLines/") + kernel_name(k)).c_str(), ConvertLines, k)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
