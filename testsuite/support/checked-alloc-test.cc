/*
 * Exercises the checked allocation wrappers and the small process helpers beside them: string
 * duplication, formatting into new memory, error texts, the stack limit, descriptors and unlocked
 * streams. Calls that end the process, and those that set the program name, the exit hook or the
 * stack limit, go through run_in_child(), which forks, captures stderr in a pipe and hands back
 * the wait status. The format() and estimate() helpers wrap the va_list functions so that tests
 * can pass plain arguments.
 */
#include "support/checked-alloc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The huge-allocation test needs malloc to fail rather than the sanitizer
// to stop the process.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif
#endif

namespace {

TEST(SupportCheckedAlloc, ZeroSizesGiveUsableBlocks) {
  // Storing to the first byte is valid only if a request for 0 bytes is given at least one.
  char *p = static_cast<char *>(checked_malloc(0));
  p[0] = 'x';
  free(p);
  char *z = static_cast<char *>(checked_calloc(0, 16));
  EXPECT_EQ(z[0], 0);
  free(z);
  char *r = static_cast<char *>(checked_realloc(nullptr, 10));
  memset(r, 'a', 10);
  r = static_cast<char *>(checked_realloc(r, 0));
  free(r);
}

TEST(SupportCheckedAlloc, DuplicateMemoryZeroesTheRest) {
  char *d = static_cast<char *>(duplicate_memory("abc", 3, 6));
  EXPECT_EQ(0, memcmp(d, "abc\0\0\0", 6));
  free(d);
}

// The count is an upper bound: ab with 5 stops at its terminator, and a count of 0 still gives a
// terminated empty string.
TEST(SupportCheckedAlloc, DuplicateStrings) {
  struct {
    const char *input;
    uint64_t n;
    const char *expected;
  } cases[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"", 2, ""}, {"abc", 0, ""}};
  for (const auto &c : cases) {
    char *copy = duplicate_string_n(c.input, c.n);
    EXPECT_STREQ(copy, c.expected) << c.input << " " << c.n;
    free(copy);
  }
  char *copy = duplicate_string("hello");
  EXPECT_STREQ(copy, "hello");
  free(copy);
}

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  char *s = vformat_new_string(f, ap);
  va_end(ap);
  std::string result(s);
  free(s);
  return result;
}

int estimate(const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  int n = estimate_formatted_length(f, ap);
  va_end(ap);
  return n;
}

TEST(SupportCheckedAlloc, FormatNewString) {
  char *s = format_new_string("%s-%d", "ab", 7);
  EXPECT_STREQ(s, "ab-7");
  free(s);
  EXPECT_EQ(format("%%"), "%");
  EXPECT_EQ(format("%5.2f|%-4s|", 3.14159, "x"), " 3.14|x   |");
}

// The length estimate is not used for sizing: results that outgrow it
// come out whole.
TEST(SupportCheckedAlloc, FormatSizesExactlyBeyondTheEstimate) {
  std::string big(600, 'q');
  EXPECT_EQ(format("%.*s", 3, big.c_str()), "qqq");
  // 1e308 prints 309 digits, a point and 6 decimals: 309 + 1 + 6 = 316.
  EXPECT_EQ(format("%f", 1e308).size(), 316u);
  EXPECT_LT(estimate("%lf", 1e308), 400);
  std::string wide = format("%0*d", 500, 1);
  EXPECT_EQ(wide.size(), 500u);
}

// The expected sums start from the format length plus 1. Each conversion adds 30, a string its
// length, a star the absolute value of its argument, and %.3f its precision and 307 more. For the
// first, 5 + 1 + 30 + 2 + 30 = 68.
TEST(SupportCheckedAlloc, EstimateFollowsTheRules) {
  EXPECT_EQ(estimate("%s-%d", "ab", 7), 68);
  EXPECT_EQ(estimate("plain"), 6);
  EXPECT_EQ(estimate("%*d", -12, 5), 4 + 12 + 30);
  EXPECT_EQ(estimate("%.3f", 1.0), 5 + 3 + 30 + 307);
  EXPECT_EQ(estimate("%%"), 3 + 30);
}

// Runs BODY in a child process and returns its wait status, with its
// stderr captured in *ERR.
template <typename F> int run_in_child(F body, std::string *err) {
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  // Text still buffered at the fork could otherwise be written by both processes.
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    // Reached only if body returns, so 100 marks a call that did not exit. _exit skips the atexit
    // handlers and stream buffers inherited from the parent.
    _exit(100);
  }
  // The parent's copy of the write end has to go, or the read loop would never see end of file.
  close(fds[1]);
  char buffer[512];
  ssize_t n;
  err->clear();
  // Draining the pipe before waitpid keeps a child with much output from blocking on a full pipe
  // while the parent waits.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    err->append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(SupportCheckedAlloc, FailureMessageAndStatus) {
  std::string err;
  int status = run_in_child(
      [] {
        set_allocation_program_name("zavdrv");
        report_allocation_failure(1000);
      },
      &err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const char prefix[] = "\nzavdrv: out of memory allocating 1000 bytes after a total of ";
  EXPECT_EQ(err.compare(0, sizeof prefix - 1, prefix), 0) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_NE(err.find(" bytes\n", sizeof prefix - 1), std::string::npos);

  // The name set above lived only in the first child, so this message starts without one.
  status = run_in_child([] { report_allocation_failure(1000); }, &err);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err.rfind("\nout of memory allocating 1000 bytes", 0), 0u) << err;
}

TEST(SupportCheckedAlloc, HugeAllocationEndsWithTheReport) {
  std::string err;
  int status = run_in_child(
      [] {
        set_allocation_program_name("t");
        checked_malloc(UINT64_MAX / 2);
      },
      &err);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("t: out of memory allocating"), std::string::npos) << err;
}

TEST(SupportCheckedAlloc, ExitRunsTheCleanupHook) {
  std::string err;
  int status = run_in_child(
      [] {
        exit_cleanup_hook = [](int s) { fprintf(stderr, "hook %d", s); };
        exit_with_cleanup(3);
      },
      &err);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(err, "hook 3");
}

TEST(SupportCheckedAlloc, DescribeErrorNumber) {
  EXPECT_STREQ(describe_error_number(ENOENT), strerror(ENOENT));
  EXPECT_STREQ(describe_error_number(123456), "undocumented error #123456");
  EXPECT_STREQ(describe_error_number(-5), "undocumented error #-5");
}

TEST(SupportCheckedAlloc, RaiseStackLimit) {
  const rlim_t mib = 1024 * 1024;
  // The soft limit rises to the request but not past the hard limit, so the first row stops at 16,
  // and a soft limit already above the request stays.
  struct {
    rlim_t soft, hard, request, expected;
  } cases[] = {
      {8 * mib, 16 * mib, 64 * mib, 16 * mib},
      {128 * mib, 256 * mib, 64 * mib, 128 * mib},
      {8 * mib, 256 * mib, 64 * mib, 64 * mib},
      {16 * mib, 16 * mib, 64 * mib, 16 * mib},
  };
  for (const auto &c : cases) {
    std::string err;
    int status = run_in_child(
        [&] {
          // Lowering the hard limit cannot be undone without privilege, so it happens in the
          // child; status 50 means the setup itself was refused.
          struct rlimit l = {c.soft, c.hard};
          if (setrlimit(RLIMIT_STACK, &l) != 0)
            _exit(50);
          raise_stack_limit(c.request);
          getrlimit(RLIMIT_STACK, &l);
          _exit(l.rlim_cur == c.expected ? 0 : 1);
        },
        &err);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 50)
      GTEST_SKIP() << "cannot set the stack limit here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.soft / mib << " " << c.hard / mib;
  }
}

TEST(SupportCheckedAlloc, DescriptorIsOpen) {
  EXPECT_EQ(descriptor_is_open(2), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(descriptor_is_open(fds[0]), 0);
}

TEST(SupportCheckedAlloc, UnlockedStreams) {
  disable_locking_on_stream(nullptr);
  disable_locking_on_standard_streams();
  EXPECT_EQ(open_file_unlocked("/nonexistent/x", "r"), nullptr);
  FILE *f = open_file_unlocked("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(reopen_file_unlocked("/dev/null", "w", f), nullptr);
  fclose(f);
}

} // namespace
