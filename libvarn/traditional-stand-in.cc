// Stand-in for traditional mode until it is built: no traditional
// definitions and no logical lines.
#include "libvarn/internal.h"

bool read_logical_line_trad(preprocessor_instance *) { return false; }

bool scan_logical_line_trad(preprocessor_instance *, macro_definition *, bool) { return false; }

macro_definition *create_trad_definition(preprocessor_instance *) { return nullptr; }

bool expansions_differ_trad(const macro_definition *, const macro_definition *) { return true; }

size_t replacement_text_length(const macro_definition *) { return 0; }

unsigned char *copy_replacement_text(const macro_definition *, unsigned char *out) { return out; }

void overlay_buffer(preprocessor_instance *, const unsigned char *, size_t) {}

void remove_overlay(preprocessor_instance *) {}
