// The converter's command line and its hint on an interactive terminal: any
// argument leaves the working directory exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::ScratchDir;

// Every file of a directory with its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files[e.path().filename()] = read_file(e.path());
  return files;
}

TEST(CommandLine, ArgumentsTouchNothing) {
  ScratchDir dir;
  ASSERT_EQ(run_program({built_program("mkmagdat").string()}, dir.path()).exit_status, 0);
  ASSERT_EQ(run_program({built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "1"},
                        dir.path())
                .exit_status,
            0);
  const std::string input = "1\n'nh.dat'\n'sh.dat'\n";
  const std::string prog = built_program("veko2quorl").string();
  ASSERT_EQ(run_program({prog}, dir.path(), input).exit_status, 0);  // an earlier run's vekovol.nc
  const auto before = snapshot(dir.path());
  ASSERT_EQ(before.count("vekovol.nc"), 1u);

  const auto help = run_program({prog, "--help"}, dir.path(), input);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Usage: veko2quorl [-c FILE] [-o FILE] [--report FILE] [-q] [--strict] [NH SH ...]",
                           "[options] < LIST", "-h | --help", "--strict", "-c, --coord FILE", "-o, --output FILE",
                           "--report FILE", "-q, --quiet", "--threads N", "quote names that hold a slash, blank or comma",
                           "QWAN.data.magdat.nc", "working directory", "vekovol.nc", "Exit status:", "127",
                           "README.md"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_TRUE(snapshot(dir.path()) == before) << "--help";
  const auto h = run_program({prog, "-h"}, dir.path(), input);
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.err, "");

  const auto version = run_program({prog, "--version"}, dir.path(), input);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("veko2quorl ") + VEKO_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(snapshot(dir.path()) == before) << "--version";

  // The first line names what is wrong, then comes the usage.
  const struct {
    std::vector<std::string> args;
    std::string first;
  } bad[] = {
      {{"--bogus"}, "veko2quorl: unknown argument '--bogus'"},
      {{"nh.dat"}, "veko2quorl: NH and SH names come in pairs: 1 name given"},
      {{""}, "veko2quorl: NH and SH names come in pairs: 1 name given"},
      {{"nh.dat", "sh.dat", "nh2.dat"}, "veko2quorl: NH and SH names come in pairs: 3 names given"},
      {{"--strict", "-x", "y"}, "veko2quorl: unknown argument '-x'"},
      {{"-c"}, "veko2quorl: --coord wants a file name"},
      {{"nh.dat", "sh.dat", "-o"}, "veko2quorl: --output wants a file name"},
      {{"--output=", "nh.dat", "sh.dat"}, "veko2quorl: --output wants a file name"},
      {{"--report", "-"}, "veko2quorl: --report wants a file name; '-' is not one: standard output is the run's log"},
      {{"--report", "no_such_dir/r.json"},
       "veko2quorl: the report cannot be written: no_such_dir: No such file or directory"},
      {{"--report", "."}, "veko2quorl: the report cannot be written: .: Is a directory"},
      {{"--help", "--version"}, "veko2quorl: --help takes no other argument: '--version'"},
      {{"--version", "--strict"}, "veko2quorl: --version takes no other argument: '--strict'"},
      // The option that stands alone is named, and the argument that does not belong.
      {{"--strict", "--version"}, "veko2quorl: --version takes no other argument: '--strict'"},
      {{"--strict", "-h"}, "veko2quorl: -h takes no other argument: '--strict'"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> argv{prog};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv, dir.path(), input);
    EXPECT_EQ(r.exit_status, 2) << c.first;
    EXPECT_EQ(r.out, "") << c.first;
    EXPECT_EQ(r.err, c.first + "\n" + help.out) << c.first;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.first;
  }
}

// The converter run in `dir` on a pseudo-terminal, with each standard stream
// opened in the child from a path (the terminal's or a file's). It is killed
// on every way out of the test unless it was seen to end.
class TerminalRun {
 public:
  explicit TerminalRun(const std::filesystem::path& dir) : dir_(dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) terminal_ = ptsname(master_);
  }
  ~TerminalRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  const std::string& terminal() const { return terminal_; }
  int master() const { return master_; }

  void start(const std::string& in, const std::string& out, const std::string& err) {
    const std::string prog = built_program("veko2quorl").string();
    pid_ = fork();
    if (pid_ != 0) return;
    setsid();
    const int i = open(in.c_str(), O_RDWR);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    close(master_);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(125);
  }
  /// True once the run has ended (checked without waiting); its wait status in `status`.
  bool ended(int& status) {
    if (!done_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    status = status_;
    return done_;
  }

 private:
  std::filesystem::path dir_;
  int master_ = -1;
  std::string terminal_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Standard input on a terminal: one line on standard error says what to type,
// before the run waits for it.
TEST(CommandLine, TerminalInputGetsOneHintLine) {
  ScratchDir dir, logs;
  ASSERT_EQ(run_program({built_program("mkmagdat").string()}, dir.path()).exit_status, 0);
  TerminalRun run(dir.path());
  ASSERT_FALSE(run.terminal().empty());
  const std::string out = (logs / "out").string(), err = (logs / "err").string();
  run.start(run.terminal(), out, err);

  const std::string hint =
      "veko2quorl: type the number of file pairs, then each NH and SH file name on a line of its own, quoted "
      "('nh.dat'); end with Ctrl-D\n";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(err).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_file(err), hint);
  // Start-up is done and the output created before the run asks.
  EXPECT_NE(read_file(out).find("Created netcdf file vekovol.nc"), std::string::npos);

  ASSERT_EQ(write(run.master(), "0\n", 2), 2);
  int status = 0;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!run.ended(status) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run.ended(status)) << "the run did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(err), hint);  // once
}

// Standard error on a terminal: one summary line at a normal end; elsewhere
// (every other test) standard error stays empty on a clean run.
TEST(CommandLine, TerminalErrorGetsASummaryLine) {
  ScratchDir dir, logs;
  ASSERT_EQ(run_program({built_program("mkmagdat").string()}, dir.path()).exit_status, 0);
  ASSERT_EQ(run_program({built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "2"},
                        dir.path())
                .exit_status,
            0);
  testsupport::write_file(logs / "in", "1\n'nh.dat'\n'sh.dat'\n");
  TerminalRun run(dir.path());
  ASSERT_FALSE(run.terminal().empty());
  run.start((logs / "in").string(), (logs / "out").string(), run.terminal());

  // Drains the terminal while the run goes on, until the run has ended and
  // nothing more comes.
  std::string seen;
  int status = 0;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  fcntl(run.master(), F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < until) {
    char buf[256];
    const ssize_t n = read(run.master(), buf, sizeof buf);
    if (n > 0) {
      seen.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (ended) break;
    ended = run.ended(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ended) << "the run did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::regex_match(seen, std::regex("veko2quorl: 2 records written to vekovol\\.nc in [0-9]+\\.[0-9]{2} s\r?\n")))
      << seen;
}

}  // namespace
