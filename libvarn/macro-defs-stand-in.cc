// Stand-in for macro definitions until they are built: no macro is ever
// defined, so none is unused.
#include "libvarn/internal.h"

int warn_if_unused_macro(preprocessor_instance *, identifier_node *, void *)
{
  return 1;
}
