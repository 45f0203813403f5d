#pragma once

#include <cstdint>
#include <span>
#include <string>

// Hexadecimal digits of bytes and numbers, and their values.
namespace app::utils::hex {

enum class Case : std::uint8_t { lower, upper };

// The digit of the value's low four bits.
char digit(unsigned value, Case letters = Case::lower);

// Two digits a byte, the high half first.
void append(std::string& out, std::span<const unsigned char> bytes, Case letters = Case::lower);
std::string encode(std::span<const unsigned char> bytes, Case letters = Case::lower);

// 0 to 15 for a digit of either case, -1 for any other character.
int value(char c);

}  // namespace app::utils::hex
