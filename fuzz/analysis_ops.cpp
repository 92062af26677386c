// Operations on the analysis routines: the residual and derivative
// routines, assembly, equilibrium and motion.
#include "driver.h"

namespace mbfuzz {

// ---- Analysis routines -----------------------------------------------------

namespace {

void analysis_state(Reader &r, Dbl &state) {
    switch (r.below(3)) {
    case 0: fill_from(state, work.state); break;
    case 1:
        std::memcpy(state.get(), work.q, sizeof work.q);
        std::memcpy(state.get() + 27, work.u, sizeof work.u);
        state.save();
        break;
    default: fill(r, state); break;
    }
}

int draw_evallimit(Reader &r) {
    static const int limits[] = {0, 1, 1, 1, 2, 2, 3, -1};
    return limits[r.below(8)];
}

double draw_tol(Reader &r) {
    static const double tols[] = {1e-6, 1e-3, 1.0, 100.0, 1e-300, 0.0, kNaN, kInf};
    return r.coin() ? tols[r.below(8)] : r.real();
}

// The analysis leaves the model at its last evaluation; without mbinit every
// evaluation is refused.
void check_analysis(int cs, int final_callstate) {
    check_params_same();
    CHECK(callstate() == (cs == 0 ? 0 : final_callstate));
}

}  // namespace

void op_residual_routines(Reader &r) {
    const int cs = callstate();
    const double t = r.coin() ? work.t : r.real();
    switch (r.below(4)) {
    case 0: {
        Dbl x(26), params(1), res(1);
        if (r.coin()) fill_from(x, work.q);  // the first 26 entries
        else fill_small(r, x);
        params[0] = t;
        params.save();
        fill(r, res);
        mbposfunc(x.get(), params.get(), res.get());
        CHECK(x.unchanged() && params.unchanged() && res.unchanged());
        check_analysis(cs, 2);
        break;
    }
    case 1: {
        Dbl x(26), params(28), res(1);
        if (r.coin()) fill_from(x, work.u);
        else fill(r, x);
        std::memcpy(params.get(), work.q, sizeof work.q);
        params[27] = t;
        params.save();
        fill(r, res);
        mbvelfunc(x.get(), params.get(), res.get());
        CHECK(x.unchanged() && params.unchanged() && res.unchanged());
        check_analysis(cs, 2);
        break;
    }
    case 2: {
        Dbl x(26), params(27), res(26);
        fill_small(r, x);
        std::memcpy(params.get(), work.u, sizeof work.u);
        params[26] = t;
        params.save();
        fill(r, res);
        mbstatfunc(x.get(), params.get(), res.get());
        CHECK(x.unchanged() && params.unchanged());
        check_analysis(cs, 3);
        break;
    }
    default: {
        Dbl x(52), params(1), res(26);
        fill_small(r, x);
        params[0] = t;
        params.save();
        fill(r, res);
        mbstdyfunc(x.get(), params.get(), res.get());
        CHECK(x.unchanged() && params.unchanged());
        check_analysis(cs, 3);
        break;
    }
    }
}

void op_assemble(Reader &r) {
    const int cs = callstate();
    Dbl state(53);
    analysis_state(r, state);
    const bool empty = r.coin();
    Int fixed(empty ? 0 : 26);
    const double t = r.coin() ? work.t : r.real();
    int evalcount = -7, errcode = -7;
    const bool assemble = r.coin();
    if (assemble) {
        mbassemble(t, state.get(), fixed.get(), draw_tol(r), draw_evallimit(r), &evalcount, &errcode);
        for (int i = 27; i < 53; ++i) CHECK(state.unchanged(i));
    } else {
        mbinitvel(t, state.get(), fixed.get(), draw_tol(r), draw_evallimit(r), &evalcount, &errcode);
        CHECK(state.unchanged());
    }
    CHECK(evalcount == 1 && errcode == 0);
    check_analysis(cs, 2);
    std::memcpy(work.state, state.get(), sizeof work.state);
}

void op_equilibrium(Reader &r) {
    const int cs = callstate();
    Dbl state(53);
    analysis_state(r, state);
    const bool steady = r.coin();
    Int fixed(steady ? 52 : 26);
    const bool all_fixed = r.below(4) == 0;
    for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = all_fixed || r.below(3) == 0;
    fixed.save();
    const double t = r.coin() ? work.t : r.real();
    const double hardtol = draw_tol(r), tol = draw_tol(r);
    const int evallimit = draw_evallimit(r);
    int evalcount = -7, errcode = -7;
    if (steady) {
        mbsteady(t, state.get(), fixed.get(), hardtol, tol, evallimit, &evalcount, &errcode);
    } else {
        mbstatic(t, state.get(), fixed.get(), hardtol, tol, evallimit, &evalcount, &errcode);
        for (int i = 27; i < 53; ++i) CHECK(state.unchanged(i));  // the speeds are given
    }
    CHECK(fixed.unchanged());
    CHECK(errcode >= 0 && errcode <= 2);
    CHECK(evalcount >= 2);
    if (errcode == 2) CHECK(evalcount >= evallimit);
    if (errcode == 1) CHECK(evalcount < evallimit);
    check_analysis(cs, 3);
    std::memcpy(work.state, state.get(), sizeof work.state);
}

void op_motion(Reader &r) {
    const int cs = callstate();
    Dbl state(53), statedot(53);
    analysis_state(r, state);
    fill_from(statedot, work.statedot);
    // Short intervals mostly: a rejected step is halved down to 1e-10.
    static const double dts[] = {0.0, -0.01, 1e-9, 1e-12, 1e-8, 1e-3};
    const double dt = r.below(4) ? dts[r.below(6)] : draw_interval(r);
    const double hardtol = r.real();
    double t = r.coin() ? work.mt : draw_time(r);
    int firstcall = r.coin() ? 1 : r.below(2) ? 0 : r.number(-1, 5);
    const int first = firstcall;
    int errcode = -7;
    const double t0 = t;
    switch (r.below(3)) {
    case 0: {
        // Mostly a tolerance that accepts the first step: each rejected step
        // costs a full halving sequence of model evaluations.
        const double tol = r.below(4) ? 1e3 : draw_tol(r);
        const bool finite_start = std::isfinite(t) && all_finite(state.get(), 53) &&
                                  (first != 0 || all_finite(statedot.get(), 53));
        // A kept step that is no positive number is replaced by the interval:
        // the call is then mbvinteg from a step of dt, which the same
        // evaluations repeat on a copy of the records.
        const bool replay = first == 0 && !motion_step_valid && dt > 0.0;
        Dbl rstate(53), rdot(53);
        double rt = t;
        int rcode = -7;
        if (replay) {
            keep_records();
            const long calls = force.calls;
            fill_from(rstate, state.get());
            fill_from(rdot, statedot.get());
            Dbl rwork(6 * 53), params(1);
            params[0] = hardtol;
            double rstep = dt;
            int rworst = -7;
            mbvinteg(mbmotfunc, &rt, rstate.get(), rdot.get(), params.get(), dt, &rstep, 53, tol,
                     rwork.get(), &rcode, &rworst);
            restore_records();
            force.calls = calls;
        }
        start_watch();
        mbmotion(&t, state.get(), statedot.get(), dt, hardtol, tol, &firstcall, &errcode);
        const bool produced_nonfinite = end_watch();
        if (trace) {
            std::fprintf(stderr, "mbmotion t %a dt %a tol %a first %d: code %d, t %a%s\n", t0, dt,
                         tol, first, errcode, t, produced_nonfinite ? " (rates not finite)" : "");
            for (int i = 0; i < 53; ++i)
                if (!std::isfinite(state[i]) || !state.unchanged(i))
                    std::fprintf(stderr, "  state[%d] %a -> %a\n", i, state.saved(i), state[i]);
        }
        if (replay) {
            CHECK(rcode == errcode && std::memcmp(&rt, &t, sizeof t) == 0);
            CHECK(std::memcmp(rstate.get(), state.get(), 53 * sizeof(double)) == 0);
            CHECK(std::memcmp(rdot.get(), statedot.get(), 53 * sizeof(double)) == 0);
        }
        // The step kept for the next call is a positive number after any
        // positive interval; a first call over another interval keeps that.
        motion_step_valid = dt > 0.0 || (motion_step_valid && first == 0);
        // Code 3 only where the model refuses the evaluations (no mbinit).
        CHECK(errcode >= 0 && errcode <= (cs == 0 ? 3 : 2));
        if (!(dt > 0.0)) {
            CHECK(same_value(t, t0) && state.unchanged());
        } else if (errcode <= 1 && std::isfinite(t0)) {
            // The interval covered, to its end exactly.
            const double end = t0 + dt;
            CHECK(std::isfinite(t) && std::memcmp(&t, &end, sizeof t) == 0);
        }
        // No step to a time or state that is not finite unless the model's
        // rates were not.
        if (finite_start && !produced_nonfinite) {
            CHECK(std::isfinite(t));
            CHECK(all_finite(state.get(), 53));
        }
        break;
    }
    case 1: {
        double errmax = -7;
        mbfmotion(&t, state.get(), statedot.get(), dt, hardtol, &firstcall, &errmax, &errcode);
        CHECK(errcode == 0 || (cs == 0 && errcode == 1));
        check_fixed_step(t0, t, dt, state, errmax);
        break;
    }
    default: {
        int status = -7;
        Dbl params(1);
        params[0] = hardtol;
        mbmotfunc(t, state.get(), statedot.get(), params.get(), &status);
        CHECK(status == 0 || cs == 0);
        CHECK(state.unchanged());
        firstcall = 0;
        break;
    }
    }
    if (trace)
        std::fprintf(stderr, "motion t %a dt %a first %d: code %d, t %a\n", t0, dt, first, errcode,
                     t);
    if (first != 0) CHECK(firstcall == 0);
    // mbmotion evaluates nothing when t + dt does not exceed t.
    if (first == 0 && callstate() == cs) check_params_same();
    else check_analysis(cs, 3);
    std::memcpy(work.state, state.get(), sizeof work.state);
    std::memcpy(work.statedot, statedot.get(), sizeof work.statedot);
    work.mt = t;
}

}  // namespace mbfuzz
