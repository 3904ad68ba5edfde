#include "testsuite/kit/driver-run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zavtest {

const char *driver_path() { return ZAVTEST_DRIVER; }
const char *sibling_path() { return ZAVTEST_SIBLING; }

static const char *const default_siblings[] = {
  "jornpp", "jorn", "as", "tresk", "ld", "dravrun", "objcopy",
};

// Calls mkdir on each prefix that ends before a slash, then on the whole path: "/a/b" makes "/a",
// then "/a/b". Results are ignored because the leading directories usually exist already.
static void make_dirs(const std::string &path)
{
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/')
      mkdir(path.substr(0, i).c_str(), 0755);
}

static void remove_tree(const std::string &path)
{
  // lstat, not stat, so that a symbolic link is unlinked itself and never followed: the sandbox is
  // full of links to the shared sibling binary outside it.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
          remove_tree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

driver_sandbox::driver_sandbox()
{
  const char *base = getenv("ZAVTEST_SCRATCH");
  std::string tmpl = std::string(base ? base : "/tmp") + "/zavtest.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
  work_ = root_ + "/work";
  tmp_ = root_ + "/tmp";
  // These two paths keep their trailing slash, since file names are appended to them directly.
  exec_ = root_ + "/inst/lib/zav/";
  programs_ = root_ + "/inst/libexec/zav/";
  log_ = root_ + "/sibling.log";
  make_dirs(work_);
  make_dirs(tmp_);
  make_dirs(exec_);
  make_dirs(programs_);
  for (const char *name : default_siblings)
    install_sibling(programs_, name);
  write_file(programs_ + "libquorplug.so", "");
  // The child inherits nothing from the test process that is not entered here or through set().
  env_["PATH"] = "/usr/bin:/bin";
  env_["LC_ALL"] = "C";
  env_["TMPDIR"] = tmp_;
  env_["ZAV_EXEC_PREFIX"] = exec_;
  env_["ZAVTEST_LOG"] = log_;
  // Sanitizer settings of the suite reach the driver too.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = getenv(name))
      env_[name] = value;
}

driver_sandbox::~driver_sandbox()
{
  // Being set is enough to keep the tree for inspection, even with an empty value.
  if (!getenv("ZAVTEST_KEEP"))
    remove_tree(root_);
}

void driver_sandbox::set(const std::string &name, const std::string &value)
{
  env_[name] = value;
}

void driver_sandbox::unset(const std::string &name) { env_.erase(name); }

std::string driver_sandbox::path_of(const std::string &name) const
{
  return !name.empty() && name[0] == '/' ? name : work_ + "/" + name;
}

void driver_sandbox::install_sibling(const std::string &dir, const std::string &name)
{
  // DIR must not be empty, and is used as given rather than resolved against the work directory.
  make_dirs(dir);
  std::string target = dir + (dir.back() == '/' ? "" : "/") + name;
  // symlink fails on an existing name, so the old entry goes first; this lets a test install the
  // same sibling twice.
  unlink(target.c_str());
  if (symlink(sibling_path(), target.c_str()) != 0)
    throw std::runtime_error("cannot install sibling " + target);
}

std::string driver_sandbox::write_file(const std::string &name, const std::string &text)
{
  std::string path = path_of(name);
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    make_dirs(path.substr(0, slash));
  std::ofstream f(path, std::ios::binary);
  f << text;
  return path;
}

std::string driver_sandbox::read_file(const std::string &name) const
{
  // A file that cannot be opened reads as an empty string; exists() tells the two cases apart.
  std::ifstream f(path_of(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool driver_sandbox::exists(const std::string &name) const
{
  struct stat st;
  // A dangling link counts as existing, because lstat does not look at its target.
  return lstat(path_of(name).c_str(), &st) == 0;
}

std::vector<std::string> driver_sandbox::list_dir(const std::string &dir) const
{
  std::vector<std::string> names;
  if (DIR *d = opendir(path_of(dir).c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no particular order; sorting lets tests compare whole lists. A directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Feeds stdin and drains stdout and stderr together, so a chatty child
// cannot block on a full pipe.
static void pump(int in_fd, const std::string &input, int out_fd, int err_fd,
                 std::string &out, std::string &err)
{
  size_t written = 0;
  if (input.empty()) {
    // With nothing to send, closing at once lets the child see end of input.
    close(in_fd);
    in_fd = -1;
  }
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    // Rebuilt each round from the descriptors still open, so a slot has no fixed meaning and the
    // loop below goes by descriptor number.
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0)
      fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0)
      fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0)
      fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < n; i++) {
      // Any event counts, not just the requested one: a hang-up may come without POLLIN, and the
      // read that then returns 0 is what closes the descriptor.
      if (!fds[i].revents)
        continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(fd, input.data() + written, input.size() - written);
        if (w > 0)
          written += w;
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        (fd == out_fd ? out : err).append(buf, r);
      } else {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
}

run_result driver_sandbox::run(const std::vector<std::string> &args,
                               const std::string &stdin_text,
                               const std::string &driver)
{
  std::string program = driver.empty() ? driver_path() : driver;
  std::vector<std::string> env_text;
  for (auto &kv : env_)
    env_text.push_back(kv.first + "=" + kv.second);
  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // Pointers are taken only once env_text is complete, since its growth could move the strings
  // they point into.
  for (auto &e : env_text)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends at execve, while the dup2 copies on 0, 1 and 2
  // stay open. A child that kept the write end of its own stdin would never see it end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Replaces the pipe just placed on descriptor 1, so the parent reads end of file there and
    // r.out stays empty.
    if (stdout_target_ == stdout_to_full_device) {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0)
        _exit(125);
      close(full);
    } else if (stdout_target_ == stdout_closed) {
      close(1);
    }
    if (chdir(work_.c_str()) != 0)
      _exit(126);
    // An ignored signal stays ignored across execve, so the default is restored whatever the test
    // process had set.
    signal(SIGPIPE, SIG_DFL);
    if (cpu_limit_) {
      rlimit limit = {cpu_limit_, cpu_limit_};
      setrlimit(RLIMIT_CPU, &limit);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Setup failures surface as ordinary exit statuses: 125 for /dev/full, 126 for the work
    // directory, 127 for execve.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or the reads in pump would never reach
  // end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  run_result r;
  pump(in[1], stdin_text, out[0], err[0], r.out, r.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.signal = WTERMSIG(status);
  return r;
}

std::vector<sibling_run> driver_sandbox::sibling_log() const
{
  std::vector<sibling_run> runs;
  std::ifstream f(log_);
  std::string line;
  sibling_run cur;
  while (std::getline(f, line)) {
    // Only the first space separates key from value, so "arg a b" yields the single argument "a
    // b". A line without a space, such as "end", is all key.
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "program") {
      cur = sibling_run();
      cur.program = value;
    } else if (key == "arg") {
      cur.args.push_back(value);
    } else if (key == "cwd") {
      cur.cwd = value;
    } else if (key == "env") {
      size_t eq = value.find('=');
      cur.env[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (key == "atfile") {
      cur.at_file_lines.push_back(value);
    } else if (key == "unset") {
      cur.unset.push_back(value);
    } else if (key == "end") {
      // A record counts only once its "end" line is read; one cut short is left out.
      runs.push_back(cur);
    }
  }
  return runs;
}

std::string driver_sandbox::expand(const std::string &text) const
{
  std::string s = text;
  const std::pair<const char *, std::string> keys[] = {
    {"@ROOT@", root_}, {"@WORK@", work_}, {"@TMP@", tmp_}, {"@EXEC@", exec_},
    {"@PROGRAMS@", programs_},
  };
  for (auto &k : keys) {
    size_t pos;
    // The search restarts from the beginning after each replacement, so repeated placeholders are
    // all expanded. "@PROGRAMS@as" needs no slash, as that path ends in one.
    while ((pos = s.find(k.first)) != std::string::npos)
      s.replace(pos, strlen(k.first), k.second);
  }
  return s;
}

}  // namespace zavtest
