#pragma once

// The shell's prompt, spelled once for every suite: the working directory followed by "$ ".

#include <string>

namespace support {

// What follows the working directory in every prompt.
inline constexpr char kPromptEnd[] = "$ ";

// The prompt the shell shows in `dir`.
inline std::string prompt_for(const std::string &dir) {
    return dir + kPromptEnd;
}

}  // namespace support
