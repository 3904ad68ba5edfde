// The print-and-exit queries, the usage and version texts and the -v
// configuration block.
#ifndef ZAV_QUERIES_H
#define ZAV_QUERIES_H

#include <cstdio>

// Answers the first query asked; 0 ends the run with status 0, 1 goes on.
int answer_queries();

void print_configuration_block(FILE *stream);
void print_usage_text();

#endif
