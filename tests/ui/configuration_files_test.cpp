// Save configuration... and Apply configuration... of the main window, with their file dialogs.
#include "ui/configuration_files.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <fstream>

#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "tests/ui/ui_fixture.h"
#include "ui/compare_profile_dialog.h"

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
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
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
    SaveConfiguration(&parent, bridge);
    EXPECT_TRUE(messages.empty()) << Join(messages);
    DeviceProfile saved;
    std::string problem;
    ASSERT_TRUE(ReadProfileFile(file.string(), saved, problem)) << problem << Read(file);
    EXPECT_EQ(saved.mode, 1);
    EXPECT_EQ(saved.gatewayId, 77);

    StartBridge({"--serial", "C2", "--station", "4"});
    const ConnectionSettings next{kSimPort, 0, 4};
    AnswerFileDialog(file.string());
    const std::optional<ConnectionSettings> now = ApplyConfiguration(&parent, next, {});
    ASSERT_TRUE(now.has_value()) << Join(messages);
    EXPECT_EQ(now->stNum, 4);
    ASSERT_EQ(messages.size(), 1u) << Join(messages);
    EXPECT_TRUE(messages[0].starts_with("Apply this configuration? These values will change:"));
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
    EXPECT_FALSE(ApplyConfiguration(&parent, next, {}).has_value());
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
        EXPECT_FALSE(ApplyConfiguration(&parent, bridge, {}).has_value());
        EXPECT_EQ(messages, std::vector<std::string>{"This file cannot be applied:\n" +
                                                     file.string() + "\n" + detail});
    }

    messages.clear();
    AnswerFileDialog("");
    EXPECT_FALSE(ApplyConfiguration(&parent, bridge, {}).has_value());
    AnswerFileDialog("");
    SaveConfiguration(&parent, bridge);
    EXPECT_TRUE(messages.empty()) << Join(messages);

    // A folder that is not there.
    AnswerFileDialog((folder.Path() / "missing" / "C3.json").string());
    SaveConfiguration(&parent, bridge);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The configuration could not be saved:\n" +
                               (folder.Path() / "missing" / "C3.json").string() +
                               "\nThe file could not be written.");

    // A device that does not answer: nothing is asked.
    messages.clear();
    ASSERT_EQ(sim->Command("fault silent"), "ok");
    SaveConfiguration(&parent, bridge);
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
        ASSERT_EQ(messages.size(), 1u) << Join(messages);
        EXPECT_TRUE(messages[0].starts_with("Apply this configuration?")) << messages[0];
        EXPECT_EQ(compare.result(), kResultOk);
        EXPECT_EQ(compare.Applied().stNum, 1);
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
