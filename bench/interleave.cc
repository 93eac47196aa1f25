#include "bench/interleave.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

PairRates RunInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b) {
  a();
  b();
  PairRates rates;
  for (int i = 0; i < rounds; ++i) {
    rates.a.push_back(a());
    rates.b.push_back(b());
    std::fprintf(stderr, "  round %d: %.1f / %.1f\n", i + 1, rates.a.back(), rates.b.back());
  }
  return rates;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

namespace {

std::string Rate(double value, const std::string& unit) {
  char text[64];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.2f", value);
  return std::string(text) + " " + unit;
}

}  // namespace

std::string PairRow(const std::string& name, const Side& a, const Side& b, const PairRates& rates) {
  std::vector<double> ratios;
  for (size_t i = 0; i < rates.a.size() && i < rates.b.size(); ++i) {
    ratios.push_back(rates.b[i] > 0 ? rates.a[i] / rates.b[i] : 0);
  }
  char ratio[96];
  std::snprintf(ratio, sizeof ratio, "%.3f (%.3f to %.3f)", Median(ratios),
                ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()),
                ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()));
  return "| " + name + " | " + a.label + ": " + Rate(Median(rates.a), a.unit) + " | " + b.label + ": " +
         Rate(Median(rates.b), b.unit) + " | " + ratio + " |";
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
