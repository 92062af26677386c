// Velocity-dependent accelerations: each body's angular acceleration and
// mass-centre acceleration when every udot is zero (the centripetal and
// Coriolis parts), formed in one outward sweep over the pin joints.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/unroll.h"

namespace {

using mb::kin::unroll;
namespace tree = mb::tree;

inline const double *angv_of(int b) {
    return b == 0 ? &mbgstate.u[3] : mbgstate.frameangv[tree::frame(b)];
}

}  // namespace

extern "C" void mbdoiner(void) {
    if (mbginput.inerdone != 0) return;

    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;

    // The base turns with u[3..5] and has no Coriolis part of its own.
    tree::cross(angv_of(0), st.comvel[5], lhs.linrem[0]);

    unroll<1, 20>([&](auto bc) {
        constexpr int b = decltype(bc)::value;
        constexpr int i = tree::inb(b);
        constexpr tree::Axis p = tree::pins[b];
        constexpr int k = tree::frame(b);
        const double s = st.pinsc[b - 1][0], c = st.pinsc[b - 1][1];
        const double uk = st.u[k];
        const double *wb = st.frameangv[k];
        const double *wi = angv_of(i);
        double *ab = lhs.angrem[b];

        // angrem_b = C^T angrem_i + u_k (w_b x p_b); the pin term has no
        // component along the pin.
        const double pin_b = uk * (p.sign * wb[p.c]);
        const double pin_c = uk * (-(p.sign * wb[p.b]));
        if constexpr (i == 0) {
            ab[p.a] = 0.0;
            ab[p.b] = pin_b;
            ab[p.c] = pin_c;
        } else {
            double t[3];
            tree::rot_t(p, s, c, lhs.angrem[i], t);
            ab[p.a] = t[p.a];
            ab[p.b] = t[p.b] + pin_b;
            ab[p.c] = t[p.c] + pin_c;
        }

        // Joint point as a point of the inboard body, inboard axes.
        double *jr = lhs.jntrem[b];
        double t1[3], t2[3];
        tree::cross(wi, st.jntvel[k], t2);
        if constexpr (i == 0) {
            for (int j = 0; j < 3; ++j) jr[j] = lhs.linrem[i][j] + t2[j];
        } else {
            tree::cross(lhs.angrem[i], in.itj[b], t1);
            for (int j = 0; j < 3; ++j) jr[j] = (lhs.linrem[i][j] + t1[j]) + t2[j];
        }

        // Mass centre, body axes.
        const double nbtj[3] = {-in.btj[b][0], -in.btj[b][1], -in.btj[b][2]};
        double t0[3];
        tree::rot_t(p, s, c, jr, t0);
        tree::cross(ab, nbtj, t1);
        tree::cross(wb, st.comvel[k], t2);
        double *lr = lhs.linrem[b];
        for (int j = 0; j < 3; ++j) lr[j] = (t0[j] + t1[j]) + t2[j];
    });

    mbginput.inerdone = 1;
}
