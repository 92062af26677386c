// robot_sim's head-height adjustment, replayed through the model's getters
// and setters: the head joint is lowered, and the head's body with it.
#ifndef TESTS_DRIVER_LOWER_HEAD_H
#define TESTS_DRIVER_LOWER_HEAD_H

#include "mbmodel.h"

inline void lower_head() {
    double v[3];
    mbgetbtj(19, v);
    v[2] = v[2] - 0.02525;
    mbbtj(19, v);
    mbgetitj(20, v);
    v[2] = v[2] - 0.02525;
    mbitj(20, v);
    mbgetbtj(20, v);
    v[2] = v[2] - 0.02525;
    mbbtj(20, v);
}

#endif
