// Helpers shared by the equations-of-motion tests: random loads, whole
// derivative evaluations and small matrix arithmetic on the model's outputs.
#ifndef TESTS_MODEL_DYNAMICS_HELPERS_H
#define TESTS_MODEL_DYNAMICS_HELPERS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "fixture.h"

namespace dyn_test {

using Vec26 = std::array<double, 26>;
using Vec27 = std::array<double, 27>;

struct Mat26 {
    double m[26][26];
};

inline double max_abs(const double *v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s = std::max(s, std::fabs(v[i]));
    return s;
}

// Row-sum (infinity) norm.
inline double norm_inf(const Mat26 &a) {
    double s = 0.0;
    for (const auto &row : a.m) {
        double r = 0.0;
        for (double x : row) r += std::fabs(x);
        s = std::max(s, r);
    }
    return s;
}

inline Vec26 times(const Mat26 &a, const double *x) {
    Vec26 y{};
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 26; ++j) y[i] += a.m[i][j] * x[j];
    return y;
}

inline Mat26 mass_matrix() {
    Mat26 a{};
    mbmassmat(a.m);
    return a;
}

inline Vec26 force_vector() {
    Vec26 f{};
    mbfrcmat(f.data());
    return f;
}

// A mix of every kind of load, on the base joint's axes and across the
// tree; call with callstate 2.
inline void apply_random_loads(std::mt19937 &rng, double scale = 1.0) {
    std::uniform_real_distribution<double> d(-scale, scale);
    for (int axis = 0; axis < 6; ++axis) mbhinget(0, axis, d(rng));
    for (int j : {1, 4, 7, 12, 15, 18, 19, 20}) mbhinget(j, 0, 0.1 * d(rng));
    for (int b : {0, 3, 6, 11, 17, 20}) {
        double p[3] = {0.05 * d(rng), 0.05 * d(rng), 0.05 * d(rng)};
        double f[3] = {d(rng), d(rng), d(rng)};
        mbpointf(b, p, f);
    }
    for (int b : {0, 2, 9, 16}) {
        double t[3] = {0.1 * d(rng), 0.1 * d(rng), 0.1 * d(rng)};
        mbbodyt(b, t);
    }
}

struct Derivs {
    Vec27 qdot{};
    Vec26 udot{};
};

inline Derivs derivs() {
    Derivs d;
    mbderiv(d.qdot.data(), d.udot.data());
    return d;
}

inline void set_state(const testing_support::State &s) {
    mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
}

// The state moved along its motion by h: q + h qdot, u + h udot.
inline testing_support::State advanced(const testing_support::State &s, const Derivs &d,
                                       double h) {
    testing_support::State n = s;
    for (int i = 0; i < 27; ++i) n.q[i] += h * d.qdot[i];
    for (int i = 0; i < 26; ++i) n.u[i] += h * d.udot[i];
    return n;
}

}  // namespace dyn_test

#endif
