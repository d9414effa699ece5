#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_transaction.h"
#include "device/port_open_error.h"

// How one exchange with the device ended, as a user reads it in a log or a trace.
enum class ExchangeResult {
    Answer,            // a valid normal answer
    NoAnswer,          // nothing complete within the response time
    WrongStation,      // an answer from another station
    WrongCrc,          // a complete answer whose CRC does not match
    Exception,         // the device answered with a protocol exception
    PortNotOpened,     // the port did not open, so nothing was sent
    SendFailed,        // the request could not be written to the port
    ConnectionClosed,  // a serial device server ended the connection before the answer was whole
};

// One exchange on the serial line, or one port that would not open.
struct ExchangeRecord {
    std::chrono::system_clock::time_point time;  // when the exchange began
    std::string port;                            // "COM33" or the device path
    int portConfig = -1;                         // line settings index
    // The port keeps its own line settings (a server's raw port, a gateway): portConfig only
    // timed the exchange.
    bool portsOwnLine = false;
    std::vector<std::uint8_t> request;  // empty when the port did not open
    std::vector<std::uint8_t> answer;   // every byte received, valid or not
    ExchangeResult result = ExchangeResult::NoAnswer;
    int exceptionCode = 0;
    PortOpenError openError = PortOpenError::None;
    std::chrono::microseconds duration{0};  // the whole exchange, the wait before sending included
    std::chrono::microseconds answerTime{0};  // from the end of the send to the end of the answer
    bool searchProbe = false;                 // made by a search (a scan), not by a read or a write
    LineNoise noise;                          // the echo and stray bytes around the answer
    // Bytes that were waiting on the line when the request was sent, dropped unread: noise or
    // a late answer after the previous exchange.
    int droppedBeforeRequest = 0;
};

// Marks the exchanges of the calling thread as a search's probes while it lives, so that a log
// can keep them apart from the reads and writes.
class SearchProbes {
  public:
    SearchProbes();
    ~SearchProbes();
    SearchProbes(const SearchProbes&) = delete;
    SearchProbes& operator=(const SearchProbes&) = delete;

    // Whether the calling thread is making a search's probes.
    static bool OnThisThread();
};

using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

// Installs the process-wide observer that sees every exchange of every connection, on the thread
// that made it (the window's thread or a scan's); an empty function removes it. Exchanges carry
// on at full speed without one.
void SetExchangeObserver(ExchangeObserver observer);

// Hands a record to the observer, if there is one.
void ReportExchange(const ExchangeRecord& record);

// Whether an observer is installed, so that a connection builds records only when they are seen.
bool ExchangeObserved();
