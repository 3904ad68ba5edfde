/*
 * Sets environment variables for child processes and can put the old values back. When set_modes
 * has turned restoring on, xput saves a variable's former value before changing it, and
 * restore_saved undoes the changes. set_modes therefore has to come before the first xput that is
 * to be undone, and restore_saved fails its assertion when restoring is off.
 */
#include "zav-env.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "zav-state.h"

#include <cstdlib>
#include <cstring>

env_manager global_env;

void env_manager::set_modes(bool restore, bool debug)
{
  can_restore = restore;
  debug_trace = debug;
}

const char *env_manager::getenv(const char *name)
{
  const char *value = ::getenv(name);
  if (debug_trace)
    fprintf(stderr, "env_manager::getenv (%s) -> %s\n", name, value ? value : "(null)");
  return value;
}

void env_manager::xput(const char *assignment)
{
  if (debug_trace)
    fprintf(stderr, "env_manager::xput (%s)\n", assignment);
  if (verbose_flag)
    fnotice(stderr, "%s\n", assignment);
  if (can_restore) {
    const char *eq = strchr(assignment, '=');
    if (!eq)
      report_failed_assertion(__FILE__, __LINE__, "xput");
    env_saved_value saved;
    saved.name = duplicate_string_n(assignment, eq - assignment);
    const char *old = ::getenv(saved.name);
    if (debug_trace)
      fprintf(stderr, "saving old value: %s\n", old ? old : "(null)");
    // Copied, because the putenv below may invalidate what getenv returned.
    saved.value = old ? duplicate_string(old) : nullptr;
    vec_safe_push(saved_values, saved);
  }
  putenv(const_cast<char *>(assignment));
}

void env_manager::restore_saved()
{
  if (!can_restore)
    report_failed_assertion(__FILE__, __LINE__, "restore");
  // Newest first, so that a variable set twice ends with its oldest value: unset, then A, then B
  // saves null and A, and the null is applied last.
  for (unsigned i = vec_safe_length(saved_values); i-- > 0;) {
    env_saved_value &saved = (*saved_values)[i];
    if (debug_trace)
      printf("restoring saved key: %s value: %s\n", saved.name,
             saved.value ? saved.value : "(null)");
    if (saved.value)
      setenv(saved.name, saved.value, 1);
    else
      unsetenv(saved.name);
    free(saved.name);
    free(saved.value);
  }
  vec_free(saved_values);
}
