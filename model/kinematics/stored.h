// Where the stored state keeps each body's orientation, angular velocity and
// gravity, and the calling-order tests of the routines that read a stored
// state or the accelerations formed from it.
#ifndef MB_KINEMATICS_STORED_H
#define MB_KINEMATICS_STORED_H

#include "mbmodel.h"
#include "tree.h"

namespace mb::kin {

constexpr int kErrStateFirst = 23;  // "mbstate must be called first"
constexpr int kErrDerivFirst = 24;  // "mbderiv must be called first"

// Body 0 has no frame row of its own: its orientation is eulerrot, its
// angular velocity the speeds 3 to 5 and its gravity framegrav row 3; body
// b >= 1 uses its frame row b + 5.
inline double (*rot_of(int b))[3] {
    return b == 0 ? mbgstate.eulerrot : mbgstate.framerot[tree::frame(b)];
}
inline double *angv_of(int b) {
    return b == 0 ? &mbgstate.u[3] : mbgstate.frameangv[tree::frame(b)];
}
inline double *grav_of(int b) {
    return b == 0 ? mbglhs.framegrav[3] : mbglhs.framegrav[tree::frame(b)];
}

// A state stored by mbstate: callstate 2, or 3 after the right-hand-side
// pass. Only mbstate lifts the calling order from 0 (parameters changed) or
// 1 (initialised); until it runs, the kinematic tables and the loads belong
// to the parameters or the state of before, so nothing is formed from them.
inline bool state_stored() {
    const int cs = mbginput.callstate;
    return cs == 2 || cs == 3;
}

// True, with error 23 under the caller's routine number, when no state is
// stored.
inline bool state_missing(int routine) {
    if (state_stored()) return false;
    mbseterr(routine, kErrStateFirst);
    return true;
}

// True, with error 23 under the caller's routine number, unless callstate is
// exactly 2: the loads and mbpsstate belong to a state whose accelerations
// have not been formed yet.
inline bool state_not_open(int routine) {
    if (mbginput.callstate == 2) return false;
    mbseterr(routine, kErrStateFirst);
    return true;
}

// True, with error 24 under the caller's routine number, unless the
// right-hand-side pass has run on the stored state (callstate 3).
inline bool deriv_missing(int routine) {
    if (mbginput.callstate == 3) return false;
    mbseterr(routine, kErrDerivFirst);
    return true;
}

// Marks every lazily formed table stale after a parameter change or a
// re-initialisation, so that no table of the old parameters (or one mbinit
// has just zeroed) counts as current; only mbstate lifts the calling order
// again, and it clears the flags too.
inline void clear_done_flags() {
    mbginput.vpkdone = 0;
    mbginput.inerdone = 0;
    mbginput.mmdone = 0;
    mbginput.mmldudone = 0;
    mbginput.wwdone = 0;
    mbginput.fs0done = 0;
}

}  // namespace mb::kin

#endif
