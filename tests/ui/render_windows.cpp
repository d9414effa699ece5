// Renders the program's windows offscreen to PNG files, as a user sees them, for the manual and
// for reviewing layouts: render-windows LANGUAGE OUTPUT_FOLDER. It reads a bridge registered as
// COM200 (a simulated one), working in the current folder; scripts/screenshots runs it. When the
// port map's COM210 names a serial device server, it also shows the window reading through it,
// and when COM211 names a Modbus TCP gateway, Find device searching through it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/profile_format.h"
#include "i18n/string_table.h"
#include "tests/support/mapped_peer.h"
#include "ui/compare_profile_dialog.h"
#include "ui/configuration_files.h"
#include "ui/device_history_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/find_device_dialog.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/lora_dialog.h"
#include "ui/main_window.h"
#include "ui/rs485_dialog.h"
#include "ui/value_words.h"

namespace {

// The port map entries scripts/screenshots links to a serial device server and to a Modbus TCP
// gateway.
constexpr int kServerPort = 210;
constexpr int kGatewayPort = 211;

void Settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool Save(QWidget& widget, const std::filesystem::path& file) {
    Settle(100);
    const bool saved = widget.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    return saved;
}

// A message box as ShowMessage shows it.
bool SaveMessage(QWidget& parent, const XCStringW& text, const std::filesystem::path& file,
                 MessageKind kind = MessageKind::Warning) {
    QMessageBox box(&parent);
    PrepareMessageBox(box, text, kind);
    box.show();
    return Save(box, file);
}

// An Apply of a configuration to a bridge on COM213 (the tests' bridge whose writes can be kept
// out, cut or followed by silence), for each way it can end: the question, then the main window
// as it stands when the message about the end comes, and that message.
bool RenderApplyOutcomes(CQuillonRS485Dlg& shown, const std::string& language,
                         const std::filesystem::path& output) {
    struct Outcome {
        const char* name;
        std::function<void(DevicePeer&)> arrange;
    };
    const Outcome outcomes[] = {
        {"done", [](DevicePeer&) {}},
        {"differs", [](DevicePeer& peer) { peer.KeepThroughWrites(registers::kGatewayId); }},
        {"part-way", [](DevicePeer& peer) { peer.FallSilentAfterWrites(1); }},
        // The LoRa values take two requests, the RS-485 values three.
        {"not-answering", [](DevicePeer& peer) { peer.FallSilentAfterWrites(5); }},
    };
    bool ok = true;
    const ConnectionSettings restore = shown.Settings();
    for (const Outcome& outcome : outcomes) {
        MappedPeer mapped(213, 4711);
        std::ofstream("default.xcfg") << "<config><port>213</port><portConfig>0</portConfig>"
                                         "<stNum>1</stNum></config>";
        CQuillonRS485Dlg window;
        window.Initialise();
        window.show();
        DeviceProfile profile = ProfileOf(window.Snapshot());
        profile.mode = 1;
        profile.gatewayId = 42;
        outcome.arrange(mapped.Peer());
        SetMessageHandler([&](const XCStringW& text, MessageKind kind) {
            const std::string name =
                std::string(kind == MessageKind::Question ? "apply-question"
                                                          : "apply-" + std::string(outcome.name)) +
                "-" + language + ".png";
            if (kind != MessageKind::Question) {
                ok &= Save(window, output / ("window-after-" + std::string(outcome.name) + "-" +
                                             language + ".png"));
            }
            ok &= SaveMessage(window, text, output / name, kind);
            return kResultOk;
        });
        ApplyProfile(&window, window.Settings(), profile, "site-2026.json", window.WriteHooks());
        SetMessageHandler([](const XCStringW&, MessageKind) { return kResultOk; });
    }
    std::ofstream("default.xcfg") << "<config><port>" << restore.port << "</port><portConfig>"
                                  << restore.portConfig << "</portConfig><stNum>" << restore.stNum
                                  << "</stNum></config>";
    return ok;
}

// The states a technician meets by keyboard and with the dialogs' writes, on a bridge at COM213
// whose power does not follow its frequency: the power marked, a dialog's checked write in the
// status line, one cut part way, the status details, and the window under a dark palette.
bool RenderWriteAndAccessStates(const std::string& language, const std::filesystem::path& output) {
    bool ok = true;
    MappedPeer mapped(213, 4715);
    mapped.Peer().Set32(registers::kUplinkFrequency, 7);
    mapped.Peer().Set32(registers::kTxPower, 2);
    std::ofstream("default.xcfg") << "<config><port>213</port><portConfig>0</portConfig>"
                                     "<stNum>1</stNum></config>";
    CQuillonRS485Dlg window;
    window.Initialise();
    window.show();
    ok &= Save(window, output / ("power-mark-" + language + ".png"));
    const auto writeGatewayId = [&](const char* id) {
        QTimer::singleShot(0, &window, [id] {
            auto* lora = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
            if (lora == nullptr) {
                return;
            }
            qobject_cast<QLineEdit*>(lora->Control(1609))->setText(id);
            qobject_cast<QAbstractButton*>(lora->Control(kIdOk))->click();
            if (lora->isVisible()) {
                qobject_cast<QAbstractButton*>(lora->Control(kIdCancel))->click();
            }
        });
        qobject_cast<QAbstractButton*>(window.Control(1402))->click();
    };
    SetMessageHandler([](const XCStringW&, MessageKind) { return kResultOk; });
    writeGatewayId("77");
    ok &= Save(window, output / ("written-checked-" + language + ".png"));
    mapped.Peer().FallSilentAfterWrites(1);
    SetMessageHandler([&](const XCStringW& text, MessageKind kind) {
        if (kind != MessageKind::Question) {
            ok &= SaveMessage(window, text, output / ("dialog-part-way-" + language + ".png"));
        }
        return kResultOk;
    });
    writeGatewayId("78");
    SetMessageHandler([&](const XCStringW& text, MessageKind kind) {
        ok &= SaveMessage(window, text, output / ("status-details-" + language + ".png"), kind);
        return kResultOk;
    });
    window.RefreshDeviceValues();
    window.ShowStatusDetails();
    SetMessageHandler({});
    // The same window under a dark colour scheme: its icons, the status ball and the marked
    // value stay legible.
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Text, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    dark.setColor(QPalette::ButtonText, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
    mapped.Peer().FallSilentAfterWrites(1000);
    std::ofstream("default.xcfg") << "<config><port>213</port><portConfig>0</portConfig>"
                                     "<stNum>1</stNum></config>";
    {
        CQuillonRS485Dlg shown;
        shown.Initialise();
        shown.show();
        ok &= Save(shown, output / ("main-dark-" + language + ".png"));
        qobject_cast<QLineEdit*>(shown.Control(1105))->setText("9");
        ok &= Save(shown, output / ("no-answer-dark-" + language + ".png"));
        qobject_cast<QLineEdit*>(shown.Control(1105))->setText("1");
        ConnectionSettings settings = shown.Settings();
        BridgeRS485Dlg rs485(settings, &shown);
        rs485.Initialise();
        rs485.show();
        ok &= Save(rs485, output / ("rs485-dark-" + language + ".png"));
    }
    QApplication::setPalette(light);
    std::ofstream("default.xcfg") << "<config><port>200</port><portConfig>0</portConfig>"
                                     "<stNum>1</stNum></config>";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: render-windows LANGUAGE OUTPUT_FOLDER\n");
        return 64;
    }
    const std::string language = argv[1];
    const std::filesystem::path output = argv[2];
    const std::filesystem::path bin =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!OpenStcFile((bin / ("QuillonRS-485." + language + ".stc")).c_str())) {
        std::fprintf(stderr, "render-windows: no string table for '%s'\n", language.c_str());
        return 1;
    }
    std::ofstream("default.xcfg") << "<config><port>200</port><portConfig>0</portConfig>"
                                     "<stNum>1</stNum></config>";
    // Each language's pictures start from no history at all.
    const std::filesystem::path state = std::filesystem::current_path() / ("state-" + language);
    std::filesystem::remove_all(state);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    bool ok = true;
    CQuillonRS485Dlg window;
    window.Initialise();
    window.show();
    ok &= Save(window, output / ("main-" + language + ".png"));
    // Typed as a user would: no device answers on station 9.
    auto* station = qobject_cast<QLineEdit*>(window.Control(1105));
    station->setText("9");
    ok &= Save(window, output / ("no-answer-" + language + ".png"));
    station->setText("1");

    ConnectionSettings settings = window.Settings();
    BridgeRS485Dlg rs485(settings, &window);
    rs485.Initialise();
    rs485.show();
    ok &= Save(rs485, output / ("rs485-" + language + ".png"));
    rs485.hide();
    QuillonDlg lora(settings, &window);
    lora.Initialise();
    lora.show();
    ok &= Save(lora, output / ("lora-" + language + ".png"));
    lora.hide();

    // Device history: none kept yet, then after three writes from the dialogs, confirmed as a
    // user would.
    const auto history = [&](const char* state) {
        DeviceHistoryDialog dialog(window.Settings(), window.QWidget::windowIcon(), &window);
        dialog.Initialise();
        dialog.show();
        ok &= Save(dialog, output / ("history-" + std::string(state) + "-" + language + ".png"));
    };
    history("empty");
    SetMessageHandler([](const XCStringW&, MessageKind) { return kResultOk; });
    for (const char* gateway : {"42", "7"}) {
        QuillonDlg write(settings, &window);
        write.Initialise();
        qobject_cast<QLineEdit*>(write.Control(1609))->setText(gateway);
        qobject_cast<QAbstractButton*>(write.Control(kIdOk))->click();
        if (std::string(gateway) == "42") {
            BridgeRS485Dlg mode(settings, &window);
            mode.Initialise();
            auto* modeChoice = qobject_cast<QComboBox*>(mode.Control(1501));
            modeChoice->setCurrentIndex(1 - modeChoice->currentIndex());
            qobject_cast<QAbstractButton*>(mode.Control(kIdOk))->click();
        }
    }
    SetMessageHandler({});
    history("full");
    // The same history with its oldest entry changed afterwards: the break is named below it.
    for (const std::string& serial : DeviceHistory::SerialNumbersKept()) {
        const std::vector<HistoryEntry> kept = DeviceHistory::List(serial);
        if (!kept.empty()) {
            std::ofstream(kept.back().file, std::ios::app) << ' ';
        }
    }
    history("altered");

    // Find device: found, none found (no device on those stations), and in the middle of a
    // search.
    struct Search {
        const char* name;
        std::vector<int> stations;
    };
    for (const Search& search : {Search{"find", {1, 2, 3}}, Search{"find-none", {5, 6}},
                                 Search{"find-searching", ScanPlan::DefaultStations()}}) {
        FindDeviceDialog find(window.Settings(), window.QWidget::windowIcon(), &window);
        find.SetLogLines(
            [&window](const std::string& line) { window.ExchangeLog()->AddEvent(line); });
        ScanPlan plan;
        plan.stations = search.stations;
        find.SetPlan(plan);
        find.Initialise();
        find.show();
        qobject_cast<QAbstractButton*>(find.Control(1703))->click();  // Search
        const bool midway = std::string(search.name) == "find-searching";
        for (int waited = 0; find.Searching() && waited < (midway ? 30 : 400); ++waited) {
            Settle(50);
        }
        ok &= Save(find, output / (std::string(search.name) + "-" + language + ".png"));
        find.StopSearch();
        find.hide();
    }

    // A bridge behind a serial device server, when the port map names one as COM210: read, then
    // with the server stopped (scripts/screenshots stops it on the line "server shown").
    if (PortServer(kServerPort)) {
        std::ofstream("default.xcfg") << "<config><port>" << kServerPort
                                      << "</port><portConfig>0</portConfig><stNum>1</stNum>"
                                         "</config>";
        CQuillonRS485Dlg remote;
        remote.Initialise();
        remote.show();
        ok &= Save(remote, output / ("server-" + language + ".png"));
        // The open port list, where the entry shows its server.
        auto* ports = qobject_cast<QComboBox*>(remote.Control(1101));
        ports->showPopup();
        ok &= Save(*ports->view()->window(), output / ("server-list-" + language + ".png"));
        ports->hidePopup();
        std::printf("server shown\n");
        std::fflush(stdout);
        std::string reply;
        std::getline(std::cin, reply);  // the server has stopped
        remote.RefreshDeviceValues();
        ok &= Save(remote, output / ("server-gone-" + language + ".png"));
    }

    // Find device through a gateway, when the port map's COM211 names one: no line settings are
    // claimed there.
    if (const std::optional<ServerAddress> gateway = PortServer(kGatewayPort);
        gateway && gateway->protocol == ServerProtocol::ModbusTcp) {
        FindDeviceDialog find({kGatewayPort, 0, 1}, window.QWidget::windowIcon(), &window);
        ScanPlan plan;
        plan.stations = {1, 2, 3};
        find.SetPlan(plan);
        find.Initialise();
        find.show();
        qobject_cast<QAbstractButton*>(find.Control(1703))->click();  // Search
        for (int waited = 0; find.Searching() && waited < 400; ++waited) {
            Settle(50);
        }
        ok &= Save(find, output / ("find-gateway-" + language + ".png"));
        // The main window reading through it: its line settings are the gateway's own.
        std::ofstream("default.xcfg") << "<config><port>" << kGatewayPort
                                      << "</port><portConfig>0</portConfig><stNum>1</stNum>"
                                         "</config>";
        CQuillonRS485Dlg behind;
        behind.Initialise();
        behind.show();
        ok &= Save(behind, output / ("main-gateway-" + language + ".png"));
        std::ofstream("default.xcfg") << "<config><port>200</port><portConfig>0</portConfig>"
                                         "<stNum>1</stNum></config>";
    }
    // An RS-485 write that moves the bridge away from a gateway's line settings: the warning
    // before the question, and what the dialog says after the write.
    for (const auto& [id, name] :
         {std::pair{157u, "gateway-move"}, std::pair{158u, "gateway-moved"}}) {
        XCStringW text;
        LoadStcString(text, id);
        text += u"\n\n";
        text += window.Snapshot().PortConfigText(2);
        ok &= SaveMessage(window, text, output / (std::string(name) + "-" + language + ".png"));
    }

    // The window's menu (a right click), with Save configuration... and Apply configuration...
    // beside the other tools, and the question before a configuration is applied.
    QTimer::singleShot(300, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            ok &= Save(*menu, output / ("menu-" + language + ".png"));
            menu->close();
        }
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(40, 40),
                            window.mapToGlobal(QPoint(40, 40)));
    QApplication::sendEvent(&window, &click);
    ok &= RenderApplyOutcomes(window, language, output);

    // Pinning a port to its adapter from the menu: done, and refused for a port without one.
    PinResult pinned;
    pinned.outcome = PinOutcome::Pinned;
    pinned.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
    ok &= SaveMessage(window, PinWords(33, pinned), output / ("pin-done-" + language + ".png"),
                      MessageKind::Information);
    PinResult noAdapter;
    noAdapter.outcome = PinOutcome::NotAnAdapter;
    ok &=
        SaveMessage(window, PinWords(1, noAdapter), output / ("pin-refused-" + language + ".png"));

    // The question before a TLS server's certificate is trusted (No by default).
    CertificateFacts certificate;
    certificate.subject = "CN=gw-north.site.example,O=Site";
    certificate.issuer = "CN=Site CA,O=Site";
    certificate.notBefore = "2026-12-01 00:00:00 UTC";
    certificate.notAfter = "2027-12-01 00:00:00 UTC";
    certificate.sha256 =
        "C2:40:32:9A:7E:E9:27:F7:C0:E4:D6:B8:F7:BE:1F:4A:C6:BA:B7:B8:94:53:39:F5:6C:EA:62:08:6B:"
        "A8:35:6E";
    ok &= SaveMessage(window, TrustQuestionWords("mbaps://10.0.0.9:802", certificate),
                      output / ("trust-question-" + language + ".png"),
                      MessageKind::QuestionNoByDefault);
    // ...and the warning when a server trusted before shows another certificate.
    certificate.names = {"gw-north.site.example", "10.0.0.9"};
    ok &= SaveMessage(window,
                      TrustQuestionWords("mbaps://10.0.0.9:802", certificate,
                                         KnownServer{"mbaps://10.0.0.9:802",
                                                     "5E:19:0A:77:C3:D2:81:4B:9F:60:2E:A1:37:"
                                                     "C8:54:1D:E2:09:BB:7A:46:F3:2C:98:15:6D:"
                                                     "0E:A4:B7:3F:82:C1",
                                                     "2026-03-14 09:26:53 UTC"}),
                      output / ("trust-changed-" + language + ".png"),
                      MessageKind::QuestionNoByDefault);

    // ...and what the window says when the accepted certificate cannot be added.
    ok &= SaveMessage(window,
                      TrustNotAddedWords({}, CheckedFileFault::NotAFile,
                                         "/home/ana/.config/Tarvel/QuillonRS485/tls/ca.pem"),
                      output / ("trust-not-added-" + language + ".png"));

    // A refused restore, as the message box shows it.
    ok &= SaveMessage(window,
                      RefusalWords(window.Snapshot(), {WriteRefusal::Reason::NoSilentTime,
                                                       DeviceValue::SilentTime, 1, 0, 1}),
                      output / ("refused-restore-" + language + ".png"));

    // A state folder others may write, as the window says it once at start.
    XCStringW refused;
    LoadStcString(refused, 171);
    refused += u"\n";
    FolderTrust open;
    open.problem = FolderTrust::Problem::OthersMayWrite;
    open.folder = "/home/ana/.local/state";
    refused += FolderTrustWords(open);
    ok &= SaveMessage(window, refused, output / ("refused-folder-" + language + ".png"));

    // Failures as a configuration's Apply says them: a busy serial device server, the station
    // behind a gateway silent, a file with a value out of range, a full disk.
    DeviceFailure busy;
    busy.result = PortNotOpened;
    busy.open.error = PortOpenError::ServerBusy;
    ok &= SaveMessage(window, DeviceFailureWords(busy),
                      output / ("failure-busy-server-" + language + ".png"));
    DeviceFailure silent;
    silent.result = ExchangeFailed;
    silent.lastExchange = ExchangeRecord{};
    silent.lastExchange->result = ExchangeResult::Exception;
    silent.lastExchange->exceptionCode = 11;
    ok &= SaveMessage(window, DeviceFailureWords(silent),
                      output / ("failure-gateway-station-" + language + ".png"));
    ProfileProblem outOfRange;
    outOfRange.kind = ProfileProblem::Kind::OutOfRange;
    outOfRange.value = DeviceValue::UplinkFrequency;
    XCStringW cannotApply;
    LoadStcString(cannotApply, 163);
    cannotApply += u"\n/home/ana/Documents/A123456.json\n";
    cannotApply += ProfileProblemWords(outOfRange);
    ok &= SaveMessage(window, cannotApply, output / ("apply-refused-" + language + ".png"));
    XCStringW notSaved;
    LoadStcString(notSaved, 164);
    notSaved += u"\n";
    notSaved += ReplaceFailureWords("/media/usb/A123456.json", ReplaceResult::WriteFailed, ENOSPC);
    ok &= SaveMessage(window, notSaved, output / ("save-failed-" + language + ".png"));

    // Compare with profile: a profile the bridge differs from, its own, and no bridge there.
    const DeviceProfile own = ProfileOf(window.Snapshot());
    DeviceProfile site = own;
    site.mode = 1;
    site.gatewayId = 77;
    site.uplinkFrequency = 7;
    ConnectionSettings nowhere = window.Settings();
    nowhere.stNum = 9;
    for (const auto& [state, profile, at] :
         {std::tuple{"differs", site, window.Settings()},
          std::tuple{"same", own, window.Settings()}, std::tuple{"no-answer", site, nowhere}}) {
        CompareProfileDialog compare(at, profile, "site.json", window.QWidget::windowIcon(),
                                     &window);
        compare.Initialise();
        compare.show();
        ok &= Save(compare, output / ("compare-" + std::string(state) + "-" + language + ".png"));
    }

    window.OpenExchangeLog();
    ok &= Save(*window.ExchangeLog(), output / ("log-" + language + ".png"));
    ok &= RenderWriteAndAccessStates(language, output);
    // A folder where the settings file belongs, as the window says it once at the start.
    XCStringW folderText;
    LoadStcString(folderText, 319);
    folderText += u"\n/home/ana/.config/Tarvel/QuillonRS485/default.xcfg\n";
    XCStringW whatToDo;
    LoadStcString(whatToDo, 320);
    folderText += whatToDo;
    ok &= SaveMessage(window, folderText, output / ("settings-folder-" + language + ".png"));
    return ok ? 0 : 1;
}
