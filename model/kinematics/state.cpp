// The state entry: calling order, exact change detection, and the position-
// and velocity-level kinematics of every body, plus the coordinate rates.
#include <cmath>
#include <cstring>

#include "mbmodel.h"
#include "pow2scale.h"
#include "tree.h"
#include "kinematics/lanes.h"
#include "kinematics/stored.h"
#include "kinematics/unroll.h"

namespace {

using mb::lanes::body_rows;
using mb::lanes::frame_rows;
using mb::lanes::pinsc_rows;
using mb::kin::angv_of;
using mb::kin::grav_of;
using mb::kin::rot_of;
using mb::kin::state_missing;
using mb::kin::unroll;
namespace tree = mb::tree;

constexpr int kRoutineState = 8;
constexpr int kRoutinePsState = 9;
constexpr int kRoutineQdot = 63;
constexpr int kRoutineU2Qdot = 64;

constexpr int kErrFarFromNormal = 14;
constexpr int kErrInitFirst = 22;
constexpr int kErrPresUnspecified = 31;

// Copies whole rows of a stored table; the tables keep their rows
// contiguous, so body rows 1 to 20 come from frame rows 6 to 25 at once.
template <class T>
inline void copy_rows(T *to, const T *from, int rows) {
    std::memcpy(to, from, sizeof(T) * rows);
}

// f<S>() for each body 1 to 20 in increasing order: a mirrored pair at
// once, side by side in the lanes, where its first body comes.
template <template <class> class F>
inline void each_pin_body() {
    unroll<1, 20>([&](auto bc) {
        constexpr int b = decltype(bc)::value;
        if constexpr (mb::lanes::leads_pair(b))
            F<mb::lanes::Two<b>>::run();
        else if constexpr (mb::lanes::partner(b) == b)
            F<mb::lanes::One<b>>::run();
    });
}

// out := M v, each row summed left to right, with M(r, c) the entry.
template <class T, class M>
inline void matvec(M m, const T v[3], T out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m(r, 0) * v[0] + m(r, 1) * v[1] + m(r, 2) * v[2];
}

// Orientations of the lanes' bodies and of their inboard bodies.
template <class S>
inline auto rot_lanes() {
    return [](int r, int c) { return S::read([&](int x) { return rot_of(x)[r][c]; }); };
}
template <class S>
inline auto inboard_rot_lanes() {
    return [](int r, int c) { return S::read([&](int x) { return rot_of(tree::inb(x))[r][c]; }); };
}

// g_b = C^T g_p and R_b = R_p C: gravity and each row of the orientation
// turn like vectors, and the component along the pin is the parent's.
template <class S>
struct Orientation {
    static void run() {
        using T = typename S::T;
        constexpr tree::Axis p = tree::pins[S::first];
        mbgstate_t &st = mbgstate;
        const T sp = mb::lanes::pin_sign<S>() * S::get(st.pinsc, pinsc_rows, 0);
        const T c = S::get(st.pinsc, pinsc_rows, 1);
        auto turn = [&](auto from, auto to) {
            T v[3], out[3];
            for (int j = 0; j < 3; ++j) v[j] = S::read([&](int x) { return from(tree::inb(x), j); });
            tree::rot_t(p, sp, c, v, out);
            for (int j = 0; j < 3; ++j) S::write([&](int x) -> double & { return to(x, j); }, out[j]);
        };
        auto grav = [](int b, int j) -> double & { return grav_of(b)[j]; };
        turn(grav, grav);
        for (int r = 0; r < 3; ++r) {
            auto row = [r](int b, int j) -> double & { return rot_of(b)[r][j]; };
            turn(row, row);
        }
    }
};

// w_b = C^T w_p + p u_k, and the joint point's velocity w_p x itj.
template <class S>
struct AngularVelocity {
    static void run() {
        using T = typename S::T;
        constexpr tree::Axis p = tree::pins[S::first];
        mbgstate_t &st = mbgstate;
        const T sign = mb::lanes::pin_sign<S>();
        const T sp = sign * S::get(st.pinsc, pinsc_rows, 0);
        const T c = S::get(st.pinsc, pinsc_rows, 1);
        T wp[3], wb[3], itj[3], jv[3];
        for (int j = 0; j < 3; ++j) {
            wp[j] = S::read([&](int x) { return angv_of(tree::inb(x))[j]; });
            itj[j] = S::get(mbginput.itj, body_rows, j);
        }
        tree::rot_t(p, sp, c, wp, wb);
        wb[p.a] = wp[p.a] + sign * S::get(st.u, frame_rows);
        tree::cross(wp, itj, jv);
        for (int j = 0; j < 3; ++j) {
            S::put(st.frameangv, frame_rows, j, wb[j]);
            S::put(st.jntvel, frame_rows, j, jv[j]);
        }
    }
};

// c_b = c_p + R_p itj - R_b btj.
template <class S>
struct MassCentre {
    static void run() {
        using T = typename S::T;
        const mbginput_t &in = mbginput;
        mbgstate_t &st = mbgstate;
        T itj[3], btj[3], toj[3], arm[3];
        for (int c = 0; c < 3; ++c) {
            itj[c] = S::get(in.itj, body_rows, c);
            btj[c] = S::get(in.btj, body_rows, c);
        }
        matvec(inboard_rot_lanes<S>(), itj, toj);
        matvec(rot_lanes<S>(), btj, arm);
        for (int c = 0; c < 3; ++c) {
            const T cp = S::read([&](int x) { return st.framepos[tree::frame(tree::inb(x))][c]; });
            S::put(st.framepos, frame_rows, c, cp + toj[c] - arm[c]);
        }
    }
};

// v_b = v_p + R_p jntvel + R_b comvel.
template <class S>
struct MassCentreVelocity {
    static void run() {
        using T = typename S::T;
        mbgstate_t &st = mbgstate;
        T jv[3], cv[3], tj[3], tc[3];
        for (int c = 0; c < 3; ++c) {
            jv[c] = S::get(st.jntvel, frame_rows, c);
            cv[c] = S::get(st.comvel, frame_rows, c);
        }
        matvec(inboard_rot_lanes<S>(), jv, tj);
        matvec(rot_lanes<S>(), cv, tc);
        for (int c = 0; c < 3; ++c) {
            const T vp = S::read([&](int x) { return st.framevel[tree::frame(tree::inb(x))][c]; });
            S::put(st.framevel, frame_rows, c, vp + tj[c] + tc[c]);
        }
    }
};

// Per body, from its angular velocity read once: omega x (-btj), which is
// btj x omega term for term; the inertia terms; the products of omega, the
// last three formed from the first three.
template <class S>
inline void body_velocity_terms() {
    using T = typename S::T;
    const mbginput_t &in = mbginput;
    mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;
    T w[3], btj[3], cv[3], am[3], gy[3];
    for (int c = 0; c < 3; ++c) {
        w[c] = S::read([&](int x) { return angv_of(x)[c]; });
        btj[c] = S::get(in.btj, body_rows, c);
    }
    tree::cross(btj, w, cv);
    matvec([](int r, int c) { return S::read([&](int x) { return mbginput.iner[x][r][c]; }); }, w,
           am);
    tree::cross(w, am, gy);
    for (int c = 0; c < 3; ++c) {
        S::put(st.comvel, frame_rows, c, cv[c]);
        S::put(lhs.angmom, body_rows, c, am[c]);
        S::put(lhs.gyro, body_rows, c, gy[c]);
    }
    const T xx = w[0] * w[0], yy = w[1] * w[1], zz = w[2] * w[2];
    const T g[9] = {xx, yy, zz, w[0] * w[1], w[0] * w[2], w[1] * w[2],
                    -(xx + yy), -(xx + zz), -(yy + zz)};
    for (int k = 0; k < 9; ++k) S::write([&](int x) -> double & { return lhs.angvprod[k][x]; }, g[k]);
}
template <class S>
struct VelocityTerms {
    static void run() { body_velocity_terms<S>(); }
};

// Rates of the Euler parameters for body-axis angular velocity w, from the
// stored (not normalised) parameters; vector part 1/2(e4 w + e x w),
// scalar part -1/2 e.w.
inline void euler_rates(const double q[27], double w1, double w2, double w3, double out[27]) {
    const double e1 = q[3], e2 = q[4], e3 = q[5], e4 = q[26];
    out[3] = 0.5 * (e4 * w1 + e2 * w3 - e3 * w2);
    out[4] = 0.5 * (e4 * w2 + e3 * w1 - e1 * w3);
    out[5] = 0.5 * (e4 * w3 + e1 * w2 - e2 * w1);
    out[26] = -0.5 * (e1 * w1 + e2 * w2 + e3 * w3);
}

void position_level(const double q[27]) {
    mbginput_t &in = mbginput;
    mbgstate_t &st = mbgstate;

    in.vpkdone = 0;
    in.mmdone = 0;
    in.mmldudone = 0;
    in.wwdone = 0;

    copy_rows(st.q, q, 27);
    mbnrmsterr(st.q, st.qnorm, kRoutineState);

    // The only trigonometry of a state.
    for (int j = 0; j < 20; ++j) {
        st.pinsc[j][0] = std::sin(st.q[j + 6]);
        st.pinsc[j][1] = std::cos(st.q[j + 6]);
    }

    {
        const double e1 = st.qnorm[3], e2 = st.qnorm[4], e3 = st.qnorm[5], e4 = st.qnorm[26];
        double(*r)[3] = st.eulerrot;
        r[0][0] = 1.0 - 2.0 * (e2 * e2 + e3 * e3);
        r[0][1] = 2.0 * (e1 * e2 - e3 * e4);
        r[0][2] = 2.0 * (e1 * e3 + e2 * e4);
        r[1][0] = 2.0 * (e1 * e2 + e3 * e4);
        r[1][1] = 1.0 - 2.0 * (e1 * e1 + e3 * e3);
        r[1][2] = 2.0 * (e2 * e3 - e1 * e4);
        r[2][0] = 2.0 * (e1 * e3 - e2 * e4);
        r[2][1] = 2.0 * (e2 * e3 + e1 * e4);
        r[2][2] = 1.0 - 2.0 * (e1 * e1 + e2 * e2);
    }

    // Gravity in body 0's axes, then gravity and orientation of every pin
    // body, parents first.
    tree::matvec_t(st.eulerrot, in.grav, grav_of(0));
    each_pin_body<Orientation>();
    copy_rows(&st.bodyrot[0], &st.eulerrot, 1);
    copy_rows(&st.bodyrot[1], &st.framerot[6], 20);

    // Mass centres: joint 0's point, then down every chain through the
    // joint points.
    double p0[3];
    for (int c = 0; c < 3; ++c) p0[c] = q[c] + in.itj[0][c];
    st.framepos[0][0] = p0[0];
    st.framepos[1][1] = p0[1];
    st.framepos[2][2] = p0[2];
    {
        double arm[3];
        tree::matvec(st.eulerrot, in.btj[0], arm);
        for (int c = 0; c < 3; ++c) st.framepos[5][c] = p0[c] - arm[c];
    }
    each_pin_body<MassCentre>();
    copy_rows(st.bodypos, &st.framepos[5], 21);

    // System mass centre. A robot whose masses add up to zero has no mass
    // centre; it is put at the ground origin instead of dividing by zero.
    double sum[3];
    for (int c = 0; c < 3; ++c) sum[c] = in.mass[0] * st.framepos[5][c];
    for (int b = 1; b < tree::nbody; ++b)
        for (int c = 0; c < 3; ++c) sum[c] = sum[c] + in.mass[b] * st.framepos[tree::frame(b)][c];
    if (in.totmass == 0.0) {
        for (double &x : st.syscm) x = 0.0;
    } else {
        const double inv = 1.0 / in.totmass;
        for (int c = 0; c < 3; ++c) st.syscm[c] = inv * sum[c];
    }
}

void velocity_level(const double u[26]) {
    mbginput_t &in = mbginput;
    mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;

    in.inerdone = 0;
    copy_rows(st.u, u, 26);

    // Angular velocities: the parent's turned into body axes, plus the pin
    // rate along the pin.
    each_pin_body<AngularVelocity>();
    copy_rows(st.bodyangv[0], &st.u[3], 3);
    copy_rows(&st.bodyangv[1], &st.frameangv[6], 20);

    body_velocity_terms<mb::lanes::One<0>>();
    each_pin_body<VelocityTerms>();

    // Mass-centre velocities down the chains.
    {
        double t[3];
        tree::matvec(st.eulerrot, st.comvel[5], t);
        for (int c = 0; c < 3; ++c) st.framevel[5][c] = st.u[c] + t[c];
    }
    each_pin_body<MassCentreVelocity>();
    copy_rows(st.bodyvel, &st.framevel[5], 21);

    // Coordinate rates.
    double *qd = lhs.qdot;
    copy_rows(qd, st.u, 26);
    euler_rates(st.q, st.u[3], st.u[4], st.u[5], qd);

    // Pull the Euler parameters back towards unit length. A zero parameter
    // vector has no length to restore: it gets no stabilisation term.
    if (in.stabvel != 0.0) {
        const double e1 = st.q[3], e2 = st.q[4], e3 = st.q[5], e4 = st.q[26];
        const double n2 = e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4;
        double e[4] = {e1, e2, e3, e4};
        int k = 0;
        if (rescale_if_extreme(n2, e, 4, &k)) {
            // The squared length overflows or underflows: with e = 2^k ê the
            // term e (1 - n2) / n2 is 2^-k ê / |ê|^2 - e.
            const double m2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3];
            const int rows[4] = {3, 4, 5, 26};
            for (int i = 0; i < 4; ++i)
                qd[rows[i]] += in.stabvel * (std::ldexp(e[i] / m2, -k) - st.q[rows[i]]);
        } else if (n2 != 0.0) {
            const double f = in.stabvel * (1.0 - n2) / n2;
            qd[3] += e1 * f;
            qd[4] += e2 * f;
            qd[5] += e3 * f;
            qd[26] += e4 * f;
        }
    }
}

}  // namespace

extern "C" {

void mbnrmsterr(double y[27], double normed[27], int routine) {
    for (int i = 0; i < 27; ++i) normed[i] = y[i];
    const double sq = y[3] * y[3] + y[4] * y[4] + y[5] * y[5] + y[26] * y[26];
    double len = std::sqrt(sq);
    if (routine != 0 && (len < 0.9 || len > 1.1)) mbseterr(routine, kErrFarFromNormal);
    // Parameters too large or too small for their squared length are first
    // brought to ordinary size: only a truly zero vector has no rotation.
    double e[4] = {normed[3], normed[4], normed[5], normed[26]};
    if (rescale_if_extreme(sq, e, 4)) {
        normed[3] = e[0];
        normed[4] = e[1];
        normed[5] = e[2];
        normed[26] = e[3];
        len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    }
    if (len == 0.0) {
        normed[26] = 1.0;
        len = 1.0;
    }
    const double r = 1.0 / len;
    normed[3] *= r;
    normed[4] *= r;
    normed[5] *= r;
    normed[26] *= r;
}

void mbnormst(double y[27], double normed[27]) { mbnrmsterr(y, normed, 0); }

void mbstate(double t, double q[27], double u[26]) {
    mbginput_t &in = mbginput;
    mbgstate_t &st = mbgstate;

    const int cs = in.callstate;
    if (cs != 1 && cs != 2 && cs != 3) {
        mbseterr(kRoutineState, kErrInitFirst);
        return;
    }
    if (cs == 1)
        for (int i = 0; i < 26; ++i)
            if (in.presstat[i] == 1) mbseterr(kRoutineState, kErrPresUnspecified);

    // Exact comparison: a NaN on either side is a change, -0 equals +0.
    bool pos = cs == 1 || t != st.statetime;
    for (int i = 0; i < 27 && !pos; ++i) pos = q[i] != st.q[i];
    bool vel = pos;
    for (int i = 0; i < 26 && !vel; ++i) vel = u[i] != st.u[i];

    st.statetime = t;
    in.callstate = 2;
    if (pos) position_level(q);
    if (vel) velocity_level(u);

    for (int b = 0; b < tree::nbody; ++b)
        for (int c = 0; c < 3; ++c) {
            st.appfrc[b][c] = 0.0;
            st.apptrq[b][c] = 0.0;
        }
    for (double &x : st.apphtrq) x = 0.0;
    in.fs0done = 0;
}

void mbqdot(double qdotout[27]) {
    if (state_missing(kRoutineQdot)) return;
    for (int i = 0; i < 27; ++i) qdotout[i] = mbglhs.qdot[i];
}

void mbu2qdot(double speeds[26], double qdotout[27]) {
    if (state_missing(kRoutineU2Qdot)) return;
    const double w1 = speeds[3], w2 = speeds[4], w3 = speeds[5];
    for (int i = 0; i < 26; ++i) qdotout[i] = speeds[i];
    euler_rates(mbgstate.q, w1, w2, w3, qdotout);
}

void mbpsstate(double pseudo[]) {
    (void)pseudo;  // this model has no pseudo-coordinates
    mb::kin::state_not_open(kRoutinePsState);
}

}  // extern "C"
