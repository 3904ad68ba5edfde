// Location expansion for the diagnostics.  Only the reserved locations
// occur while no line table exists; the source file cache that reads
// lines for quoting and display columns comes with source quoting.
#ifndef ZAV_INPUT_H
#define ZAV_INPUT_H

#include "libvarn/annotated-location.h"

expanded_location expand_location(location_t location);
expanded_location expand_location_to_spelling_point(location_t location, location_part part);

// The display column of LOCATION's column under TAB_STOP (0 when it has
// none).  Without source text every byte counts as one column.
int location_display_column(expanded_location location, int tab_stop);

// Frees the global engine's source file cache, if one was made.
void diagnostic_file_cache_fini();

#endif
