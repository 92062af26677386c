// Cost of mbstate on its three paths: a new position (both levels), new
// speeds only (velocity level), and an unchanged state (change test only).
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>

#include "bench_state.h"
#include "mbmodel.h"

namespace {

void start() { start_at(0.0); }

void BM_StateNewPosition(benchmark::State &bs) {
    start();
    State a = make_state(0.25), b = make_state(0.5);
    State *cur = &a, *other = &b;
    for (auto _ : bs) {
        mbstate(cur->t, cur->q, cur->u);
        std::swap(cur, other);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateNewPosition);

void BM_StateNewSpeeds(benchmark::State &bs) {
    start();
    State a = make_state(0.25), b = a;
    for (double &x : b.u) x += 0.5;
    State *cur = &a, *other = &b;
    for (auto _ : bs) {
        mbstate(cur->t, cur->q, cur->u);
        std::swap(cur, other);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateNewSpeeds);

void BM_StateUnchanged(benchmark::State &bs) {
    start();
    State a = make_state(0.25);
    for (auto _ : bs) {
        mbstate(a.t, a.q, a.u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StateUnchanged);

}  // namespace

BENCHMARK_MAIN();
