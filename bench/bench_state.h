// A smooth family of robot states for the benchmarks: unit Euler parameters,
// every joint away from zero, every speed nonzero; a new phase moves them all.
#ifndef BENCH_STATE_H
#define BENCH_STATE_H

#include <cmath>

#include "mbmodel.h"

struct State {
    double t;
    double q[27];
    double u[26];
};

inline State make_state(double phase) {
    State s{};
    s.t = phase;
    for (int i = 0; i < 3; ++i) s.q[i] = 0.1 * std::sin(phase + i);
    const double e[4] = {std::sin(phase), 0.3, -0.2, 1.0};
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    s.q[3] = e[0] / n;
    s.q[4] = e[1] / n;
    s.q[5] = e[2] / n;
    s.q[26] = e[3] / n;
    for (int i = 6; i < 26; ++i) s.q[i] = std::sin(phase + 0.37 * i);
    for (int i = 0; i < 26; ++i) s.u[i] = std::cos(phase + 0.11 * i);
    return s;
}

// The model initialised and at the family's state of the given phase.
inline void start_at(double phase) {
    mbinit();
    State s = make_state(phase);
    mbstate(s.t, s.q, s.u);
}

#endif
