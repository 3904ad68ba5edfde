// Checked ends of the driver's own output streams: the answers it writes
// on stdout and the -time= report.  A write or close that fails is a
// fatal error naming the stream, so a full disk or a closed descriptor
// never passes for success.
#ifndef ZAV_OUTPUT_H
#define ZAV_OUTPUT_H

#include <cstdio>

// Flushes STREAM; fatal when that or an earlier write to it failed.
void flush_output_stream(FILE *stream, const char *name);
// Flushes and closes STREAM the same way.
void close_output_stream(FILE *stream, const char *name);
// close_output_stream for stdout, once the run has written its answer.
void finish_standard_output();

#endif
