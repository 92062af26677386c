// Momentum, kinetic energy and mass properties of the whole robot, in ground
// axes, as sums over the bodies at the stored state.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/stored.h"

namespace {

namespace tree = mb::tree;
using mb::kin::angv_of;
using mb::kin::rot_of;
using mb::kin::state_missing;

// Sums momentum, kinetic energy and central inertia over the bodies from the stored state. Both
// entries work alike: each body's inertia term is turned from body into ground axes, its mass term
// is taken about the ground origin, and the finished sum is moved to the system mass centre. When
// the state is missing they return early and leave the caller's outputs unwritten.
constexpr int kRoutineMom = 19;
constexpr int kRoutineSys = 20;

}  // namespace

extern "C" {

void mbmom(double linmom[3], double angmomentum[3], double *kinetic) {
    if (state_missing(kRoutineMom)) return;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;

    double lin[3] = {0.0, 0.0, 0.0};
    for (int b = 0; b < tree::nbody; ++b)
        for (int c = 0; c < 3; ++c) lin[c] = lin[c] + in.mass[b] * st.framevel[tree::frame(b)][c];
    for (int c = 0; c < 3; ++c) linmom[c] = lin[c];

    double h[3] = {0.0, 0.0, 0.0};
    double twice_t = 0.0;
    for (int b = 0; b < tree::nbody; ++b) {
        const double *w = angv_of(b);
        const double *r = st.framepos[tree::frame(b)];
        const double *v = st.framevel[tree::frame(b)];
        double iw[3], spin[3], mv[3], moment[3];
        tree::matvec(in.iner[b], w, iw);
        tree::matvec(rot_of(b), iw, spin);
        for (int c = 0; c < 3; ++c) mv[c] = in.mass[b] * v[c];
        tree::cross(r, mv, moment);
        for (int c = 0; c < 3; ++c) h[c] = h[c] + (spin[c] + moment[c]);
        twice_t = twice_t + (in.mass[b] * tree::dot(v, v) + tree::dot(w, iw));
    }
    // About the system mass centre, from the momentum just handed out.
    const double l[3] = {linmom[0], linmom[1], linmom[2]};
    double cl[3];
    tree::cross(st.syscm, l, cl);
    // Angular momentum about the origin exceeds that about the mass centre by c x L.
    for (int c = 0; c < 3; ++c) angmomentum[c] = h[c] - cl[c];
    *kinetic = 0.5 * twice_t;
}

void mbsys(double *totalmass, double masscentre[3], double centralinertia[3][3]) {
    if (state_missing(kRoutineSys)) return;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;

    *totalmass = in.totmass;
    for (int c = 0; c < 3; ++c) masscentre[c] = st.syscm[c];

    // Upper triangle of sum(R I R^T + m(|r|^2 E - r r^T)) - M(|c|^2 E - c c^T).
    constexpr int rows[6] = {0, 0, 0, 1, 1, 2};
    // Entry e of j stands for element (rows[e], cols[e]); e = 4 is (1, 2).
    constexpr int cols[6] = {0, 1, 2, 1, 2, 2};
    double j[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int b = 0; b < tree::nbody; ++b) {
        const double(*r)[3] = rot_of(b);
        const double(*ib)[3] = in.iner[b];
        const double *x = st.framepos[tree::frame(b)];
        const double m = in.mass[b];
        double ri[3][3];  // R I
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                ri[p][q] = r[p][0] * ib[0][q] + r[p][1] * ib[1][q] + r[p][2] * ib[2][q];
        const double x2 = tree::dot(x, x);
        for (int e = 0; e < 6; ++e) {
            const int p = rows[e], q = cols[e];
            const double spin = ri[p][0] * r[q][0] + ri[p][1] * r[q][1] + ri[p][2] * r[q][2];
            // Parallel-axis term: m = 2 at (1, 2, 0) adds 2 * (5 - 1) = 8 to element (0, 0) and -4
            // to (0, 1).
            const double shift = m * ((p == q ? x2 : 0.0) - x[p] * x[q]);
            j[e] = j[e] + (spin + shift);
        }
    }
    const double *c = st.syscm;
    const double c2 = tree::dot(c, c);
    for (int e = 0; e < 6; ++e) {
        const int p = rows[e], q = cols[e];
        // Takes off the same shift for the whole mass at c; one value fills both halves, so the
        // result is exactly symmetric.
        const double v = j[e] - in.totmass * ((p == q ? c2 : 0.0) - c[p] * c[q]);
        centralinertia[p][q] = v;
        centralinertia[q][p] = v;
    }
}

}  // extern "C"
