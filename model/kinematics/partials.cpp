// Partial velocities: for every speed i and every frame k outboard of frame
// i, the angular velocity of frame k and the velocity of its reference point
// per unit of u[i], in frame-k axes. Only entries that can be nonzero for
// this tree are written; every other entry stays at the zero that mbinit
// (and program start) left there.
#include "mbmodel.h"
#include "tree.h"
#include "kinematics/lanes.h"
#include "kinematics/unroll.h"

namespace {

using mb::kin::unroll;
namespace tree = mb::tree;

// Only the two nonzero components of btj x (sign e_a), unit axis along a.
inline void lever_of_axis(const tree::Axis &p, const double btj[3], double v[3]) {
    v[p.b] = p.sign * btj[p.c];
    v[p.c] = -(p.sign * btj[p.b]);
}

// Two speeds side by side, one to each lane of a vector register: every
// operation acts on each lane as the scalar operation would.
using Lanes = mb::lanes::Pair;

// From inboard frame m to pin frame k for a speed that turns frame m:
//   work = v_m + w_m x itj           (joint point, inboard axes)
//   w_k  = Rot^T w_m
//   v_k  = Rot^T work + w_k x (-btj)  (written btj x w_k, term for term)
// with sp = sign * sin. T is a double, or Lanes for two speeds at once.
template <class T>
struct Step {
    tree::Axis p;
    T sp, cs;
    T itj[3], btj[3];

    [[gnu::always_inline]] void operator()(const T wm[3], const T vm[3], T wk[3], T vk[3]) const {
        T t[3], work[3], v[3];
        tree::cross(wm, itj, t);
        for (int j = 0; j < 3; ++j) work[j] = vm[j] + t[j];
        tree::rot_t(p, sp, cs, wm, wk);
        tree::rot_t(p, sp, cs, work, v);
        tree::cross(btj, wk, t);
        for (int j = 0; j < 3; ++j) vk[j] = v[j] + t[j];
    }
};

// The speeds that turn body B's inboard frame: the base rotations, then the
// pins inboard of B.
template <int B>
struct Turning {
    static constexpr int count = 3 + tree::depth(B) - 1;
    static constexpr int at(int n) {
        return n < 3 ? 3 + n : tree::frame(tree::ancestor(B, n - 2));
    }
};

// Every speed's entries at pin frame k = B + 5 from those at its inboard
// frame m. The lever arms, sine and cosine are read once for all speeds.
template <int B>
inline void pin_frame(const mbginput_t &in, const mbgstate_t &st, mbglhs_t &lhs) {
    constexpr tree::Axis p = tree::pins[B];
    constexpr int k = tree::frame(B);
    constexpr int m = tree::frame(tree::inb(B));
    auto &wpk = lhs.wpk;
    auto &vpk = lhs.vpk;
    const double s = st.pinsc[tree::pinsc_row(B)][0], c = st.pinsc[tree::pinsc_row(B)][1];
    const double sp = p.sign * s;
    const double *itj = in.itj[B], *btj = in.btj[B];

    // Translations turn nothing, and their velocity, the ground axis i,
    // turns frame by frame exactly as row i of the orientation does: it is
    // row i of R_b, already formed by the state.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) vpk[i][k][j] = st.framerot[k][i][j];

    using L = Turning<B>;
    const Step<Lanes> two{p,
                          Lanes{sp, sp},
                          Lanes{c, c},
                          {Lanes{itj[0], itj[0]}, Lanes{itj[1], itj[1]}, Lanes{itj[2], itj[2]}},
                          {Lanes{btj[0], btj[0]}, Lanes{btj[1], btj[1]}, Lanes{btj[2], btj[2]}}};
    unroll<0, L::count / 2 - 1>([&](auto nc) {
        constexpr int i1 = L::at(2 * decltype(nc)::value), i2 = L::at(2 * decltype(nc)::value + 1);
        Lanes wm[3], vm[3], wk[3], vk[3];
        for (int j = 0; j < 3; ++j) {
            wm[j] = Lanes{wpk[i1][m][j], wpk[i2][m][j]};
            vm[j] = Lanes{vpk[i1][m][j], vpk[i2][m][j]};
        }
        two(wm, vm, wk, vk);
        for (int j = 0; j < 3; ++j) {
            wpk[i1][k][j] = wk[j][0];
            wpk[i2][k][j] = wk[j][1];
            vpk[i1][k][j] = vk[j][0];
            vpk[i2][k][j] = vk[j][1];
        }
    });
    if constexpr (L::count % 2 == 1) {
        constexpr int i = L::at(L::count - 1);
        const Step<double> one{p, sp, c, {itj[0], itj[1], itj[2]}, {btj[0], btj[1], btj[2]}};
        one(wpk[i][m], vpk[i][m], wpk[i][k], vpk[i][k]);
    }

    wpk[k][k][p.a] = p.sign;
    lever_of_axis(p, btj, vpk[k][k]);
}

}  // namespace

extern "C" {

void mbdovpk(void) {
    if (mbginput.vpkdone != 0) return;

    mbglhs_t &lhs = mbglhs;
    const mbginput_t &in = mbginput;
    const mbgstate_t &st = mbgstate;
    auto &wpk = lhs.wpk;
    auto &vpk = lhs.vpk;

    // Joint 0. The translations move the joint-0 point along a ground axis
    // and turn nothing; frame 3 takes the ground axis into body-0 axes, which
    // is row i of R_0.
    for (int i = 0; i < 3; ++i) {
        for (int k = i; k < 3; ++k) vpk[i][k][i] = 1.0;
        for (int k = 3; k < 6; ++k)
            for (int j = 0; j < 3; ++j) vpk[i][k][j] = st.eulerrot[i][j];
    }
    // The rotations turn body 0 about its own axes; they move its mass centre
    // (frame 5) but not the joint-0 point (frames 3, 4).
    for (int i = 3; i < 6; ++i)
        for (int k = i; k < 6; ++k) wpk[i][k][i - 3] = 1.0;
    for (int i = 3; i < 6; ++i) {
        const int a = i - 3;
        lever_of_axis(tree::Axis{a, (a + 1) % 3, (a + 2) % 3, 1.0}, in.btj[0], vpk[i][5]);
    }

    // Pin frames, parents first, so every inboard entry is formed before it
    // is read.
    unroll<1, 20>([&](auto bc) { pin_frame<decltype(bc)::value>(in, st, lhs); });

    mbginput.vpkdone = 1;
}

}  // extern "C"
