// Inverse dynamics, residuals of the equations of motion and equivalent
// hinge torques. Body forces are projected onto the speeds through the
// partial velocities; the mass matrix and the force vector are not read.
#include "mbmodel.h"
#include "kinematics/stored.h"
#include "tree.h"

using namespace mb::tree;

namespace {

using mb::kin::angv_of;
using mb::kin::grav_of;
using mb::kin::state_missing;

constexpr int r_mbresid = 16;
constexpr int r_mbequivht = 56;
constexpr int r_mbcomptrq = 60;
constexpr int r_mbfulltrq = 61;
constexpr int r_mbmulttrq = 65;
constexpr int err_stabpos = 33;
constexpr int unspecified = 1;      // "?" status: settable, not yet given

// Bodies that move with speed r, in ascending order: the only ones whose
// partial velocities for r are not zero.
struct BodySet {
    int n;
    int body[nbody];
};

constexpr BodySet moved_by(int r) {
    BodySet s{0, {}};
    for (int b = 0; b < nbody; ++b)
        if (moves(r, b)) s.body[s.n++] = b;
    return s;
}

struct SetTable {
    BodySet set[nspeed];
};

constexpr SetTable build_sets() {
    SetTable t{};
    for (int r = 0; r < nspeed; ++r) t.set[r] = moved_by(r);
    return t;
}
constexpr SetTable moved = build_sets();

// Generalized forces of body forces F and torques T (body axes):
// out[r] = hinge[r] + Σ over the bodies b that speed r moves of
// v_rb·F_b + w_rb·T_b, the hinge torque added to the finished body sum.
// The translations turn nothing and skip w·T.
void project(const double hinge[nspeed], const double force[nbody][3],
             const double torque[nbody][3], double out[nspeed]) {
    mbdovpk();
    const mbglhs_t &lhs = mbglhs;
    for (int r = 0; r < nspeed; ++r) {
        const BodySet &s = moved.set[r];
        double sum = 0.0;
        for (int n = 0; n < s.n; ++n) {
            const int b = s.body[n];
            const int k = frame(b);
            double term = dot(lhs.vpk[r][k], force[b]);
            if (r >= 3) term += dot(lhs.wpk[r][k], torque[b]);
            sum = n == 0 ? term : sum + term;
        }
        out[r] = hinge[r] + sum;
    }
}

}  // namespace

extern "C" {

void mbfulltrq(double accels[26], double /*multipliers*/[], double torques[26]) {
    if (state_missing(r_mbfulltrq)) return;
    const mbgstate_t &st = mbgstate;
    const mbginput_t &in = mbginput;

    // Angular accelerations with their velocity terms, body axes.
    double alpha[nbody][3];
    for (int c = 0; c < 3; ++c) alpha[0][c] = accels[3 + c];
    for (int b = 1; b < nbody; ++b) {
        const Axis &p = pins[b];
        const double *w = st.frameangv[frame(b)];
        const double ub = st.u[frame(b)];
        double *a = alpha[b];
        const double *sc = st.pinsc[pinsc_row(b)];
        rot_t(p, p.sign * sc[0], sc[1], alpha[inb(b)], a);
        a[p.a] += p.sign * accels[frame(b)];
        // u (w x p): nothing along the pin itself.
        a[p.b] += ub * (p.sign * w[p.c]);
        a[p.c] += ub * (-p.sign * w[p.b]);
    }

    // Mass-centre accelerations with their velocity terms, body axes.
    double acc[nbody][3];
    double lever[3], t[3], v[3];
    {
        double j0[3];
        matvec_t(st.eulerrot, &accels[0], j0);
        lever[0] = -in.btj[0][0];
        lever[1] = -in.btj[0][1];
        lever[2] = -in.btj[0][2];
        cross(alpha[0], lever, t);
        cross(angv_of(0), st.comvel[5], v);
        for (int c = 0; c < 3; ++c) acc[0][c] = j0[c] + t[c] + v[c];
    }
    for (int b = 1; b < nbody; ++b) {
        const int i = inb(b);
        const int k = frame(b);
        double j[3];
        cross(alpha[i], in.itj[b], t);
        cross(angv_of(i), st.jntvel[k], v);
        for (int c = 0; c < 3; ++c) j[c] = acc[i][c] + t[c] + v[c];
        const Axis &p = pins[b];
        double jb[3];
        const double *sc = st.pinsc[pinsc_row(b)];
        rot_t(p, p.sign * sc[0], sc[1], j, jb);
        for (int c = 0; c < 3; ++c) lever[c] = -in.btj[b][c];
        cross(alpha[b], lever, t);
        cross(angv_of(b), st.comvel[k], v);
        for (int c = 0; c < 3; ++c) acc[b][c] = jb[c] + t[c] + v[c];
    }

    // Applied and gravity forces less the inertia forces, per body.
    double force[nbody][3], torque[nbody][3];
    for (int b = 0; b < nbody; ++b) {
        const double m = in.mass[b];
        const double *g = grav_of(b);
        double ia[3];
        matvec(in.iner[b], alpha[b], ia);
        for (int c = 0; c < 3; ++c) {
            force[b][c] = st.appfrc[b][c] + m * (g[c] - acc[b][c]);
            torque[b][c] = st.apptrq[b][c] - (mbglhs.gyro[b][c] + ia[c]);
        }
    }

    double gen[nspeed];
    project(st.apphtrq, force, torque, gen);
    for (int r = 0; r < nspeed; ++r) torques[r] = -gen[r];
}

void mbcomptrq(double accels[26], double torques[26]) {
    if (state_missing(r_mbcomptrq)) return;
    double none[1] = {0.0};
    mbfulltrq(accels, none, torques);
}

void mbmulttrq(double /*multipliers*/[], double torques[26]) {
    if (state_missing(r_mbmulttrq)) return;
    for (int r = 0; r < nspeed; ++r) torques[r] = 0.0;
}

void mbresid(double qdotgiven[27], double udotgiven[26], double multipliers[],
             double residuals[53]) {
    if (state_missing(r_mbresid)) return;
    if (mbginput.stabposstat == unspecified) mbseterr(r_mbresid, err_stabpos);
    double t[nspeed];
    mbfulltrq(udotgiven, multipliers, t);
    for (int i = 0; i < ncoord; ++i) residuals[i] = qdotgiven[i] - mbglhs.qdot[i];
    for (int i = 0; i < nspeed; ++i) residuals[ncoord + i] = t[i];
    for (int i = 0; i < nspeed; ++i) mbgrhs.udot[i] = udotgiven[i];
    mbrhs();
}

void mbequivht(double torques[26]) {
    if (state_missing(r_mbequivht)) return;
    const mbgstate_t &st = mbgstate;
    double force[nbody][3];
    for (int b = 0; b < nbody; ++b) {
        const double m = mbginput.mass[b];
        const double *g = grav_of(b);
        for (int c = 0; c < 3; ++c) force[b][c] = st.appfrc[b][c] + m * g[c];
    }
    double gen[nspeed];
    project(st.apphtrq, force, st.apptrq, gen);
    for (int r = 0; r < nspeed; ++r) torques[r] = gen[r];
}

}  // extern "C"
