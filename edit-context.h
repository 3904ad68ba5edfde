// The edit context: applies the fix-it hints of reports to in-memory
// copies of the lines they touch, never to the files, and shows the result
// as edited content or as a unified diff.  One refused hint makes the
// whole context invalid, so a partial patch is never shown.
#ifndef ZAV_EDIT_CONTEXT_H
#define ZAV_EDIT_CONTEXT_H

#include "libvarn/annotated-location.h"

class text_printer;
struct fixit_applier;

fixit_applier *new_fixit_applier();
void delete_fixit_applier(fixit_applier *applier);

void record_fixits(fixit_applier *applier, annotated_location *location);
bool applier_is_valid(const fixit_applier *applier);
// The edited file as a new string, or null.
char *applier_file_content(fixit_applier *applier, const char *file_name);
int applier_effective_column(fixit_applier *applier, const char *file_name, int line, int column);
void print_fixit_diff(fixit_applier *applier, text_printer *printer, bool show_file_names);
// The diff as a new string, or null when the context is invalid.
char *generate_fixit_diff(fixit_applier *applier, bool show_file_names);

#endif
