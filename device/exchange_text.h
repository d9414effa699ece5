#pragma once

#include <string>
#include <vector>

#include "device/exchange_observer.h"

// One line that tells what an exchange was and how it ended, the same in the window's log and in
// the command-line tool's traces:
// "2026-12-15 12:01:05.120  COM33 9600 8N1  station 1  read 108 from 0  no answer after 750 ms".
// With `withBytes`, the request and answer bytes follow in hexadecimal.
std::string ExchangeLine(const ExchangeRecord& record, bool withBytes);

// Says once, at the first exchange that shows each, what a line carries besides answers: an
// adapter that echoes its requests, stray bytes before or after answers. The trace, the log and
// the report each keep one.
class LineNoiseNotices {
  public:
    // The notices this exchange brings that were not said before; usually none.
    std::vector<std::string> Notice(const ExchangeRecord& record);

  private:
    bool echoSaid = false;
    bool beforeSaid = false;
    bool afterSaid = false;
};

// A moment as the log and the traces write it: "2026-12-15 12:01:05.120", local time.
std::string LocalTime(std::chrono::system_clock::time_point time);

// Line settings as a short text, such as "9600 8N1" or "19200 8E1".
std::string ShortLineText(int portConfig);

// The station of the frame an exchange was judged by: the first byte after the stray bytes and
// the echo that came before it; 0 when nothing came.
int AnsweringStation(const ExchangeRecord& record);

// Bytes as "01 03 00 00".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// The name of a protocol exception code, such as "illegal data address".
std::string ExceptionName(int code);

// Why a port did not open, such as "in use by another program".
std::string OpenErrorText(PortOpenError error);
