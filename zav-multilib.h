// Multilib selection: which library variant (directory, OS library
// directory, multiarch directory) the switches ask for.
#ifndef ZAV_MULTILIB_H
#define ZAV_MULTILIB_H

#include <cstddef>

// Points the multilib static specs at the built-in rule texts.
void build_multilib_texts();

// Whether the option TEXT (LENGTH bytes, without '-') counts as present:
// given through the matches text, or a default that nothing displaced.
bool multilib_switch_used(const char *text, size_t length);

// Sets multilib_dir, multilib_os_dir and multiarch_dir from the switches.
void select_multilib();

// The -print-multi-lib listing on stdout.
void print_multilib_list();

// Forgets the switch cache, the default options and the selection, and
// frees the texts they were made of; the rule texts stay.
void release_multilib_state();

#endif
