// Where the stored state keeps each body's orientation and angular velocity,
// and the calling-order test of the routines that read a stored state.
#ifndef MB_KINEMATICS_STORED_H
#define MB_KINEMATICS_STORED_H

#include "mbmodel.h"

namespace mb::kin {

constexpr int kErrStateFirst = 23;  // "mbstate must be called first"

// Body 0 has no frame row of its own: its orientation is eulerrot and its
// angular velocity the speeds 3 to 5; body b >= 1 uses frame row b + 5.
inline double (*rot_of(int b))[3] { return b == 0 ? mbgstate.eulerrot : mbgstate.framerot[b + 5]; }
inline double *angv_of(int b) { return b == 0 ? &mbgstate.u[3] : mbgstate.frameangv[b + 5]; }

// A state stored by mbstate (callstate 2, or 3 after the derivative pass) is
// needed; otherwise error 23 under the caller's routine number.
inline bool state_missing(int routine) {
    const int cs = mbginput.callstate;
    if (cs == 2 || cs == 3) return false;
    mbseterr(routine, kErrStateFirst);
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
