// Shared driver of the fuzz harness: the decoder that turns an input into
// calls, the CHECK of the properties, snapshots of the model records, the
// working state of one input and the operations of each subsystem that the
// dispatch loop calls (support library, set-up and state, kinematics and
// queries, dynamics, analysis: one source each).
//
// Besides the sanitizers the harness checks properties that hold for every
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
#ifndef MB_FUZZ_DRIVER_H
#define MB_FUZZ_DRIVER_H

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

namespace mbfuzz {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

[[noreturn]] void fail(const char *what, const char *file, int line);
#define CHECK(cond)                                   \
    do {                                              \
        if (!(cond)) fail(#cond, __FILE__, __LINE__); \
    } while (0)

// ---- Input decoding --------------------------------------------------------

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

void fill(Reader &r, Dbl &b);
void fill_small(Reader &r, Dbl &b);
void fill_from(Dbl &b, const double *src);
// Distinct indices 0..n-1 in an order drawn from the input; the first k form
// a map of k active rows.
void fill_map(Reader &r, Int &map, int n);
bool in_map(const Int &map, int v);
bool same_value(double a, double b);
bool all_finite(const double *v, size_t n);
// A time: small, large (past 2^20 half the spacing of the times exceeds the
// integrators' minimum step, and near the largest double a step overflows
// the time), or any double.
double draw_time(Reader &r);
// An interval or step length, with the infinite and NaN ones and those
// that take a large time past the largest double.
double draw_interval(Reader &r);

// ---- Records: snapshots and the properties ---------------------------------

extern FILE *null_stream;
extern bool trace;  // MB_FUZZ_TRACE set: print each call's number

struct Snapshot {
    mbginput_t in;
    mbgstate_t st;
    mbglhs_t lhs;
    mbgrhs_t rhs;
    mbgerror_t err;
};
extern Snapshot before;

// mbstab changes the gain of the Euler-parameter rates without touching the
// calling order, so qdot keeps the old gain until mbstate next runs its
// velocity level; a fresh evaluation would form it with the new one.
extern bool gain_changed;

// The step that mbmotion keeps between calls is a positive number; it is not
// at the start of an input, which sets it to 0.
extern bool motion_step_valid;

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

extern const Region kCallstate;
extern const Region kDoneFlags;

void capture();
// True when `now` equals `old` outside the given byte regions.
bool same_except(const void *now, const void *old, size_t size,
                 std::initializer_list<Region> allowed);
bool input_same(std::initializer_list<Region> allowed);
// As input_same, the done flags also allowed to change.
bool input_same_but_flags(std::initializer_list<Region> allowed);
bool state_same(std::initializer_list<Region> allowed = {});
bool lhs_same();
bool rhs_same();
bool err_same();
// No record changed at all (the scratch record aside).
void check_pure();
// A refused call: nothing changed and (routine, error) was recorded unless
// an earlier error was stored.
void check_refused(int routine, int err);
void check_no_new_error();
// Parameters unchanged: everything but the calling order and the flags.
void check_params_same();
// The done flags were cleared or left alone, none set.
void check_flags_not_set();
// Holds after every call.
void check_always(bool cleared_error);

// ---- Argument rules of the model -------------------------------------------

inline bool body_ok(int b) { return b >= -1 && b <= 20; }
inline bool joint_ok(int j) { return j >= 0 && j <= 20; }
inline int axis_error(int j, int a) {
    if (!joint_ok(j)) return 16;
    if (a < 0 || a > 6) return 17;
    return a > (j == 0 ? 6 : 0) ? 18 : 0;
}
inline int pin_error(int j, int p) {
    if (!joint_ok(j)) return 16;
    if (p < 0 || p > 5) return 17;
    return p > (j == 0 ? 2 : 0) ? 18 : 0;
}
inline int axis_index(int j, int a) { return j == 0 ? (a == 6 ? 26 : a) : j + 5; }
inline int callstate() { return mbginput.callstate; }
inline bool has_state() { return callstate() == 2 || callstate() == 3; }

// ---- The user force routine and the callbacks of the support routines ------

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
};
extern Force force;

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
};
extern Sys sys;

// Watches the model's evaluations during a motion analysis for rates that
// are not finite at a finite time and state. Each evaluation calls mbuforce
// between its mbstate, which has formed qdot, and its mbderiv, so the udot
// of an evaluation is judged at the next one, or at the end of the call.
struct RateWatch {
    bool active = false;
    bool pending = false;  // the last evaluation's udot is still to be judged
    bool produced_nonfinite = false;
};
extern RateWatch watch;

void start_watch();
bool end_watch();

// ---- The working state of one input ----------------------------------------

struct Work {
    double t = 0.0;
    double q[27] = {};
    double u[26] = {};
    double state[53] = {};
    double statedot[53] = {};
    double mt = 0.0;  // time of the motion analyses
    // Orientation and vector scratch shared across calls.
    double dc[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
extern Work work;

// ---- Fresh evaluations -----------------------------------------------------

struct Records {
    mbginput_t in;
    mbgstate_t st;
    mbglhs_t lhs;
    mbgrhs_t rhs;
    mbgtemp_t tmp;
    mbgerror_t err;
};
extern Records kept;  // the records while a fresh evaluation runs

void keep_records();
void restore_records();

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

// One fixed step from t0 of length h: taken when it ends at a finite time,
// else (or when h is not positive) y is kept; the time moves with the step.
void check_fixed_step(double t0, double t, double h, const Dbl &y, double errmax);

// ---- The operations, by subsystem ------------------------------------------

// Support library (support_ops.cpp).
void op_error(Reader &r);
void op_ldlt(Reader &r);
void op_qr(Reader &r);
void op_lsslv(Reader &r);
void op_root(Reader &r);
void op_calcerrs(Reader &r);
void op_calcjac(Reader &r);
void op_adjvars(Reader &r);
void op_integ(Reader &r);
void op_orient(Reader &r);
void op_vec(Reader &r);

// Set-up, parameters and state (setup_ops.cpp).
void op_init();
void op_checks(Reader &r);
void op_setter(Reader &r);
void op_getter(Reader &r);
void op_presvalue(Reader &r);
void op_info(Reader &r);
void op_state();
void op_normst(Reader &r);
void op_angle_form(Reader &r);

// Kinematics and queries (kinematics_ops.cpp).
void op_rates(Reader &r);
void op_query(Reader &r);
void op_mass_props(Reader &r);

// Loads and equations of motion (dynamics_ops.cpp).
void op_load(Reader &r);
void op_force_passes(Reader &r);
void op_matrices(Reader &r);
void op_solve(Reader &r);
void op_setudot(Reader &r);
void op_deriv(Reader &r);
void op_constraints(Reader &r);
void op_rhs_queries(Reader &r);
void op_inverse(Reader &r);
void op_resid(Reader &r);
void op_reac(Reader &r);

// Analysis routines (analysis_ops.cpp).
void op_residual_routines(Reader &r);
void op_assemble(Reader &r);
void op_equilibrium(Reader &r);
void op_motion(Reader &r);

}  // namespace mbfuzz

#endif  // MB_FUZZ_DRIVER_H
