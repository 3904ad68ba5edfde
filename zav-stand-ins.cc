#include "zav-stand-ins.h"

void print_completions(const char *) {}
