// Spoken amounts over a mix of everyday, round, tiny, large and malformed amounts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "payment/money_words.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

std::vector<std::string> MixedAmounts() {
  return {"12.50",
          "0.01",
          "0.10",
          "0.53",
          "1",
          "1.01",
          "10.05",
          "10.50",
          "100.5",
          "105",
          "2000",
          "12345.6",
          "0.004",
          "abc",
          "1,000.00",
          "100005",
          "36.80",
          "888.88",
          "9.9",
          "1200000.1",
          "0.29",
          "10000000000000",
          "\xA3\xB1\xA3\xB2\xA3\xAE\xA3\xB5",
          "99999.99"};
}

void BM_AmountToSpeech(benchmark::State& state) {
  const std::vector<std::string> amounts = MixedAmounts();
  (void)AmountToSpeech("1");  // the GBK words are built once per run
  for (auto _ : state) {
    for (const std::string& amount : amounts) benchmark::DoNotOptimize(AmountToSpeech(amount));
  }
  // Time per amount, not per sweep of the table.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(amounts.size()));
  state.counters["ns_per_amount"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<std::int64_t>(amounts.size())),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AmountToSpeech);

void BM_MoneyWords(benchmark::State& state) {
  double yuan = 12345.67;
  for (auto _ : state) benchmark::DoNotOptimize(MoneyWords(yuan));
}
BENCHMARK(BM_MoneyWords);

}  // namespace
}  // namespace lanling
