// Stand-ins for stages whose subsystems have not landed yet.  Each is
// replaced, not wrapped, when the real one arrives.
#ifndef ZAV_STAND_INS_H
#define ZAV_STAND_INS_H

// Multilib selection: the default multilib (no subdirectories).
void build_multilib_texts();
void select_multilib();
// Completion answers for --completion=.
void print_completions(const char *request);
// The print-and-exit queries: 1 when none was asked.
int answer_queries();

#endif
