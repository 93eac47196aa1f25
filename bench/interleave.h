#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// The rates of two sides measured in turns: after one warm-up of each, A B A B ...
struct PairRates {
  std::vector<double> a;
  std::vector<double> b;
};

// Each side runs once and returns its rate (work units per second).
PairRates RunInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b);

double Median(std::vector<double> values);

// What one side of a pair is and the unit of its rate.
struct Side {
  std::string label;
  std::string unit;
};

// One markdown table row: name | A median | B median | A/B median (min to max).
std::string PairRow(const std::string& name, const Side& a, const Side& b, const PairRates& rates);

// Seconds since an arbitrary start, from a monotonic clock.
double NowSeconds();

}  // namespace bench
