#pragma once

#include <cstdint>
#include <vector>

#include "device/device_transaction.h"

// Finds the answer to one Modbus RTU request in what a line has brought since the request went
// out. Real lines carry more than the answer: the request's own echo on a 2-wire adapter that
// hears itself, bytes of noise while a driver turns the line around, a break read as 0x00, an
// earlier answer sent again, another station's traffic. A frame is the answer only when it
// proves it: this station, this function or its exception form, the request's own fields (a
// read answer's byte count, a write answer's start register and count) and its CRC, wherever it
// begins. Nothing is judged noise by its byte values.
class ModbusFrameFinder {
  public:
    enum class Outcome {
        Waiting,       // no verdict yet: a frame may still complete, or nothing has come
        Answer,        // a normal answer to the request
        Exception,     // an exception answer to the request
        OtherStation,  // another station answered the request
        Damaged,       // an answer of this station with a wrong CRC, and nothing valid after it
        Nothing,       // the time is up and nothing came that answers the request
    };

    struct Search {
        Outcome outcome = Outcome::Waiting;
        int at = 0;      // where the decisive frame begins
        int length = 0;  // its length
        // While Waiting: the bytes the nearest frame still lacks before it can be judged.
        int missing = 0;
        LineNoise noise;
        // Where the first bytes that may still matter begin (a frame that may complete, an echo
        // still arriving, a frame that is the verdict unless an answer follows), and how many
        // echo bytes lie before it: what lies before it is judged, and may be let go.
        int keepFrom = 0;
        int echoBeforeKeep = 0;
    };

    // The request just sent: a read (function 3) or a write (function 16) frame with its CRC.
    void Expect(const std::uint8_t* request, int requestLength);

    // Looks through `length` bytes of the line, all that came since the request (or since bytes
    // already judged were let go; `echoHeard` when the request's echo was among them). With
    // `timeUp` no more will come: a frame that could still complete is given up.
    Search Find(const std::uint8_t* line, int length, bool timeUp, bool echoHeard = false) const;

  private:
    enum class Fit {
        No,        // cannot be an answer to this request, of any station
        Partial,   // agrees with the request as far as it has come
        Complete,  // whole, with the request's fields (its CRC not yet checked)
    };
    // How the bytes from `frame` on fit an answer of any station to this request, and the
    // frame's length once its function byte is in (0 before).
    Fit FitOf(const std::uint8_t* frame, int have, int* frameLength) const;
    static bool CrcHolds(const std::uint8_t* frame, int length);

    std::vector<std::uint8_t> request;
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    // The fields a normal answer repeats: a read's byte count, a write's start and count.
    std::uint8_t byteCount = 0;
    std::uint8_t startAndCount[4] = {};
    int normalLength = 0;
};
