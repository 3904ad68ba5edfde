// The C++ adjustments of the decoded command line.
#ifndef ZAV_CP_KIVXXSPEC_H
#define ZAV_CP_KIVXXSPEC_H

struct decoded_option;

// Rewrites *OPTIONS so C++ programs link the C++ runtime; *ADDED_LIBRARIES
// counts the libraries it added.
void lang_specific_driver(decoded_option **options, unsigned *count, int *added_libraries);
// Runs before the link step; nothing to do for C++.
int lang_specific_pre_link();

#endif
