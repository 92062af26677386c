// Motion integration of the analysis state (q, 27 entries, then u, 26) with
// the model's equations of motion: variable step through mbvinteg, one fixed
// step through mbfinteg.
#include "mbanalysis.h"
#include "stamp.h"

namespace {

constexpr int routine_mbmotion = 54;
constexpr int routine_mbfmotion = 55;
constexpr int nq = 27;
constexpr int nstate = 53;
constexpr int callstate_derived = 3;  // left only by an accepted mbderiv
constexpr int status_refused = 1;

// Step length that mbvinteg proposes for the next mbmotion call.
double step = 0.0;

}  // namespace

extern "C" {

void mbmotfunc(double t, double y[53], double ydot[53], double /*params*/[], int *status) {
    mbstate(t, y, y + nq);
    mbuforce(t, y, y + nq);
    mbderiv(ydot, ydot + nq);
    if (mbginput.callstate == callstate_derived) {
        *status = 0;
        return;
    }
    // The model refused the evaluation (no mbinit, or a parameter changed
    // since): it wrote nothing, so hand back defined rates and a failure.
    for (int i = 0; i < nstate; ++i) ydot[i] = 0.0;
    *status = status_refused;
}

void mbmotion(double *t, double state[53], double statedot[53], double dt, double hardtol,
              double tol, int *firstcall, int *errcode) {
    analysis_stamp::check(routine_mbmotion);
    double params[1] = {hardtol};
    double tt = *t;
    if (*firstcall != 0) {
        int status = 0;
        mbmotfunc(tt, state, statedot, params, &status);
        step = dt;
        *firstcall = 0;
    }
    // A kept step that is no positive number (a NaN interval kept by a first
    // call) would fail every later call.
    if (!(step > 0.0)) step = dt;
    double work[6 * nstate];
    int code = 0;
    int worst = 0;
    mbvinteg(mbmotfunc, &tt, state, statedot, params, dt, &step, nstate, tol, work, &code, &worst);
    *t = tt;
    *errcode = code;
}

void mbfmotion(double *t, double state[53], double statedot[53], double dt, double hardtol,
               int *firstcall, double *errmax, int *errcode) {
    analysis_stamp::check(routine_mbfmotion);
    double params[1] = {hardtol};
    *errcode = 0;
    double tt = *t;
    int status = 0;
    if (*firstcall != 0) {
        mbmotfunc(tt, state, statedot, params, &status);
        *firstcall = 0;
    }
    double work[4 * nstate];
    mbfinteg(mbmotfunc, &tt, state, statedot, params, dt, nstate, work, errmax, &status);
    if (status != 0) *errcode = 1;
    *t = tt;
}

}  // extern "C"
