// The animation applies no loads: its user force routine is empty.
#include "mbanalysis.h"

extern "C" {

void mbuforce(double, double[27], double[26]) {}

}  // extern "C"
