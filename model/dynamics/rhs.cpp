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

// The rest of body b once its angular acceleration alpha (body axes) and
// its mass-centre acceleration without velocity terms are known: the
// point-acceleration matrix [alpha x] + [w x][w x], from the stored
// products of the angular velocity, and the full mass-centre acceleration.
inline void finish_body(int b, const double alpha[3]) {
    mbgrhs_t &r = mbgrhs;
    const auto &w = mbglhs.angvprod;
    for (int c = 0; c < 3; ++c) r.angacc[b][c] = alpha[c];
    double(*d)[3] = r.angdyad[b];
    d[0][0] = w[8][b];
    d[0][1] = w[3][b] - alpha[2];
    d[0][2] = w[4][b] + alpha[1];
    d[1][0] = w[3][b] + alpha[2];
    d[1][1] = w[7][b];
    d[1][2] = w[5][b] - alpha[0];
    d[2][0] = w[4][b] - alpha[1];
    d[2][1] = w[5][b] + alpha[0];
    d[2][2] = w[6][b];
    add(r.cmaccp[b], mbglhs.linrem[b], r.cmaccb[b]);
    matvec(mbgstate.bodyrot[b], r.cmaccb[b], r.cmacctmp[b]);
    for (int c = 0; c < 3; ++c) r.cmacc[b][c] = r.cmacctmp[b][c];
}

}  // namespace

// One outward sweep does every step for a body before its children: each
// quantity is formed from its parent's, so the values are those of
// separate sweeps over the whole tree.
void mbrhs() {
    mbgrhs_t &r = mbgrhs;
    const mbgstate_t &st = mbgstate;
    const mbglhs_t &lhs = mbglhs;
    const mbginput_t &in = mbginput;
    const double *udot = r.udot;

    for (int i = 0; i < nspeed; ++i) r.httot[i] = st.apphtrq[i];
    mbdoiner();

    // Base: its angular acceleration is that of speeds 3 to 5; the lever
    // term alpha x (-btj) is formed as btj x alpha, the same numbers.
    {
        double t[3];
        matvec_t(st.eulerrot, &udot[0], r.jntaccp[base_trans_row]);
        cross(in.btj[0], angaccp_of(0), t);
        add(r.jntaccp[base_trans_row], t, r.cmaccp[0]);
        finish_body(0, angaccp_of(0));
    }

    unroll<1, nbody - 1>([&](auto body) {
        constexpr int b = body;
        constexpr int i = inb(b);
        constexpr Axis p = pins[b];
        const double s = st.pinsc[b - 1][0], c = st.pinsc[b - 1][1];

        double *a = r.angaccp[b];
        rot_t(p, s, c, angaccp_of(i), a);
        a[p.a] += p.sign * udot[frame(b)];
        add(a, lhs.angrem[b], r.angaccb[b]);

        double t[3], jb[3];
        double *j = r.jntaccp[b];
        cross(angaccp_of(i), in.itj[b], t);
        add(r.cmaccp[i], t, j);
        rot_t(p, s, c, j, jb);
        cross(in.btj[b], a, t);
        add(jb, t, r.cmaccp[b]);

        finish_body(b, r.angaccb[b]);
    });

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
