// bench_util.h - the reporter the benchmark programs share. Each program prints Google Benchmark's
// usual table and then its own comparison, computed from the times this reporter keeps.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Console output as usual; keeps each benchmark's time per iteration and its counters under
// "BM_Name", or "BM_Name/arg" for a benchmark with arguments. Times are in nanoseconds whatever
// unit the table shows. With repetitions the median is kept; a run that failed is not kept.
class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            Kept& k = kept_[r.run_name.args.empty() ? r.run_name.function_name
                                                    : r.run_name.function_name + "/" + r.run_name.args];
            k.real_ns = r.GetAdjustedRealTime() * to_ns;
            k.cpu_ns = r.GetAdjustedCPUTime() * to_ns;
            k.counters.clear();
            for (const auto& [key, c] : r.counters) k.counters[key] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Whether the benchmark ran and was kept.
    bool has(const std::string& name) const { return kept_.count(name) != 0; }
    // Real (wall-clock) nanoseconds per iteration; -1 when not kept.
    double real_ns(const std::string& name) const { return find(name, &Kept::real_ns); }
    // CPU nanoseconds per iteration of the benchmark's thread; -1 when not kept.
    double cpu_ns(const std::string& name) const { return find(name, &Kept::cpu_ns); }
    // A counter the benchmark set (state.counters[key]); -1 when absent.
    double counter(const std::string& name, const std::string& key) const {
        auto it = kept_.find(name);
        if (it == kept_.end()) return -1;
        auto c = it->second.counters.find(key);
        return c == it->second.counters.end() ? -1 : c->second;
    }

private:
    struct Kept {
        double real_ns = 0;
        double cpu_ns = 0;
        std::map<std::string, double> counters;
    };
    double find(const std::string& name, double Kept::*field) const {
        auto it = kept_.find(name);
        return it == kept_.end() ? -1 : it->second.*field;
    }
    std::map<std::string, Kept> kept_;
};

}  // namespace bench
