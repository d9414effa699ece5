#pragma once

#include <cstdint>

// Outcome of one exchange with the device. Every user treats any value other than Done as a
// failure.
enum TransactionStatus : int {
    Idle = 0,             // no request prepared; the link does nothing with it
    Pending = 1,          // request ready, answer not yet complete
    Failed = 2,           // port not open, send failed, or the answer came from another station
    TimedOut = 3,         // no complete answer within the response time
    CrcError = 4,         // complete answer with a wrong CRC
    ExceptionAnswer = 5,  // the device answered with a protocol exception
    Done = 6,             // valid normal answer
};

// What a line carried besides the answer of one exchange.
struct LineNoise {
    bool echo = false;    // the request itself came back first (an adapter that hears itself)
    int strayBefore = 0;  // bytes before the answer that belong to no frame
    int strayAfter = 0;   // bytes after the answer, in the same read

    bool operator==(const LineNoise&) const = default;
};

// One request and its answer, as the serial link drives it: the link asks for the bytes to send
// and the time limits, feeds back what it receives and reads the status to learn when to stop.
// The virtual operations keep this order, which is the layout every transaction shares.
class XCDeviceTransaction {
  public:
    virtual ~XCDeviceTransaction() = default;

    // Current TransactionStatus.
    virtual int GetStatus() = 0;
    // Number of request bytes to send from GetBuffer().
    virtual int GetRequestLength() = 0;
    // Frame buffer: the request before sending, the answer afterwards.
    virtual std::uint8_t* GetBuffer() = 0;
    // Consumes bytes received on a serial line.
    virtual void FeedRtu(const std::uint8_t* bytes, int count) = 0;
    // Consumes bytes that carry the 6-byte MBAP header of a TCP transport; -1 when not supported.
    virtual int FeedTcp(std::uint16_t transactionId, const std::uint8_t* bytes, int count) {
        (void)transactionId;
        (void)bytes;
        (void)count;
        return -1;
    }
    // Bytes still missing from the expected answer, never negative.
    virtual int GetBytesExpected() = 0;
    // Milliseconds to wait before sending.
    virtual int GetPreSendDelay() = 0;
    // Milliseconds to wait for the whole answer, counted from the end of the send.
    virtual int GetResponseTimeout() = 0;
    // Overwrites the status; the link sets Failed and TimedOut through it.
    virtual void SetStatus(int status) = 0;
    // Kept for the shared layout of the interface; nothing calls it.
    virtual int Reserved() = 0;
    // What came besides the answer, for the exchange's record.
    virtual LineNoise Noise() const { return {}; }
};
