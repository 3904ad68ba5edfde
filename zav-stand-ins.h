// Stand-ins for stages whose subsystems have not landed yet.  Each is
// replaced, not wrapped, when the real one arrives.
#ifndef ZAV_STAND_INS_H
#define ZAV_STAND_INS_H

#endif
