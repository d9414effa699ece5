#pragma once

#include <cstddef>
#include <string>

// A log file kept to a size: lines are added at its end, and when the next line would take it
// past `maxBytes`, it becomes NAME.1 (replacing the older one) and a new file starts, so at most
// twice the size is kept. Written as they come, with no buffering of its own, so that what was
// written survives the program's end and its crash.
class RotatingLog {
  public:
    RotatingLog() = default;
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Opens (or makes) the file by the project's file rules; false, with why, when it cannot.
    bool Open(const std::string& path, std::size_t maxBytes, std::string& problem);
    bool IsOpen() const { return fd >= 0; }
    // Adds a line (a newline is added); false when it could not be written, which closes the log.
    bool Add(const std::string& line);

  private:
    bool Rotate();

    int fd = -1;
    std::string path;
    std::size_t maxBytes = 0;
    std::size_t size = 0;
};
