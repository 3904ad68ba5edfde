// Stand-in for #if expressions until they are built: no operator stack.
#include "libvarn/internal.h"

void grow_operator_stack(preprocessor_instance *)
{
}
