#pragma once

#include <cstdint>
#include <string>

namespace velmora::rdpserver {

// The event-file lines of the input a client sends (the form is in README.md).
std::string KeyLine(std::uint16_t flags, std::uint16_t scanCode);
std::string UnicodeLine(std::uint16_t flags, std::uint16_t codeUnit);
std::string MouseLine(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
std::string ExtendedMouseLine(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
std::string SynchronizeLine(std::uint32_t toggles);

}  // namespace velmora::rdpserver
