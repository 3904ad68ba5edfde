#include "zav-stand-ins.h"

#include "zav-spec-texts.h"
#include "zav-state.h"

void build_multilib_texts()
{
  multilib_spec = ". ;";
  multilib_defaults_spec = "";
  multilib_matches_spec = "";
  multilib_exclusions_spec = "";
  multilib_reuse_spec = "";
}

void select_multilib() { multilib_dir = nullptr; }

void print_completions(const char *) {}

int answer_queries() { return 1; }

