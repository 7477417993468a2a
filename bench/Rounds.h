// Rounds that interleave a measurement with its baseline: each round times both, one after
// the other (in turn first), and gives their ratio; the headline is the median ratio, so a
// burst of load on the machine, which falls on one round, moves it little.
#pragma once
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace benchrounds {

// CPU seconds the process has used so far (every thread): the work a pass does, without
// the time it waited for a processor that other programs held, or for the disk.
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall seconds and CPU seconds of one call of f.
struct Times {
    double Wall = 0, Cpu = 0;
};
template <class F>
Times Timed(F&& f) {
    const double c0 = CpuSeconds();
    timespec w0{}, w1{};
    clock_gettime(CLOCK_MONOTONIC, &w0);
    f();
    clock_gettime(CLOCK_MONOTONIC, &w1);
    return {double(w1.tv_sec - w0.tv_sec) + double(w1.tv_nsec - w0.tv_nsec) / 1e9, CpuSeconds() - c0};
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    double Ratio = 0;          // median of baseline time / our time
    double Ours = 0, Base = 0;  // median seconds of each side
    bool Ok = false;
};

// ours() and base() each time one pass and return seconds (< 0: failed). One uncounted
// pass of each first; each counted round prints "<label> round N: ours, base, ratio" when
// label is given.
inline Result Interleaved(int rounds, const std::function<double()>& ours, const std::function<double()>& base,
                          const char* label = nullptr) {
    Result r;
    if (ours() < 0 || base() < 0) return r;
    std::vector<double> ratios, o, b;
    for (int i = 0; i < rounds; ++i) {
        double to, tb;
        if (i % 2 == 0) {
            to = ours();
            tb = base();
        } else {
            tb = base();
            to = ours();
        }
        if (to <= 0 || tb <= 0) return r;
        o.push_back(to);
        b.push_back(tb);
        ratios.push_back(tb / to);
        if (label) std::printf("%s round %d: %.4f s, baseline %.4f s, ratio %.3f\n", label, i, to, tb, tb / to);
    }
    r.Ratio = Median(ratios);
    r.Ours = Median(o);
    r.Base = Median(b);
    r.Ok = true;
    return r;
}

}  // namespace benchrounds
