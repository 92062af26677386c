// libFuzzer harness: decodes each input into a sequence of calls on the
// public interface of the model, the support library and the analysis
// routines, with numbers in and out of range and doubles of every kind.
//
// Besides the sanitizers it checks a few properties that hold for every
// calling order: the stored error latches, refused calls change nothing and
// record the right error, the topology is never written, parameters change
// only through their setters, the state record only through mbstate and the
// loads, and arrays a routine must not touch stay as they were. Only mbstate
// lifts the calling order from 0 or 1; accelerations, the mass matrix, the
// force vector and the torques agree bit for bit with those of a model
// initialised afresh at the stored state; integrations take no step to a
// time or state that is not finite unless the rates were not; counts beyond
// their range act as the nearest count in range; orientations are
// rotations at any magnitude. A failed property aborts with a message
// naming it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "mbanalysis.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

[[noreturn]] void fail(const char *what, int line) {
    std::fprintf(stderr, "model_fuzz: property failed at line %d: %s\n", line, what);
    std::fflush(stderr);
    std::abort();
}
#define CHECK(cond)                            \
    do {                                       \
        if (!(cond)) fail(#cond, __LINE__);    \
    } while (0)

// ---- Input decoding -------------------------------------------------------

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : d_(data), n_(size) {}
    bool empty() const { return pos_ >= n_; }
    uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    int below(int k) { return byte() % k; }
    bool coin() { return byte() & 1; }

    // A double: mostly small values, often a special one, sometimes raw bits.
    double real() {
        static const double special[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 0.1, 0.9, 1.1, 1e-8, -1e-8, 1e-13, 1e8,
            1e300, -1e300, 1e-300, std::numeric_limits<double>::min(),
            -std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), kInf,
            -kInf, kNaN, -kNaN, 3.141592653589793, 1.5707963267948966, 1.5707963267949,
            9.8, -9.8, 1e-10};
        constexpr int nspecial = sizeof special / sizeof special[0];
        const uint8_t b = byte();
        if (b < 150) return static_cast<int8_t>(byte()) / 32.0;
        if (b < 230) return special[b % nspecial];
        uint64_t bits = (static_cast<uint64_t>(u32()) << 32) | u32();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A small value, for states that stay in a sensible range.
    double small() { return static_cast<int8_t>(byte()) / 40.0; }

    // A body, joint, axis, pin, speed or routine number: mostly in [lo, hi],
    // often in -3..30, sometimes extreme.
    int number(int lo, int hi) {
        const uint8_t b = byte();
        if (b < 128) return lo + b % (hi - lo + 1);
        if (b < 236) return b % 34 - 3;
        static const int extreme[] = {std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max(), -1000, 1000, 26,
                                      27, 52, 53, 62, 63, 68, 69, -104, 152551};
        const int k = b - 236;
        if (k < static_cast<int>(sizeof extreme / sizeof extreme[0])) return extreme[k];
        return static_cast<int>(u32());
    }

private:
    const uint8_t *d_;
    size_t n_;
    size_t pos_ = 0;
};

// An array of exactly n elements on the heap, so that any access past its
// end (or into a zero-length one) is caught; keeps a copy to tell whether
// the routine wrote it.
template <class T>
class Buf {
public:
    explicit Buf(size_t n) : n_(n), p_(new T[n]()), saved_(new T[n]()) {}
    T *get() { return p_.get(); }
    T &operator[](size_t i) { return p_[i]; }
    size_t size() const { return n_; }
    void save() {
        if (n_) std::memcpy(saved_.get(), p_.get(), n_ * sizeof(T));
    }
    bool unchanged() const {
        return n_ == 0 || std::memcmp(saved_.get(), p_.get(), n_ * sizeof(T)) == 0;
    }
    bool unchanged(size_t i) const {
        return std::memcmp(&saved_[i], &p_[i], sizeof(T)) == 0;
    }
    T saved(size_t i) const { return saved_[i]; }
    double (*mat3())[3] { return reinterpret_cast<double (*)[3]>(p_.get()); }

private:
    size_t n_;
    std::unique_ptr<T[]> p_;
    std::unique_ptr<T[]> saved_;
};

using Dbl = Buf<double>;
using Int = Buf<int>;

void fill(Reader &r, Dbl &b) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = r.real();
    b.save();
}
void fill_small(Reader &r, Dbl &b) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = r.small();
    b.save();
}
void fill_from(Dbl &b, const double *src) {
    if (b.size()) std::memcpy(b.get(), src, b.size() * sizeof(double));
    b.save();
}

// Distinct indices 0..n-1 in an order drawn from the input; the first k form
// a map of k active rows.
void fill_map(Reader &r, Int &map, int n) {
    int perm[16];
    for (int i = 0; i < n; ++i) perm[i] = i;
    for (int i = n - 1; i > 0; --i) {
        const int j = r.below(i + 1);
        const int t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    }
    if (r.coin())  // an increasing map is the common case
        for (int i = 0; i < n; ++i) perm[i] = i;
    for (size_t i = 0; i < map.size(); ++i) map[i] = perm[i];
    map.save();
}

bool in_map(const Int &map, int v) {
    for (size_t i = 0; i < map.size(); ++i)
        if (const_cast<Int &>(map)[i] == v) return true;
    return false;
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A time: small, large (past 2^20 half the spacing of the times exceeds the
// integrators' minimum step, and near the largest double a step overflows
// the time), or any double.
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
    switch (r.below(4)) {
    case 0: return r.small();
    case 1: return r.real();
    default: {
        const double t = large[r.below(16)];
        return r.coin() ? t : t * (1.0 + r.small() / 64.0);
    }
    }
}

// An interval or step length, with the infinite and NaN ones and those
// that take a large time past the largest double.
double draw_interval(Reader &r) {
    static const double lengths[] = {kInf,   -kInf, kNaN,  -kNaN, 0.0,    -0.0,
                                     1e-10,  5e-11, 1e-3,  0.1,   1.0,    1e6,
                                     1e300,  std::numeric_limits<double>::max(), -1.0, 1e-300};
    switch (r.below(3)) {
    case 0: return 0.01 * r.small();
    case 1: return r.real();
    default: return lengths[r.below(16)];
    }
}

// ---- Records: pristine copies, snapshots and the properties ---------------

FILE *null_stream = nullptr;
bool trace = false;  // MB_FUZZ_TRACE set: print each call's number
mbginput_t pristine_input;
mbgtopo_t pristine_topo;

struct Snapshot {
    mbginput_t in;
    mbgstate_t st;
    mbglhs_t lhs;
    mbgrhs_t rhs;
    mbgerror_t err;
};
Snapshot before;

// mbstab changes the gain of the Euler-parameter rates without touching the
// calling order, so qdot keeps the old gain until mbstate next runs its
// velocity level; a fresh evaluation would form it with the new one.
bool gain_changed = false;

// The step that mbmotion keeps between calls is a positive number; it is not
// at the start of an input, which sets it to 0.
bool motion_step_valid = false;

struct Region {
    size_t off, len;
};

template <class F>
Region in_region(const F &field) {
    return Region{static_cast<size_t>(reinterpret_cast<const char *>(&field) -
                                      reinterpret_cast<const char *>(&mbginput)),
                  sizeof field};
}
template <class F>
Region st_region(const F &field) {
    return Region{static_cast<size_t>(reinterpret_cast<const char *>(&field) -
                                      reinterpret_cast<const char *>(&mbgstate)),
                  sizeof field};
}

const Region kCallstate = in_region(mbginput.callstate);
const Region kDoneFlags{in_region(mbginput.vpkdone).off,
                        in_region(mbginput.fs0done).off + sizeof(int) -
                            in_region(mbginput.vpkdone).off};

void capture() {
    std::memcpy(&before.in, &mbginput, sizeof mbginput);
    std::memcpy(&before.st, &mbgstate, sizeof mbgstate);
    std::memcpy(&before.lhs, &mbglhs, sizeof mbglhs);
    std::memcpy(&before.rhs, &mbgrhs, sizeof mbgrhs);
    before.err = mbgerror;
}

// True when `now` equals `old` outside the given byte regions.
bool same_except(const void *now, const void *old, size_t size,
                 std::initializer_list<Region> allowed) {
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
// As input_same, the done flags also allowed to change.
bool input_same_but_flags(std::initializer_list<Region> allowed) {
    alignas(16) static mbginput_t tmp;
    std::memcpy(&tmp, &before.in, sizeof tmp);
    std::memcpy(reinterpret_cast<char *>(&tmp) + kDoneFlags.off,
                reinterpret_cast<const char *>(&mbginput) + kDoneFlags.off, kDoneFlags.len);
    return same_except(&mbginput, &tmp, sizeof tmp, allowed);
}
bool state_same(std::initializer_list<Region> allowed = {}) {
    return same_except(&mbgstate, &before.st, sizeof mbgstate, allowed);
}
bool lhs_same() { return std::memcmp(&mbglhs, &before.lhs, sizeof mbglhs) == 0; }
bool rhs_same() { return std::memcmp(&mbgrhs, &before.rhs, sizeof mbgrhs) == 0; }

bool err_same() {
    return mbgerror.errorcode == before.err.errorcode &&
           mbgerror.routineno == before.err.routineno;
}

// No record changed at all (the scratch record aside).
void check_pure() {
    CHECK(input_same({}));
    CHECK(state_same());
    CHECK(lhs_same());
    CHECK(rhs_same());
}

// A refused call: nothing changed and (routine, error) was recorded unless
// an earlier error was stored.
void check_refused(int routine, int err) {
    check_pure();
    if (before.err.errorcode == 0) {
        CHECK(mbgerror.errorcode == err);
        CHECK(mbgerror.routineno == routine);
    } else {
        CHECK(err_same());
    }
}

void check_no_new_error() {
    if (before.err.errorcode == 0) CHECK(mbgerror.errorcode == 0);
}

// Parameters unchanged: everything but the calling order and the flags.
void check_params_same() { CHECK(input_same({kCallstate, kDoneFlags})); }

// The done flags were cleared or left alone, none set.
void check_flags_not_set() {
    const int *now = &mbginput.vpkdone, *old = &before.in.vpkdone;
    for (int i = 0; i < 6; ++i) CHECK(now[i] == 0 || now[i] == old[i]);
}

// Holds after every call.
void check_always(bool cleared_error) {
    if (!cleared_error && before.err.errorcode != 0) CHECK(err_same());
    CHECK(mbginput.callstate >= 0 && mbginput.callstate <= 3);
    for (int f : {mbginput.vpkdone, mbginput.inerdone, mbginput.mmdone, mbginput.mmldudone,
                  mbginput.wwdone, mbginput.fs0done})
        CHECK(f == 0 || f == 1);
    CHECK(std::memcmp(&mbgtopo, &pristine_topo, sizeof mbgtopo) == 0);
}

// ---- Argument rules of the model ------------------------------------------

bool body_ok(int b) { return b >= -1 && b <= 20; }
bool joint_ok(int j) { return j >= 0 && j <= 20; }
int axis_error(int j, int a) {
    if (!joint_ok(j)) return 16;
    if (a < 0 || a > 6) return 17;
    return a > (j == 0 ? 6 : 0) ? 18 : 0;
}
int pin_error(int j, int p) {
    if (!joint_ok(j)) return 16;
    if (p < 0 || p > 5) return 17;
    return p > (j == 0 ? 2 : 0) ? 18 : 0;
}
int axis_index(int j, int a) { return j == 0 ? (a == 6 ? 26 : a) : j + 5; }
int callstate() { return mbginput.callstate; }
bool has_state() { return callstate() == 2 || callstate() == 3; }

// ---- The user force routine and the callbacks of the support routines -----

// Evaluations of the model per input before the user force turns the loads
// into NaN, which makes every integration and search finish quickly.
constexpr long kModelBudget = 80;
// Evaluations of the harness's own residual and derivative routines.
constexpr long kSysBudget = 4000;

struct Force {
    int mode = 0;
    int joint = 0, axis = 0, body = 0;
    double v[6] = {};
    long calls = 0;
} force;

struct Sys {
    int nres = 0, nvars = 0, n = 0;
    double a[4][4] = {}, c[4] = {}, nl[4] = {};
    long evals = 0;
    long fail_after = -1;
    double params[2] = {};
    // An evaluation at a finite time and state gave a rate that is not
    // finite: an integration may then carry it into its state.
    bool produced_nonfinite = false;
    int last_status = 0;
} sys;

bool all_finite(const double *v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void draw_sys(Reader &r) {
    for (auto &row : sys.a)
        for (double &x : row) x = r.coin() ? r.small() : r.real();
    for (double &x : sys.c) x = r.coin() ? r.small() : r.real();
    for (double &x : sys.nl) x = r.coin() ? 0.0 : r.small();
    sys.fail_after = r.coin() ? -1 : r.below(40);
}

void sys_resid(double x[], double params[], double res[]) {
    CHECK(params == sys.params);
    ++sys.evals;
    for (int j = 0; j < sys.nres; ++j) {
        double s = sys.c[j];
        for (int k = 0; k < sys.nvars; ++k) s += sys.a[j][k] * x[k];
        if (sys.nvars > 0) {
            const double y = x[j % sys.nvars];
            s += sys.nl[j] * y * y;
        }
        res[j] = sys.evals > kSysBudget ? kNaN : s;
    }
    if (trace && (sys.evals < 40 || sys.evals % 1000000 == 0)) {
        std::fprintf(stderr, "resid %ld:", sys.evals);
        for (int k = 0; k < sys.nvars; ++k) std::fprintf(stderr, " x%d=%a", k, x[k]);
        for (int j = 0; j < sys.nres; ++j) std::fprintf(stderr, " r%d=%a", j, res[j]);
        std::fprintf(stderr, "\n");
    }
}

void sys_deriv(double t, double y[], double ydot[], double params[], int *status) {
    CHECK(params == sys.params);
    ++sys.evals;
    for (int i = 0; i < sys.n; ++i) {
        double s = sys.c[i] + sys.nl[i] * t;
        for (int k = 0; k < sys.n; ++k) s += sys.a[i][k] * y[k];
        ydot[i] = s;
    }
    const bool failing =
        sys.evals > kSysBudget || (sys.fail_after >= 0 && sys.evals > sys.fail_after);
    *status = failing ? 1 + static_cast<int>(sys.evals % 3) : 0;
    sys.last_status = *status;
    if (std::isfinite(t) && all_finite(y, sys.n) && !all_finite(ydot, sys.n))
        sys.produced_nonfinite = true;
}

// Watches the model's evaluations during a motion analysis for rates that
// are not finite at a finite time and state. Each evaluation calls mbuforce
// between its mbstate, which has formed qdot, and its mbderiv, so the udot
// of an evaluation is judged at the next one, or at the end of the call.
struct RateWatch {
    bool active = false;
    bool pending = false;  // the last evaluation's udot is still to be judged
    bool produced_nonfinite = false;
} watch;

void watch_evaluation(double t, const double q[27], const double u[26]) {
    if (watch.pending && !all_finite(mbgrhs.udot, 26)) watch.produced_nonfinite = true;
    const bool accepted = mbginput.callstate == 2;  // mbderiv will run
    const bool finite_in = std::isfinite(t) && all_finite(q, 27) && all_finite(u, 26);
    if (accepted && finite_in && !all_finite(mbglhs.qdot, 27)) watch.produced_nonfinite = true;
    watch.pending = accepted && finite_in;
}

void start_watch() { watch = RateWatch{true, false, false}; }

bool end_watch() {
    if (watch.pending && !all_finite(mbgrhs.udot, 26)) watch.produced_nonfinite = true;
    watch.active = false;
    return watch.produced_nonfinite;
}

}  // namespace

// Loads for the state just given to mbstate, as the input configured them.
extern "C" void mbuforce(double t, double q[27], double u[26]) {
    // Every entry must be readable.
    volatile double sink = t;
    for (int i = 0; i < 27; ++i) sink = sink + q[i];
    for (int i = 0; i < 26; ++i) sink = sink + u[i];
    (void)sink;
    if (watch.active) watch_evaluation(t, q, u);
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
        if (joint_ok(force.joint)) {
            const int k = axis_index(force.joint, 0);
            mbhinget(force.joint, 0, -force.v[0] * q[k] - force.v[1] * u[k]);
        }
        break;
    default: break;
    }
}

namespace {

// ---- The working state of one input ---------------------------------------

struct Work {
    double t = 0.0;
    double q[27] = {};
    double u[26] = {};
    double state[53] = {};
    double statedot[53] = {};
    double mt = 0.0;  // time of the motion analyses
    // Orientation and vector scratch shared across calls.
    double dc[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
} work;

void plausible_q(Reader &r) {
    for (int i = 0; i < 27; ++i) work.q[i] = r.small() * 2.0;
    double e[4] = {r.small(), r.small(), r.small(), r.small()};
    const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    if (n == 0.0) {
        e[3] = 1.0;
    } else {
        for (double &x : e) x /= n;
    }
    work.q[3] = e[0];
    work.q[4] = e[1];
    work.q[5] = e[2];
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
        work.q[26] = 1.0;
        work.t = 0.0;
        break;
    case 8: {
        const double s = r.real();
        for (int i : {3, 4, 5, 26}) work.q[i] *= s;
        break;
    }
    case 9: work.t = r.small(); break;
    default:
        std::memcpy(work.state, work.q, sizeof work.q);
        std::memcpy(work.state + 27, work.u, sizeof work.u);
        work.mt = work.t;
        break;
    }
}

void op_force(Reader &r) {
    force.mode = r.below(6);
    force.joint = r.number(0, 20);
    force.axis = r.number(0, 6);
    force.body = r.number(-1, 20);
    for (double &x : force.v) x = r.coin() ? r.small() : r.real();
}

// Sets a "?" status of the parameter record to 0, 1 or 3, as compiled-in
// data could have it.
void op_status(Reader &r) {
    static const int values[] = {0, 1, 3};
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

// ---- Support library ------------------------------------------------------

void op_error(Reader &r) {
    switch (r.below(5)) {
    case 0: {
        const int routine = r.number(1, 68), err = r.number(0, 47);
        mbseterr(routine, err);
        if (before.err.errorcode == 0) {
            CHECK(mbgerror.errorcode == err && mbgerror.routineno == routine);
        }
        break;
    }
    case 1: {
        int routine = -7, err = -7;
        mberror(&routine, &err);
        CHECK(routine == mbgerror.routineno && err == mbgerror.errorcode);
        break;
    }
    case 2:
        mbclearerr();
        CHECK(mbgerror.errorcode == 0 && mbgerror.routineno == 0);
        break;
    case 3: mbprinterr(null_stream); break;
    default: mbprerrmsg(null_stream, r.number(1, 68), r.number(0, 47)); break;
    }
    CHECK(input_same({}) && state_same());
}

void op_ldlt(Reader &r) {
    const int n = r.below(7);
    const int nactive = r.below(n + 1);
    Int map(nactive);
    fill_map(r, map, n);
    Dbl m(n * n), l(n * n), d(n), b(n), x(n), work(n), sumvec(n), scratch(nactive * nactive);
    const bool spd = r.coin();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m[i * n + j] = r.coin() ? r.small() : r.real();
    if (spd) {  // diagonally dominant: a well-posed factorisation
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) m[j * n + i] = m[i * n + j] = r.small();
            m[i * n + i] = 8.0 + std::fabs(r.small()) * n;
        }
    }
    m.save();
    fill(r, l);
    fill(r, d);
    fill(r, b);
    fill(r, x);
    fill(r, work);
    const double tol = r.coin() ? 0.0 : r.real();
    const bool alias = r.coin();
    double *xp = alias ? b.get() : x.get();
    switch (r.below(6)) {
    case 0: mbldudcomp(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), l.get(), d.get()); break;
    case 1: mbldubsl(n, nactive, map.get(), l.get(), b.get(), xp); break;
    case 2: mbldubsd(n, nactive, map.get(), d.get(), b.get(), xp); break;
    case 3: mbldubsu(n, nactive, map.get(), l.get(), b.get(), xp); break;
    case 4:
        mbldudcomp(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), l.get(), d.get());
        mbldubslv(n, nactive, map.get(), work.get(), l.get(), d.get(), b.get(), xp);
        break;
    default:
        mblduslv(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), b.get(), l.get(), d.get(), xp);
        break;
    }
    // Only mapped rows and columns are read or written; m and the map are
    // read only.
    CHECK(m.unchanged() && map.unchanged());
    for (int i = 0; i < n; ++i) {
        const bool mi = in_map(map, i);
        if (!mi) {
            CHECK(d.unchanged(i) && work.unchanged(i));
            CHECK(alias ? b.unchanged(i) : x.unchanged(i));
        }
        for (int j = 0; j < n; ++j)
            if (!mi || !in_map(map, j)) CHECK(l.unchanged(i * n + j));
    }
    CHECK(input_same({}) && state_same());
}

struct QrProblem {
    int nrows, ncols, nactrows, nactcols;
    Int rowmap, colmap;
    Dbl w, b, x;
    explicit QrProblem(Reader &r)
        : nrows(r.below(6)), ncols(r.below(6)), nactrows(r.below(nrows + 1)),
          nactcols(r.below(ncols + 1)), rowmap(nactrows), colmap(nactcols),
          w(nrows * ncols), b(nrows), x(ncols) {
        fill_map(r, rowmap, nrows);
        fill_map(r, colmap, ncols);
        for (size_t i = 0; i < w.size(); ++i) w[i] = r.coin() ? r.small() : r.real();
        if (r.coin() && ncols > 1)  // a dependent column
            for (int i = 0; i < nrows; ++i) w[i * ncols + 1] = 3.0 * w[i * ncols];
        w.save();
        fill(r, b);
        fill(r, x);
    }
    // Entries outside the active rows and columns are neither read nor
    // written; x only at active columns.
    void check_outside() {
        for (int i = 0; i < nrows; ++i)
            for (int j = 0; j < ncols; ++j)
                if (!in_map(rowmap, i) || !in_map(colmap, j)) CHECK(w.unchanged(i * ncols + j));
        for (int j = 0; j < ncols; ++j)
            if (!in_map(colmap, j)) CHECK(x.unchanged(j));
        CHECK(rowmap.unchanged() && colmap.unchanged());
    }
};

void op_qr(Reader &r) {
    QrProblem p(r);
    Dbl hhlead(p.nactcols), work(p.nactrows);
    Int colperm(p.nactcols), iwork(p.nactcols);
    const double tol = r.coin() ? 1e-13 : r.real();
    int rank = -7;
    switch (r.below(3)) {
    case 0: {
        mbqrdcomp(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(),
                  p.w.get(), hhlead.get(), colperm.get());
        const int kmax = p.nactrows < p.nactcols ? p.nactrows : p.nactcols;
        const int k = r.below(kmax + 1);
        mbqrsl(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), k,
               work.get(), p.w.get(), hhlead.get(), p.b.get(), p.x.get());
        break;
    }
    case 1:
        mbqrdcomp(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(),
                  p.w.get(), hhlead.get(), colperm.get());
        for (int j = 0; j < p.nactcols; ++j) CHECK(colperm[j] >= 0 && colperm[j] < p.nactcols);
        mbqrbslv(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), tol,
                 work.get(), iwork.get(), p.w.get(), hhlead.get(), colperm.get(), p.b.get(),
                 p.x.get(), &rank);
        break;
    default:
        mbqrslv(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), tol,
                colperm.get(), hhlead.get(), work.get(), iwork.get(), p.w.get(), p.b.get(),
                p.x.get(), &rank);
        break;
    }
    if (rank != -7) {
        const int kmax = p.nactrows < p.nactcols ? p.nactrows : p.nactcols;
        CHECK(rank >= 0 && rank <= kmax);
    }
    p.check_outside();
    CHECK(input_same({}) && state_same());
}

// A count of desired rows or equations, now and then beyond their number
// (all desired) or below zero (none).
int draw_desired(Reader &r, int n) {
    const int k = r.below(n + 1);
    if (r.below(4) != 0) return k;
    return r.coin() ? n + 1 + k : -1 - k;
}
int clamp_desired(int k, int n) { return k < 0 ? 0 : k > n ? n : k; }

void op_lsslv(Reader &r) {
    QrProblem p(r);
    const int nsoft = draw_desired(r, p.nactrows);
    const int counted = clamp_desired(nsoft, p.nactrows);
    const int nhard = p.nactrows - counted;
    const int s = p.nactrows + p.nactcols;
    const int m = p.nactcols + nhard;
    const size_t ndwork = counted == 0 ? p.nactrows * p.nactrows : 2 * m * m;
    Dbl dwork(ndwork), rwork(4 * s);
    Int iwork(3 * s);
    const double tol = r.coin() ? 1e-13 : r.real();
    mblsslv(p.nrows, p.ncols, p.nactrows, p.nactcols, nsoft, p.rowmap.get(), p.colmap.get(), tol,
            dwork.get(), rwork.get(), iwork.get(), p.w.get(), p.b.get(), p.x.get());
    CHECK(p.w.unchanged() && p.b.unchanged());
    p.check_outside();
    if (nsoft != counted) {
        // The same solve as with the count in range.
        Dbl dwork2(ndwork), rwork2(4 * s), x2(p.ncols);
        Int iwork2(3 * s);
        for (int j = 0; j < p.ncols; ++j) x2[j] = p.x.saved(j);
        mblsslv(p.nrows, p.ncols, p.nactrows, p.nactcols, counted, p.rowmap.get(),
                p.colmap.get(), tol, dwork2.get(), rwork2.get(), iwork2.get(), p.w.get(),
                p.b.get(), x2.get());
        for (int j = 0; j < p.ncols; ++j) CHECK(std::memcmp(&x2[j], &p.x[j], sizeof(double)) == 0);
    }
    CHECK(input_same({}) && state_same());
}

void draw_sizes(Reader &r) {
    sys.nres = r.below(5);
    sys.nvars = r.below(5);
    draw_sys(r);
}

void op_root(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars, s = nres + nvars;
    const int nsoft = draw_desired(r, nres);
    const int nsoftsel = r.coin() ? -nsoft : nsoft;
    Dbl x(nvars), jac(nres * nvars), dwork(2 * s * s), rwork(7 * nres + 9 * nvars), fres(nres);
    Int iwork(4 * s), fixed(nvars);
    fill_small(r, x);
    for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = r.below(4) == 0 ? r.number(1, 3) : 0;
    fixed.save();
    const double hardtol = r.coin() ? 1e-10 : r.real();
    const double softtol = r.coin() ? 1e-10 : r.real();
    // A negative or NaN hardtol is never met, so the search then runs up to
    // the limit: keep it small.
    const int evallimit = r.coin() ? r.below(8) : r.below(40) - 8;
    int evalcount = -7, errcode = -7;
    const long start = sys.evals;
    mbroot(sys_resid, x.get(), sys.params, nres, nvars, nsoftsel, fixed.get(), hardtol, softtol,
           evallimit, jac.get(), dwork.get(), rwork.get(), iwork.get(), fres.get(), &evalcount,
           &errcode);
    if (trace) {
        std::fprintf(stderr, "mbroot nres %d nvars %d nsoftsel %d evallimit %d: errcode %d\n", nres,
                     nvars, nsoftsel, evallimit, errcode);
        std::fprintf(stderr, "  hardtol %a softtol %a\n", hardtol, softtol);
        for (int j = 0; j < nres; ++j) {
            std::fprintf(stderr, "  r%d = %a + %a x^2", j, sys.c[j], sys.nl[j]);
            for (int k = 0; k < nvars; ++k) std::fprintf(stderr, " + %a x%d", sys.a[j][k], k);
            std::fprintf(stderr, "\n");
        }
        for (int i = 0; i < nvars; ++i)
            std::fprintf(stderr, "  x[%d] %a -> %a fixed %d\n", i, x.saved(i), x[i], fixed[i]);
    }
    CHECK(errcode >= 0 && errcode <= 2);
    CHECK(evalcount == sys.evals - start);
    CHECK(fixed.unchanged());
    // A locked variable never moves; a converged search has met both
    // tolerances, so no residual is NaN.
    for (int i = 0; i < nvars; ++i)
        if (fixed[i] != 0) CHECK(same_value(x[i], x.saved(i)));
    if (errcode == 0 && std::isfinite(hardtol) && std::isfinite(softtol))
        for (int j = 0; j < nres; ++j) CHECK(std::fabs(fres[j]) <= std::fmax(hardtol, softtol));
    const int counted = clamp_desired(nsoftsel < 0 ? -nsoftsel : nsoftsel, nres);
    if (nsoftsel != counted && nsoftsel != -counted) {
        // More desired equations than there are: all of them, the same
        // search as with the count in range (and the same sign).
        const long after = sys.evals;
        sys.evals = start;
        Dbl x2(nvars), jac2(nres * nvars), dwork2(2 * s * s), rwork2(7 * nres + 9 * nvars),
            fres2(nres);
        Int iwork2(4 * s);
        for (int i = 0; i < nvars; ++i) x2[i] = x.saved(i);
        int evalcount2 = -7, errcode2 = -7;
        mbroot(sys_resid, x2.get(), sys.params, nres, nvars, nsoftsel < 0 ? -counted : counted,
               fixed.get(), hardtol, softtol, evallimit, jac2.get(), dwork2.get(), rwork2.get(),
               iwork2.get(), fres2.get(), &evalcount2, &errcode2);
        CHECK(evalcount2 == evalcount && errcode2 == errcode);
        for (int i = 0; i < nvars; ++i) CHECK(std::memcmp(&x2[i], &x[i], sizeof(double)) == 0);
        for (int j = 0; j < nres; ++j)
            CHECK(std::memcmp(&fres2[j], &fres[j], sizeof(double)) == 0);
        sys.evals = after;
    }
    CHECK(input_same({}) && state_same());
}

void op_calcerrs(Reader &r) {
    const int nres = r.below(6);
    const int nsoft = draw_desired(r, nres);
    Dbl res(nres);
    fill(r, res);
    double softmax = -7, hardmax = -7, softnorm = -7;
    const int usemax = r.coin();
    mbcalcerrs(res.get(), nres, nsoft, usemax, &softmax, &hardmax, &softnorm);
    CHECK(res.unchanged());
    CHECK(!(softmax < 0) && !(hardmax < 0) && !(softnorm < 0));
    const int counted = clamp_desired(nsoft, nres);
    if (nsoft != counted) {  // as for the count in range
        double m[3] = {-7, -7, -7};
        mbcalcerrs(res.get(), nres, counted, usemax, &m[0], &m[1], &m[2]);
        CHECK(same_value(m[0], softmax) && same_value(m[1], hardmax) &&
              same_value(m[2], softnorm));
    }
}

void op_calcjac(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars;
    Dbl x(nvars), fvals(nres), fscratch(nres), jac(nres * nvars), rowscale(nres);
    Int fixed(nvars);
    fill_small(r, x);
    for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = r.coin();
    sys_resid(x.get(), sys.params, fvals.get());
    if (r.coin() && nres > 0) fvals[r.below(nres)] = r.real();
    fvals.save();
    int evalcount = 0;
    const double delta = r.coin() ? 1e-6 : r.real();
    mbcalcjac(sys_resid, x.get(), sys.params, nres, nvars, fixed.get(), delta, fvals.get(),
              fscratch.get(), jac.get(), &evalcount, rowscale.get());
    CHECK(x.unchanged() && fvals.unchanged());
    int unfixed = 0;
    for (int i = 0; i < nvars; ++i) unfixed += fixed[i] == 0;
    CHECK(evalcount == unfixed);
}

void op_adjvars(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars;
    const int nsoft = r.below(nres + 1);
    Dbl x(nvars), stepvec(nvars), trialx(nvars), trialres(nres);
    fill_small(r, x);
    fill(r, stepvec);
    const double frac = r.coin() ? 1.0 : r.real();
    const double hardprev = r.real(), softprev = r.real();
    const double hardtol = r.coin() ? 1e-10 : r.real();
    int evalcount = 0;
    mbadjvars(sys_resid, x.get(), sys.params, nres, nsoft, r.coin(), nvars, stepvec.get(), frac,
              hardprev, softprev, hardtol, &evalcount, trialx.get(), trialres.get());
    CHECK(x.unchanged() && stepvec.unchanged());
    CHECK(evalcount >= 1);
}

// One fixed step from t0 of length h: taken when it ends at a finite time,
// else (or when h is not positive) y is kept; the time moves with the step.
void check_fixed_step(double t0, double t, double h, const Dbl &y, double errmax) {
    if (!(h > 0.0)) {
        CHECK(errmax == 0.0 && y.unchanged() && same_value(t, t0));
    } else if (!std::isfinite(t0 + h)) {
        CHECK(errmax == kInf && y.unchanged() && same_value(t, t0));
    } else {
        const double end = t0 + h;
        CHECK(std::memcmp(&t, &end, sizeof t) == 0);
    }
}

void op_integ(Reader &r) {
    sys.n = r.below(5);
    draw_sys(r);
    const int n = sys.n;
    Dbl y(n), ydot(n);
    fill_small(r, y);
    fill_small(r, ydot);
    double t = r.coin() ? r.small() : draw_time(r);
    const double h = r.coin() ? 0.01 * r.small() : draw_interval(r);
    switch (r.below(3)) {
    case 0: {
        Dbl ynew(n), work(2 * n), errvec(n);
        double errmax = -7;
        int worst = -7;
        mbrk4m(sys_deriv, t, y.get(), ydot.get(), sys.params, h, ynew.get(), n, work.get(),
               errvec.get(), &errmax, &worst);
        CHECK(y.unchanged() && ydot.unchanged());
        CHECK(worst == -7 || worst == 0 || (worst > 0 && worst < n));
        break;
    }
    case 1: {
        Dbl work(4 * n);
        double errmax = -7;
        int status = -7;
        const double t0 = t;
        mbfinteg(sys_deriv, &t, y.get(), ydot.get(), sys.params, h, n, work.get(), &errmax,
                 &status);
        check_fixed_step(t0, t, h, y, errmax);
        CHECK(status == sys.last_status);  // that of the evaluation at the end
        break;
    }
    default: {
        Dbl work(6 * n);
        double step = r.coin() ? r.small() : draw_interval(r);
        const double dt = r.coin() ? 0.01 * r.small() : draw_interval(r);
        const double tol = r.coin() ? 1e-6 : r.real();
        const int neq = r.coin() ? -n : n;
        int errcode = -7, worst = -7;
        const double t0 = t, step0 = step;
        const bool finite_start = std::isfinite(t) && all_finite(y.get(), n);
        sys.produced_nonfinite = false;
        mbvinteg(sys_deriv, &t, y.get(), ydot.get(), sys.params, dt, &step, neq, tol,
                 work.get(), &errcode, &worst);
        if (trace) {
            std::fprintf(stderr, "mbvinteg n %d neq %d t %a dt %a step %a tol %a: code %d, t %a, step %a"
                         " (%ld evaluations so far)\n",
                         n, neq, t0, dt, step0, tol, errcode, t, step, sys.evals);
            for (int i = 0; i < n; ++i) {
                std::fprintf(stderr, "  y%d %a -> %a, ydot0 %a; rate %a + %a t", i, y.saved(i), y[i],
                             ydot.saved(i), sys.c[i], sys.nl[i]);
                for (int k = 0; k < n; ++k) std::fprintf(stderr, " + %a y%d", sys.a[i][k], k);
                std::fprintf(stderr, "\n");
            }
        }
        CHECK(errcode >= 0 && errcode <= 3);
        if (!(dt > 0.0)) {
            // Not positive (NaN and -inf among them): the rates are only
            // refreshed at the start.
            CHECK(errcode == 0 || errcode == 3);
            CHECK(same_value(t, t0) && same_value(step, step0) && y.unchanged());
            if (errcode == 3) CHECK(worst == sys.last_status && worst != 0);
            break;
        }
        // The whole interval covered ends exactly at its end, which an
        // interval without end never is.
        const double end = t0 + dt;
        if (errcode <= 1 && neq >= 0 && std::isfinite(t0)) {
            CHECK(std::isfinite(t));
            CHECK(std::memcmp(&t, &end, sizeof t) == 0);
        }
        // No step is taken to a time or state that is not finite unless the
        // rates themselves were not.
        if (finite_start && !sys.produced_nonfinite) {
            CHECK(std::isfinite(t));
            CHECK(all_finite(y.get(), n));
        }
        break;
    }
    }
    CHECK(input_same({}) && state_same());
}

// A power of two to scale by: often one that takes the squared length of a
// vector of ordinary size out of the normal range.
int draw_exponent(Reader &r) {
    static const int exps[] = {0,   1,    -1,   300,  -300,  511,  -511, 520,
                               -540, 600, -600, 1000, -1000, 1023, -1022, -1060};
    return r.coin() ? exps[r.below(16)] : static_cast<int>(r.u32() % 2101) - 1050;
}

// Small values, or values scaled by a power of two far from 1.
void draw_magnitudes(Reader &r, double *v, int n) {
    const int e = draw_exponent(r);
    for (int i = 0; i < n; ++i) v[i] = std::scalbn(r.coin() ? r.small() : r.real(), e);
}

double largest_magnitude(const double *v, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(v[i]));
    return m;
}

// v scaled by 2^k into out, when v is finite and not zero and the scaling
// is exact both ways: a vector of the same direction.
bool scaled_exactly(const double *v, int n, int k, double *out) {
    if (!all_finite(v, n) || largest_magnitude(v, n) == 0.0) return false;
    for (int i = 0; i < n; ++i) {
        out[i] = std::scalbn(v[i], k);
        if (!std::isfinite(out[i]) || std::scalbn(out[i], -k) != v[i]) return false;
    }
    return true;
}

// A finite, nonzero set of Euler parameters gives a rotation, whatever its
// length, and the same one as any exact multiple of it by a power of two.
void check_quat_rotation(Reader &r, const double e[4], const double dc[9]) {
    if (!all_finite(e, 4) || largest_magnitude(e, 4) == 0.0) return;
    CHECK(all_finite(dc, 9));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += dc[3 * i + k] * dc[3 * j + k];
            CHECK(std::fabs(s - (i == j ? 1.0 : 0.0)) <= 1e-14);
        }
    double scaled[4], dc2[9];
    if (!scaled_exactly(e, 4, draw_exponent(r), scaled)) return;
    mbquat2dc(scaled[0], scaled[1], scaled[2], scaled[3], dc2);
    for (int i = 0; i < 9; ++i) CHECK(std::fabs(dc2[i] - dc[i]) <= 1e-15);
}

void op_orient(Reader &r) {
    double *dc = work.dc;
    switch (r.below(6)) {
    case 0: mbang2dc(r.real(), r.real(), r.real(), dc); break;
    case 1: {
        double a1, a2, a3;
        mbdc2ang(dc, &a1, &a2, &a3);
        break;
    }
    case 2:
    case 5: {
        double e[4];
        if (r.coin()) draw_magnitudes(r, e, 4);
        else
            for (double &x : e) x = r.real();
        mbquat2dc(e[0], e[1], e[2], e[3], dc);
        check_quat_rotation(r, e, dc);
        break;
    }
    case 3: {
        double e1, e2, e3, e4;
        mbdc2quat(dc, &e1, &e2, &e3, &e4);
        break;
    }
    default: work.dc[r.below(9)] = r.real(); break;
    }
    check_no_new_error();
    CHECK(input_same({}) && state_same());
}

// A rotation about an axis of any finite nonzero length keeps the length of
// v (and is finite where v is not near overflowing) and is the rotation about any exact multiple of the axis by a power of
// two.
void check_vrot(Reader &r, const double v[3], const double axis[3], double angle,
                const double rot[3]) {
    if (!all_finite(axis, 3) || largest_magnitude(axis, 3) == 0.0) return;
    if (!all_finite(v, 3) || !std::isfinite(angle)) return;
    const double size = largest_magnitude(v, 3);
    if (trace)
        std::fprintf(stderr, "mbvrot v %a %a %a axis %a %a %a angle %a: %a %a %a\n", v[0], v[1],
                     v[2], axis[0], axis[1], axis[2], angle, rot[0], rot[1], rot[2]);
    if (size <= 1e300) CHECK(all_finite(rot, 3));  // no overflow on the way
    if (size >= 1e-140 && size <= 1e140) {
        const double vv = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
        const double rr = (rot[0] * rot[0] + rot[1] * rot[1]) + rot[2] * rot[2];
        CHECK(std::fabs(rr - vv) <= 1e-13 * vv);
    }
    double scaled[3], vin[3] = {v[0], v[1], v[2]}, rot2[3];
    if (!scaled_exactly(axis, 3, draw_exponent(r), scaled)) return;
    mbvrot(vin, scaled, angle, rot2);
    for (int i = 0; i < 3; ++i) CHECK(std::fabs(rot2[i] - rot[i]) <= 1e-14 * size);
}

void op_vec(Reader &r) {
    Dbl a(3), b(3), c(3);
    fill(r, a);
    fill(r, b);
    fill(r, c);
    const int alias = r.below(3);  // output into a fresh array, a, or b
    double *out = alias == 0 ? c.get() : alias == 1 ? a.get() : b.get();
    const double s = r.real();
    switch (r.below(10)) {
    case 0: (void)mbvdot(a.get(), b.get()); break;
    case 1: (void)mbvnorm(a.get()); break;
    case 2: mbvcopy(a.get(), out); break;
    case 3: mbvset(s, r.real(), r.real(), out); break;
    case 4: mbvadd(a.get(), b.get(), out); break;
    case 5: mbvsub(a.get(), b.get(), out); break;
    case 6: mbvmul(s, a.get(), out); break;
    case 7: mbvaxpy(s, a.get(), b.get(), out); break;
    case 8: mbvcross(a.get(), b.get(), out); break;
    default: {
        if (r.coin()) b[0] = b[1] = b[2] = r.coin() ? 0.0 : -0.0;
        else if (r.coin()) draw_magnitudes(r, b.get(), 3);  // a huge or tiny axis
        b.save();
        // Only an axis of zero length is reported, under (62, 46); a tiny
        // one still has a direction.
        const bool zero_axis = b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0;
        const double v[3] = {a[0], a[1], a[2]}, axis[3] = {b[0], b[1], b[2]};
        mbvrot(a.get(), b.get(), s, out);
        if (before.err.errorcode == 0) {
            if (zero_axis) CHECK(mbgerror.errorcode == 46 && mbgerror.routineno == 62);
            else CHECK(mbgerror.errorcode == 0);
        }
        const double rot[3] = {out[0], out[1], out[2]};
        check_vrot(r, v, axis, s, rot);
        break;
    }
    }
    CHECK(input_same({}) && state_same());
}

// ---- Model set-up, parameters, checks and queries -------------------------

void op_init() {
    mbinit();
    CHECK(mbginput.callstate == 1);
    // The done flags may be cleared (a re-initialisation invalidates every
    // derived table), never set.
    CHECK(input_same({kCallstate, kDoneFlags, in_region(mbginput.totmass)}));
    check_flags_not_set();
    CHECK(state_same() && rhs_same());
}

void op_checks(Reader &r) {
    const int routine = r.number(1, 68);
    const int a = r.number(-1, 20), b = r.number(0, 6);
    int got = -7, err = 0;
    switch (r.below(6)) {
    case 0:
        got = mbchkbnum(routine, a);
        err = body_ok(a) ? 0 : 15;
        break;
    case 1:
        got = mbchkjnum(routine, a);
        err = joint_ok(a) ? 0 : 16;
        break;
    case 2:
        got = mbchkucnum(routine, a);
        err = 21;
        break;
    case 3:
        got = mbchkjaxis(routine, a, b);
        err = axis_error(a, b);
        break;
    case 4:
        got = mbchkjpin(routine, a, b);
        err = pin_error(a, b);
        break;
    default: {
        const int k = mbindx(a, b);
        err = axis_error(a, b);
        CHECK(k == (err ? 0 : axis_index(a, b)));
        if (err) check_refused(36, err);
        else {
            check_pure();
            check_no_new_error();
        }
        return;
    }
    }
    CHECK(got == (err ? 1 : 0));
    if (err) check_refused(routine, err);
    else {
        check_pure();
        check_no_new_error();
    }
}

void op_setter(Reader &r) {
    Dbl v(9);
    fill(r, v);
    const int body = r.number(-1, 20), joint = r.number(0, 20), k = r.number(0, 6);
    auto check_set = [&](int routine, int err, std::initializer_list<Region> allowed) {
        if (err) {
            check_refused(routine, err);
        } else {
            // A changed model must be initialised again; the setter may
            // also clear the done flags.
            CHECK(mbginput.callstate == 0);
            CHECK(same_except(&mbginput, &before.in, sizeof mbginput, allowed) ||
                  input_same_but_flags(allowed));
            check_flags_not_set();
            CHECK(state_same() && lhs_same() && rhs_same());
        }
        CHECK(v.unchanged());
    };
    switch (r.below(9)) {
    case 0:
        mbgrav(v.get());
        check_set(1, 0, {in_region(mbginput.grav), in_region(mbginput.gravstat), kCallstate});
        check_no_new_error();
        break;
    case 1: {
        const double mass = v[0];
        mbmass(body, mass);
        const bool ok = body >= 0 && body <= 20;
        check_set(2, ok ? 0 : 15,
                  ok ? std::initializer_list<Region>{in_region(mbginput.mass[body]),
                                                     in_region(mbginput.massstat[body]), kCallstate}
                     : std::initializer_list<Region>{});
        break;
    }
    case 2: {
        mbiner(body, v.mat3());
        const bool ok = body >= 0 && body <= 20;
        if (ok) {
            check_set(3, 0, {in_region(mbginput.iner[body]), in_region(mbginput.inerstat[body]),
                             kCallstate});
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    CHECK(std::memcmp(&mbginput.iner[body][i][j], &mbginput.iner[body][j][i],
                                      sizeof(double)) == 0 ||
                          std::memcmp(&mbginput.iner[body][i][j], &before.in.iner[body][i][j],
                                      sizeof(double)) == 0);
        } else {
            check_set(3, 15, {});
        }
        break;
    }
    case 3:
    case 4: {
        const bool btj = r.coin();
        if (btj) mbbtj(joint, v.get());
        else mbitj(joint, v.get());
        const int routine = btj ? 4 : 5;
        if (joint_ok(joint)) {
            check_set(routine, 0,
                      {btj ? in_region(mbginput.btj[joint]) : in_region(mbginput.itj[joint]),
                       btj ? in_region(mbginput.btjstat[joint]) : in_region(mbginput.itjstat[joint]),
                       kCallstate});
        } else {
            check_set(routine, 16, {});
        }
        break;
    }
    case 5: {
        const int pin = r.number(0, 5);
        mbpin(joint, pin, v.get());
        const int err = pin_error(joint, pin);
        if (err) {
            check_set(6, err, {});
        } else {
            const int row = joint == 0 ? pin : joint + 5;
            check_set(6, 0, {in_region(mbginput.pin[row]), in_region(mbginput.pinstat[row]),
                             kCallstate});
        }
        break;
    }
    case 6: {
        const int flag = r.coin() ? r.below(2) : r.number(-2, 3);
        mbpres(joint, k, flag);
        const int err = axis_error(joint, k);
        if (err) {
            check_refused(37, err);
        } else {
            // Only the prescribed flags, their status and wwdone may change;
            // in particular index 26 must reach neither stabvel nor stabpos.
            CHECK(input_same({in_region(mbginput.pres), in_region(mbginput.presstat),
                              in_region(mbginput.wwdone)}));
            CHECK(mbginput.wwdone == 0);
            CHECK(state_same() && lhs_same() && rhs_same());
        }
        break;
    }
    case 7:
        mbconschg();
        CHECK(mbginput.wwdone == 0);
        CHECK(input_same({in_region(mbginput.wwdone)}));
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        break;
    default:
        mbstab(v[0], v[1]);
        if (std::memcmp(&mbginput.stabvel, &before.in.stabvel, sizeof(double)) != 0)
            gain_changed = true;
        CHECK(input_same({in_region(mbginput.stabvel), in_region(mbginput.stabpos),
                          in_region(mbginput.stabvelstat), in_region(mbginput.stabposstat)}));
        CHECK(mbginput.stabvelstat == 3 && mbginput.stabposstat == 3);
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        break;
    }
}

void op_getter(Reader &r) {
    Dbl out(9);
    fill(r, out);
    const int body = r.number(-1, 20), joint = r.number(0, 20), k = r.number(0, 6);
    int err = 0, routine = 0;
    bool choice = false;  // outcome left to the implementer
    switch (r.below(8)) {
    case 0: mbgetgrav(out.get()); break;
    case 1:
        mbgetmass(body, out.get());
        routine = 40;
        err = body >= 0 && body <= 20 ? 0 : 15;
        break;
    case 2:
        mbgetiner(body, out.mat3());
        routine = 41;
        err = body >= 0 && body <= 20 ? 0 : 15;
        break;
    case 3:
        mbgetbtj(joint, out.get());
        routine = 42;
        err = joint_ok(joint) ? 0 : 16;
        break;
    case 4:
        mbgetitj(joint, out.get());
        routine = 43;
        err = joint_ok(joint) ? 0 : 16;
        break;
    case 5: {
        const int pin = r.number(0, 5);
        mbgetpin(joint, pin, out.get());
        routine = 44;
        err = pin_error(joint, pin);
        break;
    }
    case 6: {
        Int flag(1);
        flag[0] = -7;
        flag.save();
        mbgetpres(joint, k, flag.get());
        routine = 45;
        err = axis_error(joint, k);
        choice = err == 0 && axis_index(joint, k) == 26;
        if (err) CHECK(flag.unchanged());
        else if (!choice) CHECK(flag[0] == 0 || flag[0] == 1);
        break;
    }
    default: {
        Dbl gains(2);
        fill(r, gains);
        mbgetstab(gains.get(), gains.get() + 1);
        CHECK(same_value(gains[0], mbginput.stabvel) && same_value(gains[1], mbginput.stabpos));
        break;
    }
    }
    if (err) {
        CHECK(out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        if (!choice) check_no_new_error();
    }
}

void op_presvalue(Reader &r) {
    const int joint = r.number(0, 20), axis = r.number(0, 6);
    const double value = r.real();
    switch (r.below(3)) {
    case 0: mbpresacc(joint, axis, value); break;
    case 1: mbpresvel(joint, axis, value); break;
    default: mbprespos(joint, axis, value); break;
    }
    check_pure();
    check_no_new_error();
}

void op_info(Reader &r) {
    switch (r.below(4)) {
    case 0: {
        Int info(12);
        mbinfo(info.get());
        CHECK(info[1] == 21 && info[2] == 26 && info[11] == 0);
        break;
    }
    case 1: {
        const int joint = r.number(0, 20);
        Int info(11), tran(6);
        info.save();
        tran.save();
        mbjnt(joint, info.get(), tran.get());
        if (!joint_ok(joint)) {
            CHECK(info.unchanged() && tran.unchanged());
            check_refused(48, 16);
            return;
        }
        CHECK(info[3] == joint && info[4] == (joint == 0 ? 6 : 1));
        break;
    }
    case 2: {
        const bool empty = r.coin();
        Int info(empty ? 0 : 11);
        info.save();
        mbcons(r.number(-1, 3), info.get());
        CHECK(info.unchanged());
        check_refused(49, 21);
        return;
    }
    default: {
        int stamp = 0;
        mbgentime(&stamp);
        CHECK(stamp == 152551);
        break;
    }
    }
    check_pure();
    check_no_new_error();
}

// ---- State, conversions and kinematic queries -----------------------------

void op_state() {
    Dbl q(27), u(26);
    fill_from(q, work.q);
    fill_from(u, work.u);
    const int cs = callstate();
    mbstate(work.t, q.get(), u.get());
    CHECK(q.unchanged() && u.unchanged());
    if (cs == 0) {
        check_refused(8, 22);
        return;
    }
    check_params_same();
    CHECK(mbginput.callstate == 2 && mbginput.fs0done == 0);
    CHECK(std::memcmp(&mbgstate.statetime, &work.t, sizeof(double)) == 0);
    // The velocity level ran (a change of t, q or u by exact comparison, or
    // the first state after mbinit): qdot has the present gain.
    bool moved = cs == 1 || work.t != before.st.statetime;
    for (int i = 0; i < 27; ++i) moved = moved || work.q[i] != before.st.q[i];
    for (int i = 0; i < 26; ++i) moved = moved || work.u[i] != before.st.u[i];
    if (moved) gain_changed = false;
    for (int b = 0; b < 21; ++b)
        for (int c = 0; c < 3; ++c) CHECK(mbgstate.appfrc[b][c] == 0.0 && mbgstate.apptrq[b][c] == 0.0);
    for (double h : mbgstate.apphtrq) CHECK(h == 0.0);
    CHECK(rhs_same());
}

void op_normst(Reader &r) {
    Dbl y(27), normed(27);
    if (r.coin()) fill_from(y, work.q);
    else fill(r, y);
    fill(r, normed);
    const bool alias = r.coin();
    double *out = alias ? y.get() : normed.get();
    const bool silent = r.coin();
    const int routine = silent ? 0 : r.number(1, 68);
    if (r.coin()) mbnrmsterr(y.get(), out, routine);
    else mbnormst(y.get(), out);
    // Every entry but the Euler parameters is copied; y is only read.
    for (int i = 0; i < 26; ++i)
        if (i < 3 || i > 5) {
            const double yi = y.saved(i);
            CHECK(std::memcmp(&out[i], &yi, sizeof(double)) == 0);
        }
    if (!alias) CHECK(y.unchanged());
    check_pure();
    if (silent) check_no_new_error();
}

void op_rates(Reader &r) {
    switch (r.below(3)) {
    case 0: {
        Dbl out(27);
        fill(r, out);
        const bool ok = has_state();
        mbqdot(out.get());
        if (!ok) {
            CHECK(out.unchanged());
            check_refused(63, 23);
            return;
        }
        for (int i = 0; i < 27; ++i) CHECK(std::memcmp(&out[i], &mbglhs.qdot[i], sizeof(double)) == 0);
        break;
    }
    case 1: {
        Dbl speeds(26), out(27);
        if (r.coin()) fill_from(speeds, work.u);
        else fill(r, speeds);
        fill(r, out);
        const bool ok = has_state();
        mbu2qdot(speeds.get(), out.get());
        CHECK(speeds.unchanged());
        if (!ok) {
            CHECK(out.unchanged());
            check_refused(64, 23);
            return;
        }
        break;
    }
    default: {
        const bool empty = r.coin();
        Dbl pseudo(empty ? 0 : 4);
        fill(r, pseudo);
        const bool ok = callstate() == 2;
        mbpsstate(r.coin() ? nullptr : pseudo.get());
        CHECK(pseudo.unchanged());
        if (!ok) {
            check_refused(9, 23);
            return;
        }
        break;
    }
    }
    check_pure();
    check_no_new_error();
}

void op_angle_form(Reader &r) {
    Dbl y(27), ang(26);
    if (r.coin()) fill_from(y, work.q);
    else fill(r, y);
    fill(r, ang);
    const bool alias = r.coin();
    if (r.coin()) {
        mbst2ang(y.get(), alias ? y.get() : ang.get());
        if (!alias) CHECK(y.unchanged());
        else CHECK(y.unchanged(26));  // entry 26 keeps the old scalar parameter
    } else {
        mbang2st(alias ? y.get() : ang.get(), y.get());
        if (!alias) CHECK(ang.unchanged());
    }
    check_pure();
    check_no_new_error();
}

void op_query(Reader &r) {
    Dbl point(3), out(9), lin(3), ang(3);
    fill(r, point);
    fill(r, out);
    fill(r, lin);
    fill(r, ang);
    const int body = r.number(-1, 20);
    const bool alias = r.coin();  // output into the input vector
    const bool ok = has_state();
    int routine = 0, err = 0;
    switch (r.below(6)) {
    case 0:
        mbpos(body, point.get(), alias ? point.get() : out.get());
        routine = 21;
        break;
    case 1:
        mbvel(body, point.get(), alias ? point.get() : out.get());
        routine = 22;
        break;
    case 2:
        mborient(body, out.mat3());
        routine = 23;
        break;
    case 3:
        mbangvel(body, out.get());
        routine = 24;
        break;
    case 4: {
        const int to = r.number(-1, 20);
        mbtrans(body, point.get(), to, alias ? point.get() : out.get());
        routine = 25;
        err = !body_ok(body) || !body_ok(to) ? 15 : 0;
        break;
    }
    default: {
        const int speed = r.number(0, 25);
        mbrel2cart(speed, body, point.get(), alias ? point.get() : lin.get(), ang.get());
        err = speed < 0 || speed > 25 ? 45 : !body_ok(body) ? 15 : !ok ? 23 : 0;
        if (err) {
            CHECK(point.unchanged() && lin.unchanged() && ang.unchanged());
            check_refused(59, err);
        } else {
            // May run the partial-velocity pass; nothing else changes.
            CHECK(input_same({kDoneFlags}));
            CHECK(state_same() && rhs_same());
            check_no_new_error();
        }
        return;
    }
    }
    if (!err) err = !body_ok(body) ? 15 : !ok ? 23 : 0;
    if (err) {
        CHECK(point.unchanged() && out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        check_no_new_error();
    }
}

void op_mass_props(Reader &r) {
    const bool ok = has_state();
    Dbl a(3), b(3), m(9), s(1);
    fill(r, a);
    fill(r, b);
    fill(r, m);
    fill(r, s);
    int routine;
    if (r.coin()) {
        mbmom(a.get(), b.get(), s.get());
        routine = 19;
    } else {
        mbsys(s.get(), a.get(), m.mat3());
        routine = 20;
    }
    if (!ok) {
        CHECK(a.unchanged() && b.unchanged() && m.unchanged() && s.unchanged());
        check_refused(routine, 23);
    } else {
        check_pure();
        check_no_new_error();
    }
}

// ---- Loads and equations of motion ----------------------------------------

void op_load(Reader &r) {
    Dbl point(3), vec(3);
    fill(r, point);
    fill(r, vec);
    const int cs = callstate();
    int routine, err;
    Region row1{0, 0}, row2{0, 0};  // the accumulators the load may change
    bool ignored = false;
    switch (r.below(3)) {
    case 0: {
        const int joint = r.number(0, 20), axis = r.number(0, 6);
        mbhinget(joint, axis, vec[0]);
        routine = 10;
        err = axis_error(joint, axis);
        if (!err) {
            const int k = axis_index(joint, axis);
            if (k == 26) {  // the fourth Euler parameter: refused or ignored
                CHECK(input_same({kDoneFlags}) && state_same() && lhs_same() && rhs_same());
                return;
            }
            row1 = st_region(mbgstate.apphtrq[k]);
        }
        break;
    }
    case 1: {
        const int body = r.number(-1, 20);
        mbpointf(body, point.get(), vec.get());
        routine = 11;
        err = body_ok(body) ? 0 : 15;
        ignored = body == -1;
        if (!err && !ignored) {
            row1 = st_region(mbgstate.appfrc[body]);
            row2 = st_region(mbgstate.apptrq[body]);
        }
        break;
    }
    default: {
        const int body = r.number(-1, 20);
        mbbodyt(body, vec.get());
        routine = 12;
        err = body_ok(body) ? 0 : 15;
        ignored = body == -1;
        if (!err && !ignored) row1 = st_region(mbgstate.apptrq[body]);
        break;
    }
    }
    CHECK(point.unchanged() && vec.unchanged());
    if (!err && cs != 2) err = 23;
    if (err) {
        check_refused(routine, err);
    } else if (ignored) {
        check_pure();
        check_no_new_error();
    } else {
        CHECK(state_same({row1, row2}));
        CHECK(input_same({in_region(mbginput.fs0done)}) && mbginput.fs0done == 0);
        CHECK(lhs_same() && rhs_same());
        check_no_new_error();
    }
}

// Dynamics passes may change derived tables and flags, never a parameter
// or the state record.
void check_dynamics() {
    check_params_same();
    CHECK(state_same());
}

// ---- Fresh evaluations ----------------------------------------------------

struct Records {
    mbginput_t in;
    mbgstate_t st;
    mbglhs_t lhs;
    mbgrhs_t rhs;
    mbgtemp_t tmp;
    mbgerror_t err;
};
Records kept;  // the records while a fresh evaluation runs

void keep_records() {
    std::memcpy(&kept.in, &mbginput, sizeof mbginput);
    std::memcpy(&kept.st, &mbgstate, sizeof mbgstate);
    std::memcpy(&kept.lhs, &mbglhs, sizeof mbglhs);
    std::memcpy(&kept.rhs, &mbgrhs, sizeof mbgrhs);
    std::memcpy(&kept.tmp, &mbgtemp, sizeof mbgtemp);
    kept.err = mbgerror;
}

void restore_records() {
    std::memcpy(&mbginput, &kept.in, sizeof mbginput);
    std::memcpy(&mbgstate, &kept.st, sizeof mbgstate);
    std::memcpy(&mbglhs, &kept.lhs, sizeof mbglhs);
    std::memcpy(&mbgrhs, &kept.rhs, sizeof mbgrhs);
    std::memcpy(&mbgtemp, &kept.tmp, sizeof mbgtemp);
    mbgerror = kept.err;
}

// A call that forms accelerations, the mass matrix or the force vector from
// a stored state gives what it gives on a model initialised afresh, with
// mbstate at the stored time, coordinates and speeds and the same loads:
// whatever came before (setters, mbinit, mbdoww, the lazy passes called
// directly, earlier states), no table of another time is used. `call`
// repeats the call into the array it is given; `got` holds the n values
// the call returned. The right-hand-side record must agree too (it starts
// from the same contents, so only what the call wrote can differ).
template <class Call>
void check_fresh(const double *got, size_t n, Call call) {
    static double fresh[26 * 26];
    CHECK(n <= sizeof fresh / sizeof fresh[0]);
    keep_records();
    mbinit();
    double t = kept.st.statetime, q[27], u[26];
    std::memcpy(q, kept.st.q, sizeof q);
    std::memcpy(u, kept.st.u, sizeof u);
    mbstate(t, q, u);
    std::memcpy(mbgstate.appfrc, kept.st.appfrc, sizeof mbgstate.appfrc);
    std::memcpy(mbgstate.apptrq, kept.st.apptrq, sizeof mbgstate.apptrq);
    std::memcpy(mbgstate.apphtrq, kept.st.apphtrq, sizeof mbgstate.apphtrq);
    mbginput.fs0done = 0;
    if (gain_changed) std::memcpy(mbglhs.qdot, kept.lhs.qdot, sizeof mbglhs.qdot);
    if (n) std::memcpy(fresh, got, n * sizeof(double));
    call(fresh);
    const bool same_out = n == 0 || std::memcmp(fresh, got, n * sizeof(double)) == 0;
    const bool same_rhs = std::memcmp(&mbgrhs, &kept.rhs, sizeof mbgrhs) == 0;
    if (trace && !(same_out && same_rhs)) {
        for (size_t i = 0; i < n; ++i)
            if (std::memcmp(&fresh[i], &got[i], sizeof(double)) != 0)
                std::fprintf(stderr, "  fresh[%zu] %a, got %a\n", i, fresh[i], got[i]);
    }
    restore_records();
    CHECK(same_out);
    CHECK(same_rhs);
}

void op_force_passes(Reader &r) {
    const int cs = callstate();
    switch (r.below(8)) {
    case 0: mbdoiner(); break;
    case 1:
        mbdoltau();
        check_pure();
        check_no_new_error();
        return;
    case 2: mbdofs0(); break;
    case 3: mbfs0(); break;
    case 4: mbfsmult(); break;
    case 5: mbfsfull(); break;
    case 6: mbfsgenmult(); break;
    default: mbfsgenfull(); break;
    }
    CHECK(callstate() == cs);
    check_dynamics();
    check_no_new_error();
}

void op_matrices(Reader &r) {
    const int cs = callstate();
    switch (r.below(5)) {
    case 0: mbdovpk(); break;
    case 1: mbdomm(r.number(1, 68)); break;
    case 2: mbdommldu(r.number(1, 68)); break;
    case 3: {
        Dbl mm(26 * 26);
        fill(r, mm);
        const auto call = [](double *out) { mbmassmat(reinterpret_cast<double (*)[26]>(out)); };
        call(mm.get());
        if (!has_state()) {
            CHECK(mm.unchanged());
            check_refused(57, 23);
            return;
        }
        CHECK(callstate() == cs);
        check_dynamics();
        check_fresh(mm.get(), mm.size(), call);
        return;
    }
    default: {
        Dbl fv(26);
        fill(r, fv);
        mbfrcmat(fv.get());
        if (!has_state()) {
            CHECK(fv.unchanged());
            check_refused(58, 23);
            return;
        }
        check_no_new_error();
        CHECK(callstate() == cs);
        check_dynamics();
        check_fresh(fv.get(), fv.size(), [](double *out) { mbfrcmat(out); });
        return;
    }
    }
    CHECK(callstate() == cs);
    check_dynamics();
}

// Arrays of multipliers and constraint errors have no entries in this model:
// a zero-length array, a null pointer or a guarded one that must stay as it was.
struct Empty {
    Dbl guarded;
    double *ptr;
    explicit Empty(Reader &r) : guarded(r.coin() ? 0 : 26) {
        fill(r, guarded);
        ptr = r.below(4) == 0 ? nullptr : guarded.get();
    }
    bool unchanged() const { return guarded.unchanged(); }
};

void op_solve(Reader &r) {
    const bool ok = has_state();
    Dbl udot(26);
    fill(r, udot);
    Empty mult(r);
    const int routine = r.number(1, 68);
    const int which = r.below(5);
    // Only mbstate lifts the calling order from 0 or 1: without a stored
    // state each of these refuses under the number it reports with.
    int refusal = routine;
    const auto call = [&](double *out) {
        switch (which) {
        case 0: mblhs(routine); break;
        case 1: mbxudot0(routine, out); break;
        case 2:
            mbudot0(out);
            refusal = 66;
            break;
        case 3: mbxudotm(routine, mult.ptr, out); break;
        default:
            mbudotm(mult.ptr, out);
            refusal = 67;
            break;
        }
    };
    call(udot.get());
    CHECK(mult.unchanged());
    if (!ok) {
        CHECK(udot.unchanged());
        check_refused(refusal, 23);
        return;
    }
    if (which >= 3)  // no multipliers act: zero accelerations
        for (int i = 0; i < 26; ++i) CHECK(udot[i] == 0.0 && mbgrhs.udot[i] == 0.0);
    CHECK(callstate() == 2);
    check_dynamics();
    if (which != 0) check_fresh(udot.get(), 26, call);
}

void op_setudot(Reader &r) {
    Dbl acc(26);
    if (r.coin()) fill_small(r, acc);
    else fill(r, acc);
    const bool ok = has_state();
    mbsetudot(acc.get());
    CHECK(acc.unchanged());
    if (!ok) {
        check_refused(68, 23);
        return;
    }
    CHECK(callstate() == 3);
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&mbgrhs.udot[i], &acc[i], sizeof(double)) == 0);
    check_dynamics();
    check_no_new_error();
    check_fresh(nullptr, 0, [&](double *) { mbsetudot(acc.get()); });
}

void op_deriv(Reader &r) {
    Dbl qdot(27), udot(26);
    fill(r, qdot);
    fill(r, udot);
    const bool ok = has_state();
    mbderiv(qdot.get(), udot.get());
    if (!ok) {
        CHECK(qdot.unchanged() && udot.unchanged());
        check_refused(17, 23);
        return;
    }
    CHECK(callstate() == 3);
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&udot[i], &mbgrhs.udot[i], sizeof(double)) == 0);
    for (int i = 0; i < 27; ++i) CHECK(std::memcmp(&qdot[i], &mbglhs.qdot[i], sizeof(double)) == 0);
    check_dynamics();
    double got[53];
    std::memcpy(got, qdot.get(), 27 * sizeof(double));
    std::memcpy(got + 27, udot.get(), 26 * sizeof(double));
    check_fresh(got, 53, [](double *out) { mbderiv(out, out + 27); });
}

void op_constraints(Reader &r) {
    Empty a(r), b(r);
    const int cs = callstate();
    switch (r.below(10)) {
    case 0: {
        int count = -7;
        mbmult(a.ptr, &count, reinterpret_cast<int *>(b.ptr));
        if (cs != 3) {
            CHECK(count == -7);
            check_refused(34, 24);
        } else {
            CHECK(count == 0);
            check_pure();
            check_no_new_error();
        }
        CHECK(a.unchanged() && b.unchanged());
        return;
    }
    case 1:
        mbdoww(r.number(-3, 68));
        if (cs != 2 && cs != 3) {  // only mbstate lifts the calling order
            check_pure();
            check_no_new_error();
            return;
        }
        CHECK(callstate() == 2 && mbginput.wwdone == 1);
        CHECK(input_same({kCallstate, in_region(mbginput.wwdone)}));
        CHECK(state_same() && lhs_same() && rhs_same());
        check_no_new_error();
        return;
    case 2: mbmfrc(a.ptr); break;
    case 3: mbpseudo(a.ptr, b.ptr); break;
    case 4: mbpsqdot(a.ptr); break;
    case 5: mbpsudot(a.ptr); break;
    case 6: mbperr(a.ptr); break;
    case 7: mbverr(a.ptr); break;
    case 8: mbaerr(a.ptr); break;
    default: {  // the multiplier torques: 26 zeros
        Dbl torques(26);
        fill(r, torques);
        mbmulttrq(a.ptr, torques.get());
        if (!has_state()) {
            CHECK(torques.unchanged());
            check_refused(65, 23);
        } else {
            for (int i = 0; i < 26; ++i) CHECK(torques[i] == 0.0);
            check_pure();
            check_no_new_error();
        }
        CHECK(a.unchanged());
        return;
    }
    }
    CHECK(a.unchanged() && b.unchanged());
    check_pure();
    check_no_new_error();
}

void op_rhs_queries(Reader &r) {
    Dbl point(3), out(3);
    fill(r, point);
    fill(r, out);
    const int cs = callstate();
    const int body = r.number(-1, 20);
    int routine, err;
    bool choice = false;
    switch (r.below(4)) {
    case 0:
        mbrhs();
        if (cs != 2 && cs != 3) {  // nothing to turn into accelerations
            check_pure();
            check_no_new_error();
            return;
        }
        CHECK(callstate() == 3);
        check_dynamics();
        check_no_new_error();
        return;
    case 1:
        mbacc(body, point.get(), out.get());
        routine = 32;
        err = !body_ok(body) ? 15 : cs != 3 ? 24 : 0;
        break;
    case 2:
        mbangacc(body, out.get());
        routine = 33;
        err = !body_ok(body) ? 15 : cs != 3 ? 24 : 0;
        break;
    default: {
        const int joint = r.number(0, 20), axis = r.number(0, 6);
        mbgetht(joint, axis, out.get());
        routine = 30;
        err = axis_error(joint, axis);
        if (!err && cs != 3) err = 24;
        choice = !err && axis_index(joint, axis) == 26;
        break;
    }
    }
    CHECK(point.unchanged());
    if (err) {
        CHECK(out.unchanged());
        check_refused(routine, err);
    } else {
        check_pure();
        if (!choice) check_no_new_error();
    }
}

void op_inverse(Reader &r) {
    Dbl acc(26), torques(26);
    if (r.coin()) fill_small(r, acc);
    else fill(r, acc);
    fill(r, torques);
    Empty mult(r);
    const bool ok = has_state();
    const int cs = callstate();
    const int which = r.below(3);
    const int routine = which == 0 ? 61 : which == 1 ? 60 : 56;
    const auto call = [&](double *out) {
        switch (which) {
        case 0: mbfulltrq(acc.get(), mult.ptr, out); break;
        case 1: mbcomptrq(acc.get(), out); break;
        default: mbequivht(out); break;
        }
    };
    call(torques.get());
    CHECK(acc.unchanged() && mult.unchanged());
    if (!ok) {
        CHECK(torques.unchanged());
        check_refused(routine, 23);
        return;
    }
    CHECK(callstate() == cs);
    check_dynamics();
    check_no_new_error();
    check_fresh(torques.get(), torques.size(), call);
}

void op_resid(Reader &r) {
    Dbl qd(27), ud(26), res(53);
    if (r.coin()) {
        fill_from(qd, mbglhs.qdot);
        fill_from(ud, mbgrhs.udot);
        if (r.coin()) qd[r.below(27)] = r.real();
        qd.save();
    } else {
        fill(r, qd);
        fill(r, ud);
    }
    fill(r, res);
    Empty mult(r);
    const bool ok = has_state();
    mbresid(qd.get(), ud.get(), mult.ptr, res.get());
    CHECK(qd.unchanged() && ud.unchanged() && mult.unchanged());
    if (!ok) {
        CHECK(res.unchanged());
        check_refused(16, 23);
        return;
    }
    CHECK(callstate() == 3);
    for (int i = 0; i < 26; ++i) CHECK(std::memcmp(&mbgrhs.udot[i], &ud[i], sizeof(double)) == 0);
    check_dynamics();
    check_fresh(res.get(), res.size(),
                [&](double *out) { mbresid(qd.get(), ud.get(), mult.ptr, out); });
}

void op_reac(Reader &r) {
    Dbl f(63), t(63);
    fill(r, f);
    fill(r, t);
    const int cs = callstate();
    mbreac(reinterpret_cast<double (*)[3]>(f.get()), reinterpret_cast<double (*)[3]>(t.get()));
    if (cs != 3) {
        CHECK(f.unchanged() && t.unchanged());
        check_refused(31, 24);
        return;
    }
    CHECK(callstate() == 3);
    check_dynamics();
    check_no_new_error();
}

// ---- Analysis routines ----------------------------------------------------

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

// ---- One input ------------------------------------------------------------

void reset_records() {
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
    reset_records();
    force = Force{};
    sys = Sys{};
    gain_changed = false;
    motion_step_valid = false;
    work = Work{};
    work.q[26] = 1.0;
    work.state[26] = 1.0;

    constexpr int kMaxCalls = 256;
    constexpr int kMaxAnalyses = 3;
    int analyses = 0;
    for (int call = 0; call < kMaxCalls && !r.empty(); ++call) {
        capture();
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
        check_always(op == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::memcpy(&pristine_input, &mbginput, sizeof mbginput);
    std::memcpy(&pristine_topo, &mbgtopo, sizeof mbgtopo);
    null_stream = std::fopen("/dev/null", "w");
    trace = std::getenv("MB_FUZZ_TRACE") != nullptr;
    if (!null_stream) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r(data, size);
    run(r);
    return 0;
}
