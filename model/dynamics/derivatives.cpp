// Left-hand side, the solve for the accelerations and the derivative pass,
// with the constraint, multiplier and pseudo-coordinate entry points that
// this tree (no loops, no user constraints, nothing prescribed) leaves empty.
#include "mbmodel.h"

namespace {

constexpr int nspeed = 26;
constexpr int ncoord = 27;

// Routine numbers under which these entry points report.
constexpr int r_mbderiv = 17;
constexpr int r_mbmult = 34;
constexpr int r_mbudot0 = 66;
constexpr int r_mbudotm = 67;
constexpr int r_mbsetudot = 68;

constexpr int err_need_init = 23;   // "mbstate must be called first"
constexpr int err_need_deriv = 24;  // "mbderiv must be called first"
constexpr int err_stabvel = 32;
constexpr int err_stabpos = 33;

constexpr int unspecified = 1;  // "?" status: settable, not yet given

// A stored state exists: after mbstate (2) or after the right-hand side (3).
inline bool state_stored() {
    const int cs = mbginput.callstate;
    return cs == 2 || cs == 3;
}

inline void copy(const double *from, double *to, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void mblhs(int routine) {
    mbginput.callstate = 2;
    mbdommldu(routine);
    mbdofs0();
}

void mbxudot0(int routine, double udotout[26]) {
    mblhs(routine);
    mbfs0();
    mbldubslv(nspeed, nspeed, mbginput.mmmap, mbglhs.mmwork, &mbglhs.mmlow[0][0],
              mbglhs.mmdinv, mbgrhs.fs, mbgrhs.udot);
    copy(mbgrhs.udot, udotout, nspeed);
}

void mbudot0(double udotout[26]) {
    if (!state_stored()) {
        mbseterr(r_mbudot0, err_need_init);
        return;
    }
    mbxudot0(r_mbudot0, udotout);
}

void mbxudotm(int routine, double /*multipliers*/[], double udotout[26]) {
    mblhs(routine);
    // No multipliers act on this tree, so their accelerations are zero.
    for (int i = 0; i < nspeed; ++i) mbgrhs.udot[i] = 0.0;
    copy(mbgrhs.udot, udotout, nspeed);
}

void mbudotm(double multipliers[], double udotout[26]) {
    if (!state_stored()) {
        mbseterr(r_mbudotm, err_need_init);
        return;
    }
    mbxudotm(r_mbudotm, multipliers, udotout);
}

void mbsetudot(double accels[26]) {
    if (!state_stored()) {
        mbseterr(r_mbsetudot, err_need_init);
        return;
    }
    copy(accels, mbgrhs.udot, nspeed);
    mbrhs();
}

void mbderiv(double qdotout[27], double udotout[26]) {
    if (!state_stored()) {
        mbseterr(r_mbderiv, err_need_init);
        return;
    }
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
    if (mbginput.callstate != 3) {
        mbseterr(r_mbmult, err_need_deriv);
        return;
    }
    *count = mbglhs.nindep;
}

void mbdoww(int /*routine*/) {
    // No constraints to project onto: the step only marks itself done.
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
