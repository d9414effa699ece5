#pragma once

#include <array>
#include <cstdint>

#include "device/device_transaction.h"
#include "device/modbus_frame_finder.h"

// A Modbus RTU request (function 3 or 16) and its answer. After status Done the caller reads the
// register data straight out of the frame buffer. Which of the bytes a line brings are the
// answer is the frame finder's part: whatever came before the answer is noise, counted.
class XCModBusTransaction : public XCDeviceTransaction {
  public:
    static constexpr int kBufferSize = 384;
    // What one exchange takes from a line at most: an answer behind noise, or behind a replayed
    // answer and the rest of the one before it, fits with room to spare. A line that brings more
    // without the answer is not answering, and the exchange ends there.
    static constexpr int kLineByteBound = 3 * kBufferSize;

    // Builds a "read holding registers" request.
    void PrepareRead(int station, int start, int count);
    // Builds a "write multiple registers" request; data holds 2 * count bytes, each register high
    // byte first, copied unchanged. A count the buffer cannot hold (above 187) leaves the
    // transaction Idle with no request, so the link sends nothing.
    void PrepareWrite(int station, int start, int count, const std::uint8_t* data);

    int GetStatus() override { return status; }
    int GetRequestLength() override { return requestLength; }
    std::uint8_t* GetBuffer() override { return buffer.data(); }
    void FeedRtu(const std::uint8_t* bytes, int count) override;
    int FeedTcp(std::uint16_t transactionId, const std::uint8_t* bytes, int count) override;
    int GetBytesExpected() override;
    int GetPreSendDelay() override { return preSendDelay; }
    int GetResponseTimeout() override { return responseTimeout; }
    // The link's answer time, for a link slower (or known faster) than the default 750 ms.
    void SetResponseTimeout(int milliseconds) { responseTimeout = milliseconds; }
    // When the link gives up waiting, what came is judged as it stands: a damaged answer or
    // another station's answer is the verdict, else the time-out.
    void SetStatus(int newStatus) override;
    int Reserved() override { return 0; }
    LineNoise Noise() const override { return noise; }

    int GetStartRegister() const { return startRegister; }
    int GetExceptionCode() const { return exceptionCode; }
    int GetExpectedLength() const { return expectedLength; }
    int GetReceivedLength() const { return receivedLength; }

  private:
    int Append(const std::uint8_t* bytes, int count);
    void Refuse();
    void FinishRequest(int frameBytesBeforeCrc);
    // Lets go of the bytes at the buffer's start that can no longer be part of the answer.
    void MakeRoom();
    // Judges what has come so far; with `timeUp` nothing more will be taken (the time is up, or
    // the line brought all an exchange takes).
    void Judge(bool timeUp);

    std::array<std::uint8_t, kBufferSize> buffer{};
    int status = Idle;
    int requestLength = 0;
    int expectedLength = 0;
    int receivedLength = 0;
    int station = 0;
    int startRegister = 0;
    int registerCount = 0;
    int exceptionCode = 0;
    int preSendDelay = 40;
    int responseTimeout = 750;
    // Beside the fields above: which bytes of the line are the answer.
    ModbusFrameFinder finder;
    // Bytes the answer still lacks before it can be judged.
    int missing = 0;
    LineNoise noise;
    // Judged bytes let go to make room in `buffer`: the stray ones, and whether the echo was
    // among them.
    int strayLetGo = 0;
    bool echoLetGo = false;
    // Bytes the line brought since the request.
    int lineBytes = 0;
};
