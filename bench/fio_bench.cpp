// Micro-benchmarks of the format engine's hot path: reading gridded blocks of
// 37 values with "(10E12.4)" (four lines of 10, 10, 10 and 7 fields) from a
// file, and the run converters alone on lines of 10 such fields in memory,
// each through every kernel the processor has; and one field at a time, the
// fields the hot path parses (E12.4 and F7.2) through the engine's field reader,
// its general reader and std::from_chars, which all give the same doubles.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_common_shape.hpp"
#include "fio/fio_fields.hpp"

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

// 4096 fields of the given form, each `width` columns, blank-padded on the left.
std::vector<std::string> make_fields(bool exponent, int width) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> m(0.1, 0.99999);
  std::uniform_int_distribution<int> e(-12, 8);
  std::uniform_real_distribution<double> f(-999.0, 999.0);
  std::vector<std::string> fields;
  char buf[32];
  for (int k = 0; k < 4096; ++k) {
    if (exponent)
      std::snprintf(buf, sizeof buf, "%*.4fE%+03d", width - 4, (rng() & 1 ? -1 : 1) * m(rng), e(rng));
    else
      std::snprintf(buf, sizeof buf, "%*.2f", width, f(rng));
    fields.emplace_back(buf);
  }
  return fields;
}

enum class FieldParser { engine, general, from_chars };

// std::from_chars takes the field from its first non-blank (the fields here have
// no other blanks, no "+" sign and a point).
double from_chars_field(const std::string& s) {
  const char* p = s.data();
  const char* e = p + s.size();
  while (p < e && *p == ' ') ++p;
  double v = 0.0;
  std::from_chars(p, e, v);
  return v;
}

void ParseFields(benchmark::State& state, FieldParser parser, bool exponent) {
  const auto fields = make_fields(exponent, exponent ? 12 : 7);
  const int d = exponent ? 4 : 2;
  // Every parser gives the engine's double for every field, bit for bit.
  for (const std::string& s : fields) {
    double a = 0.0, b = 0.0;
    fio::detail::parse_real_field(s, d, a);
    fio::detail::parse_real_general(s, d, b);
    if (a != b || a != from_chars_field(s)) {
      state.SkipWithError(("the parsers differ on \"" + s + "\"").c_str());
      return;
    }
  }
  double sum = 0.0;
  for (auto _ : state) {
    for (const std::string& s : fields) {
      double v = 0.0;
      switch (parser) {
        case FieldParser::engine: fio::detail::parse_real_field(s, d, v); break;
        case FieldParser::general: fio::detail::parse_real_general(s, d, v); break;
        case FieldParser::from_chars: v = from_chars_field(s); break;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fields.size()));
}

const bool registered = [] {
  for (RunKernelKind k : kernels()) {
    benchmark::RegisterBenchmark((std::string("ReadGriddedBlocks/") + kernel_name(k)).c_str(), ReadGriddedBlocks, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ConvertLines/") + kernel_name(k)).c_str(), ConvertLines, k)
        ->Unit(benchmark::kMicrosecond);
  }
  for (bool exponent : {true, false}) {
    const std::string form = exponent ? "E12.4" : "F7.2";
    for (auto [parser, name] : {std::pair{FieldParser::engine, "engine"}, std::pair{FieldParser::general, "general"},
                                std::pair{FieldParser::from_chars, "from_chars"}})
      benchmark::RegisterBenchmark(("ParseFields/" + form + "/" + name).c_str(), ParseFields, parser, exponent)
          ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
