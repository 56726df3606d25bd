#include "pipeline/veko2quorl.hpp"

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

#include "pipeline/run_report.hpp"
#include "pipeline/step_scope.hpp"
#include "output/output_file.hpp"
#include "output/output_lock.hpp"
#include "output/output_unfinished.hpp"

namespace pipeline {

using namespace veko;
using namespace output;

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

constexpr std::size_t max_name = 120;
constexpr std::size_t max_name_read = 4096;

// What the run is doing, for the stop notice and the hints after a failure report
// (set by StepScope); within a pair, PairRecords says which step it is at.
enum class Step { startup, count, nh_name, sh_name, pair, write };

// Everything the run keeps: fixed sizes, made once at start-up.
struct RunState {
  explicit RunState(const RunOptions& o) : output(o.output), coord(o.coord) {}

  const std::string output;  // the output's name; before the lock, which keeps a pointer to it
  const std::string coord;
  std::unique_ptr<PairRecords> pair;  // made at start-up from the coordinate file
  std::string target;  // the file written: the output's name with links followed
  OutputLock lock;
  UnfinishedOutput unfinished;  // the new output until its first record is complete
  OutputFile out;
  long long complete_length = 0;  // of the output when its last record was complete
  std::string note;  // one line for standard error, said at start-up

  /// Where the output file is now: the target once it has taken that name.
  const char* out_path() const {
    return lock.in_place() || unfinished.committed() ? target.c_str() : unfinished.path().c_str();
  }
  /// Whether the output file is at its name already (written in place, or renamed).
  bool at_name() const { return lock.in_place() || unfinished.committed(); }

  // Pair loop: a null value or a slash for a name keeps the name of the pair before.
  // Names are read in full, so that one longer than the 120 characters it is
  // held in is refused rather than cut.
  fio::Chars<max_name_read> nh_name = fio::chars<max_name_read>(""), sh_name = fio::chars<max_name_read>("");
  fio::Chars<120> nhfile = fio::chars<120>(""), shfile = fio::chars<120>("");
  fio::Io::ListInfo nh_read{}, sh_read{};
  std::string_view nh_current, sh_current;  // the names of the pair being read, however given

  std::unique_ptr<RunReport> report;  // with --report only

  int irec = 1;  // records across all pairs

  // Text the list reads discarded after their value: the first such line, and how many.
  long ignored_line = 0;
  std::string ignored_text;
  int ignored_lines = 0;

  // Where the run is: startup outside the steps of the pair loop.
  Step step = Step::startup;
};

long long file_length(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Stops the run, before any input is read, when `name` cannot be the output:
// reported as a failed creation of it, with the system's reason.
[[noreturn]] void refuse_output(fio::Io& io, const char* name, int error) {
  report_create_failure(io, name, error);
  fio::stop();
}

void startup(fio::Io& io, RunState& s, const RunOptions& options) {
  if (s.report) s.report->input(s.coord);
  s.pair = std::make_unique<PairRecords>(io, s.coord);
  s.pair->set_quiet(options.quiet);
  // The run looks at the units only through the pair: the next time may be read while one is written.
  s.pair->set_read_ahead(true);
  const char* name = s.output.c_str();
  if (!output_target(name, s.target)) refuse_output(io, name, errno);
  // Another run writing the same file would have it truncated under it.
  switch (s.lock.acquire(s.target)) {
    case OutputLock::Result::held: break;
    case OutputLock::Result::taken:
      throw fio::RunEnd{fio::exit_stop, std::string("veko2quorl: another run is writing ") + name +
                                            (s.target != name                          ? " (the file " + s.target + " it links to)"
                                             : s.output.find('/') == std::string::npos ? " in this directory"
                                                                                       : "") +
                                            "\n"};
    case OutputLock::Result::refused: refuse_output(io, name, s.lock.error());
  }
  if (s.lock.in_place()) {
    // No new file can be made beside the one at the name: it is overwritten
    // where it is, as a plain create would, and is lost if the run fails.
    const std::string dir = s.target.find('/') == std::string::npos ? "." : s.target.substr(0, s.target.rfind('/') + 1);
    s.note = std::string("veko2quorl: cannot make a file in ") + (dir == "." ? "the working directory" : dir) +
             ", so " + name + " is overwritten in place: the earlier result cannot be kept if the run fails\n";
    s.out = nc_outfile(io, name, s.target);
    if (!s.out.file.is_open()) fio::stop();
    s.complete_length = file_length(s.out_path());
    return;
  }
  // The new file takes the output's name only when it has a complete record, so
  // that a run ending sooner leaves an earlier output as it was.
  s.unfinished.prepare(s.target);
  if (s.lock.had_file()) s.unfinished.keep_mode(s.lock.mode());
  s.out = nc_outfile(io, name, s.unfinished.path());
  // Without an output file every record would be lost: stop before reading input.
  if (!s.out.file.is_open()) fio::stop();
  s.unfinished.lock();
  s.complete_length = file_length(s.out_path());
}

// Gives the new output file its name; on failure says why on standard output.
bool commit_output(fio::Io& io, RunState& s) {
  if (s.at_name() || s.unfinished.commit()) return true;
  const std::string line = "cannot rename " + s.unfinished.path() + " to " + s.target + ": " + std::strerror(errno);
  io.write(fio::unit_stdout, "(1x,a)", {std::string_view(line)});
  return false;
}

// Removes the new output file of a run that ends before it took its name.
void discard_output(RunState& s) {
  if (s.at_name()) return;
  s.unfinished.discard();
}

// Closes the output after the first failed write of record irec, so that it holds
// exactly the complete records before it; if that cannot be made so, says which
// record is incomplete.
void keep_complete_records(fio::Io& io, RunState& s) {
  s.out.file.close(io);
  if (!s.at_name()) {
    // The first record failed: the new file goes, an earlier one stays.
    discard_output(s);
    return;
  }
  if (nc_keep_records(s.target, s.irec - 1, s.complete_length)) return;
  const std::string line = "record " + std::to_string(s.irec) + " of " + s.output + " is incomplete";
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
    if (s.report) s.report->record(s.irec, r);
    ++s.irec;
  }
}

// Notes what the last read of the list discarded after its value (a second name
// on a name's line), for the line at the end of the run.
void note_ignored(fio::Io& io, RunState& s) {
  const fio::Io::ListInfo info = io.last_list_read();
  if (info.ignored.empty()) return;
  if (s.ignored_lines++ == 0) {
    s.ignored_line = io.unit_records(fio::unit_stdin);
    s.ignored_text = info.ignored;
  }
}

// One line on the text the list reads ignored, or "".
std::string ignored_line(const RunState& s) {
  if (s.ignored_lines == 0) return "";
  std::string line = "veko2quorl: ignored text on line " + std::to_string(s.ignored_line) +
                     " of the file list: " + s.ignored_text + " (each value goes on a line of its own";
  if (s.ignored_lines > 1)
    line += "; " + std::to_string(s.ignored_lines - 1) + (s.ignored_lines == 2 ? " more line holds" : " more lines hold") +
            " ignored text";
  return line + ")\n";
}

// Reads the next name of the list into `read`, and how the list read it into
// `info`, then takes it into the 120 characters of `name` that hold it; a longer
// one ends the run.
void read_name(fio::Io& io, RunState& s, fio::Chars<max_name_read>& read, fio::Io::ListInfo& info,
               fio::Chars<120>& name) {
  io.list_read(fio::unit_stdin, {read});
  info = io.last_list_read();
  note_ignored(io, s);
  const std::string_view value = fio::trimmed(std::string_view(read.data(), read.size()));
  if (value.size() > max_name)
    throw fio::RunEnd{fio::exit_stop, "veko2quorl: a file name is longer than " + std::to_string(max_name) +
                                          " characters: " + std::string(value) + "\n"};
  name = fio::chars<120>(value);
}

// Notes the files the units hold in the report: after a pair's open, and after
// a failure in it, since a file that failed to read was read all the same.
void note_inputs(const fio::Io& io, RunState& s) {
  for (const int unit : {PairRecords::unit_nh, PairRecords::unit_sh})
    if (!io.unit_name(unit).empty()) s.report->input(io.unit_name(unit));
}

// Opens the pair `nh`, `sh` and writes its times as records.
void convert_pair(fio::Io& io, RunState& s, std::string_view nh, std::string_view sh) {
  s.nh_current = nh;
  s.sh_current = sh;
  try {
    in_step(s.step, Step::pair, [&] { s.pair->open(io, nh, sh); });
  } catch (...) {
    if (s.report) note_inputs(io, s);
    throw;
  }
  if (s.report) {
    note_inputs(io, s);
    s.report->pair(io.unit_name(PairRecords::unit_nh), io.unit_name(PairRecords::unit_sh));
    s.report->reserve(s.pair->numtot());
  }
  time_loop(io, s);
}

void pair_loop(fio::Io& io, RunState& s, const std::vector<std::string>& pairs) {
  if (!pairs.empty()) {
    for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) {
      check_interrupt();
      convert_pair(io, s, pairs[k], pairs[k + 1]);
    }
    s.pair->finish(io);
    return;
  }
  int npair = 0;  // stays 0 when standard input ends the read with a slash
  check_interrupt();
  in_step(s.step, Step::count, [&] {
    io.list_read(fio::unit_stdin, {npair});
    note_ignored(io, s);
  });
  for (int ipair = 1; ipair <= npair; ++ipair) {
    check_interrupt();
    in_step(s.step, Step::nh_name, [&] { read_name(io, s, s.nh_name, s.nh_read, s.nhfile); });
    in_step(s.step, Step::sh_name, [&] { read_name(io, s, s.sh_name, s.sh_read, s.shfile); });
    convert_pair(io, s, fio::trimmed({s.nhfile.data(), s.nhfile.size()}),
                 fio::trimmed({s.shfile.data(), s.shfile.size()}));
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

std::string interrupted_text(int signal, int records, const std::string& output) {
  return "veko2quorl: interrupted by signal " + std::to_string(signal) + " after " + std::to_string(records) +
         (records == 1 ? " record" : " records") + " written to " + output + "\n";
}

// Where a stop without a code left the run: the file and line being read, or the
// record being written; empty outside the pair loop.
std::string stop_context(const fio::Io& io, const RunState& s) {
  switch (s.step) {
    case Step::pair: return s.pair->where(io);
    case Step::write:
      return " while writing record " + std::to_string(s.irec) + " to " + s.output + " (time " +
             std::to_string(s.pair->pass()) + " of " + std::to_string(s.pair->numtot()) + ")";
    default: return "";
  }
}

// One line after the failure report when its cause is a known mistake in the list
// of files on standard input; empty otherwise.
std::string failure_hint(const fio::Io& io, const RunState& s, const fio::RunEnd& end) {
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
    const std::string name(nh_side ? s.nh_current : s.sh_current);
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
  if ((s.step == Step::nh_name || s.step == Step::sh_name) && end.unit == fio::unit_stdin &&
      end.error == fio::err::past_end_of_file)
    return "the file list ended before the count of pairs was reached: each name goes on a line of its own, "
           "and the count says how many pairs follow\n";
  return "";
}

// How a run that a stop or a failed statement ended did so, for the report: the
// kind of end and the place, from the failed statement or from the step the run
// was at. `text` is what the run says about it on standard error.
RunEndFacts end_facts(const fio::Io& io, const RunState& s, const fio::RunEnd& e, const std::string& text) {
  RunEndFacts f;
  f.status = e.exit_status;
  f.message = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
  if (e.exit_status == fio::exit_io_failure) {
    f.kind = "io";
    f.unit = e.unit > 0 ? e.unit : 0;
    f.file = e.file;
    f.line = e.line;
    return f;
  }
  f.kind = s.step == Step::write ? "write" : "stop";
  const auto at_unit = [&](int unit, long line) {
    f.unit = unit;
    f.file = io.unit_name(unit);
    f.line = line;
  };
  switch (s.step) {
    case Step::startup: f.file = s.pair ? s.output : s.coord; break;
    case Step::write: f.file = s.output; break;
    case Step::count:
    case Step::nh_name:
    case Step::sh_name: f.unit = fio::unit_stdin; break;
    case Step::pair:
      switch (s.pair->step()) {
        case PairStep::header_nh:
        case PairStep::record_nh: at_unit(PairRecords::unit_nh, io.unit_records(PairRecords::unit_nh)); break;
        case PairStep::header_sh:
        case PairStep::record_sh: at_unit(PairRecords::unit_sh, io.unit_records(PairRecords::unit_sh)); break;
        // Two records whose times differ: neither file alone is to blame; the
        // message names both places.
        default: break;
      }
      break;
  }
  return f;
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
  auto s = std::make_unique<RunState>(options);
  if (!options.report.empty()) s->report = std::make_unique<RunReport>(options.command);
  RunEndFacts end;  // how the run ended, for the report
  int status = 0;
  io.set_interrupt_check(check_interrupt);
  // One thread means no helper threads at all, for decompression neither.
  io.set_decompress_ahead(options.threads != 1);
  try {
    startup(io, *s, options);
    if (!s->note.empty()) {
      io.flush();
      write_stderr(s->note, stderr_text);
    }
    if (options.threads > 0) s->pair->set_threads(options.threads);
    if (options.prompt && options.pairs.empty()) {
      io.flush();
      write_stderr(
          "veko2quorl: type the number of file pairs, then each NH and SH file name on a line of its own, "
          "quoted ('nh.dat'); end with Ctrl-D\n",
          stderr_text);
    }
    pair_loop(io, *s, options.pairs);
    s->out.file.close(io);
    // Records that failed to be written mean the file is incomplete. A run without
    // records ends with the defined empty file, which takes the name only now.
    status = s->out.failed ? fio::exit_stop : 0;
    if (status != 0) {
      end = {status, "write", s->output, 0, 0, "veko2quorl: " + s->output + " could not be written in full"};
    } else if (!commit_output(io, *s)) {
      status = fio::exit_stop;
      end = {status, "write", s->output, 0, 0, "veko2quorl: " + s->output + " could not take its name"};
    }
    if (status != 0) discard_output(*s);
  } catch (const fio::RunEnd& e) {
    close_early(io, *s);
    io.flush();
    std::string text = e.text;
    if (e.notice) text.insert(text.size() - 1, stop_context(io, *s));
    end = end_facts(io, *s, e, text);
    if (e.notice && !stop_notice) text.clear();
    if (e.exit_status == fio::exit_io_failure || e.notice) text += failure_hint(io, *s, e);
    write_stderr(text, stderr_text);
    status = e.exit_status;
  } catch (const Interrupted& i) {
    close_early(io, *s);
    io.flush();
    pending_signal.store(0);
    const std::string text = interrupted_text(i.signal, s->irec - 1, s->output);
    write_stderr(text, stderr_text);
    status = 128 + i.signal;
    end = {status, "interrupted", {}, 0, 0, text.substr(0, text.size() - 1)};
  }
  io.set_interrupt_check(nullptr);
  io.flush();
  const bool finished = status == 0;
  // Text of the list that was ignored, and damage passed over, go on record
  // however the run ended.
  if (const std::string ignored = ignored_line(*s); !ignored.empty()) {
    write_stderr(ignored, stderr_text);
    if (options.strict && status == 0) status = exit_damaged;
  }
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
                     " written to " + s->output + " in " + took + " s\n",
                 stderr_text);
  }
  if (const int e = io.stdout_error()) {
    const std::string text = std::string("veko2quorl: standard output could not be written: ") + std::strerror(e);
    write_stderr(text + "\n", stderr_text);
    if (status == 0) {
      status = fio::exit_stop;
      end = {status, "write", {}, 0, 0, text};
    }
  }
  end.status = status;
  if (s->report) {
    std::string error;
    if (!write_whole(options.report, s->report->json(s->pair ? &s->pair->damage() : nullptr, end), error)) {
      write_stderr("veko2quorl: the report could not be written: " + error + "\n", stderr_text);
      if (status == 0) status = fio::exit_stop;
    }
  }
  return status;
}

}  // namespace pipeline
