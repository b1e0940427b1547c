#pragma once

// Files of a run of the shell under one of the failure sweeps: whole-file reads and writes, the
// text read from them, and the call stacks the sweeps' wrappers write into their reports. The
// runs' scratch directories are support::TempDir (temp_dir.h).

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace run_files {

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

// How many times `needle` stands in `text`, overlaps counted.
inline size_t count_of(const std::string &text, const std::string &needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Every `from` in `text` replaced by `to`; nothing when `from` is empty.
inline void replace_all(std::string &text, const std::string &from, const std::string &to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// `text` with every '@' replaced by `dir`: how a table of cases names a directory made at run
// time. The unit and end-to-end tables use it too.
inline std::string with_dir(const char *text, const std::string &dir) {
    std::string out(text);
    replace_all(out, "@", dir);
    return out;
}

// The return addresses of a report line's call stack: the hexadecimal words left in `fields`.
inline std::vector<unsigned long> frames_of(std::istringstream &fields) {
    std::vector<unsigned long> frames;
    std::string hex;
    while (fields >> hex)
        frames.push_back(std::stoul(hex, nullptr, 16));
    return frames;
}

}  // namespace run_files
