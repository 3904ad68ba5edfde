// Stand-ins for stages whose subsystems have not landed yet.  Each is
// replaced, not wrapped, when the real one arrives.
#ifndef ZAV_STAND_INS_H
#define ZAV_STAND_INS_H

// Multilib selection: the default multilib (no subdirectories).
void build_multilib_texts();
void select_multilib();
// The two switch sets of a debug-comparison run: the first set only.
void prepare_compare_debug_switches();
// Completion answers for --completion=.
void print_completions(const char *request);
// The print-and-exit queries: 1 when none was asked.
int answer_queries();
// Per-input compilation and the link step.
void do_spec_on_infiles();
void maybe_run_linker(const char *argv0);
// The compiler row for an input, or null.
struct compiler_entry *lookup_compiler(const char *name, const char *language);

#endif
