#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/resource_usage.h"

namespace bench {

// The rates of two sides measured in turns: after one warm-up of each, A B A B ..., with
// what each run used when it was measured.
struct PairRates {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<Usage> a_usage;
  std::vector<Usage> b_usage;
};

// Each side runs once in this process and returns its rate (work units per second); the
// usage of this process is taken around each run.
PairRates RunInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b);

double Median(std::vector<double> values);

// What one side of a pair is and the unit of its rate.
struct Side {
  std::string label;
  std::string unit;
};

// One markdown table row: name | A median | B median | A/B median (min to max); each side
// with its median usage where the runs recorded one.
std::string PairRow(const std::string& name, const Side& a, const Side& b, const PairRates& rates);

// Seconds since an arbitrary start, from a monotonic clock.
double NowSeconds();

}  // namespace bench
