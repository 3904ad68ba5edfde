// Stand-ins for stages whose subsystems have not landed yet.  Each is
// replaced, not wrapped, when the real one arrives.
#ifndef ZAV_STAND_INS_H
#define ZAV_STAND_INS_H

// Option decoding stand-in: records input files only.
struct decoded_option {
  const char *arg;
  bool is_input;
};

#endif
