/* The boundary header compiled as C, so that a host written in C can include it as it stands:
 * the build fails if it stops being valid C or if its layout checks fail there. */
#include "host/se_boundary.h"

/* ISO C wants at least one declaration in a translation unit. */
int seBoundaryCompilesAsC(void) { return SE_LAYER_VERSION; }
