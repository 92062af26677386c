// Reaction forces and torques: one inward Newton-Euler sweep over the tree
// with the body accelerations that the right-hand-side pass left.
#include "mbmodel.h"
#include "kinematics/stored.h"
#include "tree.h"

using namespace mb::tree;

namespace {

constexpr int r_mbreac = 31;

// Working sets of the sweep, rows by internal frame.
constexpr int force_sums = 0;   // children's forces, in the body's axes
constexpr int torque_sums = 1;  // children's torques about the body's mass centre
constexpr int inboard_force = 2;  // a finished body's force in its inboard axes

// Each body's first child (tree.h) at run time: the first child that the
// descending sweep finishes, which starts the body's sums.
struct ChildTable {
    int first[nbody];
};
constexpr ChildTable make_children() {
    ChildTable t{};
    for (int b = 0; b < nbody; ++b) t.first[b] = first_child(b);
    return t;
}
constexpr ChildTable children = make_children();

}  // namespace

extern "C" {

void mbreac(double force[21][3], double torque[21][3]) {
    if (mb::kin::deriv_missing(r_mbreac)) return;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    const mbglhs_t &lhs = mbglhs;
    mbgrhs_t &r = mbgrhs;
    auto &work = r.reacwork;

    // Descending order finishes every child before its inboard body, and
    // each body's sums collect its children in descending order.
    for (int b = nbody - 1; b >= 0; --b) {
        const int k = frame(b);
        const double m = in.mass[b];
        const double *g = mb::kin::grav_of(b);
        const double *a = r.cmaccb[b];
        const double *alpha = b == 0 ? &r.udot[3] : r.angaccb[b];
        double *f = r.reacfrc[k];
        double *t = r.reactrq[k];

        // A body without children adds no sum over them.
        const bool parent = children.first[b] >= 0;
        double ia[3], lever[3];
        matvec(in.iner[b], alpha, ia);
        for (int c = 0; c < 3; ++c) {
            f[c] = m * (a[c] - g[c]) - st.appfrc[b][c];
            if (parent) f[c] = f[c] + work[force_sums][k][c];
        }
        cross(in.btj[b], f, lever);
        for (int c = 0; c < 3; ++c) {
            t[c] = (lhs.gyro[b][c] + ia[c]) - st.apptrq[b][c];
            if (parent) t[c] = t[c] + work[torque_sums][k][c];
            t[c] = t[c] - lever[c];
        }

        if (b == 0) break;
        // Hand the finished body's loads to its inboard body.
        const int i = frame(inb(b));
        const Axis &p = pins[b];
        const double sp = p.sign * st.pinsc[pinsc_row(b)][0], co = st.pinsc[pinsc_row(b)][1];
        double *cf = work[inboard_force][k];
        double ct[3], arm[3];
        rot(p, sp, co, f, cf);
        rot(p, sp, co, t, ct);
        cross(in.itj[b], cf, arm);
        // The first child to finish starts its inboard body's sums.
        const bool starts = children.first[inb(b)] == b;
        for (int c = 0; c < 3; ++c) {
            const double tc = ct[c] + arm[c];
            work[force_sums][i][c] = starts ? cf[c] : work[force_sums][i][c] + cf[c];
            work[torque_sums][i][c] = starts ? tc : work[torque_sums][i][c] + tc;
        }
    }

    for (int b = 0; b < nbody; ++b)
        for (int c = 0; c < 3; ++c) {
            force[b][c] = r.reacfrc[frame(b)][c];
            torque[b][c] = r.reactrq[frame(b)][c];
        }
}

}  // extern "C"
