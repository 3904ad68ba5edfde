// Stand-in for dependency output until it is built: an empty set that
// records nothing and writes nothing.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstdlib>

struct dependency_set {
  unsigned target_count;
};

dependency_set *new_dependency_set()
{
  return (dependency_set *) checked_calloc(1, sizeof(dependency_set));
}

void free_dependency_set(dependency_set *set)
{
  free(set);
}

void add_target(dependency_set *set, const char *, bool)
{
  set->target_count++;
}

void add_default_target(dependency_set *, const char *)
{
}

void write_dependencies(preprocessor_instance *, FILE *, unsigned)
{
}
