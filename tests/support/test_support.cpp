/*
 * Gives each test a private directory and runs a program in it as a child process, with its three
 * standard streams joined to pipes. run_program forks, then feeds input and drains both outputs
 * from one poll loop, so neither side can stall on a full pipe, and collects the exit status last.
 * The small file and text functions prepare inputs and take apart what a run left behind. They
 * hold no shared state, but run_program leaves SIGPIPE ignored for the whole test process.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / ("veko_test_" + std::to_string(rd()));
    // create_directory returns false when the directory already exists, so a name collision draws
    // a new random number instead of sharing the directory.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::string& stdin_text, const std::vector<std::string>& env) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] too, or it would never see end of input on its own
    // standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Setup failures show up as exit statuses: 126 for the directory, 125 when execv returns.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(125);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  std::size_t written = 0;
  int win = in[1];
  // A blocking write of a long text could wait on a child that is itself waiting for its output to
  // be read.
  fcntl(win, F_SETFL, O_NONBLOCK);
  if (stdin_text.empty()) {
    close(win);
    win = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || win >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (win >= 0) fds[n++] = {win, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == win) {
        ssize_t k = write(win, stdin_text.data() + written, stdin_text.size() - written);
        if (k > 0) written += static_cast<std::size_t>(k);
        // Closing the write end gives the child its end of input. A failed write, as after an
        // early exit of the child, also ends the feeding.
        if (k < 0 || written == stdin_text.size()) {
          close(win);
          win = -1;
        }
        continue;
      }
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k <= 0) {
        close(fds[i].fd);
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      } else {
        (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::filesystem::path built_program(const std::string& name) {
  return std::filesystem::path(VEKO_BINARY_DIR) / name;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t b = 0;
  // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
  for (std::size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(text.substr(b, e - b));
  if (b < text.size()) v.push_back(text.substr(b));
  return v;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Stepping by one character finds overlaps: "aa" occurs twice in "aaa".
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace testsupport
