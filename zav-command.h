// process_command: the decoded command line becomes the driver's state.
#ifndef ZAV_COMMAND_H
#define ZAV_COMMAND_H

#include <cstddef>

struct decoded_option;
struct option_handler_table;

extern option_handler_table driver_handlers;

void process_command(unsigned decoded_count, decoded_option *decoded);
// The handlers and callbacks through which the driver reads options.
void set_up_driver_handlers();
bool keep_unknown_option(const decoded_option *option);
void handle_other_language_option(const decoded_option *option, unsigned language_mask);
bool validate_offload_target(const char *name, size_t length);
void push_assembler_option(const char *text, size_t length);
void push_preprocessor_option(const char *text, size_t length);
void push_linker_option(const char *text, size_t length);
// Keeps a decoded option as a switch: its first canonical element is the
// text, the rest are its arguments.
void keep_decoded_switch(const decoded_option *option, bool validated, bool known);

#endif
