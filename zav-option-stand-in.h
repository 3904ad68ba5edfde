// Stand-in for reading spec-generated options through the option
// machinery; replaced when process_command is wired to the decoder.
#ifndef ZAV_OPTION_STAND_IN_H
#define ZAV_OPTION_STAND_IN_H

// ARGV[0] is an empty program name; the rest came from a self spec.
void read_spec_generated_switches(int argc, const char **argv);

#endif
