#pragma once

#include <array>
#include <cstdint>

#include "device/device_transaction.h"

// A Modbus RTU request (function 3 or 16) and its answer. After status Done the caller reads the
// register data straight out of the frame buffer.
//
// Real lines carry more than the answer: a 2-wire adapter that hears its own request (local echo)
// and bytes of noise while a driver turns the line around (0x00 or 0xFF). The echo of the request
// just sent is dropped, and bytes before a frame that can be the answer are skipped as stray,
// within the same deadline; a frame judged a failure stays the verdict unless a whole answer
// follows it.
class XCModBusTransaction : public XCDeviceTransaction {
  public:
    static constexpr int kBufferSize = 384;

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
    // When the link gives up waiting, a frame already judged a failure is the verdict.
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
    // Looks for the answer in what has come so far, from answerStart on.
    void FindAnswer();
    // Whether a byte can begin no answer to this request.
    bool IsNoise(std::uint8_t byte) const;
    // The verdict on a whole frame of `length` bytes at answerStart.
    int Judge(int length) const;
    // Whether an answer may begin at `at`: this station and this function, or its exception.
    bool MayBeginAnswer(int at) const;
    // Takes the frame at answerStart as the answer, moved to the buffer's start.
    void Accept(int length, int verdict);

    std::array<std::uint8_t, kBufferSize> buffer{};
    // The request as sent: the answer is collected over it in `buffer`.
    std::array<std::uint8_t, kBufferSize> request{};
    int answerStart = 0;
    // Bytes the frame at answerStart still lacks before it can be judged.
    int missing = 0;
    // The verdict on the first frame judged a failure; Idle while there is none.
    int firstVerdict = Idle;
    LineNoise noise;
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
};
