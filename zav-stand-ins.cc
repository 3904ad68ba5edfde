#include "zav-stand-ins.h"
