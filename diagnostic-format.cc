// Choosing the report format.
#include "diagnostic-format.h"

#include "diagnostic.h"

// Records the chosen report format and runs the matching init function, passing the base name on
// for the file formats; a format without a case here, such as output_text, needs no setup.
void diagnostic_output_format_init(diagnostic_engine *engine, const char *base_name, int format)
{
  zav_assert(format >= output_text && format <= output_sarif_file);
  selected_output_format = (output_format_kind) format;
  switch (format) {
  case output_json_stderr: init_json_stderr_output(engine); break;
  case output_json_file: init_json_file_output(engine, base_name); break;
  case output_sarif_stderr: init_sarif_stderr_output(engine); break;
  case output_sarif_file: init_sarif_file_output(engine, base_name); break;
  default: break;
  }
}
