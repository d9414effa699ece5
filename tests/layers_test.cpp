// The layers of the source tree, held as a table: every include points down (or within its own
// folder), and Qt appears only in the windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// What each folder may include besides itself.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"base", {}},
    {"i18n", {"base"}},
    {"config", {"base", "i18n"}},
    {"device", {"base", "i18n"}},
    {"fleet", {"base", "i18n", "config", "device"}},
    // The dialog layer draws the icons of resources/, whose templates are in its own terms.
    {"ui/framework", {"base", "ui/resources"}},
    {"ui/resources", {"base", "ui/framework"}},
    {"ui", {"base", "i18n", "config", "device", "fleet", "ui/framework", "ui/resources"}},
    {"tools/cli", {"base", "i18n", "config", "device", "fleet"}},
    {"tools/sim", {"base", "device"}},
    {"tools/stc", {"base", "i18n"}},
};

// The layer a path of the tree belongs to: "ui/framework", "tools/cli", else its first folder.
std::string LayerOf(const std::string& path) {
    const std::size_t first = path.find('/');
    if (first == std::string::npos) {
        return {};
    }
    const std::string top = path.substr(0, first);
    const std::size_t second = path.find('/', first + 1);
    if (second != std::string::npos && (top == "tools" || top == "ui")) {
        const std::string inner = path.substr(0, second);
        if (top == "tools" || kMayInclude.count(inner) != 0) {
            return inner;
        }
    }
    return top;
}

// The folders that hold no product code, and the build's own.
bool OutsideTheLayers(const std::string& top) {
    return top.empty() || top[0] == '.' || top.rfind("build", 0) == 0 || top == "tests" ||
           top == "bench" || top == "fuzz" || top == "debian" || top == "packaging" ||
           top == "docs" || top == "scripts";
}

// What JSON may be read and written with: the file formats (fleet/) and the fronts above them.
bool MayUseJson(const std::string& layer) {
    return layer != "base" && layer != "i18n" && layer != "config" && layer != "device";
}

// One include line: whether it is one, and what it names, however it is spaced or bracketed.
std::optional<std::pair<char, std::string>> IncludeOf(const std::string& line) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::smatch match;
    if (!std::regex_search(line, match, include)) {
        return std::nullopt;
    }
    return std::pair{match[1].str()[0], match[2].str()};
}

// The faults of one source file of `layer`.
std::vector<std::string> FaultsOf(const std::string& name, const std::string& layer,
                                  std::istream& file) {
    std::vector<std::string> faults;
    const std::set<std::string>& allowed = kMayInclude.at(layer);
    std::string line;
    while (std::getline(file, line)) {
        const auto included = IncludeOf(line);
        if (!included) {
            continue;
        }
        const auto& [bracket, target] = *included;
        if (target.rfind("Q", 0) == 0 && layer.rfind("ui", 0) != 0) {
            faults.push_back(name + ": Qt below the windows: " + line);
        }
        if (target.rfind("nlohmann/", 0) == 0 && !MayUseJson(layer)) {
            faults.push_back(name + ": JSON below fleet/: " + line);
        }
        const std::string top = target.substr(0, target.find('/'));
        const bool project = target.find('/') != std::string::npos &&
                             (kMayInclude.count(top) != 0 || top == "ui" || top == "tools" ||
                              top == "tests" || top == "bench" || top == "fuzz");
        if (bracket == '<') {
            if (project) {
                faults.push_back(name + ": the project's header in angle brackets: " + line);
            }
            continue;
        }
        const std::string targetLayer = LayerOf(target);
        if (kMayInclude.count(targetLayer) == 0) {
            faults.push_back(name + ": a folder the layers do not know: " + line);
        } else if (targetLayer != layer && allowed.count(targetLayer) == 0) {
            faults.push_back(name + ": points up or across: " + line);
        }
    }
    return faults;
}

}  // namespace

TEST(Layers, EveryIncludePointsDownAndQtStaysInTheWindows) {
    const std::filesystem::path root = QUILLON_SOURCE_DIR;
    std::vector<std::string> faults;
    int filesRead = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        const std::string extension = entry.path().extension().string();
        if (OutsideTheLayers(name.substr(0, name.find('/'))) ||
            (extension != ".cpp" && extension != ".h")) {
            continue;
        }
        const std::string layer = LayerOf(name);
        if (kMayInclude.count(layer) == 0) {
            faults.push_back(name + ": in a folder the layers do not know");
            continue;
        }
        ++filesRead;
        std::ifstream file(entry.path());
        for (std::string& fault : FaultsOf(name, layer, file)) {
            faults.push_back(std::move(fault));
        }
    }
    EXPECT_GT(filesRead, 100);
    EXPECT_TRUE(faults.empty()) << [&] {
        std::string all;
        for (const std::string& fault : faults) {
            all += fault + "\n";
        }
        return all;
    }();
}

// The rule sees what a plain text match would miss.
TEST(Layers, TheRuleSeesEverySpellingOfAnInclude) {
    const struct {
        const char* layer;
        const char* line;
        bool fault;
    } cases[] = {
        {"device", "#include \"fleet/profile.h\"", true},
        {"device", "#  include \"fleet/profile.h\"", true},
        {"device", "  #include \"ui/main_window.h\"", true},
        {"device", "#include <fleet/profile.h>", true},
        {"device", "#include <device/device_link.h>", true},
        {"device", "#include \"net/socket.h\"", true},
        {"device", "#include <nlohmann/json.hpp>", true},
        {"device", "#include <QString>", true},
        {"fleet", "#include <nlohmann/json.hpp>", false},
        {"fleet", "#include \"device/device_link.h\"", false},
        {"device", "#include <vector>", false},
        {"ui", "#include <QString>", false},
    };
    for (const auto& c : cases) {
        std::istringstream file(c.line);
        EXPECT_EQ(!FaultsOf("file", c.layer, file).empty(), c.fault) << c.layer << ": " << c.line;
    }
}
