#include "zav-children.h"

#include "support/checked-alloc.h"
#include "support/pipeline.h"
#include "zav-temps.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

// The handler reads these between any two statements of the driver: the
// count grows only after its slot is filled, and drops to 0 before the
// array goes.
static long *volatile child_pids;
static volatile int child_count;
static volatile sig_atomic_t starting_child;
static volatile sig_atomic_t deferred_signal;

void begin_running_children(int count)
{
  end_running_children();
  child_pids = static_cast<long *>(checked_calloc(count, sizeof(long)));
}

const char *start_noted_stage(process_pipeline *pipeline, int flags, const char *program,
                              char *const *argv, const char *outname, const char *errname,
                              int *error_number)
{
  starting_child = 1;
  int before = pipeline->child_count;
  const char *step =
    start_pipeline_stage(pipeline, flags, program, argv, outname, errname, error_number);
  if (pipeline->child_count > before) {
    child_pids[child_count] = pipeline->child_pids[pipeline->child_count - 1];
    __atomic_store_n(&child_count, child_count + 1, __ATOMIC_RELEASE);
  }
  starting_child = 0;
  if (int signum = deferred_signal) {
    deferred_signal = 0;
    handle_fatal_signal(signum);
  }
  return step;
}

void end_running_children()
{
  __atomic_store_n(&child_count, 0, __ATOMIC_RELEASE);
  long *pids = child_pids;
  child_pids = nullptr;
  free(pids);
}

void stop_running_children(int signum)
{
  int count = __atomic_load_n(&child_count, __ATOMIC_ACQUIRE);
  for (int i = 0; i < count; i++) {
    pid_t pid = (pid_t)child_pids[i];
    int status;
    // Only a child of ours that has not ended: one already waited for is
    // no child any more, whoever has its number now.
    if (waitpid(pid, &status, WNOHANG) != 0)
      continue;
    kill(pid, signum);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool defer_fatal_signal(int signum)
{
  if (!starting_child)
    return false;
  if (!deferred_signal)
    deferred_signal = signum;
  return true;
}
