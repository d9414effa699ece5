#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_folder.h"

// A free TCP port on the loopback address, as the kernel hands one out.
int FreeLoopbackPort();

// ser2net serving one serial device on a free loopback port, started with a configuration file
// written here and stopped by its process id.
class SerialServer {
  public:
    enum class Kind { Raw, Rfc2217 };

    // `line`: the server's own line settings, as ser2net writes them ("9600n81").
    SerialServer(const std::string& device, Kind kind, const std::string& line = "9600n81");
    ~SerialServer();
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    std::string Url() const;
    int Port() const { return port; }

  private:
    TempFolder folder;
    Kind kind;
    int port = 0;
    pid_t pid = -1;
};

// Whether something listens on this loopback port, from the kernel's socket table.
bool ListensOnLoopback(int port);
