// Stand-ins for the parts of the diagnostics that come later: source
// quoting, the machine-readable formats and report metadata.
#include "diagnostic.h"

// Without a line table no report has source lines to quote.
void show_source_lines(diagnostic_engine *, annotated_location *, int) {}

// No address yet: the CWE tail is printed without a link.
char *cwe_definition_url(int)
{
  return nullptr;
}
