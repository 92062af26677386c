// Cost of the equations-of-motion passes: the mass matrix at a new position
// (with and without its partial velocities), the force vector at a new state,
// the factorisation, and a whole new-state derivative evaluation. A pass is
// made to run again by clearing its done flag, as a new state would.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "bench_state.h"
#include "mbmodel.h"

namespace {

void start() { start_at(0.25); }

// mbmassmat with the matrix to form again (partial velocities current).
void BM_MassMatrix(benchmark::State &bs) {
    start();
    double m[26][26];
    for (auto _ : bs) {
        mbginput.mmdone = 0;
        mbmassmat(m);
        benchmark::ClobberMemory();
    }
}

// mbmassmat at a new position: partial velocities and matrix.
void BM_MassMatrixNewPosition(benchmark::State &bs) {
    start();
    double m[26][26];
    for (auto _ : bs) {
        mbginput.vpkdone = 0;
        mbginput.mmdone = 0;
        mbmassmat(m);
        benchmark::ClobberMemory();
    }
}

// mbfrcmat at a new state: velocity-dependent terms and force vector
// (partial velocities current).
void BM_ForceVectorNewState(benchmark::State &bs) {
    start();
    double f[26];
    for (auto _ : bs) {
        mbginput.inerdone = 0;
        mbginput.fs0done = 0;
        mbfrcmat(f);
        benchmark::ClobberMemory();
    }
}

// The factorisation alone, of a current matrix.
void BM_Factorisation(benchmark::State &bs) {
    start();
    double m[26][26];
    mbmassmat(m);
    for (auto _ : bs) {
        mbginput.mmldudone = 0;
        mbdommldu(17);
        benchmark::ClobberMemory();
    }
}

// mbstate and mbderiv at alternating new states.
void BM_DerivativeNewState(benchmark::State &bs) {
    start();
    State a = make_state(0.5), b = make_state(0.75);
    State *cur = &a, *other = &b;
    double qd[27], ud[26];
    for (auto _ : bs) {
        mbstate(cur->t, cur->q, cur->u);
        mbderiv(qd, ud);
        std::swap(cur, other);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// MB_BENCH_ITERATIONS=n fixes every benchmark's iteration count, so that an
// instruction count under callgrind (--toggle-collect=<routine>) divides
// exactly into a count per call.
int main(int argc, char **argv) {
    const char *fixed = std::getenv("MB_BENCH_ITERATIONS");
    const long n = fixed ? std::strtol(fixed, nullptr, 10) : 0;
    const std::pair<const char *, void (*)(benchmark::State &)> all[] = {
        {"BM_MassMatrix", BM_MassMatrix},
        {"BM_MassMatrixNewPosition", BM_MassMatrixNewPosition},
        {"BM_ForceVectorNewState", BM_ForceVectorNewState},
        {"BM_Factorisation", BM_Factorisation},
        {"BM_DerivativeNewState", BM_DerivativeNewState},
    };
    for (const auto &b : all) {
        auto *r = benchmark::RegisterBenchmark(b.first, b.second);
        if (n > 0) r->Iterations(n);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
