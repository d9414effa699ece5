// Save configuration... and Apply configuration... of the main window, with their file dialogs.
#include "ui/configuration_files.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "tests/support/mapped_peer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/compare_profile_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/main_window.h"

namespace {

class ConfigurationFiles : public WindowTest {
  protected:
    // Answers the next file dialog with this path, as a user who types it and presses Enter; an
    // empty path cancels it.
    void AnswerFileDialog(const std::string& path) {
        QTimer::singleShot(50, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (path.empty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field, as a user does; then Enter.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    QWidget parent;
    const ConnectionSettings bridge{kSimPort, 0, 1};
};

}  // namespace

// One bridge's configuration, saved from the window, goes to the next bridge from the window:
// the changes are shown and asked for, written with a backup, and checked.
TEST_F(ConfigurationFiles, SavedFromOneBridgeAndAppliedToTheNext) {
    const std::filesystem::path file = folder.Path() / "C1.json";
    StartBridge({"--mode", "master", "--serial", "C1"});
    ASSERT_EQ(sim->Command("set 89 77"), "ok");
    AnswerFileDialog(file.string());
    std::vector<std::string> logged;
    const auto log = [&logged](const std::string& line) { logged.push_back(line); };
    SaveConfiguration(&parent, bridge, log);
    EXPECT_EQ(messages, std::vector<std::string>{"Configuration saved:\n" + file.string()});
    EXPECT_EQ(kinds, std::vector<MessageKind>{MessageKind::Information});
    EXPECT_EQ(logged, std::vector<std::string>{"Save configuration of C1 to " + file.string()});
    messages.clear();
    kinds.clear();
    DeviceProfile saved;
    std::string problem;
    ASSERT_TRUE(ReadProfileFile(file.string(), saved, problem)) << problem << Read(file);
    EXPECT_EQ(saved.mode, 1);
    EXPECT_EQ(saved.gatewayId, 77);

    StartBridge({"--serial", "C2", "--station", "4"});
    const ConnectionSettings next{kSimPort, 0, 4};
    AnswerFileDialog(file.string());
    std::vector<DeviceFoundAgain> shown;
    ASSERT_TRUE(ApplyConfiguration(
        &parent, next,
        {log, [&shown](const DeviceFoundAgain& found) { shown.push_back(found); }, {}}))
        << Join(messages);
    // The question names the file and the device; the end says the write was checked and where
    // the device answers, once the screen has what the check read.
    ASSERT_EQ(messages.size(), 2u) << Join(messages);
    EXPECT_TRUE(
        messages[0].starts_with("File: C1.json\nDevice: C2, COM200\n\n"
                                "Apply this configuration? These values will change:"))
        << messages[0];
    EXPECT_EQ(messages[1],
              "Written and checked: the device holds every value written.\n"
              "The device answers at: COM200, station 4, 9600, 8, N, 1");
    EXPECT_EQ(kinds, (std::vector<MessageKind>{MessageKind::Question, MessageKind::Information}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].device.gatewayId, 77);
    EXPECT_EQ(shown[0].at.station, 4);
    EXPECT_EQ(logged.back(), "Apply configuration C1.json to C2 on COM200: written and checked");
    EXPECT_TRUE(Has(messages[0], "Operating mode: Slave -> Master")) << messages[0];
    EXPECT_TRUE(Has(messages[0], "Gateway ID: 1 -> 77")) << messages[0];
    EXPECT_TRUE(Has(messages[0], "Transmission power: 14 dBm -> 20 dBm")) << messages[0];
    DeviceSnapshot held;
    ASSERT_EQ(held.ReadDevice(kSimPort, 0, 4), ReadOk);
    EXPECT_EQ(held.rs485Mode, 1);
    EXPECT_EQ(held.gatewayId, 77);
    std::vector<std::filesystem::path> damaged;
    EXPECT_EQ(DeviceHistory::List("C2", &damaged).size(), 1u);

    // Again: nothing to change, nothing written.
    messages.clear();
    AnswerFileDialog(file.string());
    EXPECT_FALSE(ApplyConfiguration(&parent, next, {}));
    EXPECT_EQ(messages, std::vector<std::string>{
                            "The device already holds these values: nothing was written."});
    EXPECT_EQ(DeviceHistory::List("C2", &damaged).size(), 1u);
}

// What cannot be applied or saved is said, and nothing is written; Cancel in a file dialog does
// nothing at all.
TEST_F(ConfigurationFiles, WhatCannotBeDoneIsSaidAndNothingWritten) {
    StartBridge({"--serial", "C3", "--log"});
    const std::filesystem::path damaged = folder.Path() / "damaged.json";
    std::ofstream(damaged) << R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 7}, "silentTime": null}})";
    // A value out of range is named as the window labels it.
    const std::filesystem::path outOfRange = folder.Path() / "out-of-range.json";
    std::ofstream(outOfRange) << R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 1}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 99}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 1}})";
    for (const auto& [file, detail] :
         {std::pair{damaged, std::string("The configuration is damaged: a value is missing, "
                                         "unknown or of the wrong kind.")},
          std::pair{
              outOfRange,
              std::string("A value lies outside what the device can hold:\nUplink frequency")}}) {
        messages.clear();
        AnswerFileDialog(file.string());
        EXPECT_FALSE(ApplyConfiguration(&parent, bridge, {}));
        EXPECT_EQ(messages, std::vector<std::string>{"This file cannot be applied:\n" +
                                                     file.string() + "\n" + detail});
    }

    messages.clear();
    AnswerFileDialog("");
    EXPECT_FALSE(ApplyConfiguration(&parent, bridge, {}));
    AnswerFileDialog("");
    SaveConfiguration(&parent, bridge, {});
    EXPECT_TRUE(messages.empty()) << Join(messages);

    // A folder that is not there.
    AnswerFileDialog((folder.Path() / "missing" / "C3.json").string());
    SaveConfiguration(&parent, bridge, {});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The configuration could not be saved:\n" +
                               (folder.Path() / "missing" / "C3.json").string() +
                               "\nThe file could not be written.");

    // A device that does not answer: nothing is asked.
    messages.clear();
    ASSERT_EQ(sim->Command("fault silent"), "ok");
    SaveConfiguration(&parent, bridge, {});
    EXPECT_EQ(messages, std::vector<std::string>{"The device does not answer."});
    sim->Finish();
    EXPECT_EQ(WriteRequestsIn(sim->ErrorOutput()), 0u);
}

// Compare with profile shows only the values that differ, each as the profile has it and as the
// device holds it, writes nothing, and applies the profile from there; a device that holds it or
// does not answer leaves nothing to apply.
TEST_F(ConfigurationFiles, CompareShowsWhatDiffersAndAppliesFromThere) {
    StartBridge({"--serial", "C4", "--log"});
    DeviceProfile site;
    site.mode = 1;  // transmits on the downlink, 869,525 MHz: 20 dBm
    site.silentTime = 0;
    site.uplinkMode = 5;
    site.downlinkMode = 5;
    site.uplinkFrequency = 3;
    site.downlinkFrequency = 7;
    site.gatewayId = 77;
    const auto cells = [](const CompareProfileDialog& dialog) {
        std::vector<std::string> rows;
        for (int row = 0; row < dialog.ListCount(2002); ++row) {
            std::string cell;
            for (int column = 0; column < 3; ++column) {
                cell += (column == 0 ? "" : " | ") +
                        ToQString(dialog.ListCell(2002, row, column)).toStdString();
            }
            rows.push_back(cell);
        }
        return rows;
    };
    {
        CompareProfileDialog compare(bridge, site, "site.json", QIcon(), &parent);
        compare.Initialise();
        EXPECT_EQ(cells(compare), (std::vector<std::string>{
                                      "Operating mode | Master | Slave", "Gateway ID | 77 | 1",
                                      "Transmission power | 20 dBm | 14 dBm"}));
        EXPECT_EQ(Text(compare, 2001), "Profile site.json  \u00B7  Device C4 (COM200)");
        EXPECT_EQ(Text(compare, 2003), "These values of the device differ from the profile.");
        EXPECT_TRUE(compare.Control(kIdOk)->isEnabled());
        EXPECT_TRUE(DeviceHistory::List("C4").empty()) << "a comparison writes nothing";
        Press(compare, kIdOk);
        ASSERT_EQ(messages.size(), 2u) << Join(messages);
        EXPECT_TRUE(messages[0].starts_with("File: site.json\nDevice: C4, COM200")) << messages[0];
        EXPECT_EQ(compare.result(), kResultOk);
    }
    DeviceSnapshot held;
    ASSERT_EQ(held.ReadDevice(kSimPort, 0, 1), ReadOk);
    EXPECT_EQ(held.rs485Mode, 1);
    EXPECT_EQ(held.gatewayId, 77);
    const std::size_t writes = WriteRequestsIn(sim->ErrorOutput());

    const ConnectionSettings nowhere{kSimPort, 0, 9};
    for (const auto& [at, status] :
         {std::pair{bridge, "The device holds every value of the profile."},
          std::pair{
              nowhere,
              "The device on the selected port does not answer, so it cannot be compared."}}) {
        CompareProfileDialog compare(at, site, "site.json", QIcon(), &parent);
        compare.Initialise();
        EXPECT_EQ(compare.DifferenceCount(), 0u);
        EXPECT_EQ(Text(compare, 2003), status);
        EXPECT_FALSE(compare.Control(kIdOk)->isEnabled());
    }
    EXPECT_EQ(WriteRequestsIn(sim->ErrorOutput()), writes);

    // A file that is no profile is said as the comparison's.
    const std::filesystem::path damaged = folder.Path() / "damaged.json";
    std::ofstream(damaged) << "{";
    messages.clear();
    AnswerFileDialog(damaged.string());
    EXPECT_FALSE(ChooseProfile(&parent, 198, 206).has_value());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("This file cannot be compared:\n" + damaged.string()))
        << messages[0];
}

// After each way an Apply can end, the main window shows what the device holds when the message
// comes, with the icon that says what the message is, and the exchange log names the write and
// its end. The device is a bridge whose writes can be kept out, cut or followed by silence.
TEST_F(ConfigurationFiles, AfterEveryOutcomeTheScreenShowsWhatTheDeviceHolds) {
    StartBridge();  // also makes the port map folder
    struct Case {
        const char* name;
        std::function<void(DevicePeer&)> arrange;
        bool silentTime;  // the file sets the answer in silent time
        MessageKind kind;
        std::string message;       // how the message after the question starts
        std::string gatewayShown;  // on the screen as the message comes
    };
    const std::vector<Case> cases = {
        {"done", [](DevicePeer&) {}, false, MessageKind::Information,
         "Written and checked: the device holds every value written.\nThe device answers at: "
         "COM213, station 1, 9600, 8, N, 1",
         "42"},
        {"differs", [](DevicePeer& peer) { peer.KeepThroughWrites(registers::kGatewayId); }, false,
         MessageKind::Warning,
         "The device holds other values than those written:\nGateway ID: written 42, the device "
         "holds 1",
         "1"},
        {"cut part way", [](DevicePeer& peer) { peer.FallSilentAfterWrites(1); }, false,
         MessageKind::Warning,
         "The write stopped part way: part of it may have reached the device.\nDevice history "
         "keeps what the device held before the write: restore it from there.",
         "-"},
        {"not answering", [](DevicePeer& peer) { peer.FallSilentAfterWrites(2); }, false,
         MessageKind::Warning,
         "Written, but the device does not answer where the configuration puts it.", "-"},
        {"refused", [](DevicePeer& peer) { peer.Set(registers::kSoftwareVersion, 0x0100); }, true,
         MessageKind::Warning, "The device's software does not have the answer in silent time",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedPeer mapped(213, 4800);
        DevicePeer& peer = mapped.Peer();
        if (c.silentTime) {
            c.arrange(peer);  // the software the window reads at its start
        }
        Configure(213, 0, 1);
        CQuillonRS485Dlg window;
        window.Initialise();
        ASSERT_EQ(Text(window, 1412), "1");

        DeviceSnapshot held;
        ASSERT_EQ(held.ReadDevice(213, 0, 1), ReadOk);
        nlohmann::json profile;
        ProfileProblem problem;
        ASSERT_TRUE(ExportProfile(held, "COM213", profile, problem));
        profile["lora"]["gatewayId"] = 42;
        if (c.silentTime) {
            profile["rs485"]["silentTime"] = {{"code", 1}};
        }
        const std::filesystem::path file = folder.Path() / "site.json";
        std::ofstream(file) << profile.dump();
        if (!c.silentTime) {
            c.arrange(peer);  // for the write
        }

        std::vector<std::string> shown;  // the messages, each with the gateway id on the screen
        std::vector<MessageKind> shownKinds;
        SetMessageHandler([&](const XCStringW& text, MessageKind kind) {
            shown.push_back(Plain(text) + " | " + Text(window, 1412));
            shownKinds.push_back(kind);
            return kResultOk;
        });
        AnswerFileDialog(file.string());
        window.ApplyConfigurationFile();
        ASSERT_FALSE(shown.empty());
        const std::string& last = shown.back();
        EXPECT_TRUE(last.starts_with(c.message)) << last;
        EXPECT_TRUE(last.ends_with(" | " + c.gatewayShown)) << last;
        EXPECT_EQ(shownKinds.back(), c.kind);
        if (!c.silentTime) {
            EXPECT_NE(window.ExchangeLog()->AllText().find(
                          "Apply configuration site.json to  4800 on COM213: "),
                      std::string::npos)
                << window.ExchangeLog()->AllText();
        }
        // What stays on the screen is what a fresh read finds.
        DeviceSnapshot fresh;
        const bool answers = fresh.ReadDevice(213, 0, 1) == ReadOk;
        EXPECT_EQ(Text(window, 1412),
                  answers ? std::to_string(static_cast<long>(fresh.gatewayId)) : "-");
    }
}
