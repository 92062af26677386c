// Right-hand-side pass: from the generalized accelerations to the angular and
// mass-centre accelerations of every body and the total hinge torques, and
// the queries that read them.
#include "mbmodel.h"
#include "kinematics/lanes.h"
#include "kinematics/stored.h"
#include "kinematics/unroll.h"
#include "tree.h"

using namespace mb::tree;
using mb::lanes::body_rows;
using mb::lanes::frame_rows;
using mb::lanes::pinsc_rows;
using mb::kin::deriv_missing;
using mb::kin::unroll;

namespace {

constexpr int r_mbgetht = 30;
constexpr int r_mbacc = 32;
constexpr int r_mbangacc = 33;

constexpr int base_trans_row = 24;  // jntaccp row of the base's translation

inline void add(const double a[3], const double b[3], double out[3]) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

// The rest of body b (and its partner in the second lane) once its angular
// acceleration alpha (body axes) and its mass-centre acceleration without
// velocity terms are known: the point-acceleration matrix [alpha x] +
// [w x][w x], from the stored products of the angular velocity, and the
// full mass-centre acceleration.
template <class S>
inline void finish_body(const typename S::T alpha[3], const typename S::T cmp[3]) {
    using T = typename S::T;
    mbgrhs_t &r = mbgrhs;
    const auto &w = mbglhs.angvprod;
    auto prod = [&](int g) { return S::read([&](int x) { return w[g][x]; }); };
    auto dyad = [&](int i, int j, T v) { S::write([&](int x) -> double & { return r.angdyad[x][i][j]; }, v); };
    for (int c = 0; c < 3; ++c) S::put(r.angacc, body_rows, c, alpha[c]);
    dyad(0, 0, prod(8));
    dyad(0, 1, prod(3) - alpha[2]);
    dyad(0, 2, prod(4) + alpha[1]);
    dyad(1, 0, prod(3) + alpha[2]);
    dyad(1, 1, prod(7));
    dyad(1, 2, prod(5) - alpha[0]);
    dyad(2, 0, prod(4) - alpha[1]);
    dyad(2, 1, prod(5) + alpha[0]);
    dyad(2, 2, prod(6));
    T full[3];
    for (int c = 0; c < 3; ++c) {
        full[c] = cmp[c] + S::get(mbglhs.linrem, body_rows, c);
        S::put(r.cmaccb, body_rows, c, full[c]);
    }
    for (int i = 0; i < 3; ++i) {
        auto rot = [&](int j) { return S::read([&](int x) { return mbgstate.bodyrot[x][i][j]; }); };
        const T g = rot(0) * full[0] + rot(1) * full[1] + rot(2) * full[2];
        S::put(r.cmacctmp, body_rows, i, g);
        S::put(r.cmacc, body_rows, i, g);
    }
}

// Pin body S::first (and its mirror partner) from its inboard body's
// accelerations.
template <class S>
inline void pin_body(const mbginput_t &in, const mbgstate_t &st, mbgrhs_t &r) {
    using T = typename S::T;
    constexpr int b = S::first;
    constexpr int i = inb(b);
    constexpr Axis p = pins[b];
    const double *udot = r.udot;
    // The base for both lanes, or the mirrored pair of inboard bodies.
    auto inboard = [&](auto f) {
        if constexpr (i == 0)
            return S::splat(f(0));
        else
            return S::read([&](int x) { return f(x + i - b); });
    };

    const T sign = mb::lanes::pin_sign<S>();
    const T sp = sign * S::get(st.pinsc, pinsc_rows, 0), c = S::get(st.pinsc, pinsc_rows, 1);
    T ai[3], a[3], ab[3];
    for (int j = 0; j < 3; ++j)
        ai[j] = i == 0 ? S::splat(udot[3 + j])
                       : inboard([&](int x) { return r.angaccp[x][j]; });
    rot_t(p, sp, c, ai, a);
    a[p.a] = a[p.a] + sign * S::get(r.udot, frame_rows);
    for (int j = 0; j < 3; ++j) ab[j] = a[j] + S::get(mbglhs.angrem, body_rows, j);

    T t[3], jnt[3], jb[3], cm[3], itj[3], btj[3];
    for (int j = 0; j < 3; ++j) {
        itj[j] = S::get(in.itj, body_rows, j);
        btj[j] = S::get(in.btj, body_rows, j);
    }
    cross(ai, itj, t);
    for (int j = 0; j < 3; ++j) jnt[j] = inboard([&](int x) { return r.cmaccp[x][j]; }) + t[j];
    rot_t(p, sp, c, jnt, jb);
    cross(btj, a, t);
    for (int j = 0; j < 3; ++j) {
        cm[j] = jb[j] + t[j];
        S::put(r.angaccp, body_rows, j, a[j]);
        S::put(r.angaccb, body_rows, j, ab[j]);
        S::put(r.jntaccp, body_rows, j, jnt[j]);
        S::put(r.cmaccp, body_rows, j, cm[j]);
    }
    finish_body<S>(ab, cm);
}

}  // namespace

extern "C" {

// One outward sweep does every step for a body before its children: each
// quantity is formed from its parent's, so the values are those of
// separate sweeps over the whole tree. Mirrored pairs of bodies go side by
// side, one to each lane.
void mbrhs() {
    // Without a stored state (calling order 0 or 1) the kinematic tables may
    // hold parameters, a state or loads that no longer apply: nothing is
    // turned into accelerations, and the queries stay refused.
    if (!mb::kin::state_stored()) return;
    mbgrhs_t &r = mbgrhs;
    const mbgstate_t &st = mbgstate;
    const mbginput_t &in = mbginput;
    const double *udot = r.udot;

    for (int i = 0; i < nspeed; ++i) r.httot[i] = st.apphtrq[i];
    mbdoiner();

    // Base: its angular acceleration is that of speeds 3 to 5; the lever
    // term alpha x (-btj) is formed as btj x alpha, the same numbers.
    {
        double t[3], cm[3];
        matvec_t(st.eulerrot, &udot[0], r.jntaccp[base_trans_row]);
        cross(in.btj[0], &udot[3], t);
        for (int j = 0; j < 3; ++j) {
            cm[j] = r.jntaccp[base_trans_row][j] + t[j];
            r.cmaccp[0][j] = cm[j];
        }
        finish_body<mb::lanes::One<0>>(&udot[3], cm);
    }

    unroll<1, nbody - 1>([&](auto body) {
        constexpr int b = body;
        if constexpr (mb::lanes::leads_pair(b))
            pin_body<mb::lanes::Two<b>>(in, st, r);
        else if constexpr (mb::lanes::partner(b) == b)
            pin_body<mb::lanes::One<b>>(in, st, r);
    });

    mbginput.callstate = 3;
}

void mbacc(int body, double point[3], double acceleration[3]) {
    if (mbchkbnum(r_mbacc, body)) return;
    if (deriv_missing(r_mbacc)) return;
    if (body == ground) {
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
    if (deriv_missing(r_mbangacc)) return;
    for (int c = 0; c < 3; ++c) angaccel[c] = body == ground ? 0.0 : mbgrhs.angacc[body][c];
}

void mbgetht(int joint, int axis, double *torque) {
    if (mbchkjaxis(r_mbgetht, joint, axis)) return;
    if (deriv_missing(r_mbgetht)) return;
    // Axis 6 of joint 0 is the fourth Euler parameter, index 26, one past
    // the per-speed table: no hinge torque acts on it.
    const int k = mbindx(joint, axis);
    *torque = k < nspeed ? mbgrhs.httot[k] : 0.0;
}

}  // extern "C"
