// Model initialisation: reports settable parameters that were never given,
// clears the partial-velocity triangles, forms the total mass and moves the
// calling order to "initialised".
#include "mbmodel.h"
#include "kinematics/stored.h"
#include "tree.h"

namespace {

using mb::tree::nbody;
using mb::tree::nspeed;

constexpr int routine_mbinit = 7;

constexpr int unspecified = 1;  // "?" status: settable but not yet given

constexpr int err_grav = 25;
constexpr int err_mass = 26;
constexpr int err_iner = 27;
constexpr int err_pin = 28;
constexpr int err_btj = 29;
constexpr int err_itj = 30;

void report_if_unspecified(int status, int err) {
    if (status == unspecified) mbseterr(routine_mbinit, err);
}

}  // namespace

extern "C" {

void mbinit(void) {
    // Unspecified parameters, in a fixed order; only the first report is
    // kept by the error record, and none stops the set-up.
    for (int c = 0; c < 3; ++c) report_if_unspecified(mbginput.gravstat[c], err_grav);
    for (int i = 0; i < nbody; ++i) {
        report_if_unspecified(mbginput.massstat[i], err_mass);
        for (int j = 0; j < 3; ++j) {
            report_if_unspecified(mbginput.btjstat[i][j], err_btj);
            report_if_unspecified(mbginput.itjstat[i][j], err_itj);
            for (int k = 0; k < 3; ++k) report_if_unspecified(mbginput.inerstat[i][j][k], err_iner);
        }
    }
    for (int s = 0; s < nspeed; ++s)
        for (int j = 0; j < 3; ++j) report_if_unspecified(mbginput.pinstat[s][j], err_pin);

    // The partial-velocity pass writes only the entries that can be nonzero
    // for this tree; every other entry at or above the diagonal is zero.
    for (int p = 0; p < nspeed; ++p)
        for (int k = p; k < nspeed; ++k)
            for (int c = 0; c < 3; ++c) {
                mbglhs.vpk[p][k][c] = 0.0;
                mbglhs.wpk[p][k][c] = 0.0;
            }

    double total = mbginput.mass[0];  // ((m0 + m1) + m2) + ...
    for (int b = 1; b < nbody; ++b) total += mbginput.mass[b];
    mbginput.totmass = total;

    mbginput.callstate = 1;

    mb::kin::clear_done_flags();
}

}  // extern "C"
