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
#include "kinematics/lanes.h"
#include "kinematics/stored.h"
#include "kinematics/unroll.h"

#include <type_traits>

namespace {

using mb::lanes::body_rows;
using mb::lanes::frame_rows;
using mb::lanes::pinsc_rows;
using mb::kin::unroll;
namespace tree = mb::tree;

constexpr int kRoutineFrcmat = 58;

// Subtree sums in the axes of the subtree's root: force, and moment about
// the root's mass centre until the root is finished, then about its joint
// point. T is a double, or a pair of lanes for a mirrored pair of subtrees.
template <class T>
struct Sums {
    T frc[3], mom[3];
};

// Body S::first's own terms (its partner's in the second lane), into the
// tables and as the start of its subtree sums: m (linrem - g) - appfrc, and
// gyro + I angrem - apptrq (the base has no angrem).
template <class S>
inline void body_terms(Sums<typename S::T> &out) {
    using T = typename S::T;
    constexpr int B = S::first;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;
    const T m = S::get(in.mass, body_rows);
    for (int c = 0; c < 3; ++c) {
        const T g = B == 0 ? S::splat(lhs.framegrav[3][c]) : S::get(lhs.framegrav, frame_rows, c);
        out.frc[c] = m * (S::get(lhs.linrem, body_rows, c) - g) - S::get(st.appfrc, body_rows, c);
        S::put(lhs.inerfrc, body_rows, c, out.frc[c]);
    }
    if constexpr (B == 0) {
        for (int c = 0; c < 3; ++c) out.mom[c] = lhs.gyro[0][c] - st.apptrq[0][c];
    } else {
        T ar[3];
        for (int c = 0; c < 3; ++c) ar[c] = S::get(lhs.angrem, body_rows, c);
        for (int r = 0; r < 3; ++r) {
            auto iner = [&](int c) { return S::read([&](int x) { return in.iner[x][r][c]; }); };
            const T ia = iner(0) * ar[0] + iner(1) * ar[1] + iner(2) * ar[2];
            out.mom[r] = (S::get(lhs.gyro, body_rows, r) + ia) - S::get(st.apptrq, body_rows, r);
        }
    }
    for (int c = 0; c < 3; ++c) S::put(lhs.inertrq, body_rows, c, out.mom[c]);
}

// Finishes the subtree of pin body S::first (and its partner): the moment
// about the joint point and the pin's row; then adds the subtree, turned
// into the parent's axes, to the parent's sums. A mirrored pair of parents
// takes the lanes as they are; the base takes the second body's terms, then
// the first's, the order of a sweep by decreasing body number.
template <class S, class P>
inline void finish_and_add(Sums<typename S::T> &sb, Sums<P> &sp_) {
    using T = typename S::T;
    constexpr tree::Axis p = tree::pins[S::first];
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    mbglhs_t &lhs = mbglhs;
    const T sign = mb::lanes::pin_sign<S>();
    T btj[3], itj[3], arm[3];
    for (int c = 0; c < 3; ++c) {
        btj[c] = S::get(in.btj, body_rows, c);
        itj[c] = S::get(in.itj, body_rows, c);
    }
    T *f = sb.frc, *n = sb.mom;
    tree::cross(btj, f, arm);
    for (int j = 0; j < 3; ++j) n[j] = n[j] - arm[j];
    S::write([&](int x) -> double & { return lhs.fs0[tree::frame(x)]; },
             S::get(st.apphtrq, frame_rows) - sign * n[p.a]);

    // Into the parent's axes, moment about the parent's mass centre.
    const T sp = sign * S::get(st.pinsc, pinsc_rows, 0), c = S::get(st.pinsc, pinsc_rows, 1);
    T cf[3], cn[3], add[3];
    tree::rot(p, sp, c, f, cf);
    tree::rot(p, sp, c, n, cn);
    tree::cross(itj, cf, arm);
    for (int j = 0; j < 3; ++j) add[j] = cn[j] + arm[j];
    if constexpr (std::is_same_v<P, T>) {
        for (int j = 0; j < 3; ++j) {
            sp_.frc[j] = sp_.frc[j] + cf[j];
            sp_.mom[j] = sp_.mom[j] + add[j];
        }
    } else {
        for (int lane = 1; lane >= 0; --lane)
            for (int j = 0; j < 3; ++j) {
                sp_.frc[j] = sp_.frc[j] + cf[j][lane];
                sp_.mom[j] = sp_.mom[j] + add[j][lane];
            }
    }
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

    // Outermost bodies first, so every child is finished before its parent;
    // a mirrored pair side by side where its second body comes in the sweep.
    using mb::lanes::One;
    using mb::lanes::Pair;
    using mb::lanes::Two;
    Sums<double> sum0, sum19, sum20;
    Sums<Pair> pairs[9];
    unroll<0, 19>([&](auto ic) {
        constexpr int b = 20 - decltype(ic)::value;
        constexpr int i = tree::inb(b);
        if constexpr (b == 20 || b == 19) {
            Sums<double> &sb = b == 20 ? sum20 : sum19;
            Sums<double> &si = i == 0 ? sum0 : sum19;
            if constexpr (tree::first_child(b) < 0) body_terms<One<b>>(sb);
            if constexpr (tree::first_child(i) == b) body_terms<One<i>>(si);
            finish_and_add<One<b>>(sb, si);
        } else if constexpr (!mb::lanes::leads_pair(b)) {
            constexpr int b1 = b - 1, i1 = tree::inb(b1);
            Sums<Pair> &sb = pairs[(b1 - 1) / 2];
            if constexpr (tree::first_child(b) < 0) body_terms<Two<b1>>(sb);
            if constexpr (i1 == 0) {
                finish_and_add<Two<b1>>(sb, sum0);
            } else {
                Sums<Pair> &si = pairs[(i1 - 1) / 2];
                if constexpr (tree::first_child(i1) == b1) body_terms<Two<i1>>(si);
                finish_and_add<Two<b1>>(sb, si);
            }
        }
    });
    const double(&frc0)[3] = sum0.frc;
    const double(&mom0)[3] = sum0.mom;

    // Base: rotations about joint 0's point in body-0 axes; translations
    // along the ground axes.
    {
        double arm[3];
        tree::cross(in.btj[0], frc0, arm);
        for (int a = 0; a < 3; ++a) lhs.fs0[3 + a] = st.apphtrq[3 + a] - (mom0[a] - arm[a]);
        double g[3];
        tree::matvec(st.eulerrot, frc0, g);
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
    if (mb::kin::state_missing(kRoutineFrcmat)) return;
    mbdofs0();
    for (int r = 0; r < tree::nspeed; ++r) forcevec[r] = mbglhs.fs0[r];
}

}  // extern "C"
