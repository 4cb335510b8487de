// The asset table on the start-up path: the page's lookup and decompression, and the whole
// manifest build that hands the table to the shell.
#include <benchmark/benchmark.h>

#include "manifest/asset_table.h"
#include "manifest/manifest.h"

using namespace tessarine::manifest;

static void BM_GetAssetIndexHtml(benchmark::State& state) {
  const AssetTable& table = embedded_assets();
  size_t bytes = 0;
  for (auto _ : state) {
    auto page = table.get_asset("/index.html");
    // Keeps the size from the last round, or 0 when get_asset finds nothing, for the counters
    // after the loop.
    bytes = page ? page->size() : 0;
    benchmark::DoNotOptimize(page);
  }
  state.counters["plain_bytes"] = static_cast<double>(bytes);
  // Bytes processed is rounds times that last size: for example, 10,000 rounds of a 4,000-byte
  // page give 40,000,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GetAssetIndexHtml);

static void BM_ServeWindowPage(benchmark::State& state) {
  const AssetTable& table = embedded_assets();
  // Passes the key without a leading slash, unlike the get_asset call above.
  for (auto _ : state) benchmark::DoNotOptimize(serve_asset(table, "index.html"));
}
BENCHMARK(BM_ServeWindowPage);

static void BM_LookupMissingKey(benchmark::State& state) {
  const AssetTable& table = embedded_assets();
  // Calls files.get directly, so only the failed lookup is timed, without get_asset around it.
  for (auto _ : state) benchmark::DoNotOptimize(table.files.get("/no/such/file.png"));
}
BENCHMARK(BM_LookupMissingKey);

static void BM_BuildAppManifest(benchmark::State& state) {
  const AssetTable& table = embedded_assets();
  // Times the whole manifest build over the same embedded table each round.
  for (auto _ : state) benchmark::DoNotOptimize(build_app_manifest(table));
}
BENCHMARK(BM_BuildAppManifest);

BENCHMARK_MAIN();
