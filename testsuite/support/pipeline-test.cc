/*
 * Runs small shell scripts through the pipeline library and checks what comes back: exit statuses,
 * output text, temporary files, times and error reports. The fixture gives each test a scratch
 * directory, and its start helper wraps a script as one stage. A typical test creates a pipeline,
 * starts its stages in order, collects statuses or reads a stream, and then destroys the pipeline.
 * Two tests ask waitpid about the whole process's children, so they depend on earlier tests having
 * reaped theirs.
 */
#include "support/pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fills the caller's array, which needs room for four pointers including the terminating null, and
// returns the full path to run. The path makes a PATH search unnecessary.
const char *sh_argv(const char *script, const char **storage) {
  storage[0] = "sh";
  storage[1] = "-c";
  storage[2] = script;
  storage[3] = nullptr;
  return "/bin/sh";
}

struct SupportPipelines : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char pattern[] = "/tmp/zav-pex-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and is copied to dir only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir + "'").c_str()); }

  // Starts "sh -c SCRIPT" as one stage.
  const char *start(process_pipeline *p, int flags, const char *script,
                    const char *out = nullptr, const char *err = nullptr,
                    int *error_number = nullptr) {
    const char *argv[4];
    const char *program = sh_argv(script, argv);
    int local_error;
    // A caller that passes no error_number still needs somewhere for the stage to store one, hence
    // the local variable.
    return start_pipeline_stage(p, flags, program, const_cast<char *const *>(argv),
                                out, err, error_number ? error_number : &local_error);
  }
  std::string read_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    // A file that cannot be opened gives a text of its own, so a comparison can tell it from an
    // empty file.
    if (!f)
      return "(missing)";
    std::string r;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
      r.append(buffer, n);
    fclose(f);
    return r;
  }
  size_t files_in_dir() {
    // With -A, ls counts hidden names too but leaves out "." and "..", so an empty directory gives
    // 0.
    std::string cmd = "ls -A '" + dir + "' | wc -l";
    FILE *f = popen(cmd.c_str(), "r");
    size_t n = 0;
    // An unreadable count becomes 999, which fails the comparisons with 1 and 2 instead of passing
    // as an empty directory.
    if (fscanf(f, "%zu", &n) != 1)
      n = 999;
    pclose(f);
    return n;
  }
};

// Reads up to end of file and leaves the stream open. On a pipe this returns only once the writing
// side is closed. The int result of fgetc keeps EOF distinct from a byte of value 255.
std::string read_stream(FILE *f) {
  std::string r;
  int c;
  while ((c = fgetc(f)) != EOF)
    r += (char)c;
  return r;
}

TEST_F(SupportPipelines, ProgramsConnectedByPipes) {
  process_pipeline *p = create_posix_pipeline(PEX_CONNECT_BY_PIPES, "zav", nullptr);
  std::string out = dir + "/out";
  EXPECT_EQ(start(p, 0, "printf 'b\\na\\nc\\n'; exit 3"), nullptr);
  // The second program sees end of input only if no one else holds the
  // write end: the first child closed its copy of the read end.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE, "sort; exit 5", out.c_str()), nullptr);
  // Three slots for two stages: the -1 presets show that the spare slot is really written, since
  // it must come back as 0.
  int statuses[3] = {-1, -1, -1};
  ASSERT_EQ(get_pipeline_statuses(p, 3, statuses), 1);
  EXPECT_TRUE(WIFEXITED(statuses[0]));
  EXPECT_EQ(WEXITSTATUS(statuses[0]), 3);
  EXPECT_EQ(WEXITSTATUS(statuses[1]), 5);
  EXPECT_EQ(statuses[2], 0);
  EXPECT_EQ(read_file(out), "a\nb\nc\n");
  // Starting from -1 shows that the refused call stores 0 itself: the misuse is reported by the
  // returned text, with no errno value behind it.
  int error_number = -1;
  EXPECT_STREQ(start(p, PEX_FINAL_STAGE, "true", nullptr, nullptr, &error_number),
               "pipeline already complete");
  EXPECT_EQ(error_number, 0);
  destroy_pipeline(p);
}

TEST_F(SupportPipelines, WriterDoesNotHoldTheReadEnd) {
  // When the reader has gone, the writer's write must fail; it would
  // succeed if the writer itself still held the pipe's read end.
  process_pipeline *p = create_posix_pipeline(PEX_CONNECT_BY_PIPES, "zav", nullptr);
  // The delay gives the reader time to exit before echo writes; without it the text could land in
  // the pipe buffer and the write would succeed.
  EXPECT_EQ(start(p, 0, "sleep 0.3; echo late; exit 0"), nullptr);
  EXPECT_EQ(start(p, PEX_FINAL_STAGE, "exit 0", "/dev/null"), nullptr);
  int statuses[2];
  ASSERT_EQ(get_pipeline_statuses(p, 2, statuses), 1);
  // The script ends in "exit 0", so a writer that gets through undisturbed reports 0 and fails
  // this check. Death by SIGPIPE and a nonzero exit are both accepted.
  bool broken = (WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == SIGPIPE) ||
                (WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) != 0);
  EXPECT_TRUE(broken) << statuses[0];
  destroy_pipeline(p);
}

TEST_F(SupportPipelines, TemporaryFilesBetweenStages) {
  // Both rounds use the same base name, so the directory is emptied at the end of each; otherwise
  // the kept file of one round would upset the counts of the next.
  for (bool keep : {false, true}) {
    std::string base = dir + "/stage";
    process_pipeline *p =
        create_posix_pipeline(keep ? PEX_KEEP_TEMP_FILES : 0, "zav", base.c_str());
    std::string out = dir + "/result";
    EXPECT_EQ(start(p, 0, "echo hello"), nullptr);
    EXPECT_EQ(start(p, PEX_FINAL_STAGE, "tr a-z A-Z", out.c_str()), nullptr);
    int status[2];
    ASSERT_EQ(get_pipeline_statuses(p, 2, status), 1);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(read_file(out), "HELLO\n");
    EXPECT_EQ(files_in_dir(), 2u); // the result and the intermediate
    destroy_pipeline(p);
    // Destroying the pipeline removes the intermediate file unless PEX_KEEP_TEMP_FILES was given,
    // so the count drops from 2 to 1 or stays at 2. The named result stays either way.
    EXPECT_EQ(files_in_dir(), keep ? 2u : 1u);
    (void)!system(("rm -f '" + dir + "'/*").c_str());
  }
}

TEST_F(SupportPipelines, NamedOutputsAndSuffixes) {
  std::string base = dir + "/base";
  process_pipeline *p = create_posix_pipeline(0, "zav", base.c_str());
  EXPECT_EQ(start(p, PEX_OUTPUT_SUFFIX, "echo one"), nullptr);
  // With PEX_OUTPUT_SUFFIX the output argument is added to the base name instead of being a path,
  // so the result is DIR/base.out. cat passes on "one" from the first stage before "two" is
  // written.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE | PEX_OUTPUT_SUFFIX, "cat; echo two", ".out"),
            nullptr);
  int status[2];
  ASSERT_EQ(get_pipeline_statuses(p, 2, status), 1);
  EXPECT_EQ(read_file(base + ".out"), "one\ntwo\n");
  destroy_pipeline(p);

  std::string log = dir + "/log";
  p = create_posix_pipeline(0, "zav", nullptr);
  // Standard output and standard error name the same file here, and the call must accept that.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE, "echo out; echo err >&2", log.c_str(), log.c_str()), nullptr);
  get_pipeline_statuses(p, 1, status);
  destroy_pipeline(p);
  p = create_posix_pipeline(0, "zav", nullptr);
  // Appends to the log of the run before. One shell writes both lines, one after the other, to the
  // merged output, so they must stand next to each other; the search lets earlier text come first.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE | PEX_APPEND_STDOUT | PEX_MERGE_STDERR,
                  "echo more; echo merged >&2", log.c_str()),
            nullptr);
  get_pipeline_statuses(p, 1, status);
  destroy_pipeline(p);
  std::string text = read_file(log);
  EXPECT_NE(text.find("more\nmerged\n"), std::string::npos) << text;
}

TEST_F(SupportPipelines, ErrorsThroughAPipe) {
  process_pipeline *p = create_posix_pipeline(0, "zav", nullptr);
  int error_number = -1;
  std::string err = dir + "/err";
  // An error file and an error pipe exclude each other. The call is refused with error number 0,
  // as no system call failed.
  EXPECT_STREQ(start(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "true", nullptr,
                     err.c_str(), &error_number),
               "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(error_number, 0);
  destroy_pipeline(p);

  p = create_posix_pipeline(PEX_CONNECT_BY_PIPES, "zav", nullptr);
  EXPECT_EQ(start(p, PEX_STDERR_TO_PIPE, "echo oops >&2"), nullptr);
  // A stage whose errors go to a pipe must be the last one, so the next start is refused. The
  // first stage is unaffected, and its error text can still be read below.
  EXPECT_STREQ(start(p, PEX_FINAL_STAGE, "cat", nullptr, nullptr, &error_number),
               "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  FILE *errors = read_pipeline_errors(p, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(read_stream(errors), "oops\n");
  destroy_pipeline(p);
}

// A failed exec happens after the child exists, yet the caller must learn the step and the errno
// from the return of the start call. PEX_PATH_SEARCH selects execvp, otherwise it is execv.
// /dev/null exists but is not executable, which gives EACCES instead of ENOENT.
TEST_F(SupportPipelines, ExecFailureIsReportedAndReaped) {
  struct {
    int flags;
    const char *program;
    const char *step;
    int error;
  } cases[] = {
      {PEX_PATH_SEARCH, "zav-no-such-program", "execvp", ENOENT},
      {0, "/nonexistent/zav-tool", "execv", ENOENT},
      {0, "/dev/null", "execv", EACCES},
  };
  for (const auto &c : cases) {
    process_pipeline *p = create_posix_pipeline(0, "zav", nullptr);
    const char *argv[] = {c.program, nullptr};
    int error_number = 0;
    // The capture works on the descriptor, so it would also catch a message printed by the child.
    // None is expected, as the failure is reported through the return value.
    testing::internal::CaptureStderr();
    const char *step = start_pipeline_stage(p, PEX_FINAL_STAGE | c.flags, c.program,
                                            const_cast<char *const *>(argv),
                                            nullptr, nullptr, &error_number);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(step, c.step) << c.program;
    EXPECT_EQ(error_number, c.error) << c.program;
    EXPECT_EQ(err, "") << c.program;
    // The failed child is not counted, so destroying the pipeline has nothing to wait for.
    EXPECT_EQ(p->child_count, 0);
    destroy_pipeline(p);
  }
  // No child is left behind, not even a zombie.
  errno = 0;
  // A zombie would give its pid and a running child would give 0; -1 with ECHILD means that the
  // process has no children at all.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SupportPipelines, EnvironmentAndTimes) {
  process_pipeline *p = create_posix_pipeline(PEX_TIME_CHILDREN, "zav", nullptr);
  std::string out = dir + "/env";
  const char *argv[] = {"sh", "-c", "echo \"$ZAV_PEX_VALUE\"; i=0; while [ $i -lt 2000 ]; do i=$((i+1)); done", nullptr};
  const char *env[] = {"ZAV_PEX_VALUE=given", "PATH=/bin:/usr/bin", nullptr};
  int error_number;
  EXPECT_EQ(start_pipeline_stage_with_env(p, PEX_FINAL_STAGE, "/bin/sh",
                                          const_cast<char *const *>(argv),
                                          const_cast<char *const *>(env),
                                          out.c_str(), nullptr, &error_number),
            nullptr);
  pipeline_child_times times[2];
  // Fills the array with nonzero bytes, so the zeros expected in the spare second entry must have
  // been written by the call.
  memset(times, 0xff, sizeof times);
  ASSERT_EQ(get_pipeline_times(p, 2, times), 1);
  // Whole seconds belong in the seconds field, so the microseconds stay below one million.
  EXPECT_LT(times[0].user_microseconds, 1000000u);
  EXPECT_EQ(times[1].user_seconds, 0u);
  EXPECT_EQ(times[1].system_microseconds, 0u);
  EXPECT_EQ(read_file(out), "given\n");
  // The given environment reaches the child alone; the test's own environment must not pick up the
  // variable.
  EXPECT_EQ(getenv("ZAV_PEX_VALUE"), nullptr);
  destroy_pipeline(p);

  p = create_posix_pipeline(0, "zav", nullptr);
  start(p, PEX_FINAL_STAGE, "true", "/dev/null");
  // Times are available only for a pipeline created with PEX_TIME_CHILDREN; otherwise the call
  // returns 0.
  EXPECT_EQ(get_pipeline_times(p, 1, times), 0);
  destroy_pipeline(p);
}

TEST_F(SupportPipelines, StatusesOfLaterStagesAreWaitedFor) {
  // The second stage starts after the first was waited for (its output is
  // a temporary file); its status must still be collected.
  process_pipeline *p = create_posix_pipeline(0, "zav", nullptr);
  EXPECT_EQ(start(p, 0, "exit 0"), nullptr);
  // The sleep keeps this stage running when the statuses are requested, so the call has to wait
  // for it to deliver the 9.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE, "sleep 0.2; exit 9", "/dev/null"), nullptr);
  int status[2] = {-1, -1};
  ASSERT_EQ(get_pipeline_statuses(p, 2, status), 1);
  EXPECT_EQ(WEXITSTATUS(status[0]), 0);
  ASSERT_TRUE(WIFEXITED(status[1]));
  EXPECT_EQ(WEXITSTATUS(status[1]), 9);
  destroy_pipeline(p);
}

TEST_F(SupportPipelines, DestroyTerminatesUnwaitedChildren) {
  process_pipeline *p = create_posix_pipeline(0, "zav", nullptr);
  // exec replaces the shell, so the child known to the pipeline is the sleep itself. Without it,
  // ending the shell could leave the sleep behind.
  EXPECT_EQ(start(p, PEX_FINAL_STAGE, "exec sleep 30", "/dev/null"), nullptr);
  time_t before = time(nullptr);
  destroy_pipeline(p);
  // The limit lies well below the 30 seconds of the sleep, so waiting for a natural end would fail
  // here.
  EXPECT_LT(time(nullptr) - before, 10);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(SupportPipelines, StreamsToAndFromThePipeline) {
  process_pipeline *p = create_posix_pipeline(PEX_CONNECT_BY_PIPES, "zav", nullptr);
  FILE *in = open_pipeline_input_pipe(p, 0);
  ASSERT_NE(in, nullptr);
  // A pipeline has a single input: asking a second time gives null and EINVAL, and leaves the
  // first stream usable.
  EXPECT_EQ(open_pipeline_input_pipe(p, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(start(p, 0, "tr a-z A-Z"), nullptr);
  FILE *out = read_pipeline_output(p, 0);
  ASSERT_NE(out, nullptr);
  fputs("piped\n", in);
  // Closing the stream gives tr its end of input. Without this tr would keep waiting, and the read
  // below would not return.
  fclose(in);
  EXPECT_EQ(read_stream(out), "PIPED\n");
  destroy_pipeline(p);

  std::string base = dir + "/in";
  p = create_posix_pipeline(0, "zav", base.c_str());
  FILE *file = open_pipeline_input_file(p, PEX_OUTPUT_SUFFIX, ".txt");
  ASSERT_NE(file, nullptr);
  fputs("from file\n", file);
  // The test does not close the input file itself, so its text may still sit in the stdio buffer;
  // starting the stage has to flush it before cat reads.
  EXPECT_EQ(start(p, 0, "cat"), nullptr);
  out = read_pipeline_output(p, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(read_stream(out), "from file\n");
  destroy_pipeline(p);
  // The input file was named through a suffix, so it outlives the pipeline even without
  // PEX_KEEP_TEMP_FILES.
  EXPECT_EQ(read_file(base + ".txt"), "from file\n");
}

TEST_F(SupportPipelines, UnwritableOutputFails) {
  process_pipeline *p = create_posix_pipeline(0, "zav", nullptr);
  int error_number = 0;
  // An output file that cannot be opened makes the start call fail with the name of the step and
  // the errno. The error file below has a step name of its own.
  EXPECT_STREQ(start(p, PEX_FINAL_STAGE, "true", "/nonexistent/dir/out", nullptr,
                     &error_number),
               "open temporary output file");
  EXPECT_EQ(error_number, ENOENT);
  destroy_pipeline(p);
  p = create_posix_pipeline(0, "zav", nullptr);
  EXPECT_STREQ(start(p, PEX_FINAL_STAGE, "true", nullptr, "/nonexistent/dir/err",
                     &error_number),
               "open error file");
  destroy_pipeline(p);
}

} // namespace
