// Install-prefix translation: prefixes under the standard prefix can be
// moved through an environment variable named after their key.
#ifndef ZAV_RELOCATE_H
#define ZAV_RELOCATE_H

#include <cstddef>

void set_standard_prefix(const char *text, size_t length);
// New string: PATH translated through KEY (or only cleaned when KEY is null).
char *translate_prefix_path(const char *path, const char *key);
// New string with the leading "@KEY" / "$KEY" pieces of NAME replaced;
// frees NAME.
char *translate_prefix_name(char *name);

#endif
