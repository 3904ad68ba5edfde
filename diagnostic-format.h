// The machine-readable report formats: JSON and SARIF, each to stderr or
// to a file named after an output base name.
#ifndef ZAV_DIAGNOSTIC_FORMAT_H
#define ZAV_DIAGNOSTIC_FORMAT_H

#include "libvarn/line-map.h"

struct diagnostic_engine;
class json_object;

void init_json_stderr_output(diagnostic_engine *engine);
void init_json_file_output(diagnostic_engine *engine, const char *base_name);
void init_sarif_stderr_output(diagnostic_engine *engine);
void init_sarif_file_output(diagnostic_engine *engine, const char *base_name);

// The position object of a JSON report: file, line and the three columns.
json_object *json_from_expanded_location(diagnostic_engine *engine, location_t location);

#endif
