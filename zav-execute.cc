// Command execution.  Until the process pipelines are wired in, commands
// are only counted.
#include "zav-execute.h"

#include "support/obstack.h"
#include "zav-env.h"
#include "zav-spec.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstring>

int commands_run_count;
int signal_child_count;
int greatest_child_status = 1;

static obstack tresk_obstack;
static bool tresk_obstack_ready;

static void grow_quoted(obstack *ob, const char *text)
{
  for (; *text; text++) {
    if (*text == '\'')
      obstack_grow(ob, "'\\''", 4);
    else
      obstack_1grow(ob, *text);
  }
}

void build_tresk_options()
{
  if (!tresk_obstack_ready) {
    obstack_init(&tresk_obstack);
    tresk_obstack_ready = true;
  }
  obstack *ob = &tresk_obstack;
  obstack_grow_text(ob, "TRESK_ZAV_OPTIONS=");
  for (int i = 0; i < switches.count; i++) {
    const driver_switch &s = switches.entries[i];
    if (i != 0)
      obstack_1grow(ob, ' ');
    if ((s.live_bits & live_ignored) && !(s.live_bits & live_kept_for_driver))
      continue;
    obstack_grow_text(ob, "'-");
    grow_quoted(ob, s.text);
    obstack_1grow(ob, '\'');
    if (s.arguments)
      for (const char **arg = s.arguments; *arg; arg++) {
        obstack_grow_text(ob, " '");
        grow_quoted(ob, *arg);
        obstack_1grow(ob, '\'');
      }
  }
  if (dump_dir) {
    if (switches.count)
      obstack_1grow(ob, ' ');
    obstack_grow_text(ob, "'-dumpdir' '");
    grow_quoted(ob, dump_dir);
    obstack_1grow(ob, '\'');
  }
  obstack_1grow(ob, '\0');
  global_env.xput(static_cast<char *>(obstack_finish(ob)));
}

int execute()
{
  commands_run_count++;
  return 0;
}

int run_pending_command()
{
  if (!vec_safe_is_empty(argument_buffer) && strcmp(argument_buffer->last(), "|") == 0)
    argument_buffer->pop();
  build_tresk_options();
  if (vec_safe_is_empty(argument_buffer))
    return 0;
  return execute();
}
