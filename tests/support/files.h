// Files and shell commands for the tests that run the programs: whole files
// read and written, text quoted for the shell, and whether /dev/full is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// s in single quotes, as one word of a shell command whatever it holds.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Whether /dev/full is the device whose every write fails with ENOSPC. Where
// it is missing, or a plain file (some containers make one), writing to it
// proves nothing and the tests that need it skip.
inline bool dev_full_usable() {
    std::error_code ignored;
    return std::filesystem::is_character_file("/dev/full", ignored);
}
