// Reading a poll answer must cost time in proportion to its size: the same work per command for
// 10 000, 100 000 and 1 000 000 commands, and per key for one command with many parameters.
//
//   build/bin/poll_parse_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The figure that matters is the time per item (items_per_second): it stays flat as the answer
// grows. Before the one-pass reader, 100 000 commands took 3.2 s and 300 000 took 24 s.
#include <benchmark/benchmark.h>

#include <string>

#include "link/agent_command.hpp"

namespace {

std::string commands(int count) {
    std::string body = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += R"({"id":")" + std::to_string(i) +
                R"(","command_type":"run_script","script_id":null,"parameters":{"n":1}})";
    }
    return body + "]";
}

std::string one_command_with_keys(int count) {
    std::string body = R"([{"id":"1","command_type":"x","parameters":{)";
    for (int i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return body + "}}]";
}

void BM_ManyCommands(benchmark::State& state) {
    const std::string body = commands(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = corvane::backend::parse_agent_commands(body);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyCommands)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ManyParameterKeys(benchmark::State& state) {
    const std::string body = one_command_with_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = corvane::backend::parse_agent_commands(body);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyParameterKeys)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
