// The one place that sets environment variables for the children.
#ifndef ZAV_ENV_H
#define ZAV_ENV_H

#include "vec.h"

struct env_saved_value {
  char *name;
  char *value;   // null: the variable was unset
};

struct env_manager {
  bool can_restore;
  bool debug_trace;
  vec<env_saved_value> *saved_values;

  void set_modes(bool restore, bool debug);
  const char *getenv(const char *name);
  // ASSIGNMENT is NAME=VALUE and must stay alive: the environment keeps it.
  void xput(const char *assignment);
  void restore_saved();
};

extern env_manager global_env;

#endif
