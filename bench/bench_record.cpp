// Writing the record text for a record with many members, non-ASCII text included.

#include "updater/record/json_docs.h"

#include <benchmark/benchmark.h>

namespace {

void record_text_of_large_record(benchmark::State& state) {
    Json record = Json::object();
    for (int i = 0; i < state.range(0); ++i) {
        record["member" + std::to_string(i)] = {{"name", "Produkt \xc3\xa9" "dition"}, {"n", i}};
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(record_text(record));
    }
}

}  // namespace

BENCHMARK(record_text_of_large_record)->Arg(10)->Arg(1000);
