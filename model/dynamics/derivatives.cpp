// Left-hand side, the solve for the accelerations and the derivative pass,
// with the constraint, multiplier and pseudo-coordinate entry points that
// this tree (no loops, no user constraints, nothing prescribed) leaves empty.
#include "mbmodel.h"

#include <utility>

#include "kinematics/stored.h"
#include "kinematics/unroll.h"
#include "tree.h"

namespace {

using mb::kin::deriv_missing;
using mb::kin::state_missing;
using mb::kin::state_stored;
using mb::tree::ncoord;
using mb::tree::nspeed;

// Routine numbers under which these entry points report.
constexpr int r_mbderiv = 17;
constexpr int r_mbmult = 34;
constexpr int r_mbudot0 = 66;
constexpr int r_mbudotm = 67;
constexpr int r_mbsetudot = 68;

constexpr int err_stabvel = 32;
constexpr int err_stabpos = 33;

constexpr int unspecified = 1;  // "?" status: settable, not yet given

inline void copy(const double *from, double *to, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

// ---- Solve with the stored factors ------------------------------------------
// L D L^T x = b for the identity row map, written out at compile time: the
// same operations in the same order as the mapped solve of the support
// library (forward sums over ascending k, backward over ascending j), so
// the results agree to the last bit, without the index map's indirection.

using Factor = double[nspeed][nspeed];

// s - l[I][0] w[0] - l[I][1] w[1] - ... - l[I][I-1] w[I-1].
template <int I, int... K>
inline double forward_row(const Factor &l, double s, const double *w,
                          std::integer_sequence<int, K...>) {
    ((s = s - l[I][K] * w[K]), ...);
    return s;
}

// s - l[I+1][I] x[I+1] - ... - l[25][I] x[25].
template <int I, int... J>
inline double backward_row(const Factor &l, double s, const double *x,
                           std::integer_sequence<int, J...>) {
    ((s = s - l[I + 1 + J][I] * x[I + 1 + J]), ...);
    return s;
}

// The two sweeps stay separate functions: inlined together, the compiler
// keeps the forward sweep's factor entries for the backward sweep and spills
// them, which costs more than loading them again.
[[gnu::noinline]] void forward_identity(const Factor &l, const double b[nspeed],
                                        double work[nspeed]) {
    using mb::kin::unroll;
    work[0] = b[0];
    unroll<1, nspeed - 1>([&](auto row) {
        constexpr int i = row;
        work[i] = forward_row<i>(l, b[i], work, std::make_integer_sequence<int, i>{});
    });
}

[[gnu::noinline]] void backward_identity(const Factor &l, const double work[nspeed],
                                         double x[nspeed]) {
    using mb::kin::unroll;
    x[nspeed - 1] = work[nspeed - 1];
    unroll<0, nspeed - 2>([&](auto n) {
        constexpr int i = nspeed - 2 - n;
        x[i] = backward_row<i>(l, work[i], x, std::make_integer_sequence<int, nspeed - 1 - i>{});
    });
}

void solve_identity(const Factor &l, const double d[nspeed], const double b[nspeed],
                    double work[nspeed], double x[nspeed]) {
    forward_identity(l, b, work);
    for (int i = 0; i < nspeed; ++i) work[i] = work[i] * d[i];
    backward_identity(l, work, x);
}

bool identity_map(const int map[nspeed]) {
    for (int i = 0; i < nspeed; ++i)
        if (map[i] != i) return false;
    return true;
}

}  // namespace

extern "C" {

void mblhs(int routine) {
    if (state_missing(routine)) return;
    mbginput.callstate = 2;
    mbdommldu(routine);
    mbdofs0();
}

void mbxudot0(int routine, double udotout[26]) {
    if (state_missing(routine)) return;
    mblhs(routine);
    mbfs0();
    if (identity_map(mbginput.mmmap))
        solve_identity(mbglhs.mmlow, mbglhs.mmdinv, mbgrhs.fs, mbglhs.mmwork, mbgrhs.udot);
    else
        mbldubslv(nspeed, nspeed, mbginput.mmmap, mbglhs.mmwork, &mbglhs.mmlow[0][0],
                  mbglhs.mmdinv, mbgrhs.fs, mbgrhs.udot);
    copy(mbgrhs.udot, udotout, nspeed);
}

void mbudot0(double udotout[26]) {
    if (state_missing(r_mbudot0)) return;
    mbxudot0(r_mbudot0, udotout);
}

void mbxudotm(int routine, double /*multipliers*/[], double udotout[26]) {
    if (state_missing(routine)) return;
    mblhs(routine);
    // No multipliers act on this tree, so their accelerations are zero.
    for (int i = 0; i < nspeed; ++i) mbgrhs.udot[i] = 0.0;
    copy(mbgrhs.udot, udotout, nspeed);
}

void mbudotm(double multipliers[], double udotout[26]) {
    if (state_missing(r_mbudotm)) return;
    mbxudotm(r_mbudotm, multipliers, udotout);
}

void mbsetudot(double accels[26]) {
    if (state_missing(r_mbsetudot)) return;
    copy(accels, mbgrhs.udot, nspeed);
    mbrhs();
}

void mbderiv(double qdotout[27], double udotout[26]) {
    if (state_missing(r_mbderiv)) return;
    if (mbginput.stabvelstat == unspecified) mbseterr(r_mbderiv, err_stabvel);
    if (mbginput.stabposstat == unspecified) mbseterr(r_mbderiv, err_stabpos);
    double solved[nspeed];
    mbxudot0(r_mbderiv, solved);
    mbrhs();
    mbglhs.nindep = 0;
    copy(mbglhs.qdot, qdotout, ncoord);
    copy(mbgrhs.udot, udotout, nspeed);
}

void mbmult(double /*multipliers*/[], int *count, int /*indexmap*/[]) {
    if (deriv_missing(r_mbmult)) return;
    *count = mbglhs.nindep;
}

void mbdoww(int /*routine*/) {
    // No constraints to project onto: the step only marks itself done, and
    // only over a stored state; a calling order of 0 or 1 is for mbstate to
    // lift.
    if (!state_stored()) return;
    mbginput.callstate = 2;
    mbginput.wwdone = 1;
}

// The tree has no multipliers, pseudo-coordinates or constraint errors;
// these keep their argument lists for callers and leave everything as is.
void mbmfrc(double /*multipliers*/[]) {}
void mbpseudo(double /*pseudoq*/[], double /*pseudou*/[]) {}
void mbpsqdot(double /*pseudoqdot*/[]) {}
void mbpsudot(double /*pseudoudot*/[]) {}
void mbperr(double /*errvec*/[]) {}
void mbverr(double /*errvec*/[]) {}
void mbaerr(double /*errvec*/[]) {}

}  // extern "C"
