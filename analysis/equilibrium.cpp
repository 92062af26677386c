// Assembly, initial velocity, static equilibrium and steady motion. The base
// rotation is searched as three 1-2-3 angles (the angle form) so that the
// variables are independent; the state is converted before and after.
#include "mbanalysis.h"
#include "stamp.h"

#include <limits>

namespace {

constexpr int routine_mbassemble = 50;
constexpr int routine_mbinitvel = 51;
constexpr int routine_mbstatic = 52;
constexpr int routine_mbsteady = 53;

constexpr int nq = 27;
constexpr int nu = 26;
constexpr int nang = 26;  // angle-form coordinates

// Residual of an evaluation that the model refused (mbinit not run): mbderiv
// then writes nothing. The largest finite value keeps the root finder from
// ever judging such a point converged (a NaN would never exceed its running
// maximum), while equal refused values difference to an exactly zero
// Jacobian, so no step moves the variables.
constexpr double refused_residual = std::numeric_limits<double>::max();

inline void fill_refused(double residuals[]) {
    for (int i = 0; i < nu; ++i) residuals[i] = refused_residual;
}

// Root-finder work areas for nres residuals and nvars variables.
template <int nres, int nvars>
struct RootWork {
    static constexpr int s = nres + nvars;
    double jac[nres * nvars];
    double dwork[2 * s * s];
    double rwork[7 * nres + 9 * nvars];
    int iwork[4 * s];
    double fres[nres];
};

// Error code of a search from the root finder's own code and the
// evaluations used (the final one included).
inline int search_code(int rootcode, int evalcount, int evallimit) {
    if (rootcode == 0) return 0;
    return evalcount < evallimit ? 1 : 2;
}

}  // namespace

extern "C" {

void mbposfunc(double x[], double params[], double residuals[]) {
    double u0[nu] = {};
    double q[nq];
    mbang2st(x, q);
    mbstate(params[0], q, u0);
    mbperr(residuals);
}

void mbvelfunc(double x[], double params[], double residuals[]) {
    mbstate(params[27], params, x);
    mbverr(residuals);
}

void mbstatfunc(double x[], double params[], double residuals[]) {
    fill_refused(residuals);
    double q[nq];
    mbang2st(x, q);
    mbstate(params[26], q, params);
    mbuforce(params[26], q, params);
    mbperr(residuals);
    double qdot[nq];
    mbderiv(qdot, residuals);
}

void mbstdyfunc(double x[], double params[], double residuals[]) {
    fill_refused(residuals);
    double q[nq];
    mbang2st(x, q);
    mbstate(params[0], q, x + nang);
    mbuforce(params[0], q, x + nang);
    mbperr(residuals);
    mbverr(residuals);
    double qdot[nq];
    mbderiv(qdot, residuals);
}

void mbassemble(double t, double state[53], int /*fixed*/[], double /*tol*/, int /*evallimit*/,
                int *evalcount, int *errcode) {
    analysis_stamp::check(routine_mbassemble);
    double params[1] = {t};
    mbst2ang(state, state);
    *errcode = 0;
    *evalcount = 0;
    double residuals[1] = {};
    mbposfunc(state, params, residuals);
    ++*evalcount;
    mbang2st(state, state);
}

void mbinitvel(double t, double state[53], int /*fixed*/[], double /*tol*/, int /*evallimit*/,
               int *evalcount, int *errcode) {
    analysis_stamp::check(routine_mbinitvel);
    double params[nq + 1];
    for (int i = 0; i < nq; ++i) params[i] = state[i];
    params[nq] = t;
    *errcode = 0;
    *evalcount = 0;
    double residuals[1] = {};
    mbvelfunc(state + nq, params, residuals);
    ++*evalcount;
}

void mbstatic(double t, double state[53], int fixed[26], double hardtol, double tol,
              int evallimit, int *evalcount, int *errcode) {
    analysis_stamp::check(routine_mbstatic);
    double params[nu + 1];
    for (int i = 0; i < nu; ++i) params[i] = state[nq + i];
    params[nu] = t;
    mbst2ang(state, state);
    RootWork<nu, nang> w;
    int rootcode = 0;
    mbroot(mbstatfunc, state, params, nu, nang, nu, fixed, hardtol, tol, evallimit, w.jac,
           w.dwork, w.rwork, w.iwork, w.fres, evalcount, &rootcode);
    // Once more at the solution, so that the model describes it.
    mbstatfunc(state, params, w.fres);
    ++*evalcount;
    mbang2st(state, state);
    *errcode = search_code(rootcode, *evalcount, evallimit);
}

void mbsteady(double t, double state[53], int fixed[52], double hardtol, double tol,
              int evallimit, int *evalcount, int *errcode) {
    analysis_stamp::check(routine_mbsteady);
    double params[1] = {t};
    double x[nang + nu];
    mbst2ang(state, x);
    for (int i = 0; i < nu; ++i) x[nang + i] = state[nq + i];
    RootWork<nu, nang + nu> w;
    int rootcode = 0;
    mbroot(mbstdyfunc, x, params, nu, nang + nu, nu, fixed, hardtol, tol, evallimit, w.jac,
           w.dwork, w.rwork, w.iwork, w.fres, evalcount, &rootcode);
    mbstdyfunc(x, params, w.fres);
    ++*evalcount;
    mbang2st(x, state);
    for (int i = 0; i < nu; ++i) state[nq + i] = x[nang + i];
    *errcode = search_code(rootcode, *evalcount, evallimit);
}

}  // extern "C"
