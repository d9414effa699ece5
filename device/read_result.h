#pragma once

// Result of a read-out and of the parameter writes.
enum ReadResult : int {
    ReadOk = 0,          // done
    PortNotOpened = 1,   // the port did not open with the given settings
    ExchangeFailed = 2,  // an exchange got no valid answer
    OutOfRange = 3,      // read-out only: decoded, but a code is out of range
};
