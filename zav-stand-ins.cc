#include "zav-stand-ins.h"
#include "zav.h"

#include <cstdio>
#include <cstdlib>

static int stand_in_error_count;

void fatal_error(const char *message)
{
  fprintf(stderr, "%s: fatal error: %s\ncompilation terminated.\n", program_name, message);
  exit(1);
}

bool any_error_reported() { return stand_in_error_count != 0; }
