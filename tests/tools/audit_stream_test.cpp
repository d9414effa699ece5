/*
 * Drives real writes into simulated bridges and then reads the resulting history back through the
 * command line, as JSON, as text and with its chain checked. The writes come first and in a fixed
 * order, because the later checks pick entries by position. One temporary state folder, set
 * through the environment, ties the steps together: what the writes leave there is what the
 * history commands list. The last part alters one stored entry on disk, so whatever needs an
 * intact history has to run before it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fleet/device_write.h"
#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace {

// Parses one JSON document per line. A blank or malformed line makes parse throw, which fails the
// calling test, so output mixed with other text cannot pass unnoticed.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

}  // namespace

// Three bridges written from the three fronts (the command line, provisioning, and the window's
// write through the core) make one stream, oldest first, each line naming the bridge, who wrote
// from where and through which port; --since cuts it, --verify tells a changed history.
TEST(AuditStream, ThreeBridgesFromThreeFrontsMakeOneStream) {
    TempFolder state;
    TempFolder folder;
    // Set before the first write, so that the writes and the history commands share this folder
    // and entries from the user's own history don't upset the counts below.
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    const std::string profile = (folder.Path() / "profile.json").string();
    WriteText(profile, R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 1}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 7}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 77}})");
    SimProcess command({"--no-wire-timing", "--serial", "S1"});
    SimProcess provisioned({"--no-wire-timing", "--serial", "S2"});
    SimProcess window({"--no-wire-timing", "--serial", "S3"});

    const CliRun written = Cli({"write-lora", command.Path(), "--gateway-id", "42", "-y"});
    ASSERT_EQ(written.code, 0) << written.err;
    const std::string report = (folder.Path() / "report.jsonl").string();
    const CliRun provision = Cli(
        {"provision", profile, "--port", provisioned.Path(), "--once", "-y", "--report", report});
    ASSERT_EQ(provision.code, 0) << provision.err;
    // The plan is worked out from what the bridge holds now and what the profile wants, so the
    // read has to succeed before the write can be planned.
    DeviceSnapshot before;
    ASSERT_EQ(before.ReadDevice(std::filesystem::path(window.Path()), 0, 1), ReadOk);
    DeviceProfile wanted;
    std::string problem;
    ASSERT_TRUE(ParseProfile(ReadText(profile), wanted, problem)) << problem;
    // Called directly, as no window runs here. The device is opened by its path, while COM9 is
    // only the name handed along for the record: the entry should show COM9 as port and the path
    // as portResolved.
    const WriteReport dialog = WriteDevice({{std::filesystem::path(window.Path()), 0, 1},
                                            "COM9",
                                            WritePath::Window,
                                            ReadBack::No,
                                            WithoutBackup::Refuse,
                                            "lora-dialog"},
                                           &before, *PlanProfileWrite(before, wanted, 0, 1).plan);
    ASSERT_EQ(dialog.outcome, WriteOutcome::Done);

    const CliRun all = Cli({"history", "--all", "--json"});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::vector<nlohmann::json> lines = JsonLines(all.out);
    ASSERT_EQ(lines.size(), 3u) << all.out;
    // In the order of the writes above, since the stream is expected oldest first.
    const struct {
        const char* serial;
        const char* writtenBy;
        const char* action;
        std::string port;
        std::string resolved;
    } expected[] = {
        {"S1", "command", "write-lora", command.Path(), command.Path()},
        {"S2", "provisioning", "provision", provisioned.Path(), provisioned.Path()},
        {"S3", "window", "lora-dialog", "COM9", window.Path()},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        const nlohmann::json& line = lines[i];
        EXPECT_EQ(line["format"], "quillon-rs485-audit");
        EXPECT_EQ(line["version"], 1);
        EXPECT_EQ(line["serialNumber"], expected[i].serial);
        EXPECT_EQ(line["writtenBy"], expected[i].writtenBy);
        EXPECT_EQ(line["action"], expected[i].action);
        EXPECT_EQ(line["port"], expected[i].port);
        EXPECT_EQ(line["portResolved"], expected[i].resolved);
        EXPECT_EQ(line["outcome"], "done");
        EXPECT_FALSE(line["user"].get<std::string>().empty());
        EXPECT_FALSE(line["host"].get<std::string>().empty());
        // Each bridge has a chain of its own: all three entries are a first write, so each has
        // sequence 1 rather than 1, 2, 3.
        EXPECT_EQ(line["chain"]["sequence"], 1);
        if (i > 0) {
            // Equal times are allowed, as two writes may fall within the clock's resolution.
            EXPECT_LE(lines[i - 1]["time"], line["time"]);
        }
    }
    // The provisioning report names who and where on its lines too, each linked to the one
    // before it.
    const std::vector<nlohmann::json> reported = JsonLines(ReadText(report));
    // The report is chained separately from the history: its second line has sequence 2, though
    // the bridge's history entry has 1.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0]["user"], lines[1]["user"]);
    EXPECT_EQ(reported[1]["portResolved"], provisioned.Path());
    EXPECT_EQ(reported[1]["chain"]["sequence"], 2);

    // The limit is inclusive: cutting at the second entry's own time keeps the second and the
    // third.
    const CliRun since =
        Cli({"history", "--all", "--since", lines[1]["time"].get<std::string>(), "--json"});
    EXPECT_EQ(JsonLines(since.out).size(), 2u) << since.out;
    const CliRun text = Cli({"history", "--all"});
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3) << text.out;
    EXPECT_NE(text.out.find("  S3  window (lora-dialog)  "), std::string::npos) << text.out;

    const CliRun verified = Cli({"history", "--all", "--verify", "--json"});
    EXPECT_EQ(verified.code, 0) << verified.err;
    const std::vector<nlohmann::json> verdicts = JsonLines(verified.out);
    // Three entries and then three verdicts, one for each bridge, so index 3 is the first verdict.
    ASSERT_EQ(verdicts.size(), 6u);
    EXPECT_EQ(verdicts[3]["format"], "quillon-rs485-audit-chain");
    EXPECT_EQ(verdicts[3]["verdict"], "intact");
    // An added newline leaves the JSON's meaning as it was, yet must break the chain: the check
    // covers the stored bytes, not just the parsed values.
    const std::filesystem::path changed = lines[1]["file"].get<std::string>();
    WriteText(changed, ReadText(changed) + "\n");
    const CliRun broken = Cli({"history", "S2", "--verify"});
    EXPECT_EQ(broken.code, 7) << broken.err;
    EXPECT_NE(broken.out.find("Chain: broken: the entry " + lines[1]["time"].get<std::string>() +
                              " was changed after it was written"),
              std::string::npos)
        << broken.out;
    // Wrong usage gives 64, apart from the 7 of a broken chain: here --since with neither a bridge
    // nor --all, then a bridge together with --all.
    EXPECT_EQ(Cli({"history", "--since", "2026-12-15T08:00Z"}).code, 64);
    EXPECT_EQ(Cli({"history", "S1", "--all"}).code, 64);
    unsetenv("XDG_STATE_HOME");
}
