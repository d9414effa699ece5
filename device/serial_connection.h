#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/device_port.h"
#include "device/device_transaction.h"
#include "device/exchange_observer.h"
#include "device/port_open_error.h"

// Read time-outs in the terms of the device link: a read of n bytes ends as soon as n bytes are
// in, or after readTotalConstant + readTotalMultiplier * n milliseconds.
struct SerialTimeouts {
    int readInterval = 0;
    int readTotalMultiplier = 0;
    int readTotalConstant = 0;
    int writeTotalMultiplier = 0;
    int writeTotalConstant = 0;
};

// One port and the request/response exchanges on it. The port is reached through a DeviceLink: a
// serial device, or the serial line of a serial device server for a path that is, or links to,
// "tcp://HOST:PORT" or "rfc2217://HOST:PORT", connected at Open and disconnected at Close. The
// connection knows nothing of the protocol: the transaction alone decides when an answer is
// complete and whether it is valid. The port is held exclusively from Open until Close or
// destruction.
class XCRSDeviceConnection {
  public:
    // Largest chunk handed to a transaction in one piece.
    static constexpr int kMaxChunk = 512;
    using Clock = std::chrono::steady_clock;

    XCRSDeviceConnection();
    XCRSDeviceConnection(const XCRSDeviceConnection&) = delete;
    XCRSDeviceConnection& operator=(const XCRSDeviceConnection&) = delete;
    virtual ~XCRSDeviceConnection();

    // The port COMn to open, resolved through the port map.
    void SetPortNumber(int number) { portNumber = number; }
    // A device path to open instead of a port number, for tools that address devices directly.
    void SetDevicePath(std::filesystem::path path) { devicePath = std::move(path); }
    // The port number or the path a port stands for.
    void SetPort(const DevicePort& port) {
        portNumber = port.number;
        devicePath = port.path;
        askedSettings = port.link;
    }
    DevicePort Port() const {
        DevicePort port(portNumber);
        port.path = devicePath;
        return port;
    }

    // Opens the port with the line settings of a port configuration index (0 to 8). An open
    // connection stays as it is and returns true.
    bool Open(int portConfig);
    // One exchange; its outcome is left in the transaction's status. Every exchange and every
    // failed Open is reported to the exchange observer when one is installed.
    void Execute(XCDeviceTransaction& transaction);
    void Close();

    bool IsOpen() const { return link != nullptr; }
    // The network's round trip to a serial device server, zero on a serial port.
    std::chrono::milliseconds NetworkRoundTrip() const;
    // Whether answers arrive only once they are whole, as through a Modbus TCP gateway.
    bool AnswersWhole() const;
    // Whether a serial device server has ended the connection since Open.
    bool ClosedByServer() const;
    // Whether the port went away since Open: a request could not be sent (an adapter unplugged)
    // or the server ended the connection.
    bool LinkLost() const { return sendFailed || ClosedByServer(); }
    // The resolver's words when a server's name is unknown, or a refusing server's.
    std::string OpenDetail() const { return failure.detail; }
    PortOpenError LastOpenError() const { return failure.error; }
    // The last failed Open in full; a server that turned this client away in its first exchange
    // (its port busy) failed the Open too, and the connection is closed then.
    const OpenFailure& Failure() const { return failure; }
    // The ReadResult of a failed exchange: PortNotOpened when the server turned this client
    // away in it, else ExchangeFailed.
    int FailedExchangeResult() const;
    // The last exchange made or tried, kept whether or not an observer watches.
    const std::optional<ExchangeRecord>& LastExchange() const { return lastExchange; }
    // "COMn" or the device path, as the exchange log names the port.
    std::string PortName() const;
    // The link's settings in force since the last Open: those the port was given, each one not
    // given taken from the port's entry in the port map.
    const LinkSettings& Settings() const { return settings; }
    // How long a device on this link may take to answer: what every exchange on it waits.
    int AnswerTimeMs() const { return settings.AnswerTimeMs(); }
    // What the last Open found and did of the port's RS-485 mode.
    const Rs485Outcome& Rs485() const { return rs485; }

  private:
    bool OpenPort(int portConfig);
    // The exchange itself; collects the received bytes into `answer` when given and returns the
    // moment the request had left the port.
    Clock::time_point Exchange(XCDeviceTransaction& transaction, std::vector<std::uint8_t>* answer,
                               int* dropped);
    bool FailOpen(PortOpenError error, int errnoValue, std::filesystem::path path = {},
                  std::string detail = {});
    // The exchange log's record of a port that would not open.
    void RecordFailedOpen();
    // Whether the far end has turned this client away; if so the Open has failed after all and
    // the connection is closed.
    bool Refused();
    void WaitBeforeSending(XCDeviceTransaction& transaction) const;
    int ReadWithTimeout(std::uint8_t* bytes, int count) const;

    int portNumber = 0;
    int openedConfig = -1;
    bool keepsOwnLine = false;  // a server's raw port or a gateway
    bool sendFailed = false;
    SerialTimeouts timeouts{};
    std::filesystem::path devicePath;
    LinkSettings askedSettings;
    LinkSettings settings;
    Rs485Outcome rs485;
    std::filesystem::path openedPath;
    OpenFailure failure;
    bool refusedInExchange = false;
    std::optional<ExchangeRecord> lastExchange;
    std::unique_ptr<DeviceLink> link;
};
