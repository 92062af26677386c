// Force vector at zero acceleration: applied and gravity forces minus the
// velocity-dependent inertia forces, projected on every generalized speed,
// and the copies that hand it to the solver's right-hand side.
//
// Each row r is a sum over the bodies that speed r moves. Those bodies form
// the subtree outboard of the speed's joint, so the rows are taken from one
// inward sweep that collects, per body, the net force of its subtree and
// its moment about the body's joint point; a pin row is the component of
// that moment along the pin, a base row the moment or force itself.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/unroll.h"

namespace {

using mb::kin::unroll;
namespace tree = mb::tree;

constexpr int kRoutineFrcmat = 58;
constexpr int kErrStateFirst = 23;

// Body b's own terms, into the tables and as the start of its subtree sums:
// m (linrem - g) - appfrc, and gyro + I angrem - apptrq (the base has no
// angrem).
template <int B>
inline void body_terms(double frc[3], double mom[3]) {
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;
    const double m = in.mass[B];
    const double *g = B == 0 ? lhs.framegrav[3] : lhs.framegrav[tree::frame(B)];
    for (int c = 0; c < 3; ++c) {
        frc[c] = m * (lhs.linrem[B][c] - g[c]) - st.appfrc[B][c];
        lhs.inerfrc[B][c] = frc[c];
    }
    if constexpr (B == 0) {
        for (int c = 0; c < 3; ++c) mom[c] = lhs.gyro[0][c] - st.apptrq[0][c];
    } else {
        double ia[3];
        tree::matvec(in.iner[B], lhs.angrem[B], ia);
        for (int c = 0; c < 3; ++c) mom[c] = (lhs.gyro[B][c] + ia[c]) - st.apptrq[B][c];
    }
    for (int c = 0; c < 3; ++c) lhs.inertrq[B][c] = mom[c];
}

// Highest-numbered child of body b, -1 for none: in the inward sweep it is
// the first to reach b, so b's own terms are laid down just before it.
constexpr int first_child(int b) {
    int m = -1;
    for (int c = b + 1; c < tree::nbody; ++c)
        if (tree::inb(c) == b) m = c;
    return m;
}

}  // namespace

extern "C" {

// This model has no loop joints.
void mbdoltau(void) {}

void mbdofs0(void) {
    if (mbginput.fs0done != 0) return;
    mbdoltau();
    mbdoiner();
    mbdovpk();

    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;

    // Subtree sums, body axes: force, and moment about the mass centre
    // until the body is finished, then about its joint point. Outermost
    // bodies first, so every child is finished before its parent.
    double frc[tree::nbody][3], mom[tree::nbody][3];
    unroll<0, 19>([&](auto ic) {
        constexpr int b = 20 - decltype(ic)::value;
        constexpr int i = tree::inb(b);
        constexpr tree::Axis p = tree::pins[b];
        constexpr int k = tree::frame(b);
        if constexpr (first_child(b) < 0) body_terms<b>(frc[b], mom[b]);
        double *f = frc[b], *n = mom[b];

        double arm[3];
        tree::cross(in.btj[b], f, arm);
        for (int j = 0; j < 3; ++j) n[j] = n[j] - arm[j];
        lhs.fs0[k] = st.apphtrq[k] - p.sign * n[p.a];

        // Into the parent's axes, moment about the parent's mass centre.
        if constexpr (first_child(i) == b) body_terms<i>(frc[i], mom[i]);
        const double s = st.pinsc[b - 1][0], c = st.pinsc[b - 1][1];
        const double sp = p.sign * s;
        double cf[3], cn[3];
        cf[p.a] = f[p.a];
        cf[p.b] = c * f[p.b] - sp * f[p.c];
        cf[p.c] = c * f[p.c] + sp * f[p.b];
        cn[p.a] = n[p.a];
        cn[p.b] = c * n[p.b] - sp * n[p.c];
        cn[p.c] = c * n[p.c] + sp * n[p.b];
        tree::cross(in.itj[b], cf, arm);
        for (int j = 0; j < 3; ++j) {
            frc[i][j] = frc[i][j] + cf[j];
            mom[i][j] = mom[i][j] + (cn[j] + arm[j]);
        }
    });

    // Base: rotations about joint 0's point in body-0 axes; translations
    // along the ground axes.
    {
        double arm[3];
        tree::cross(in.btj[0], frc[0], arm);
        for (int a = 0; a < 3; ++a) lhs.fs0[3 + a] = st.apphtrq[3 + a] - (mom[0][a] - arm[a]);
        double g[3];
        tree::matvec(st.eulerrot, frc[0], g);
        for (int a = 0; a < 3; ++a) lhs.fs0[a] = st.apphtrq[a] - g[a];
    }

    mbginput.fs0done = 1;
}

void mbfs0(void) {
    for (int r = 0; r < tree::nspeed; ++r) mbgrhs.fs[r] = mbglhs.fs0[r];
}

// The multipliers' share of the force vector: none in this model.
void mbfsmult(void) {
    for (int r = 0; r < tree::nspeed; ++r) mbgrhs.fs[r] = 0.0;
}

void mbfsfull(void) {
    mbfsmult();
    for (int r = 0; r < tree::nspeed; ++r) mbgrhs.fs[r] += mbglhs.fs0[r];
}

void mbfsgenmult(void) {
    for (int r = 0; r < tree::nspeed; ++r) mbgrhs.fs[r] = 0.0;
}

void mbfsgenfull(void) {
    mbfsgenmult();
    for (int r = 0; r < tree::nspeed; ++r) mbgrhs.fs[r] += mbglhs.fs0[r];
}

void mbfrcmat(double forcevec[26]) {
    const int cs = mbginput.callstate;
    if (cs != 2 && cs != 3) {
        mbseterr(kRoutineFrcmat, kErrStateFirst);
        return;
    }
    mbdofs0();
    for (int r = 0; r < tree::nspeed; ++r) forcevec[r] = mbglhs.fs0[r];
}

}  // extern "C"
