#include "driver/veko2quorl.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/step_scope.hpp"
#include "output/output_file.hpp"
#include "output/output_lock.hpp"
#include "output/output_unfinished.hpp"

namespace veko {

namespace {

// The last SIGINT or SIGTERM received and not yet acted on, 0 if none. Atomic:
// the threads that parse check it too.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void record_signal(int sig) { pending_signal.store(sig); }

// Unwinds the run to veko2quorl(), which closes the output and reports.
struct Interrupted {
  int signal;
};

void check_interrupt() {
  if (const int sig = pending_signal.load(); sig != 0) throw Interrupted{sig};
}

constexpr char output_name[] = "vekovol.nc";
constexpr std::size_t max_name = 120;
constexpr std::size_t max_name_read = 4096;

// What the run is doing, for the stop notice and the hints after a failure report
// (set by StepScope); within a pair, PairRecords says which step it is at.
enum class Step { startup, count, nh_name, sh_name, pair, write };

// Everything the run keeps: fixed sizes, made once at start-up.
struct RunState {
  std::unique_ptr<PairRecords> pair;  // made at start-up from the coordinate file
  OutputLock lock;
  UnfinishedOutput unfinished;  // the new output until its first record is complete
  OutputFile out;
  long long complete_length = 0;  // of the output when its last record was complete

  /// Where the output file is now: its own name once it has taken it.
  const char* out_path() const { return unfinished.committed() ? output_name : unfinished.path().c_str(); }

  // Pair loop: a null value or a slash for a name keeps the name of the pair before.
  // Names are read in full, so that one longer than the 120 characters it is
  // held in is refused rather than cut.
  fio::Chars<max_name_read> nh_name = fio::chars<max_name_read>(""), sh_name = fio::chars<max_name_read>("");
  fio::Chars<120> nhfile = fio::chars<120>(""), shfile = fio::chars<120>("");
  fio::Io::ListInfo nh_read{}, sh_read{};

  int irec = 1;  // records across all pairs

  // Where the run is: startup outside the steps of the pair loop.
  Step step = Step::startup;
};

long long file_length(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void startup(fio::Io& io, RunState& s) {
  s.pair = std::make_unique<PairRecords>(io);
  // Another run writing vekovol.nc here would have its file truncated under it.
  if (s.lock.acquire(output_name) == OutputLock::Result::taken)
    throw fio::RunEnd{fio::exit_stop,
                      std::string("veko2quorl: another run is writing ") + output_name + " in this directory\n"};
  // The new file takes the output's name only when it has a complete record, so
  // that a run ending sooner leaves an earlier vekovol.nc as it was.
  s.unfinished.prepare(output_name);
  s.out = nc_outfile(io, output_name, s.unfinished.path());
  // Without an output file every record would be lost: stop before reading input.
  if (!s.out.file.is_open()) fio::stop();
  s.unfinished.lock();
  s.complete_length = file_length(s.out_path());
}

// Gives the new output file its name; on failure says why on standard output.
bool commit_output(fio::Io& io, RunState& s) {
  if (s.unfinished.committed() || s.unfinished.commit()) return true;
  const std::string line = "cannot rename " + s.unfinished.path() + " to " + output_name + ": " + std::strerror(errno);
  io.write(fio::unit_stdout, "(1x,a)", {std::string_view(line)});
  return false;
}

// Removes the new output file of a run that ends before it took its name.
void discard_output(RunState& s) {
  if (s.unfinished.committed()) return;
  s.unfinished.discard();
  s.lock.remove_placeholder();
}

// Closes the output after the first failed write of record irec, so that it holds
// exactly the complete records before it; if that cannot be made so, says which
// record is incomplete.
void keep_complete_records(fio::Io& io, RunState& s) {
  s.out.file.close(io);
  if (!s.unfinished.committed()) {
    // The first record failed: the new file goes, an earlier one stays.
    discard_output(s);
    return;
  }
  if (nc_keep_records(output_name, s.irec - 1, s.complete_length)) return;
  const std::string line = "record " + std::to_string(s.irec) + " of " + output_name + " is incomplete";
  io.write(fio::unit_stdout, "(1x,a)", {std::string_view(line)});
}

void output_record(fio::Io& io, RunState& s, const TimeRecord& r) {
  const StepScope at(s.step, Step::write);
  if (nc_add(io, s.out, s.irec, r.ftime, r.north.colat, r.north.lon, r.south.colat, r.south.lon, r.ekev.data(),
             r.eflx.data(), r.poten.data()) != 0) {
    // A full disk or a size limit fails every later record too: end the run now.
    keep_complete_records(io, s);
    fio::stop();
  }
  // The first complete record, synchronised by nc_add, makes the file worth keeping.
  if (!commit_output(io, s)) {
    keep_complete_records(io, s);
    fio::stop();
  }
  s.complete_length = file_length(s.out_path());
}

void time_loop(fio::Io& io, RunState& s) {
  const int numtot = s.pair->numtot();
  for (int pass = 1; pass <= numtot; ++pass) {
    check_interrupt();
    const TimeRecord& r = in_step(s.step, Step::pair, [&]() -> const TimeRecord& { return s.pair->next(io); });
    output_record(io, s, r);
    ++s.irec;
  }
}

// Reads the next name of the list into `read`, and how the list read it into
// `info`, then takes it into the 120 characters of `name` that hold it; a longer
// one ends the run.
void read_name(fio::Io& io, fio::Chars<max_name_read>& read, fio::Io::ListInfo& info, fio::Chars<120>& name) {
  io.list_read(fio::unit_stdin, {read});
  info = io.last_list_read();
  const std::string_view value = fio::trimmed(std::string_view(read.data(), read.size()));
  if (value.size() > max_name)
    throw fio::RunEnd{fio::exit_stop, "veko2quorl: a file name is longer than " + std::to_string(max_name) +
                                          " characters: " + std::string(value) + "\n"};
  name = fio::chars<120>(value);
}

void pair_loop(fio::Io& io, RunState& s) {
  int npair = 0;  // stays 0 when standard input ends the read with a slash
  check_interrupt();
  in_step(s.step, Step::count, [&] { io.list_read(fio::unit_stdin, {npair}); });
  for (int ipair = 1; ipair <= npair; ++ipair) {
    check_interrupt();
    in_step(s.step, Step::nh_name, [&] { read_name(io, s.nh_name, s.nh_read, s.nhfile); });
    in_step(s.step, Step::sh_name, [&] { read_name(io, s.sh_name, s.sh_read, s.shfile); });
    in_step(s.step, Step::pair, [&] {
      s.pair->open(io, {s.nhfile.data(), s.nhfile.size()}, {s.shfile.data(), s.shfile.size()});
    });
    time_loop(io, s);
  }
  s.pair->finish(io);
}

void write_stderr(std::string_view text, std::string* sink) {
  if (sink) {
    sink->append(text);
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes the output on the way out of a run that did not finish, so that every
// record added so far stays readable.
void close_early(fio::Io& io, RunState& s) {
  try {
    s.out.file.close(io);
  } catch (const fio::RunEnd&) {
  }
  discard_output(s);
}

std::string interrupted_text(int signal, int records) {
  return "veko2quorl: interrupted by signal " + std::to_string(signal) + " after " + std::to_string(records) +
         (records == 1 ? " record" : " records") + " written to " + output_name + "\n";
}

// Where a stop without a code left the run: the file and line being read, or the
// record being written; empty outside the pair loop.
std::string stop_context(const fio::Io& io, const RunState& s) {
  switch (s.step) {
    case Step::pair: return s.pair->where(io);
    case Step::write:
      return " while writing record " + std::to_string(s.irec) + " to " + output_name + " (time " +
             std::to_string(s.pair->pass()) + " of " + std::to_string(s.pair->numtot()) + ")";
    default: return "";
  }
}

// One line after the failure report when its cause is a known mistake in the list
// of files on standard input; empty otherwise.
std::string failure_hint(const fio::Io& io, const RunState& s, const std::string& report) {
  // A file named again on its unit goes on where the pair before left it, and
  // meets the end of the file where a header should be.
  const PairStep at = s.step == Step::pair ? s.pair->step() : PairStep::none;
  const bool nh_side = at == PairStep::header_nh || at == PairStep::record_nh;
  const bool sh_side = at == PairStep::header_sh || at == PairStep::record_sh;
  if ((nh_side && s.pair->nh_continued()) || (sh_side && s.pair->sh_continued())) {
    // An unquoted absolute path is cut to nothing at its first slash, and the
    // list's slash keeps the name before.
    if ((nh_side ? s.nh_read : s.sh_read).cut) return "quote names that hold a slash, blank or comma\n";
    const int unit = nh_side ? PairRecords::unit_nh : PairRecords::unit_sh;
    const std::string name(fio::trimmed(std::string_view(nh_side ? s.nhfile.data() : s.shfile.data(), 120)));
    return name + " is the file already open on unit " + std::to_string(unit) +
           ", so reading went on from where the earlier pair stopped\n";
  }
  fio::Io::ListInfo read{};
  switch (s.step) {
    case Step::count:
    case Step::nh_name:
    case Step::sh_name: read = io.last_list_read(); break;
    case Step::pair:
      if (s.pair->step() == PairStep::open_nh) read = s.nh_read;
      else if (s.pair->step() == PairStep::open_sh) read = s.sh_read;
      else return "";
      break;
    default: return "";
  }
  if (read.cr_end) return "the file list has CR-LF line ends; convert it with dos2unix\n";
  if (read.cut && s.step == Step::pair)
    return "quote names that hold a slash, blank or comma\n";
  if ((s.step == Step::nh_name || s.step == Step::sh_name) &&
      report.find("/unit=5/attempt to read past end") != std::string::npos)
    return "the file list ended before the count of pairs was reached: each name goes on a line of its own, "
           "and the count says how many pairs follow\n";
  return "";
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = record_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read blocked on standard input returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int veko2quorl(fio::Io& io, std::string* stderr_text, const RunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  // NO_STOP_MESSAGE set when the run starts silences the notice of a stop without a code.
  const bool stop_notice = std::getenv("NO_STOP_MESSAGE") == nullptr;
  auto s = std::make_unique<RunState>();
  int status = 0;
  io.set_interrupt_check(check_interrupt);
  // One thread means no helper threads at all, for decompression neither.
  io.set_decompress_ahead(options.threads != 1);
  try {
    startup(io, *s);
    if (options.threads > 0) s->pair->set_threads(options.threads);
    if (options.prompt) {
      io.flush();
      write_stderr(
          "veko2quorl: type the number of file pairs, then each NH and SH file name on a line of its own, "
          "quoted ('nh.dat'); end with Ctrl-D\n",
          stderr_text);
    }
    pair_loop(io, *s);
    s->out.file.close(io);
    // Records that failed to be written mean the file is incomplete. A run without
    // records ends with the defined empty file, which takes the name only now.
    status = s->out.failed ? fio::exit_stop : 0;
    if (status == 0 && !commit_output(io, *s)) status = fio::exit_stop;
    if (status != 0) discard_output(*s);
  } catch (const fio::RunEnd& end) {
    close_early(io, *s);
    io.flush();
    std::string text = end.text;
    if (end.notice) {
      if (stop_notice) text.insert(text.size() - 1, stop_context(io, *s));
      else text.clear();
    }
    if (end.exit_status == fio::exit_io_failure || end.notice) text += failure_hint(io, *s, end.text);
    write_stderr(text, stderr_text);
    status = end.exit_status;
  } catch (const Interrupted& i) {
    close_early(io, *s);
    io.flush();
    pending_signal.store(0);
    write_stderr(interrupted_text(i.signal, s->irec - 1), stderr_text);
    status = 128 + i.signal;
  }
  io.set_interrupt_check(nullptr);
  io.flush();
  const bool finished = status == 0;
  // Damage passed over goes on record however the run ended.
  if (s->pair) {
    const std::string damage = damage_line(s->pair->damage());
    write_stderr(damage, stderr_text);
    if (!damage.empty() && options.strict && status == 0) status = exit_damaged;
  }
  if (finished && options.summary) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", seconds);
    const int records = s->irec - 1;
    write_stderr("veko2quorl: " + std::to_string(records) + (records == 1 ? " record" : " records") +
                     " written to " + output_name + " in " + took + " s\n",
                 stderr_text);
  }
  if (const int e = io.stdout_error()) {
    write_stderr(std::string("veko2quorl: standard output could not be written: ") + std::strerror(e) + "\n",
                 stderr_text);
    if (status == 0) status = fio::exit_stop;
  }
  return status;
}

}  // namespace veko
