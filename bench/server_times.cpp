// A bridge reached through ser2net and through the simulator's Modbus TCP gateway on the loopback
// address, each also inside TLS (ser2net's ssl layer; stunnel's and socat's TLS fronts before
// the gateway, as mbaps://), beside the same simulator reached directly: the read-out's exchange
// (9600 8N1, the simulator answering at line speed) and the whole read-out with its open and
// close, runs alternating, medians shown; then a full scan of a silent port, directly and through
// RFC 2217, and a scan of 247 unit ids through a gateway that answers exception 11 after 5 ms.
// usage: server_times [RUNS] [--no-scan]   (default 31 runs; the two scans take about 3 minutes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "device/exchange_observer.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Way {
    const char* name;
    std::string port;
    std::vector<double> exchange;
    std::vector<double> readout;
};

double ScanSeconds(const std::string& port) {
    const Clock::time_point start = Clock::now();
    DeviceScan scan;
    scan.Run({DevicePort(std::filesystem::path(port))}, ScanPlan{}, ScanCallbacks{});
    return Milliseconds(Clock::now() - start) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
    const bool scans = !(argc > 2 && std::string(argv[2]) == "--no-scan");
    double exchangeMs = 0;
    SetExchangeObserver(
        [&](const ExchangeRecord& record) { exchangeMs = Milliseconds(record.duration); });
    {
        SimProcess direct({});
        SimProcess behindRaw({});
        SimProcess behindRfc({});
        SimProcess behindGateway({"--gateway", "0"});
        SerialServer raw(behindRaw.Path(), SerialServer::Kind::Raw);
        SerialServer rfc(behindRfc.Path(), SerialServer::Kind::Rfc2217);
        // The TLS forms, with a certificate the bench's own user trusts.
        TempFolder config;
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        const TestCertificate authority = MakeCertificate("Bench CA", -1, 30, nullptr, true);
        const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
        WriteSecret(config.Path() / "Tarvel" / "QuillonRS485" / "tls" / "ca.pem",
                    authority.certificate, 0644);
        WriteSecret(config.Path() / "box.crt", box.certificate, 0644);
        WriteSecret(config.Path() / "box.key", box.key, 0600);
        // ser2net lets in the technician's certificate only, as the example configuration says.
        const TestCertificate technician = MakeCertificate("technician", -1, 30);
        UseClientCertificate(technician);
        SimProcess behindRawTls({});
        SimProcess behindRfcTls({});
        SerialServer rawTls(behindRawTls.Path(), SerialServer::Kind::RawTls, "9600n81",
                            (config.Path() / "box.crt").string(),
                            (config.Path() / "box.key").string(), technician.certificate);
        SerialServer rfcTls(behindRfcTls.Path(), SerialServer::Kind::Rfc2217Tls, "9600n81",
                            (config.Path() / "box.crt").string(),
                            (config.Path() / "box.key").string(), technician.certificate);
        const std::string gateway = behindGateway.GatewayUrl();
        const int gatewayPort = std::stoi(gateway.substr(gateway.rfind(':') + 1));
        const TlsFront socat(gatewayPort, box);
        const TlsFront stunnel(gatewayPort, box, nullptr, TlsFront::Program::Stunnel);
        const auto mbaps = [](const TlsFront& front) {
            return "mbaps://127.0.0.1:" + std::to_string(front.Port());
        };
        std::vector<Way> ways = {
            {"direct", direct.Path(), {}, {}},           {"ser2net raw", raw.Url(), {}, {}},
            {"ser2net RFC 2217", rfc.Url(), {}, {}},     {"ser2net raw TLS", rawTls.Url(), {}, {}},
            {"ser2net RFC TLS", rfcTls.Url(), {}, {}},   {"Modbus TCP gateway", gateway, {}, {}},
            {"mbaps (stunnel)", mbaps(stunnel), {}, {}}, {"mbaps (socat)", mbaps(socat), {}, {}}};
        for (int run = 0; run < runs; ++run) {
            for (Way& way : ways) {
                DeviceSnapshot snapshot;
                const Clock::time_point start = Clock::now();
                if (snapshot.ReadDevice(std::filesystem::path(way.port), 0, 1) != ReadOk) {
                    std::fprintf(stderr, "read through %s failed\n", way.name);
                    return 1;
                }
                way.readout.push_back(Milliseconds(Clock::now() - start));
                way.exchange.push_back(exchangeMs);
            }
        }
        const double directExchange = Median(ways[0].exchange);
        const double directReadout = Median(ways[0].readout);
        std::printf("Read-out at 9600 8N1, median of %d runs (ms)\n", runs);
        std::printf("%-18s %10s %8s %10s %8s\n", "", "exchange", "more", "read-out", "more");
        for (const Way& way : ways) {
            std::printf("%-18s %10.1f %8.1f %10.1f %8.1f\n", way.name, Median(way.exchange),
                        Median(way.exchange) - directExchange, Median(way.readout),
                        Median(way.readout) - directReadout);
        }
    }
    SetExchangeObserver({});
    if (!scans) {
        return 0;
    }
    SimProcess silent({"--fault", "silent"});
    const double direct = ScanSeconds(silent.Path());
    SerialServer rfc(silent.Path(), SerialServer::Kind::Rfc2217);
    const double throughServer = ScanSeconds(rfc.Url());
    std::printf("\nFull scan of a silent port (9 x 247 probes), seconds\n");
    std::printf("direct %.1f, through ser2net RFC 2217 %.1f\n", direct, throughServer);
    SimProcess quickGateway({"--fault", "silent", "--gateway", "0", "--gateway-timeout", "5"});
    std::printf("247 unit ids through a gateway answering exception 11 after 5 ms: %.1f\n",
                ScanSeconds(quickGateway.GatewayUrl()));
    return 0;
}
