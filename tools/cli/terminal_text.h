#pragma once

#include <streambuf>
#include <string>

// The one way quillon-cli's text reaches standard output and standard error: whatever a message
// was built from, every control character other than the line feed and the tab, and every byte
// that is not well-formed UTF-8, leaves escaped (EscapeForTerminal). JSON and documents go
// around it, exact (they escape their own text).
class TerminalTextBuffer : public std::streambuf {
  public:
    explicit TerminalTextBuffer(std::streambuf* target) : target(target) {}
    ~TerminalTextBuffer() override;
    TerminalTextBuffer(const TerminalTextBuffer&) = delete;
    TerminalTextBuffer& operator=(const TerminalTextBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

  private:
    // Escapes and passes on what is whole; keeps the start of a UTF-8 sequence the next write
    // ends. False when the target refused bytes.
    bool Pass(bool whole);

    std::streambuf* target;
    std::string pending;
};
