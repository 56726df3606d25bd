// Fuzz target: the header and time-record readers on arbitrary file contents.
//
// Input: byte 0 picks the entry point (a whole file: header then records; one
// time record; the observation entries; the gridded fields), byte 1 a count the
// entry point needs (iblat, njh, or the five entry counts packed into its bits),
// the rest is the file. Whatever
// the text holds, a reader must return or end the run by fio::RunEnd: a stop
// (exit status 1) or a failure report (exit status 127).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fio/fio.hpp"
#include "readers/rdveko.hpp"
#include "readers/storage_blocks.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  __builtin_printf("reader invariant broken: %s\n", what);
  std::abort();
}

constexpr int unit = 5;  // the in-memory unit of fio::Io(text)

struct RecordArgs {
  int ida0 = 0;
  veko::RecordHead head;
};

void record(fio::Io& io, veko::StorageBlocks& g, int njh, RecordArgs& a) {
  veko::rd1veko(io, g, unit, njh, a.ida0, a.head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The groups keep their values from one input to the next, as they do from one record to the next.
  static const auto groups = std::make_unique<veko::StorageBlocks>();
  veko::StorageBlocks& g = *groups;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0] % 4;
  const std::uint8_t count = data[1];
  fio::Io io(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  try {
    RecordArgs a;
    switch (mode) {
      case 0: {
        veko::FileHeader header;
        veko::rdtveko(io, g, unit, count % 64, header);
        for (int k = 0; k < header.numtot && k < 3; ++k) record(io, g, header.njh, a);
        break;
      }
      case 1:
        record(io, g, count % (veko::max_srcs + 2), a);
        break;
      case 2: {
        veko::rdobsv(io, g, unit, count & 3, (count >> 2) & 3, (count >> 4) & 1, (count >> 5) & 3, count >> 7);
        break;
      }
      default:
        veko::rdgrid(io, g, unit);
        break;
    }
  } catch (const fio::RunEnd& end) {
    if (end.exit_status != fio::exit_stop && end.exit_status != fio::exit_io_failure)
      fail("run ended with an unexpected status");
    if (!end.text.empty() && end.text.back() != '\n') fail("run end text is not complete lines");
  }
  return 0;
}
