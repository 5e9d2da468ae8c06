#pragma once
// Letter case in protocol texts (URI schemes, header names, file extensions) is ASCII case:
// std::tolower follows the process locale, which GTK sets from the user's environment.
#include <string>
#include <string_view>

namespace moravel_qc {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when only the letters A-Z and a-z differ in case; every other byte compares exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

std::string ascii_lowercase(std::string_view text);

}  // namespace moravel_qc
