// The message catalog: what one tr() lookup costs and how long loading a
// 500-key catalog takes. The catalog is compiled by msgfmt from a generated
// .po file in a temporary folder, so it has the layout (and the hash table,
// which the loader ignores) of the program's own catalogs.
//
//   * lookup: tr() of every key in a shuffled order, per call. Reference: the
//     same loop doing one strcmp() of each key against an equal copy of it,
//     the least any lookup must do to know it holds the right entry.
//     Goal: at most 50 ns a lookup.
//   * load: load_catalog() of the file (in the page cache after the first
//     run). Reference: reading the same file whole with fopen/fread/fclose.
//     Goal: at most 2 ms.
//
// Figures are medians of repeated runs; rows in the report format of
// scripts/bench.sh.
//
//   scripts/bench.sh Catalog
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/catalog.h"

namespace {

constexpr int KEYS = 500;
constexpr int REPEATS = 31;
constexpr int LOOKUP_PASSES = 100;  // over all keys, per repeat
constexpr int LOAD_RUNS = 11;       // loads per repeat
const char* const DOMAIN = "vantorix_v3.mo";
const char* const LANG = "ru";

double now_ns() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Keys shaped like the program's texts: a few words, 15..40 bytes, starting
// with many different letters; translations in Cyrillic of a similar length.
std::vector<std::string> make_keys() {
    static const char* const FIRST[] = {"Address", "Baud",   "Cannot", "Display", "Error",  "Filling",
                                        "Get",     "Hose",   "Input",  "Load",    "Mass",   "Nozzle",
                                        "Open",    "Pump",   "Read",   "Save",    "Totals", "Unit",
                                        "Volume",  "Write"};
    static const char* const REST[] = {"counter", "price", "settings", "password", "display",
                                       "result",  "mode",  "side",     "address",  "meter"};
    std::vector<std::string> keys;
    for (int i = 0; int(keys.size()) < KEYS; ++i) {
        char k[80];
        snprintf(k, sizeof k, "%s %s %s %d", FIRST[i % 20], REST[(i / 20) % 10], REST[(i / 7) % 10], i);
        keys.push_back(k);
    }
    return keys;
}

std::string po_quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes <dir>/ru/vantorix_v3.mo with the keys; false when msgfmt fails.
bool make_catalog(const std::string& dir, const std::vector<std::string>& keys) {
    const std::string po = dir + "/in.po";
    FILE* f = fopen(po.c_str(), "w");
    if (!f) return false;
    fprintf(f, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n");
    for (size_t i = 0; i < keys.size(); ++i)
        fprintf(f, "msgid %s\nmsgstr %s\n\n", po_quote(keys[i]).c_str(),
                po_quote("Перевод строки номер " + std::to_string(i)).c_str());
    fclose(f);
    const std::string cmd =
        "mkdir -p '" + dir + "/" + LANG + "' && msgfmt -o '" + dir + "/" + LANG + "/" + DOMAIN + "' '" + po + "'";
    return std::system(cmd.c_str()) == 0;
}

// The catalog in a temporary folder, made current for load_catalog's
// relative path while it lives.
struct CatalogDir {
    std::string dir, old_cwd;
    std::vector<std::string> keys = make_keys();
    bool ok = false;
    CatalogDir() {
        char tmpl[] = "/tmp/vx_bench_catalog_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return;
        old_cwd = cwd;
        ok = make_catalog(dir, keys) && chdir(dir.c_str()) == 0 && load_catalog(DOMAIN, LANG) == 1 &&
             catalog_size() >= unsigned(KEYS);
    }
    ~CatalogDir() {
        if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) perror("chdir");
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0) perror("rm");
    }
};

void BM_CatalogLookup(benchmark::State& state) {
    CatalogDir cat;
    if (!cat.ok) return state.SkipWithError("no catalog (is msgfmt installed?)");
    // The keys as callers pass them (their own storage, not the catalog's),
    // in an order the branch predictor cannot learn, and an equal copy of
    // each for the reference.
    std::vector<const char*> order, copy;
    std::vector<std::string> copies(cat.keys);
    for (size_t i = 0; i < cat.keys.size(); ++i) {
        order.push_back(cat.keys[i].c_str());
        copy.push_back(copies[i].c_str());
    }
    std::vector<size_t> idx(order.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), std::mt19937(12345));
    std::vector<const char*> keys, refs;
    for (size_t i : idx) {
        keys.push_back(order[i]);
        refs.push_back(copy[i]);
    }
    for (const char* k : keys)
        if (tr(k) == k) return state.SkipWithError("a key is missing from the catalog");

    const double calls = double(LOOKUP_PASSES) * double(keys.size());
    std::vector<double> ours, bare;
    for (auto _ : state) {
        for (int r = 0; r < REPEATS; ++r) {
            double t0 = now_ns();
            for (int p = 0; p < LOOKUP_PASSES; ++p)
                for (const char* k : keys) benchmark::DoNotOptimize(tr(k));
            ours.push_back((now_ns() - t0) / calls);
            t0 = now_ns();
            for (int p = 0; p < LOOKUP_PASSES; ++p)
                for (size_t i = 0; i < keys.size(); ++i) benchmark::DoNotOptimize(strcmp(keys[i], refs[i]));
            bare.push_back((now_ns() - t0) / calls);
        }
    }
    state.counters["lookup_ns:value"] = median(ours);
    state.counters["lookup_ns:ref"] = median(bare);
    state.counters["lookup_ns:goal_max"] = 50;
}

// Reads the whole file the way any loader must at least.
bool bare_read(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    static char block[65536];
    std::vector<char> data;
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + got);
    fclose(f);
    benchmark::DoNotOptimize(data.data());
    return !data.empty();
}

void BM_CatalogLoad500(benchmark::State& state) {
    CatalogDir cat;
    if (!cat.ok) return state.SkipWithError("no catalog (is msgfmt installed?)");
    const std::string path = std::string(LANG) + "/" + DOMAIN;
    std::vector<double> ours, bare;
    for (auto _ : state) {
        for (int r = 0; r < REPEATS; ++r) {
            double t0 = now_ns();
            for (int i = 0; i < LOAD_RUNS; ++i)
                if (load_catalog(DOMAIN, LANG) != 1) return state.SkipWithError("load failed");
            ours.push_back((now_ns() - t0) / LOAD_RUNS / 1e6);
            t0 = now_ns();
            for (int i = 0; i < LOAD_RUNS; ++i)
                if (!bare_read(path.c_str())) return state.SkipWithError("read failed");
            bare.push_back((now_ns() - t0) / LOAD_RUNS / 1e6);
        }
    }
    state.counters["load_500_keys_ms:value"] = median(ours);
    state.counters["load_500_keys_ms:ref"] = median(bare);
    state.counters["load_500_keys_ms:goal_max"] = 2;
}

BENCHMARK(BM_CatalogLookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogLoad500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
