// The source-location number shared by the preprocessor library and its
// clients.  Kept in its own header so that code which only passes
// locations around need not see the line maps.
#ifndef ZAV_LIBVARN_LOCATION_H
#define ZAV_LIBVARN_LOCATION_H

typedef unsigned int location_t;

// Locations 0 and 1 are reserved: no location, and the built-in one.
const location_t unknown_location = 0;
const location_t builtins_location = 1;
const location_t reserved_location_count = 2;

#endif
