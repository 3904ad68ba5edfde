#include "zav-temps.h"

#include "diagnostic-core.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "support/paths.h"
#include "zav-children.h"
#include "zav-state.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

// Lists only grow at the front, and a node is complete before it becomes
// the head, so the signal handler always walks a well-formed list.
temp_file_entry *volatile exit_cleanup_list;
temp_file_entry *volatile failure_cleanup_list;

static bool list_holds(temp_file_entry *list, const char *name)
{
  for (temp_file_entry *e = list; e; e = e->next)
    if (compare_file_names(e->name, name) == 0)
      return true;
  return false;
}

// Each entry owns its copy of the name, so either list can be emptied
// and freed without looking at the other.
static void push_entry(temp_file_entry *volatile *list, const char *name)
{
  temp_file_entry *e = static_cast<temp_file_entry *>(checked_malloc(sizeof *e));
  e->name = duplicate_string(name);
  e->next = *list;
  __atomic_store_n(list, e, __ATOMIC_RELEASE);
}

// The list is detached before its entries are freed: a signal handler
// that runs meanwhile sees an empty list, never a freed entry.
static void empty_list(temp_file_entry *volatile *list)
{
  temp_file_entry *e = __atomic_exchange_n(list, nullptr, __ATOMIC_ACQ_REL);
  while (e) {
    temp_file_entry *next = e->next;
    free(const_cast<char *>(e->name));
    free(e);
    e = next;
  }
}

void queue_temp_file(const char *name, bool always, bool on_failure)
{
  if (always && !list_holds(exit_cleanup_list, name))
    push_entry(&exit_cleanup_list, name);
  if (on_failure && !list_holds(failure_cleanup_list, name))
    push_entry(&failure_cleanup_list, name);
}

void delete_if_regular_file(const char *name)
{
  struct stat st;
  if (stat(name, &st) >= 0 && S_ISREG(st.st_mode) && unlink(name) < 0 && verbose_flag) {
    char *shown = escape_for_display(name);
    error_at_input("%s: %m", shown);
    free(shown);
  }
}

void remove_queued_temp_files()
{
  for (temp_file_entry *e = exit_cleanup_list; e; e = e->next)
    delete_if_regular_file(e->name);
  empty_list(&exit_cleanup_list);
}

void delete_failure_queue()
{
  for (temp_file_entry *e = failure_cleanup_list; e; e = e->next)
    delete_if_regular_file(e->name);
}

void clear_failure_queue() { empty_list(&failure_cleanup_list); }

// Only async-signal-safe calls here: stat, unlink, signal, kill, getpid,
// waitpid.
static void unlink_list_quietly(temp_file_entry *list)
{
  for (temp_file_entry *e = list; e; e = e->next) {
    struct stat st;
    if (stat(e->name, &st) >= 0 && S_ISREG(st.st_mode))
      unlink(e->name);
  }
}

void handle_fatal_signal(int signum)
{
  // A child being started is passed the signal once it is known.
  if (defer_fatal_signal(signum))
    return;
  signal(signum, SIG_DFL);
  // The children end first, so that none writes its output after the
  // files are gone.
  stop_running_children(signum);
  unlink_list_quietly(__atomic_load_n(&failure_cleanup_list, __ATOMIC_ACQUIRE));
  unlink_list_quietly(__atomic_load_n(&exit_cleanup_list, __ATOMIC_ACQUIRE));
  exit_cleanup_list = nullptr;
  kill(getpid(), signum);
}

void install_fatal_signal_handlers()
{
  for (int signum : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
    if (signal(signum, SIG_IGN) != SIG_IGN)
      signal(signum, handle_fatal_signal);
  signal(SIGCHLD, SIG_DFL);
}
