// The dispatch loop of the fuzz harness and what it shares: decoding,
// snapshots of the records, the user force routine, the working state and
// the harness-side operations that change it.
#include "driver.h"

namespace mbfuzz {

// CHECK calls this on a false condition. It prints only the part of the path after the last slash,
// and flushes first because abort need not write out buffered output.
[[noreturn]] void fail(const char *what, const char *file, int line) {
    const char *slash = std::strrchr(file, '/');
    std::fprintf(stderr, "model_fuzz: property failed at %s:%d: %s\n", slash ? slash + 1 : file,
                 line, what);
    std::fflush(stderr);
    std::abort();
}

// ---- Input decoding --------------------------------------------------------

void fill(Reader &r, Dbl &b) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = r.real();
    // Saving makes the filled contents the baseline that unchanged() compares with, so a later
    // difference is a write by the routine under test.
    b.save();
}
void fill_small(Reader &r, Dbl &b) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = r.small();
    b.save();
}
void fill_from(Dbl &b, const double *src) {
    // The source must hold at least b.size() doubles; a zero-length array copies nothing.
    if (b.size()) std::memcpy(b.get(), src, b.size() * sizeof(double));
    b.save();
}

// Shuffles 0..n-1 by swapping each entry, from the last down, with one at or below it. With n = 3,
// drawing j = 0 at i = 2 turns {0, 1, 2} into {2, 1, 0}, and j = 1 at i = 1 then leaves it so. n
// must not exceed 16, nor map.size() exceed n, or entries outside the permutation would be read.
void fill_map(Reader &r, Int &map, int n) {
    int perm[16];
    for (int i = 0; i < n; ++i) perm[i] = i;
    for (int i = n - 1; i > 0; --i) {
        const int j = r.below(i + 1);
        const int t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    }
    // The shuffle has used its input bytes by now whichever way the coin falls; the increasing
    // order simply overwrites its result.
    if (r.coin())  // an increasing map is the common case
        for (int i = 0; i < n; ++i) perm[i] = i;
    for (size_t i = 0; i < map.size(); ++i) map[i] = perm[i];
    map.save();
}

// The cast is needed because Buf offers only a non-const element access; nothing is written
// through it.
bool in_map(const Int &map, int v) {
    for (size_t i = 0; i < map.size(); ++i)
        if (const_cast<Int &>(map)[i] == v) return true;
    return false;
}

// Any two NaNs count as equal, whatever their bits, and so do 0.0 and -0.0. Checks that must tell
// these apart use memcmp instead.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool all_finite(const double *v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

double draw_time(Reader &r) {
    static const double large[] = {1e6,
                                   1048576.0,
                                   1048577.5,
                                   1e7,
                                   1e9,
                                   1e12,
                                   4503599627370496.0,
                                   1e16,
                                   1e20,
                                   1e100,
                                   1e300,
                                   0.5 * std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::max(),
                                   -1e8,
                                   -1e300,
                                   -std::numeric_limits<double>::max()};
    // Cases 2 and 3 both reach the default, so about half the draws come from the table of large
    // times.
    switch (r.below(4)) {
    case 0: return r.small();
    case 1: return r.real();
    default: {
        const double t = large[r.below(16)];
        // small() lies in -3.2 to 3.175, so the factor stays within 5 percent of 1. Applied to the
        // largest double, a factor sufficiently above 1 gives an infinite time.
        return r.coin() ? t : t * (1.0 + r.small() / 64.0);
    }
    }
}

double draw_interval(Reader &r) {
    static const double lengths[] = {kInf,   -kInf, kNaN,  -kNaN, 0.0,    -0.0,
                                     1e-10,  5e-11, 1e-3,  0.1,   1.0,    1e6,
                                     1e300,  std::numeric_limits<double>::max(), -1.0, 1e-300};
    switch (r.below(3)) {
    // Gives intervals between -0.032 and 0.03175, negative ones included.
    case 0: return 0.01 * r.small();
    case 1: return r.real();
    default: return lengths[r.below(16)];
    }
}

// ---- Records: pristine copies, snapshots and the properties ----------------

FILE *null_stream = nullptr;
bool trace = false;
Snapshot before;
bool gain_changed = false;
bool motion_step_valid = false;

namespace {

// Both copies are taken once, before the first input. The parameters are restored from theirs for
// each input, while the topology is only compared with its copy.
mbginput_t pristine_input;
mbgtopo_t pristine_topo;

}  // namespace

const Region kCallstate = in_region(mbginput.callstate);
// The region runs from the start of vpkdone to the end of fs0done, and whatever lies between
// counts as a flag. With offsets 100 and 120 and 4-byte integers the length is 120 + 4 - 100 = 24,
// which is six flags.
const Region kDoneFlags{in_region(mbginput.vpkdone).off,
                        in_region(mbginput.fs0done).off + sizeof(int) -
                            in_region(mbginput.vpkdone).off};

// The dispatch loop calls this before each operation, so the checks made inside an operation
// compare with the records as they stood when it began.
void capture() {
    std::memcpy(&before.in, &mbginput, sizeof mbginput);
    std::memcpy(&before.st, &mbgstate, sizeof mbgstate);
    std::memcpy(&before.lhs, &mbglhs, sizeof mbglhs);
    std::memcpy(&before.rhs, &mbgrhs, sizeof mbgrhs);
    before.err = mbgerror;
}

// Copies the old bytes, overlays the allowed regions from the new ones and compares the rest.
// Being bytewise, it also notices a change from 0.0 to -0.0 or between two NaN patterns.
bool same_except(const void *now, const void *old, size_t size,
                 std::initializer_list<Region> allowed) {
    // The size passed in must not exceed this buffer, the larger of the two record types named
    // here.
    alignas(16) static unsigned char tmp[sizeof(mbglhs_t) > sizeof(mbgstate_t)
                                             ? sizeof(mbglhs_t)
                                             : sizeof(mbgstate_t)];
    std::memcpy(tmp, old, size);
    for (const Region &r : allowed)
        std::memcpy(tmp + r.off, static_cast<const char *>(now) + r.off, r.len);
    return std::memcmp(tmp, now, size) == 0;
}

bool input_same(std::initializer_list<Region> allowed) {
    return same_except(&mbginput, &before.in, sizeof mbginput, allowed);
}
bool input_same_but_flags(std::initializer_list<Region> allowed) {
    // A buffer of its own is needed because same_except overwrites its static one. The current
    // flags are put into a copy of the snapshot, so they compare equal and only the other bytes
    // are tested.
    alignas(16) static mbginput_t tmp;
    std::memcpy(&tmp, &before.in, sizeof tmp);
    std::memcpy(reinterpret_cast<char *>(&tmp) + kDoneFlags.off,
                reinterpret_cast<const char *>(&mbginput) + kDoneFlags.off, kDoneFlags.len);
    return same_except(&mbginput, &tmp, sizeof tmp, allowed);
}
bool state_same(std::initializer_list<Region> allowed) {
    return same_except(&mbgstate, &before.st, sizeof mbgstate, allowed);
}
bool lhs_same() { return std::memcmp(&mbglhs, &before.lhs, sizeof mbglhs) == 0; }
bool rhs_same() { return std::memcmp(&mbgrhs, &before.rhs, sizeof mbgrhs) == 0; }

bool err_same() {
    return mbgerror.errorcode == before.err.errorcode &&
           mbgerror.routineno == before.err.routineno;
}

// The empty list allows no exception, so the calling order and the done flags must also be as they
// were.
void check_pure() {
    CHECK(input_same({}));
    CHECK(state_same());
    CHECK(lhs_same());
    CHECK(rhs_same());
}

void check_refused(int routine, int err) {
    check_pure();
    // The stored error latches. If 16 was already recorded, a call refused with 17 must leave 16
    // and its routine number in place.
    if (before.err.errorcode == 0) {
        CHECK(mbgerror.errorcode == err);
        CHECK(mbgerror.routineno == routine);
    } else {
        CHECK(err_same());
    }
}

void check_no_new_error() {
    // With an earlier error stored there is nothing to test here; check_always covers that case.
    if (before.err.errorcode == 0) CHECK(mbgerror.errorcode == 0);
}

void check_params_same() { CHECK(input_same({kCallstate, kDoneFlags})); }

void check_flags_not_set() {
    // Reads six consecutive integers starting at vpkdone, so it depends on the flags being
    // adjacent in the record. A flag going from 1 to 0 passes, one going from 0 to 1 fails.
    const int *now = &mbginput.vpkdone, *old = &before.in.vpkdone;
    for (int i = 0; i < 6; ++i) CHECK(now[i] == 0 || now[i] == old[i]);
}

void check_always(bool cleared_error) {
    if (!cleared_error && before.err.errorcode != 0) CHECK(err_same());
    CHECK(mbginput.callstate >= 0 && mbginput.callstate <= 3);
    for (int f : {mbginput.vpkdone, mbginput.inerdone, mbginput.mmdone, mbginput.mmldudone,
                  mbginput.wwdone, mbginput.fs0done})
        CHECK(f == 0 || f == 1);
    // The comparison is with the copy taken at start-up, not with the last snapshot.
    CHECK(std::memcmp(&mbgtopo, &pristine_topo, sizeof mbgtopo) == 0);
}

// ---- The user force routine ------------------------------------------------

Force force;
Sys sys;
RateWatch watch;
Work work;
Records kept;

namespace {

// Runs inside mbuforce, at a point where mbgrhs.udot still belongs to the previous evaluation.
// That one is judged first, before its pending mark is replaced.
void watch_evaluation(double t, const double q[27], const double u[26]) {
    if (watch.pending && !all_finite(mbgrhs.udot, 26)) watch.produced_nonfinite = true;
    const bool accepted = mbginput.callstate == 2;  // mbderiv will run
    const bool finite_in = std::isfinite(t) && all_finite(q, 27) && all_finite(u, 26);
    if (accepted && finite_in && !all_finite(mbglhs.qdot, 27)) watch.produced_nonfinite = true;
    // Only an evaluation that was accepted at a finite time and state is judged later; rates that
    // follow from a non-finite input are not blamed on the model.
    watch.pending = accepted && finite_in;
}

}  // namespace

void start_watch() { watch = RateWatch{true, false, false}; }

// The last evaluation has no later mbuforce call to judge its udot, so that happens here before
// watching stops.
bool end_watch() {
    if (watch.pending && !all_finite(mbgrhs.udot, 26)) watch.produced_nonfinite = true;
    watch.active = false;
    return watch.produced_nonfinite;
}

}  // namespace mbfuzz

using namespace mbfuzz;

// Loads for the state just given to mbstate, as the input configured them.
extern "C" void mbuforce(double t, double q[27], double u[26]) {
    // Every entry must be readable.
    volatile double sink = t;
    // The volatile sum keeps the compiler from dropping the reads, so a short array is caught by
    // the sanitizers.
    for (int i = 0; i < 27; ++i) sink = sink + q[i];
    for (int i = 0; i < 26; ++i) sink = sink + u[i];
    (void)sink;
    // This comes before the budget test so that evaluations past the budget are watched as well.
    if (watch.active) watch_evaluation(t, q, u);
    // The count covers the whole input, not one analysis: with a budget of 80, evaluation 81 and
    // later ones get a NaN torque and none of the configured loads.
    if (++force.calls > kModelBudget) {
        mbhinget(0, 0, kNaN);
        return;
    }
    double p[3] = {force.v[0], force.v[1], force.v[2]};
    double f[3] = {force.v[3], force.v[4], force.v[5]};
    switch (force.mode) {
    case 1: mbhinget(force.joint, force.axis, force.v[0]); break;
    case 2: mbpointf(force.body, p, f); break;
    case 3: mbbodyt(force.body, f); break;
    case 4:
        mbhinget(force.joint, force.axis, force.v[0]);
        mbpointf(force.body, p, f);
        mbbodyt(force.body, p);
        break;
    case 5:  // a spring on one axis
        // The joint may have been drawn out of range, and here it indexes q and u directly. The
        // other modes pass their numbers on unchecked, leaving the model to deal with them.
        if (joint_ok(force.joint)) {
            // Joint 0 gives index 0 and joint 3 gives 3 + 5 = 8. The largest joint, 20, gives 25,
            // the last entry of u.
            const int k = axis_index(force.joint, 0);
            mbhinget(force.joint, 0, -force.v[0] * q[k] - force.v[1] * u[k]);
        }
        break;
    default: break;
    }
}

namespace mbfuzz {

// ---- Fresh evaluations -----------------------------------------------------

void keep_records() {
    // Unlike capture, this also saves the scratch record, since the records are to be put back
    // afterwards. There is one slot, so a second call before restore_records loses the first set.
    std::memcpy(&kept.in, &mbginput, sizeof mbginput);
    std::memcpy(&kept.st, &mbgstate, sizeof mbgstate);
    std::memcpy(&kept.lhs, &mbglhs, sizeof mbglhs);
    std::memcpy(&kept.rhs, &mbgrhs, sizeof mbgrhs);
    std::memcpy(&kept.tmp, &mbgtemp, sizeof mbgtemp);
    kept.err = mbgerror;
}

// Restores the stored error too, so errors raised in between leave no trace. The evaluation count
// in force is not a record; a caller that wants it back must save it itself.
void restore_records() {
    std::memcpy(&mbginput, &kept.in, sizeof mbginput);
    std::memcpy(&mbgstate, &kept.st, sizeof mbgstate);
    std::memcpy(&mbglhs, &kept.lhs, sizeof mbglhs);
    std::memcpy(&mbgrhs, &kept.rhs, sizeof mbgrhs);
    std::memcpy(&mbgtemp, &kept.tmp, sizeof mbgtemp);
    mbgerror = kept.err;
}

namespace {

// ---- The working state of one input ----------------------------------------

void plausible_q(Reader &r) {
    for (int i = 0; i < 27; ++i) work.q[i] = r.small() * 2.0;
    double e[4] = {r.small(), r.small(), r.small(), r.small()};
    // Scales the four orientation parameters to unit length: (1.5, 0, 0, 2) has n = 2.5 and
    // becomes (0.6, 0, 0, 0.8).
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    // Four zero draws, as an exhausted input gives, cannot be normalised; (0, 0, 0, 1) is used
    // instead.
    if (n == 0.0) {
        e[3] = 1.0;
    } else {
        for (double &x : e) x /= n;
    }
    work.q[3] = e[0];
    work.q[4] = e[1];
    work.q[5] = e[2];
    // The fourth parameter is stored at the end of q, apart from the other three at 3 to 5.
    work.q[26] = e[3];
}

void op_work(Reader &r) {
    switch (r.below(11)) {
    case 0: plausible_q(r); break;
    case 1:
        for (double &x : work.q) x = r.real();
        break;
    case 2: work.q[r.below(27)] = r.real(); break;
    case 3: work.t = draw_time(r); break;
    case 4:
        for (double &x : work.u) x = r.small();
        break;
    case 5:
        for (double &x : work.u) x = r.real();
        break;
    case 6: work.u[r.below(26)] = r.real(); break;
    case 7:
        std::memset(work.q, 0, sizeof work.q);
        std::memset(work.u, 0, sizeof work.u);
        // Without this the cleared orientation would have length zero.
        work.q[26] = 1.0;
        work.t = 0.0;
        break;
    case 8: {
        const double s = r.real();
        // Scales just the four orientation parameters, so their length is generally no longer 1.
        // The factor may also be zero, infinite or NaN.
        for (int i : {3, 4, 5, 26}) work.q[i] *= s;
        break;
    }
    case 9: work.t = r.small(); break;
    default:
        // Packs q into entries 0 to 26 and u into 27 to 52, the layout the analyses use. The
        // stored rates are left as they are and need not match the new state.
        std::memcpy(work.state, work.q, sizeof work.q);
        std::memcpy(work.state + 27, work.u, sizeof work.u);
        work.mt = work.t;
        break;
    }
}

void op_force(Reader &r) {
    force.mode = r.below(6);
    // These ranges are only the likeliest ones: number() also returns values well outside them, so
    // invalid joints, axes and bodies occur too.
    force.joint = r.number(0, 20);
    force.axis = r.number(0, 6);
    force.body = r.number(-1, 20);
    for (double &x : force.v) x = r.coin() ? r.small() : r.real();
}

// Sets a "?" status of the parameter record to 0, 1 or 3, as compiled-in
// data could have it.
void op_status(Reader &r) {
    static const int values[] = {0, 1, 3};
    // The values are written straight into the record, not through a setter. This passes the
    // parameter checks because the loop takes a new snapshot before its next operation.
    const int v = values[r.below(3)];
    switch (r.below(9)) {
    case 0: mbginput.gravstat[r.below(3)] = v; break;
    case 1: mbginput.massstat[r.below(21)] = v; break;
    case 2: mbginput.inerstat[r.below(21)][r.below(3)][r.below(3)] = v; break;
    case 3: mbginput.pinstat[r.below(26)][r.below(3)] = v; break;
    case 4: mbginput.btjstat[r.below(21)][r.below(3)] = v; break;
    case 5: mbginput.itjstat[r.below(21)][r.below(3)] = v; break;
    case 6: mbginput.presstat[r.below(26)] = v; break;
    case 7: mbginput.stabvelstat = v; break;
    default: mbginput.stabposstat = v; break;
    }
}

// ---- One input -------------------------------------------------------------

void reset_records() {
    // The parameters go back to their start-up values, which matter as input data, whereas the
    // computed records are simply zeroed.
    std::memcpy(&mbginput, &pristine_input, sizeof mbginput);
    std::memset(&mbgstate, 0, sizeof mbgstate);
    std::memset(&mbglhs, 0, sizeof mbglhs);
    std::memset(&mbgrhs, 0, sizeof mbgrhs);
    std::memset(&mbgtemp, 0, sizeof mbgtemp);
    mbclearerr();
}

// The step that mbmotion keeps between calls goes back to 0: with the model
// not initialised the evaluations are refused, and dt = 0 only evaluates.
void reset_motion_step() {
    double t = 0.0, y[53] = {}, ydot[53] = {};
    int firstcall = 1, errcode = 0;
    force.mode = 0;
    mbmotion(&t, y, ydot, 0.0, 0.0, 0.0, &firstcall, &errcode);
}

void run(Reader &r) {
    reset_records();
    reset_motion_step();
    // The second reset removes whatever the mbmotion call above left in the records, including any
    // error it stored. The first one is needed so that this call meets an uninitialised model.
    reset_records();
    // Also returns the evaluation count to zero, giving each input its full budget.
    force = Force{};
    sys = Sys{};
    gain_changed = false;
    motion_step_valid = false;
    work = Work{};
    // A zero orientation is not a rotation, so both the coordinates and the packed state start
    // with the fourth parameter at 1.
    work.q[26] = 1.0;
    work.state[26] = 1.0;

    constexpr int kMaxCalls = 256;
    constexpr int kMaxAnalyses = 3;
    // Counts requests for operations 41 to 44, so a fourth one is skipped. A skipped request has
    // used up its operation byte but draws no arguments.
    int analyses = 0;
    for (int call = 0; call < kMaxCalls && !r.empty(); ++call) {
        // Must precede the operation, and also takes in any harness-side change made on the
        // previous pass.
        capture();
        // Every byte value selects an operation; for instance 90 gives 90 - 46 = 44, a motion
        // analysis.
        const int op = r.byte() % 46;
        // The analyses evaluate the model many times: a few per input, and
        // none once the evaluation budget is spent.
        if (op >= 41 && op <= 44 && (++analyses > kMaxAnalyses || force.calls > kModelBudget))
            continue;
        if (trace) std::fprintf(stderr, "call %d: op %d, callstate %d, error (%d, %d)\n", call, op,
                                mbginput.callstate, mbgerror.routineno, mbgerror.errorcode);
        switch (op) {
        case 0: op_error(r); break;
        case 1: op_ldlt(r); break;
        case 2: op_qr(r); break;
        case 3: op_lsslv(r); break;
        case 4: op_root(r); break;
        case 5: op_calcerrs(r); break;
        case 6: op_calcjac(r); break;
        case 7: op_adjvars(r); break;
        case 8: op_integ(r); break;
        case 9: op_orient(r); break;
        case 10: op_vec(r); break;
        case 11: case 12: op_init(); break;
        case 13: op_checks(r); break;
        case 14: case 15: op_setter(r); break;
        case 16: op_getter(r); break;
        case 17: op_presvalue(r); break;
        case 18: op_info(r); break;
        case 19: case 20: case 21: op_state(); break;
        case 22: op_normst(r); break;
        case 23: op_rates(r); break;
        case 24: op_angle_form(r); break;
        case 25: case 26: op_query(r); break;
        case 27: op_mass_props(r); break;
        case 28: case 29: op_load(r); break;
        case 30: op_force_passes(r); break;
        case 31: op_matrices(r); break;
        case 32: op_solve(r); break;
        case 33: op_setudot(r); break;
        case 34: case 35: op_deriv(r); break;
        case 36: op_constraints(r); break;
        case 37: op_rhs_queries(r); break;
        case 38: op_inverse(r); break;
        case 39: op_resid(r); break;
        case 40: op_reac(r); break;
        case 41: op_residual_routines(r); break;
        case 42: op_assemble(r); break;
        case 43: op_equilibrium(r); break;
        case 44: op_motion(r); break;
        default:
            switch (r.below(4)) {
            case 0: op_work(r); break;
            case 1: op_force(r); break;
            case 2: op_status(r); break;
            default: op_work(r); break;
            }
            continue;  // harness-side changes; no properties to test
        }
        // Only operation 0 is allowed to clear the stored error; after the others an earlier error
        // must still be there unchanged.
        check_always(op == 0);
    }
}

}  // namespace

}  // namespace mbfuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Must run before any input, while the records still hold their initial contents, because the
    // resets and the topology check rely on these copies.
    std::memcpy(&pristine_input, &mbginput, sizeof mbginput);
    std::memcpy(&pristine_topo, &mbgtopo, sizeof mbgtopo);
    null_stream = std::fopen("/dev/null", "w");
    trace = std::getenv("MB_FUZZ_TRACE") != nullptr;
    if (!null_stream) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader keeps a pointer to the data without copying it, and returns zero bytes past the
    // end, so an operation cut short still gets all its arguments.
    Reader r(data, size);
    run(r);
    return 0;
}
