// Stand-in for the pragmas until they are built: none is registered.
#include "libvarn/internal.h"

void init_internal_pragmas(preprocessor_instance *)
{
}
