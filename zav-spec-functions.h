// The functions a spec can call with %:name(args).
#ifndef ZAV_SPEC_FUNCTIONS_H
#define ZAV_SPEC_FUNCTIONS_H

// A function's result is a new text, which the caller interprets and
// frees, or null.
typedef char *(*spec_function_fn)(int argc, const char **argv);

struct spec_function {
  const char *name;
  spec_function_fn func;
};

extern const spec_function spec_function_table[];

// The row for NAME, or null.
const spec_function *lookup_spec_function(const char *name);

#endif
