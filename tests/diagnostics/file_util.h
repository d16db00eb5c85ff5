// Small file helpers shared by the diagnostics tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

// A missing or unreadable file gives an empty string, since nothing can be copied out of an
// unopened file buffer.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    // Any earlier content is replaced; a path that cannot be opened writes nothing and reports
    // nothing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, so "a\n\nb" gives three entries and a trailing newline adds no
    // empty one.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace testfiles
