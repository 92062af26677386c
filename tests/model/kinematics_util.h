// Independent small linear algebra for the kinematics tests: general
// rotations and products, written without the model's pin shortcuts.
#ifndef TESTS_MODEL_KINEMATICS_UTIL_H
#define TESTS_MODEL_KINEMATICS_UTIL_H

#include <cmath>
#include <random>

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

// New values for every settable parameter, given through the public
// setters: gravity, and per body its mass, inertia and the two lever arms of
// its joint. mbinit must run before the next state.
inline void give_new_parameters(std::mt19937 &rng) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    double g[3] = {d(rng), d(rng), -9.0 + d(rng)};
    mbgrav(g);
    for (int b = 0; b < 21; ++b) {
        mbmass(b, 0.3 + 0.2 * d(rng));
        double in[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = i; k < 3; ++k) in[i][k] = in[k][i] = i == k ? 1e-4 * (2.0 + d(rng)) : 2e-5 * d(rng);
        mbiner(b, in);
        double btj[3], itj[3];
        for (int c = 0; c < 3; ++c) {
            btj[c] = 0.06 * d(rng);
            itj[c] = 0.06 * d(rng);
        }
        mbbtj(b, btj);
        mbitj(b, itj);
    }
}

// The tree's motion for coordinates q, formed from the parameter record
// without the model's passes: orientations as products of general
// rotations, mass centres and joint points as chain sums of the lever arms,
// and per speed i and body b the angular velocity w and the mass-centre
// velocity v that one unit of u[i] gives, all in ground axes.
struct TreeMotion {
    double rot[21][3][3];
    double cm[21][3];
    double joint[21][3];
    double w[26][21][3], v[26][21][3];
};

inline void tree_motion(const double q[27], TreeMotion &m) {
    const auto &in = mbginput;
    // Body 0: a turn by th about k, with e = (k sin(th/2), cos(th/2)).
    const double e[4] = {q[3], q[4], q[5], q[26]};
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    const double sv = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    double k[3] = {1.0, 0.0, 0.0};
    if (sv > 0.0)
        for (int c = 0; c < 3; ++c) k[c] = e[c] / sv;
    rodrigues(k, 2.0 * std::atan2(sv / n, e[3] / n), m.rot[0]);
    for (int c = 0; c < 3; ++c) m.joint[0][c] = q[c] + in.itj[0][c];
    for (int b = 0; b < 21; ++b) {
        if (b > 0) {
            const int p = mbgtopo.inbody[b];
            double turn[3][3], toj[3];
            rodrigues(in.pin[b + 5], q[b + 5], turn);
            matmul(m.rot[p], turn, m.rot[b]);
            mat_vec(m.rot[p], in.itj[b], toj);
            for (int c = 0; c < 3; ++c) m.joint[b][c] = m.cm[p][c] + toj[c];
        }
        double arm[3];
        mat_vec(m.rot[b], in.btj[b], arm);
        for (int c = 0; c < 3; ++c) m.cm[b][c] = m.joint[b][c] - arm[c];
    }
    for (int i = 0; i < 26; ++i)
        for (int b = 0; b < 21; ++b) {
            double axis[3] = {0.0, 0.0, 0.0}, lever[3] = {0.0, 0.0, 0.0};
            bool turns = false;
            if (i >= 3 && i <= 5) {
                for (int c = 0; c < 3; ++c) axis[c] = m.rot[0][c][i - 3];
                for (int c = 0; c < 3; ++c) lever[c] = m.cm[b][c] - m.joint[0][c];
                turns = true;
            } else if (i >= 6) {
                const int j = i - 5;
                for (int x = b; x >= 0; x = mbgtopo.inbody[x]) turns = turns || x == j;
                if (turns) {
                    mat_vec(m.rot[j], in.pin[i], axis);
                    for (int c = 0; c < 3; ++c) lever[c] = m.cm[b][c] - m.joint[j][c];
                }
            }
            for (int c = 0; c < 3; ++c) m.w[i][b][c] = axis[c];
            if (i < 3) {
                for (int c = 0; c < 3; ++c) m.v[i][b][c] = c == i ? 1.0 : 0.0;
            } else if (turns) {
                cross3(axis, lever, m.v[i][b]);
            } else {
                for (int c = 0; c < 3; ++c) m.v[i][b][c] = 0.0;
            }
        }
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
