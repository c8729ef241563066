// Writes the fuzzer's seed corpus into the folder given as the only argument: valid TT files in
// the four element types and a few sizes, files with the fields the reader ignores changed, the
// malformed files of the reader's tests, and a complex file cut at every section boundary.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tt_io.hpp"
#include "malformed_tt.hpp"
#include "temp_files.hpp"

namespace {

using namespace ttmex;

// The bytes of a file written by the writer; element i of the payload holds bytes i.
std::vector<std::uint8_t> saved(const std::string& dir, std::int32_t datatype, std::int32_t d,
                                const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& n)
{
    ttfile::Layout layout;
    const auto sink = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    if (!plan_save(d, r.data(), n.data(), testing::type_of(datatype), layout, sink)) return {};
    std::vector<std::uint8_t> core(static_cast<std::size_t>(layout.payload_bytes));
    for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(i);
    const std::string file = dir + "/scratch.tt";
    testing::save_tt(file.c_str(), testing::header_of(datatype, d), d, r.data(), n.data(), core.data(), sink);
    auto bytes = testing::read_bytes(file);
    std::remove(file.c_str());
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int written = 0;
    auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        testing::write_bytes(dir + "/" + name, bytes);
        ++written;
    };
    for (std::int32_t code = 0; code < 4; ++code) {
        put("valid-type" + std::to_string(code), saved(dir, code, 2, {1, 2, 1}, {3, 4}));
        put("valid-d1-type" + std::to_string(code), saved(dir, code, 1, {1, 1}, {5}));
    }
    put("valid-d0", saved(dir, 0, 0, {1}, {}));
    put("valid-zero-mode-sizes", saved(dir, 2, 2, {1, 2147483647, 1}, {0, 0}));
    put("valid-d4-mixed-ranks", saved(dir, 3, 4, {1, 3, 2, 2, 1}, {2, 3, 1, 2}));
    // Beyond the reader's first read of 16 KiB: sizes, then a payload, that cross its end.
    put("valid-long-sizes", saved(dir, 0, 2500, std::vector<std::int32_t>(2501, 1), std::vector<std::int32_t>(2500, 1)));
    put("valid-long-payload", saved(dir, 1, 1, {1, 1}, {1500}));

    const auto good = saved(dir, 0, 2, {1, 2, 1}, {3, 4});
    auto pair = good;  // index pair (5, 7): three cores of size 1
    pair.resize(128 + 8 + 12 + 16 + 3 * 8);
    testing::put_int32(pair, 128, 5);
    testing::put_int32(pair, 132, 7);
    for (std::size_t k = 0; k < 7; ++k) testing::put_int32(pair, 136 + 4 * k, 1);
    put("valid-index-pair-5-7", pair);
    auto ignored = good;
    std::memcpy(ignored.data() + 2, "xyzzy!", 6);
    testing::put_int32(ignored, 16, 64);
    testing::put_int32(ignored, 20, 256);
    testing::put_int32(ignored, 96, 9);
    put("valid-ignored-fields", ignored);
    auto trailing = good;
    trailing.insert(trailing.end(), 40, 0xEE);
    put("valid-trailing-bytes", trailing);

    int k = 0;
    for (const testing::MalformedCase& c : testing::malformed_cases()) {
        auto bytes = good;
        c.edit(bytes);
        put("malformed-" + std::to_string(k++), bytes);
    }
    const auto complex = saved(dir, 1, 2, {1, 2, 1}, {3, 4});
    for (std::size_t length : {0, 2, 100, 127, 128, 135, 136, 143, 144, 155, 156, 200}) {
        put("cut-" + std::to_string(length), {complex.begin(), complex.begin() + length});
    }
    put("cut-last-byte", {complex.begin(), complex.end() - 1});
    std::printf("%d seed files in %s\n", written, dir.c_str());
    return 0;
}
