#pragma once

#include <optional>
#include <string>
#include <string_view>

// The SHA-256 digest of `bytes` in lower-case hexadecimal, from the system's crypto library
// (libcrypto), which is loaded on the first call and not before: a program that never asks
// never loads it. None when the library could not be loaded.
std::optional<std::string> Sha256Hex(std::string_view bytes);

// Why Sha256Hex has none to give: the loader's words; empty while it has not failed.
std::string Sha256Problem();
