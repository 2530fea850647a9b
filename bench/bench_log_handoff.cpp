// How fast the worker can log while the window's thread takes the lines in batches: a burst
// of thousands of lines must cost the worker next to nothing.

#include "line_queue.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void push_burst(benchmark::State& state) {
    const std::string line = "Copying /opt/app/my_tmp/lib/module.dat to /opt/app/lib";
    const auto burst = state.range(0);
    LineQueue queue;
    for (auto _ : state) {
        for (int64_t i = 0; i < burst; ++i) {
            queue.push(line);
        }
        benchmark::DoNotOptimize(queue.take_all());
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

}  // namespace

BENCHMARK(push_burst)->Arg(100)->Arg(10000);
