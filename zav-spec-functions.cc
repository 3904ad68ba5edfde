// Spec functions.  The table is filled as the functions are written; an
// unknown name is a fatal error in the interpreter.
#include "zav-spec-functions.h"

#include <cstring>

const spec_function spec_function_table[] = {
  {nullptr, nullptr},
};

const spec_function *lookup_spec_function(const char *name)
{
  for (const spec_function *sf = spec_function_table; sf->name; sf++)
    if (strcmp(sf->name, name) == 0)
      return sf;
  return nullptr;
}
