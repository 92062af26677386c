// Velocity-dependent accelerations: each body's angular acceleration and
// mass-centre acceleration when every udot is zero (the centripetal and
// Coriolis parts), formed in one outward sweep over the pin joints.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/lanes.h"
#include "kinematics/unroll.h"

namespace {

using mb::lanes::body_rows;
using mb::lanes::frame_rows;
using mb::lanes::pinsc_rows;
using mb::kin::unroll;
namespace lanes = mb::lanes;
namespace tree = mb::tree;

// Body S::first (and its mirror partner in the second lane) from its
// inboard body's terms.
template <class S>
inline void body_terms(const mbginput_t &in, const mbgstate_t &st, mbglhs_t &lhs) {
    using T = typename S::T;
    constexpr int b = S::first;
    constexpr int i = tree::inb(b);
    constexpr tree::Axis p = tree::pins[b];
    // Rows of the inboard bodies in a table of the given row offset: the
    // base for both lanes, or the mirrored pair of inboard bodies, numbered
    // like b's pair.
    auto inboard = [&](const auto &tab, int rows, int j) {
        if constexpr (i == 0)
            return S::splat(tab[rows][j]);
        else
            return S::get(tab, i - b + rows, j);
    };

    const T sp = lanes::pin_sign<S>() * S::get(st.pinsc, pinsc_rows, 0);
    const T c = S::get(st.pinsc, pinsc_rows, 1);
    const T uk = S::get(st.u, frame_rows);
    T wb[3], wi[3];
    for (int j = 0; j < 3; ++j) {
        wb[j] = S::get(st.frameangv, frame_rows, j);
        wi[j] = i == 0 ? S::splat(st.u[3 + j]) : inboard(st.frameangv, frame_rows, j);
    }

    // angrem_b = C^T angrem_i + u_k (w_b x p_b); the pin term has no
    // component along the pin.
    const T sign = lanes::pin_sign<S>();
    const T pin_b = uk * (sign * wb[p.c]);
    const T pin_c = uk * (-(sign * wb[p.b]));
    T ab[3], ai[3];
    if constexpr (i == 0) {
        ab[p.a] = S::splat(0.0);
        ab[p.b] = pin_b;
        ab[p.c] = pin_c;
    } else {
        T t[3];
        for (int j = 0; j < 3; ++j) ai[j] = inboard(lhs.angrem, body_rows, j);
        tree::rot_t(p, sp, c, ai, t);
        ab[p.a] = t[p.a];
        ab[p.b] = t[p.b] + pin_b;
        ab[p.c] = t[p.c] + pin_c;
    }

    // Joint point as a point of the inboard body, inboard axes.
    T jr[3], t1[3], t2[3], jv[3], li[3];
    for (int j = 0; j < 3; ++j) {
        jv[j] = S::get(st.jntvel, frame_rows, j);
        li[j] = inboard(lhs.linrem, body_rows, j);
    }
    tree::cross(wi, jv, t2);
    if constexpr (i == 0) {
        for (int j = 0; j < 3; ++j) jr[j] = li[j] + t2[j];
    } else {
        T itj[3];
        for (int j = 0; j < 3; ++j) itj[j] = S::get(in.itj, body_rows, j);
        tree::cross(ai, itj, t1);
        for (int j = 0; j < 3; ++j) jr[j] = (li[j] + t1[j]) + t2[j];
    }

    // Mass centre, body axes.
    T nbtj[3], cv[3], t0[3], lr[3];
    for (int j = 0; j < 3; ++j) {
        nbtj[j] = -S::get(in.btj, body_rows, j);
        cv[j] = S::get(st.comvel, frame_rows, j);
    }
    tree::rot_t(p, sp, c, jr, t0);
    tree::cross(ab, nbtj, t1);
    tree::cross(wb, cv, t2);
    for (int j = 0; j < 3; ++j) lr[j] = (t0[j] + t1[j]) + t2[j];

    for (int j = 0; j < 3; ++j) {
        S::put(lhs.angrem, body_rows, j, ab[j]);
        S::put(lhs.jntrem, body_rows, j, jr[j]);
        S::put(lhs.linrem, body_rows, j, lr[j]);
    }
}

}  // namespace

extern "C" {

void mbdoiner(void) {
    if (mbginput.inerdone != 0) return;

    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;

    // The base turns with u[3..5] and has no Coriolis part of its own.
    tree::cross(&st.u[3], st.comvel[5], lhs.linrem[0]);

    // Outward, a mirrored pair of bodies at a time where there is one.
    unroll<1, 20>([&](auto bc) {
        constexpr int b = decltype(bc)::value;
        if constexpr (lanes::leads_pair(b))
            body_terms<lanes::Two<b>>(in, st, lhs);
        else if constexpr (lanes::partner(b) == b)
            body_terms<lanes::One<b>>(in, st, lhs);
    });

    mbginput.inerdone = 1;
}

}  // extern "C"
