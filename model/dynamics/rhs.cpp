// Right-hand-side pass: from the generalized accelerations to the angular and
// mass-centre accelerations of every body and the total hinge torques, and
// the queries that read them.
#include "mbmodel.h"
#include "kinematics/unroll.h"
#include "tree.h"

using namespace mb::tree;
using mb::kin::unroll;

namespace {

constexpr int r_mbgetht = 30;
constexpr int r_mbacc = 32;
constexpr int r_mbangacc = 33;
constexpr int err_need_deriv = 24;  // "mbderiv must be called first"

constexpr int base_trans_row = 24;  // jntaccp row of the base's translation

// Angular acceleration without the velocity term of body b; body 0 has no
// row of its own and reads its three speeds' accelerations.
inline const double *angaccp_of(int b) {
    return b == 0 ? &mbgrhs.udot[3] : mbgrhs.angaccp[b];
}

inline void add(const double a[3], const double b[3], double out[3]) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

}  // namespace

void mbrhs() {
    mbgrhs_t &r = mbgrhs;
    const mbgstate_t &st = mbgstate;
    const mbglhs_t &lhs = mbglhs;
    const mbginput_t &in = mbginput;
    const double *udot = r.udot;

    for (int i = 0; i < nspeed; ++i) r.httot[i] = st.apphtrq[i];
    mbdoiner();

    // Angular accelerations, parents before children; each pin a constant.
    unroll<1, nbody - 1>([&](auto body) {
        constexpr int b = body;
        constexpr Axis p = pins[b];
        double *a = r.angaccp[b];
        rot_t(p, st.pinsc[b - 1][0], st.pinsc[b - 1][1], angaccp_of(inb(b)), a);
        a[p.a] += p.sign * udot[frame(b)];
        add(a, lhs.angrem[b], r.angaccb[b]);
    });
    for (int c = 0; c < 3; ++c) r.angacc[0][c] = udot[3 + c];
    for (int b = 1; b < nbody; ++b)
        for (int c = 0; c < 3; ++c) r.angacc[b][c] = r.angaccb[b][c];

    // Point-acceleration matrices [alpha x] + [w x][w x], the velocity part
    // from the stored products of the angular velocity.
    const auto &w = lhs.angvprod;
    for (int b = 0; b < nbody; ++b) {
        const double *al = r.angacc[b];
        double(*d)[3] = r.angdyad[b];
        d[0][0] = w[8][b];
        d[0][1] = w[3][b] - al[2];
        d[0][2] = w[4][b] + al[1];
        d[1][0] = w[3][b] + al[2];
        d[1][1] = w[7][b];
        d[1][2] = w[5][b] - al[0];
        d[2][0] = w[4][b] - al[1];
        d[2][1] = w[5][b] + al[0];
        d[2][2] = w[6][b];
    }

    // Mass-centre accelerations without velocity terms, outward; the lever
    // term alpha x (-btj) is formed as btj x alpha, the same numbers.
    {
        double t[3];
        matvec_t(st.eulerrot, &udot[0], r.jntaccp[base_trans_row]);
        cross(in.btj[0], angaccp_of(0), t);
        add(r.jntaccp[base_trans_row], t, r.cmaccp[0]);
    }
    unroll<1, nbody - 1>([&](auto body) {
        constexpr int b = body;
        constexpr int i = inb(b);
        double t[3], jb[3];
        double *j = r.jntaccp[b];
        cross(angaccp_of(i), in.itj[b], t);
        add(r.cmaccp[i], t, j);
        rot_t(pins[b], st.pinsc[b - 1][0], st.pinsc[b - 1][1], j, jb);
        cross(in.btj[b], r.angaccp[b], t);
        add(jb, t, r.cmaccp[b]);
    });

    for (int b = 0; b < nbody; ++b) {
        add(r.cmaccp[b], lhs.linrem[b], r.cmaccb[b]);
        matvec(st.bodyrot[b], r.cmaccb[b], r.cmacctmp[b]);
    }
    for (int b = 0; b < nbody; ++b)
        for (int c = 0; c < 3; ++c) r.cmacc[b][c] = r.cmacctmp[b][c];

    mbginput.callstate = 3;
}

void mbacc(int body, double point[3], double acceleration[3]) {
    if (mbchkbnum(r_mbacc, body)) return;
    if (mbginput.callstate != 3) {
        mbseterr(r_mbacc, err_need_deriv);
        return;
    }
    if (body == -1) {
        for (int c = 0; c < 3; ++c) acceleration[c] = 0.0;
        return;
    }
    double rel[3], g[3];
    matvec(mbgrhs.angdyad[body], point, rel);
    matvec(mbgstate.bodyrot[body], rel, g);
    add(mbgrhs.cmacc[body], g, acceleration);
}

void mbangacc(int body, double angaccel[3]) {
    if (mbchkbnum(r_mbangacc, body)) return;
    if (mbginput.callstate != 3) {
        mbseterr(r_mbangacc, err_need_deriv);
        return;
    }
    for (int c = 0; c < 3; ++c) angaccel[c] = body == -1 ? 0.0 : mbgrhs.angacc[body][c];
}

void mbgetht(int joint, int axis, double *torque) {
    if (mbchkjaxis(r_mbgetht, joint, axis)) return;
    if (mbginput.callstate != 3) {
        mbseterr(r_mbgetht, err_need_deriv);
        return;
    }
    // Axis 6 of joint 0 is the fourth Euler parameter, index 26, one past
    // the per-speed table: no hinge torque acts on it.
    const int k = mbindx(joint, axis);
    *torque = k < nspeed ? mbgrhs.httot[k] : 0.0;
}
