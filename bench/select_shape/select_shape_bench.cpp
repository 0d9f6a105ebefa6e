// Shaping the rows of an answer under a select list of aliases must cost time in proportion to
// the list: the same time per field for 25, 50 and 100 labels (the longest list allowed).
//
//   build/bin/select_shape_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// The figure that matters is the time per field (items_per_second): it stays flat as the list
// grows. Before rows were built by appending, each label was looked for among the ones already in
// the row, and 2 500 labels over 1 000 rows took 6.2 s.
#include <benchmark/benchmark.h>

#include <string>

#include "server/rest_query.hpp"

namespace {

using corvane::server::Json;

void BM_ShapeRows(benchmark::State& state) {
    const auto labels = static_cast<std::size_t>(state.range(0));
    const auto& logs = corvane::server::table("security_logs");
    std::string select;
    for (std::size_t i = 0; i < labels; ++i) {
        if (i > 0) select += ',';
        select += "a" + std::to_string(i) + ":" + (i % 2 == 0 ? "id" : "message");
    }
    const auto items = corvane::server::parse_select_items(logs, select);
    constexpr int kRows = 1000;
    Json rows = Json::array();
    for (int i = 0; i < kRows; ++i) rows.push_back({{"id", i}, {"message", "Antivirus désactivé"}});
    for (auto _ : state) {
        Json shaped = corvane::server::shape_rows(rows, items);
        benchmark::DoNotOptimize(shaped);
    }
    state.SetItemsProcessed(state.iterations() * kRows * static_cast<std::int64_t>(labels));
    state.SetComplexityN(static_cast<std::int64_t>(labels));
}
BENCHMARK(BM_ShapeRows)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
