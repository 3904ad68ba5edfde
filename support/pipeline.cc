// Process pipelines and the POSIX back end.
#include "support/pipeline.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/checked-alloc.h"
#include "support/paths.h"
#include "support/temp-names.h"

// Runs a chain of child processes, each stage reading what the one before wrote, through either
// pipes or temporary files. The pipeline record carries the state from stage to stage: the next
// input as a descriptor or a file name, the child ids, and the names to delete at the end.
// Starting a stage settles its input, output and error descriptors and hands them to the back end,
// whose POSIX version uses vfork and exec. Input streams must be opened before the first stage,
// output is read after the last one started, and destroy_pipeline ends and waits for whatever
// still runs.
extern char **environ;

// A next_input of 0 makes the first stage read standard input; stderr_pipe uses -1 for none. The
// name, temporary base and back end are kept as pointers, so they must outlive the pipeline.
process_pipeline *create_pipeline(int flags, const char *program_name,
                                  const char *temp_base,
                                  const pipeline_backend *backend) {
  process_pipeline *p =
      static_cast<process_pipeline *>(checked_calloc(1, sizeof(process_pipeline)));
  p->pipeline_flags = flags;
  p->program_name = program_name;
  p->temp_base = temp_base;
  p->next_input = 0;
  p->stderr_pipe = -1;
  p->backend = backend;
  return p;
}

process_pipeline *create_posix_pipeline(int flags, const char *program_name,
                                        const char *temp_base) {
  return create_pipeline(flags, program_name, temp_base, &posix_pipeline_backend);
}

// The list owns its strings: an allocated name is taken over, while a caller's name is duplicated,
// so destroy_pipeline can free each entry.
static void add_remove_name(process_pipeline *p, char *name, bool allocated) {
  p->remove_names = static_cast<char **>(checked_realloc(
      p->remove_names, (size_t)(p->remove_count + 1) * sizeof(char *)));
  p->remove_names[p->remove_count++] = allocated ? name : duplicate_string(name);
}

// The file a stage writes: a new temporary, the temporary base with a
// suffix, or NAME itself.  Null when no temporary can be made.
static char *choose_stage_output_name(process_pipeline *p, int flags,
                                      const char *name) {
  if (!name) {
    if (!p->temp_base)
      return create_temp_file(nullptr);
    size_t length = strlen(p->temp_base);
    // The template must end in six X characters, so they are appended unless the base already has
    // them. A base of "out" becomes "outXXXXXX".
    char *pattern = length >= 6 && strcmp(p->temp_base + length - 6, "XXXXXX") == 0
                        ? duplicate_string(p->temp_base)
                        : join_strings(p->temp_base, "XXXXXX", nullptr);
    int fd = mkstemps(pattern, 0);
    if (fd < 0) {
      free(pattern);
      return nullptr;
    }
    // mkstemps has created the file, which reserves the name; the stage opens it again by name, so
    // this descriptor is not needed.
    close(fd);
    return pattern;
  }
  // Here NAME is a suffix: base "tmp/a" with ".s" gives "tmp/a.s". That join does not create the
  // file.
  if (flags & PEX_OUTPUT_SUFFIX) {
    if (!p->temp_base)
      return create_temp_file(name);
    return join_strings(p->temp_base, name, nullptr);
  }
  // Returning the very same pointer lets callers tell by comparison whether they received a new
  // string.
  return const_cast<char *>(name);
}

// Waits for every child not yet waited for; 0 when any wait failed (every
// child is still waited for).
static int wait_pipeline_children(process_pipeline *p, int finish_off,
                                  const char **step, int *error_number) {
  if (p->waited_count == p->child_count)
    return 1;
  p->child_statuses = static_cast<int *>(checked_realloc(
      p->child_statuses, (size_t)p->child_count * sizeof(int)));
  if (p->pipeline_flags & PEX_TIME_CHILDREN)
    p->child_times = static_cast<pipeline_child_times *>(checked_realloc(
        p->child_times, (size_t)p->child_count * sizeof(pipeline_child_times)));
  int ok = 1;
  // Starts after the children already waited for, since a process can be reaped once. The arrays
  // grow to child_count and keep the earlier results.
  for (int i = p->waited_count; i < p->child_count; i++) {
    pipeline_child_times *times =
        p->child_times && (p->pipeline_flags & PEX_TIME_CHILDREN) ? &p->child_times[i]
                                                                 : nullptr;
    if (times)
      memset(times, 0, sizeof *times);
    // Set first so that a failed wait leaves 0 here and not an undefined value.
    p->child_statuses[i] = 0;
    if (p->backend->wait(p, p->child_pids[i], &p->child_statuses[i], times,
                         finish_off, step, error_number) < 0)
      ok = 0;
  }
  // Moves on even after a failure, so no child is waited for twice.
  p->waited_count = p->child_count;
  return ok;
}

// Returns null on success, or a text naming the failed step, with error_number 0 for misuse that
// has no system error. Input is settled before output because the output step overwrites
// next_input and next_input_name, which still describe what this stage reads.
const char *start_pipeline_stage_with_env(process_pipeline *p, int flags,
                                          const char *program,
                                          char *const *argv,
                                          char *const *env,
                                          const char *outname,
                                          const char *errname,
                                          int *error_number) {
  const pipeline_backend *b = p->backend;
  int in = -1, out = -1, errdes = -1;
  char *outname_allocated = nullptr;
  const char *step = nullptr;
  *error_number = 0;

  if (p->input_stream) {
    // Closing flushes what the caller wrote, so the child sees the whole file, and a failed flush
    // is caught here. The pointer is cleared in both cases because the stream is gone even when
    // fclose fails.
    if (fclose(p->input_stream) == EOF) {
      p->input_stream = nullptr;
      *error_number = errno;
      step = "closing pipeline input file";
      goto fail;
    }
    p->input_stream = nullptr;
  }

  // Input: a temporary file can only be read once its writer has finished.
  if (p->next_input_name) {
    if (!wait_pipeline_children(p, 0, &step, error_number))
      goto fail;
    in = b->open_read(p, p->next_input_name, flags & PEX_BINARY_STDIN);
    if (in < 0) {
      *error_number = errno;
      step = "open temporary file";
      goto fail;
    }
    // When not owned, the name belongs to the remove list or to the caller and must not be freed
    // here.
    if (p->next_input_name_owned)
      free(p->next_input_name);
    p->next_input_name_owned = 0;
    p->next_input_name = nullptr;
  } else {
    in = p->next_input;
    // A final stage sets next_input to -1, so a further stage is refused.
    if (in < 0) {
      *error_number = 0;
      step = "pipeline already complete";
      goto fail;
    }
  }

  // Output.
  if (flags & PEX_FINAL_STAGE) {
    if (!outname)
      out = 1;
    else if (flags & PEX_OUTPUT_SUFFIX)
      outname = outname_allocated =
          join_strings(p->temp_base ? p->temp_base : "", outname, nullptr);
    p->next_input = -1;
  } else if (!(p->pipeline_flags & PEX_CONNECT_BY_PIPES)) {
    char *name = choose_stage_output_name(p, flags, outname);
    if (!name) {
      *error_number = 0;
      step = "could not create temporary file";
      goto fail;
    }
    bool allocated = name != outname;
    bool keep = (p->pipeline_flags & PEX_KEEP_TEMP_FILES) != 0;
    // Without PEX_KEEP_TEMP_FILES the remove list takes the name, and destroy_pipeline deletes the
    // file even if the caller supplied its name. With the flag a new string is instead owned
    // through next_input_name_owned. Either way it has one owner.
    if (!keep)
      add_remove_name(p, name, allocated);
    p->next_input_name = name;
    p->next_input_name_owned = allocated && keep;
    outname = name;
  } else {
    int fds[2];
    if (b->make_pipe(p, fds, flags & PEX_BINARY_STDOUT) < 0) {
      *error_number = errno;
      step = "pipe";
      goto fail;
    }
    // This stage gets the write end, and the read end waits in next_input for the next stage or
    // for read_pipeline_output.
    out = fds[1];
    p->next_input = fds[0];
  }
  // A pipe end or standard output is already set at this point; the remaining case is a file to
  // open by name.
  if (out < 0) {
    out = b->open_write(p, outname, flags & PEX_BINARY_STDOUT,
                        flags & PEX_APPEND_STDOUT);
    if (out < 0) {
      *error_number = errno;
      step = "open temporary output file";
      goto fail;
    }
  }
  free(outname_allocated);
  outname_allocated = nullptr;

  // Error output.
  if (errname && (flags & PEX_STDERR_TO_PIPE)) {
    *error_number = 0;
    step = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    goto fail;
  }
  // stderr_pipe stays set until read_pipeline_errors takes it, so no stage can be started after
  // one that sends its errors to the pipe.
  if (p->stderr_pipe != -1) {
    *error_number = 0;
    step = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    goto fail;
  }
  if (!errname) {
    if (flags & PEX_STDERR_TO_PIPE) {
      int fds[2];
      if (b->make_pipe(p, fds, flags & PEX_BINARY_STDERR) < 0) {
        *error_number = errno;
        step = "pipe";
        goto fail;
      }
      errdes = fds[1];
      p->stderr_pipe = fds[0];
    } else {
      errdes = 2;
    }
  } else {
    errdes = b->open_write(p, errname, flags & PEX_BINARY_STDERR,
                           flags & PEX_APPEND_STDERR);
    if (errdes < 0) {
      *error_number = errno;
      step = "open error file";
      goto fail;
    }
  }

  {
    // The child must not hold the read end of its own output pipe.
    int to_close = (p->pipeline_flags & PEX_CONNECT_BY_PIPES) ? p->next_input : -1;
    // On success the back end has also closed this process's copies of in, out and errdes, so they
    // are not closed again below.
    long pid = b->start_child(p, flags, program, argv, env, in, out, errdes,
                              to_close, &step, error_number);
    if (pid < 0)
      goto fail;
    // Ids are stored in starting order, and statuses and times use the same index.
    p->child_pids = static_cast<long *>(checked_realloc(
        p->child_pids, (size_t)(p->child_count + 1) * sizeof(long)));
    p->child_pids[p->child_count++] = pid;
  }
  return nullptr;

fail:
  // Descriptors 0, 1 and 2 may be this process's own standard streams, so they are left open.
  if (in > 0)
    b->close(p, in);
  if (out >= 0 && out != 1)
    b->close(p, out);
  if (errdes >= 0 && errdes != 2)
    b->close(p, errdes);
  free(outname_allocated);
  return step;
}

const char *start_pipeline_stage(process_pipeline *p, int flags,
                                 const char *program, char *const *argv,
                                 const char *outname, const char *errname,
                                 int *error_number) {
  // A null environment leaves the child with the one this process has.
  return start_pipeline_stage_with_env(p, flags, program, argv, nullptr,
                                       outname, errname, error_number);
}

FILE *open_pipeline_input_file(process_pipeline *p, int flags,
                               const char *name) {
  // Allowed only before the first stage and once: any child, changed descriptor or pending input
  // file gives EINVAL.
  if (p->child_count > 0 || p->next_input != 0 || p->next_input_name) {
    errno = EINVAL;
    return nullptr;
  }
  char *chosen = choose_stage_output_name(p, flags, name);
  if (!chosen)
    return nullptr;
  bool allocated = chosen != name;
  FILE *f = fopen(chosen, (flags & PEX_BINARY_STDOUT) ? "wb" : "w");
  if (!f) {
    // free may change errno, so the reason fopen failed is saved across it.
    int error = errno;
    if (allocated)
      free(chosen);
    errno = error;
    return nullptr;
  }
  // The next start_pipeline_stage call closes this stream and then opens the file by name for
  // reading, so the caller must finish writing before that call and not close the stream itself.
  p->input_stream = f;
  p->next_input_name = chosen;
  p->next_input_name_owned = allocated;
  return f;
}

FILE *open_pipeline_input_pipe(process_pipeline *p, int binary) {
  if (p->child_count > 0 || !(p->pipeline_flags & PEX_CONNECT_BY_PIPES) ||
      p->next_input != 0 || p->next_input_name) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (p->backend->make_pipe(p, fds, binary) < 0)
    return nullptr;
  // The stream is not recorded in the pipeline, unlike the one from open_pipeline_input_file, so
  // the caller has to close it for the first stage to reach end of input.
  FILE *f = p->backend->write_stream(p, fds[1], binary);
  if (!f) {
    int error = errno;
    p->backend->close(p, fds[0]);
    p->backend->close(p, fds[1]);
    errno = error;
    return nullptr;
  }
  p->next_input = fds[0];
  return f;
}

FILE *read_pipeline_output(process_pipeline *p, int binary) {
  if (p->next_input_name) {
    const char *step;
    int error_number;
    // A file is complete once its writer has ended, so all children are waited for first. Output
    // through a pipe is handed over at once, while they may still run.
    if (!wait_pipeline_children(p, 0, &step, &error_number)) {
      errno = error_number;
      return nullptr;
    }
    p->output_stream = fopen(p->next_input_name, binary ? "rb" : "r");
    if (p->next_input_name_owned)
      free(p->next_input_name);
    p->next_input_name_owned = 0;
    p->next_input_name = nullptr;
    return p->output_stream;
  }
  // Zero means no stage has left a pipe to read; -1 means the last stage was final or the output
  // was already taken.
  if (p->next_input <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  p->output_stream = p->backend->read_stream(p, p->next_input, binary);
  // The descriptor now belongs to the stream, and clearing it keeps destroy_pipeline from closing
  // it twice.
  p->next_input = -1;
  return p->output_stream;
}

FILE *read_pipeline_errors(process_pipeline *p, int binary) {
  // Works once per error pipe, because the field goes back to -1 below. That also lets later
  // stages start again.
  if (p->stderr_pipe <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  p->error_stream = p->backend->read_stream(p, p->stderr_pipe, binary);
  p->stderr_pipe = -1;
  return p->error_stream;
}

// Children started after an earlier wait are waited for too, so every
// status copied out belongs to a finished child.
int get_pipeline_statuses(process_pipeline *p, int count, int *statuses) {
  // With no children the array is null; the wait then succeeds at once and every status asked for
  // is 0.
  if (p->waited_count < p->child_count || !p->child_statuses) {
    const char *step;
    int error_number;
    if (!wait_pipeline_children(p, 0, &step, &error_number))
      return 0;
  }
  // COUNT may exceed the number of children: asking for 4 after 2 stages gives two statuses and
  // two zeros.
  for (int i = 0; i < count; i++)
    statuses[i] = i < p->child_count ? p->child_statuses[i] : 0;
  return 1;
}

int get_pipeline_times(process_pipeline *p, int count,
                       pipeline_child_times *times) {
  // Usage is gathered during the wait itself, so the flag has to be set before the children are
  // waited for.
  if (!(p->pipeline_flags & PEX_TIME_CHILDREN))
    return 0;
  if (p->waited_count < p->child_count || !p->child_times) {
    const char *step;
    int error_number;
    if (!wait_pipeline_children(p, 0, &step, &error_number))
      return 0;
  }
  for (int i = 0; i < count; i++) {
    if (i < p->child_count && p->child_times)
      times[i] = p->child_times[i];
    else
      memset(&times[i], 0, sizeof times[i]);
  }
  return 1;
}

void destroy_pipeline(process_pipeline *p) {
  // Close every end the caller could still hold open, so that no child
  // blocks on a pipe while it is waited for.
  if (p->next_input > 0)
    p->backend->close(p, p->next_input);
  if (p->stderr_pipe > 0)
    p->backend->close(p, p->stderr_pipe);
  if (p->input_stream)
    fclose(p->input_stream);
  if (p->output_stream)
    fclose(p->output_stream);
  if (p->error_stream)
    fclose(p->error_stream);
  if (p->waited_count < p->child_count) {
    const char *step;
    int error_number;
    // Nobody can ask for times after this, so the wait skips them and the back end receives a null
    // times pointer.
    p->pipeline_flags &= ~PEX_TIME_CHILDREN;
    // Passes finish_off, so children not yet waited for are told to end first. This comes before
    // the removal below, so the files are deleted after the waits.
    wait_pipeline_children(p, 1, &step, &error_number);
  }
  if (p->next_input_name_owned)
    free(p->next_input_name);
  free(p->child_pids);
  free(p->child_statuses);
  free(p->child_times);
  for (int i = 0; i < p->remove_count; i++) {
    remove(p->remove_names[i]);
    free(p->remove_names[i]);
  }
  free(p->remove_names);
  // Runs before the record is freed, since the back end receives it; the POSIX table has null
  // here.
  if (p->backend->cleanup)
    p->backend->cleanup(p);
  free(p);
}

// The POSIX back end.

static int posix_open_read(process_pipeline *, const char *name, int) {
  return open(name, O_RDONLY);
}

static int posix_open_write(process_pipeline *, const char *name, int,
                            int append) {
  // An existing file is emptied unless appending is asked for. The umask reduces mode 0666, so 022
  // gives 0644.
  return open(name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
}

static int posix_close(process_pipeline *, int fd) { return close(fd); }

static int posix_make_pipe(process_pipeline *, int *fds, int) {
  return pipe(fds);
}

static FILE *posix_read_stream(process_pipeline *, int fd, int) {
  return fdopen(fd, "r");
}

static FILE *posix_write_stream(process_pipeline *, int fd, int) {
  // Without close-on-exec each child would inherit this write end, and the first stage would not
  // reach end of input after the caller closes the stream.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen(fd, "w");
}

static int posix_wait_child(process_pipeline *, long pid, int *status,
                            pipeline_child_times *times, int finish_off,
                            const char **step, int *error_number) {
  // SIGTERM is a request: a child that ignores it is still waited for until it ends by itself.
  if (finish_off)
    kill((pid_t)pid, SIGTERM);
  pid_t got;
  if (times) {
    struct rusage usage;
    // wait4 reports the usage along with the status. Seconds and microseconds stay apart, so 1.25
    // s is stored as 1 and 250000.
    got = wait4((pid_t)pid, status, 0, &usage);
    if (got >= 0) {
      times->user_seconds = (uint64_t)usage.ru_utime.tv_sec;
      times->user_microseconds = (uint64_t)usage.ru_utime.tv_usec;
      times->system_seconds = (uint64_t)usage.ru_stime.tv_sec;
      times->system_microseconds = (uint64_t)usage.ru_stime.tv_usec;
    }
  } else {
    got = waitpid((pid_t)pid, status, 0);
  }
  if (got < 0) {
    *error_number = errno;
    *step = "wait";
    return -1;
  }
  return 0;
}

// What a child that could not exec reports through the error channel.
struct exec_failure_record {
  // A bare pointer can cross the pipe because it is a string constant, at the same address in
  // parent and child.
  const char *step;
  int error_number;
};

// Writes TEXT to descriptor 2; false when the write fails.
static bool write_text(const char *text) {
  size_t length = strlen(text);
  return write(2, text, length) == (ssize_t)length;
}

static long posix_start_child(process_pipeline *p, int flags,
                              const char *program, char *const *argv,
                              char *const *env, int in, int out, int errdes,
                              int to_close, const char **step,
                              int *error_number) {
  int channel[2];
  // Carries a failure from child to parent. Close-on-exec makes a successful exec close the
  // child's write end, so the parent then reads end of file. If the pipe cannot be made, the child
  // reports on descriptor 2 instead.
  bool have_channel = pipe2(channel, O_CLOEXEC) == 0;

  // The child may change environ in the memory it shares with the parent, so the old pointer is
  // kept to put back.
  char **saved_environ = environ;
  pid_t pid = -1;
  unsigned pause = 1;
  // vfork can fail for a passing shortage, so it is tried up to four times with a pause that
  // doubles from one second.
  for (int attempt = 0; attempt < 4; attempt++) {
    pid = vfork();
    if (pid >= 0)
      break;
    sleep(pause);
    pause *= 2;
  }
  if (pid < 0) {
    int error = errno;
    if (have_channel) {
      close(channel[0]);
      close(channel[1]);
    }
    *error_number = error;
    *step = "vfork";
    return -1;
  }

  if (pid == 0) {
    // The child shares the parent's memory until it execs: it writes only
    // this frame and the environment pointer, which the parent restores.
    exec_failure_record record = {nullptr, 0};
    if (have_channel)
      close(channel[0]);
    // Each descriptor is moved to its standard number and the spare copy closed, so that the
    // program does not keep extra pipe ends open. After the first failure the later steps are
    // skipped, so the record keeps the original cause.
    if (in != 0) {
      if (dup2(in, 0) < 0)
        record = {"dup2", errno};
      else if (close(in) < 0)
        record = {"close", errno};
    }
    if (!record.step && out != 1) {
      if (dup2(out, 1) < 0)
        record = {"dup2", errno};
      else if (close(out) < 0)
        record = {"close", errno};
    }
    if (!record.step && errdes != 2) {
      if (dup2(errdes, 2) < 0)
        record = {"dup2", errno};
      else if (close(errdes) < 0)
        record = {"close", errno};
    }
    if (!record.step && to_close >= 0 && close(to_close) < 0)
      record = {"close", errno};
    // Comes after descriptor 1 has been replaced, so errors follow the stage's real output and not
    // the parent's.
    if (!record.step && (flags & PEX_MERGE_STDERR) && dup2(1, 2) < 0)
      record = {"dup2", errno};
    if (!record.step) {
      if (env)
        environ = const_cast<char **>(env);
      // Both exec calls return only on failure, so reaching the line after either means the
      // program did not start.
      if (flags & PEX_PATH_SEARCH) {
        execvp(program, argv);
        record = {"execvp", errno};
      } else {
        execv(program, argv);
        record = {"execv", errno};
      }
    }
    // A record this small is written to a pipe in one piece. _exit is used because exit would run
    // handlers and flush streams in memory shared with the parent.
    if (have_channel &&
        write(channel[1], &record, sizeof record) == (ssize_t)sizeof record)
      _exit(255);
    // Reached when the record could not be sent. The parent then sees a normal start, and the
    // failure shows as exit status 255, or 254 if this message could not be written either.
    bool ok = write_text(p->program_name ? p->program_name : "");
    ok &= write_text(": error trying to exec '");
    ok &= write_text(program);
    ok &= write_text("': ");
    ok &= write_text(record.step);
    ok &= write_text(": ");
    ok &= write_text(describe_error_number(record.error_number));
    ok &= write_text("\n");
    _exit(ok ? 255 : 254);
  }

  // vfork holds the parent until the child execs or exits, so the child is done with the shared
  // memory by now.
  environ = saved_environ;
  if (have_channel) {
    // The parent's own write end must go first, or the read below would not see end of file after
    // a successful exec.
    close(channel[1]);
    exec_failure_record record;
    ssize_t got = read(channel[0], &record, sizeof record);
    close(channel[0]);
    // A full record means that setup or exec failed. No bytes at all is the normal case, a program
    // that started.
    if (got == (ssize_t)sizeof record) {
      // The child is gone; reap it so that it leaves no zombie.
      int status;
      // A signal can interrupt the wait, so it is repeated on EINTR.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
      *step = record.step;
      *error_number = record.error_number;
      return -1;
    }
  }
  // A reader sees end of file once every write end is closed, so the parent must drop its copies.
  // Its own standard descriptors are left open.
  if ((in != 0 && close(in) < 0) || (out != 1 && close(out) < 0) ||
      (errdes != 2 && close(errdes) < 0)) {
    *error_number = errno;
    *step = "close";
    return -1;
  }
  return pid;
}

// The entries are matched by position, so their order must follow the fields of pipeline_backend.
const pipeline_backend posix_pipeline_backend = {
    posix_open_read,   posix_open_write,  posix_start_child,
    posix_close,       posix_wait_child,  posix_make_pipe,
    posix_read_stream, posix_write_stream, nullptr,
};
