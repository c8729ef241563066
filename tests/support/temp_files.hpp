// Scratch files for kernel tests: a private directory removed with everything in it, and whole-file
// reads and writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ttmex::testing {

// Makes a uniquely named directory on construction and deletes it recursively on destruction, so
// its files last only as long as the object. The free functions carry whole files to and from byte
// vectors, where int32 fields can be read or patched in memory; a patch reaches the disk only
// through another write.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp replaces the X's in place, hence a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "ttmex-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<std::uint8_t> read_bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The int32 stored little-endian at a byte offset.
inline std::int32_t int32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    // Highest byte first, so bytes 4, 1, 0, 0 give 0x104, or 260.
    for (int b = 3; b >= 0; --b) v = (v << 8) | bytes.at(offset + b);
    return static_cast<std::int32_t>(v);
}

inline void put_int32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    // The vector never grows: at() throws past its end. A value of -2 is stored as FE FF FF FF.
    for (int b = 0; b < 4; ++b) bytes.at(offset + b) = static_cast<std::uint8_t>(v >> (8 * b));
}

}  // namespace ttmex::testing
