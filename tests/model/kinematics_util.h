// Independent small linear algebra for the kinematics tests: general
// rotations and products, written without the model's pin shortcuts.
#ifndef TESTS_MODEL_KINEMATICS_UTIL_H
#define TESTS_MODEL_KINEMATICS_UTIL_H

#include <cmath>

#include "fixture.h"

namespace kin_test {

using Mat = double[3][3];

inline void matmul(const double a[3][3], const double b[3][3], double c[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

inline void mat_vec(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

inline void mat_t_vec(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
}

inline void cross3(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// Rot(k, th) = cos th E + (1 - cos th) k k^T + sin th [k x], k of unit length.
inline void rodrigues(const double k[3], double th, double r[3][3]) {
    const double c = std::cos(th), s = std::sin(th);
    const double kx[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j] + s * kx[i][j];
}

inline double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

inline void set_state(const testing_support::State &s) {
    mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
}

// Central difference of f(state) along q + h qdot, with qdot the model's own
// coordinate rates at s; f writes n doubles.
template <class F>
void central_difference(const testing_support::State &s, double h, int n, F f, double *out) {
    double qdot[27];
    set_state(s);
    mbqdot(qdot);
    testing_support::State plus = s, minus = s;
    for (int i = 0; i < 27; ++i) {
        plus.q[i] = s.q[i] + h * qdot[i];
        minus.q[i] = s.q[i] - h * qdot[i];
    }
    double fp[64], fm[64];
    set_state(plus);
    f(fp);
    set_state(minus);
    f(fm);
    for (int i = 0; i < n; ++i) out[i] = (fp[i] - fm[i]) / (2 * h);
    set_state(s);
}

}  // namespace kin_test

#endif
