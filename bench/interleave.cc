/*
 * Measures two sides that each return a rate, in alternating turns, and turns the result into one
 * table row. RunInterleaved wraps each measured run in a ProcessUsage meter and keeps its usage
 * beside its rate; PairRow then reduces the rates, the per-round A/B ratios and the usages to
 * medians.
 */
#include "bench/interleave.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

namespace {

double Measured(const std::function<double()>& side, std::vector<Usage>& usage) {
  const ProcessUsage meter;
  // The side runs between the meter's construction and Stop, so the CPU time and peak RSS recorded
  // belong to this run alone.
  const double rate = side();
  usage.push_back(meter.Stop());
  return rate;
}

std::string Rate(double value, const std::string& unit) {
  char text[64];
  // Rates of 100 and above print with no decimals, smaller ones with two: 12.3 becomes "12.30".
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.2f", value);
  return std::string(text) + " " + unit;
}

}  // namespace

PairRates RunInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b) {
  // Warm-up runs, one per side; their rates are thrown away.
  a();
  b();
  PairRates rates;
  for (int i = 0; i < rounds; ++i) {
    rates.a.push_back(Measured(a, rates.a_usage));
    rates.b.push_back(Measured(b, rates.b_usage));
    std::fprintf(stderr, "  round %d: %.1f / %.1f\n", i + 1, rates.a.back(), rates.b.back());
  }
  return rates;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  // With an even count the two middle values are averaged: {4, 1, 3, 2} sorts to 1 2 3 4 and gives
  // 2.5.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string PairRow(const std::string& name, const Side& a, const Side& b, const PairRates& rates) {
  std::vector<double> ratios;
  for (size_t i = 0; i < rates.a.size() && i < rates.b.size(); ++i) {
    // Ratios pair runs of the same round, up to the shorter vector; a B rate of zero gives a ratio
    // of 0 instead of a division.
    ratios.push_back(rates.b[i] > 0 ? rates.a[i] / rates.b[i] : 0);
  }
  char ratio[96];
  std::snprintf(ratio, sizeof ratio, "%.3f (%.3f to %.3f)", Median(ratios),
                ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()),
                ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()));
  auto side = [](const Side& s, const std::vector<double>& values, const std::vector<Usage>& usage) {
    const std::string label = usage.empty() ? s.label : s.label + " (" + MedianUsage(usage).Describe() + ")";
    return label + ": " + Rate(Median(values), s.unit);
  };
  return "| " + name + " | " + side(a, rates.a, rates.a_usage) + " | " + side(b, rates.b, rates.b_usage) + " | " +
         ratio + " |";
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
