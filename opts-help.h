// The --help listings of the option machinery: the options of a class,
// a language or an argument form with their help texts, in two columns
// sized to the terminal, optionally with each option's current state.
#ifndef ZAV_OPTS_HELP_H
#define ZAV_OPTS_HELP_H

struct option_values;

// Prints one heading and the options selected by the flags.
void print_specific_help(unsigned include_flags, unsigned exclude_flags, unsigned any_flags,
                         option_values *state, unsigned language_mask);
// The filtered list itself, for a terminal COLUMNS wide.
void list_help_options(unsigned include_flags, unsigned exclude_flags, unsigned any_flags,
                       unsigned columns, option_values *state, unsigned language_mask);
// Interprets the argument of --help= and prints the selected listing.
void parse_help_class_argument(option_values *state, unsigned language_mask,
                               const char *argument);
// One entry: HELP wrapped beside the option column OPTION (of WIDTH
// characters) for a terminal COLUMNS wide.
void print_help_entry(const char *help, const char *option, int width, unsigned columns);

#endif
