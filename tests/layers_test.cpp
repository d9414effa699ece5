// The layers of the source tree, held as a table: every include points down (or within its own
// folder), and Qt appears only in the windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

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

}  // namespace

TEST(Layers, EveryIncludePointsDownAndQtStaysInTheWindows) {
    const std::filesystem::path root = QUILLON_SOURCE_DIR;
    std::vector<std::string> faults;
    int filesRead = 0;
    for (const auto& [layer, allowed] : kMayInclude) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / layer)) {
            const std::string name = std::filesystem::relative(entry.path(), root).string();
            const std::string extension = entry.path().extension().string();
            if (LayerOf(name) != layer || (extension != ".cpp" && extension != ".h")) {
                continue;
            }
            ++filesRead;
            std::ifstream file(entry.path());
            std::string line;
            while (std::getline(file, line)) {
                if (line.rfind("#include <Q", 0) == 0 && layer.rfind("ui", 0) != 0) {
                    faults.push_back(name + ": " + line);
                }
                if (line.rfind("#include \"", 0) != 0) {
                    continue;
                }
                const std::string target = line.substr(10, line.find('"', 10) - 10);
                const std::string targetLayer = LayerOf(target);
                if (targetLayer != layer && allowed.count(targetLayer) == 0) {
                    faults.push_back(name + ": " + line);
                }
            }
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
