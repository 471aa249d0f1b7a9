// SPDX-License-Identifier: Apache-2.0
// Peak resident memory of building the rich clipboard item for a large bundle.
// Usage: rich_item_memory [files=500] [bytes per file=1048576]
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "content/RichClipboardItem.h"

namespace {

// Kilobytes under `key` in /proc/self/status.
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// An incompressible PNG of about `bytes` bytes, so each file is a real screenshot-sized image.
std::vector<std::uint8_t> noisePng(std::size_t bytes) {
    const auto side = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(bytes) / 3.0));
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 3);
    std::mt19937 random(1);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 500;
    const std::size_t bytes = argc > 2 ? std::stoul(argv[2]) : 1 << 20;

    std::string pattern = (std::filesystem::temp_directory_path() / "pb-rich-item-XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    pb::PasteBundle bundle{"bench", {}, "Notas del lote\ncon <marcas> & acentos: café"};
    std::size_t input = 0;
    {
        const auto png = noisePng(bytes);
        for (std::size_t i = 0; i < count; ++i) {
            bundle.files.push_back(dir + "/shot" + std::to_string(i + 1) + ".png");
            std::ofstream(bundle.files.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            input += png.size();
        }
    }

    ::sync();  // let writeback of the new files finish, so it is not timed
    // Start the high-water mark afresh, so that making the files does not count.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long before = statusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto result = pb::richClipboardItem(bundle);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKb("VmHWM:");
    const long after = statusKb("VmRSS:");

    std::filesystem::remove_all(dir);
    if (const auto* error = std::get_if<pb::ReadError>(&result)) {
        std::fprintf(stderr, "%s\n", error->message().c_str());
        return 1;
    }
    const auto& item = std::get<pb::PasteboardItem>(result);
    const double inputMb = static_cast<double>(input) / (1 << 20);
    std::printf("files %zu, input %.1f MiB, %.2f s\n", count, inputMb, seconds);
    for (const auto& r : item.representations())
        std::printf("  %-28s %10.1f MiB\n", r.type.c_str(), static_cast<double>(r.data.size()) / (1 << 20));
    std::printf("RSS before %.1f MiB, peak %.1f MiB%s, after %.1f MiB\n", before / 1024.0, peak / 1024.0,
                reset ? "" : " (high-water mark NOT reset: includes setup)", after / 1024.0);
    std::printf("peak = %.2f x input (limit 3.00)\n", peak / 1024.0 / inputMb);
    return 0;
}
