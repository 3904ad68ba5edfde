// Per-input compilation, debug comparison and the link step.
#ifndef ZAV_COMPILE_H
#define ZAV_COMPILE_H

#include <cstddef>

struct compiler_entry;

extern const char *debug_dump_names[2];

compiler_entry *find_input_compiler(const char *name, size_t length, const char *language);
// Compiles every input through its language's spec; EXPLICIT_LINK_INPUTS
// gets a flag for each input that goes to the linker as it is.
void do_spec_on_infiles(unsigned char *explicit_link_inputs);
void maybe_run_linker(const char *argv0, const unsigned char *explicit_link_inputs);

#endif
