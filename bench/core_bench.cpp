// Costs a technician feels: the text lookups every window makes at set-up, reading and saving
// the configuration file, and decoding a read-out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "i18n/string_table.h"

namespace {

// The process id in the name keeps benchmark runs at the same time out of each other's folder.
std::filesystem::path Scratch(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()));
}

void StringTableLookup(benchmark::State& state) {
    const std::string table = std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.es.stc";
    XCStringTableFile file;
    if (!file.Open(table.c_str())) {
        // SkipWithError only marks the run as failed, so the function has to return by itself.
        state.SkipWithError("no string table; build the project first");
        return;
    }
    XCStringW text;
    unsigned id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.Load(text, id));
        // Ids run from 1 to 47 and start over, since 47 % 47 + 1 is 1.
        id = id % 47 + 1;
    }
}
BENCHMARK(StringTableLookup);

void ConfigurationLoadAndSave(benchmark::State& state) {
    const std::filesystem::path folder = Scratch("quillon-bench");
    std::filesystem::create_directories(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    // The configuration calls below are given no path, so the process moves to a folder of its own
    // for the run.
    std::filesystem::current_path(folder);
    for (auto _ : state) {
        XmlDocument document;
        const MainWindowConfig config = LoadMainWindowConfig(document);
        StoreConnectionSettings(document, 1, 0, 33);
        benchmark::DoNotOptimize(config.port);
    }
    // Going back comes before the removal, so the process is not left in a deleted folder for the
    // next benchmark.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}
BENCHMARK(ConfigurationLoadAndSave);

void XmlParse(benchmark::State& state) {
    std::string text = "<config>";
    for (int i = 0; i < state.range(0); ++i) {
        // The entity makes the parser meet an escape in every entry, not just plain text.
        text += "<entry id='" + std::to_string(i) + "'>value &amp; more</entry>";
    }
    text += "</config>";
    for (auto _ : state) {
        XmlDocument document;
        benchmark::DoNotOptimize(document.Parse(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations() * text.size()));
}
// Each Arg is one run's state.range(0): 5 entries, then 1000.
BENCHMARK(XmlParse)->Arg(5)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
