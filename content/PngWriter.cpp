// SPDX-License-Identifier: Apache-2.0
#include "content/PngWriter.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "content/PngRowFilter.h"
#include "platform/HugePages.h"

namespace pb {

namespace {

// The rows are split into bands compressed at once on separate threads; each
// band but the last ends on a full flush, byte-aligned and with no reference
// back into the band before, so the bands join into one zlib stream.
constexpr std::size_t maxBands = 4;
// Height needed per band in encodePngRgb: 100 rows make one band, 200 at most three, so small
// images are not cut up.
constexpr std::int64_t minBandRows = 64;
// ISA-L's level 2: on screenshots about an eighth larger than zlib's level 6
// with adaptive filters, at a fraction of its time.
constexpr std::uint32_t deflateLevel = 2;
constexpr std::size_t levelBufSize = ISAL_DEF_LVL2_DEFAULT;
constexpr std::size_t rowsPerBatch = 16;
constexpr std::size_t outStep = std::size_t{256} << 10;
// IDAT chunks are kept well below the format's 2^31 - 1 byte limit.
constexpr std::size_t maxChunkData = std::size_t{1} << 30;
constexpr std::size_t rgb = 3;

// The compression state of one band. One worker fills it; assemble reads it once all threads have
// been joined.
struct Band {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool last = false;
    // Grown without clearing and never trimmed: room asked for but never
    // written is never faulted in, and copying to trim would cost a second
    // fault for every page written.
    std::unique_ptr<std::uint8_t[]> deflated;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::uint32_t adler = 1;
    // The length behind `adler`, filter bytes included; adler32_combine needs it to join the
    // checksums.
    std::size_t filteredBytes = 0;
    bool ok = false;
};

void makeRoom(Band& band, std::size_t bytes) {
    if (band.capacity - band.used >= bytes) return;
    // Doubling keeps the total copying in proportion to the output. `deflated` moves, so pointers
    // taken into it before the call become invalid.
    const std::size_t capacity = std::max(band.capacity * 2, band.used + bytes);
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    adviseHugePages(larger.get(), capacity);
    if (band.used > 0) std::memcpy(larger.get(), band.deflated.get(), band.used);
    band.deflated = std::move(larger);
    band.capacity = capacity;
}

bool runDeflate(isal_zstream& stream, Band& band) {
    // Runs on while input is left, or while the output was filled to the end, since the deflater
    // may then hold more. next_out is set again each round because makeRoom may have moved the
    // buffer.
    do {
        makeRoom(band, outStep);
        const std::size_t room = std::min<std::size_t>(band.capacity - band.used, UINT32_MAX);
        stream.next_out = band.deflated.get() + band.used;
        stream.avail_out = static_cast<std::uint32_t>(room);
        if (isal_deflate(&stream) != COMP_OK) return false;
        band.used += room - stream.avail_out;
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    return true;
}

// `rows` points at the band's first row; the row above it, if the band does
// not start the image, is `stride` bytes before.
void compressBand(const std::uint8_t* rows, std::size_t stride, std::int64_t width, Band& band) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * rgb;
    const std::vector<std::uint8_t> zeros(band.first == 0 ? rowBytes : 0, 0);
    std::vector<std::uint8_t> filtered(rowsPerBatch * (rowBytes + 1));
    std::vector<std::uint8_t> levelBuf(levelBufSize);
    isal_zstream stream;
    isal_deflate_init(&stream);
    // Set after isal_deflate_init, which resets these fields. levelBuf must live as long as the
    // stream is in use.
    stream.level = deflateLevel;
    stream.level_buf = levelBuf.data();
    stream.level_buf_size = static_cast<std::uint32_t>(levelBuf.size());
    makeRoom(band, static_cast<std::size_t>(band.end - band.first) * rowBytes / 4 + outStep);
    const std::uint8_t* row = rows;
    for (std::int64_t y = band.first; y < band.end;) {
        const std::int64_t batchEnd = std::min<std::int64_t>(y + static_cast<std::int64_t>(rowsPerBatch), band.end);
        std::uint8_t* out = filtered.data();
        for (; y < batchEnd; ++y, row += stride, out += rowBytes + 1)
            filterRow(row, y == 0 ? zeros.data() : row - stride, rowBytes, rgb, out);
        const auto length = static_cast<std::size_t>(out - filtered.data());
        // The checksum covers the filtered bytes, as they are what the zlib stream inflates to.
        band.adler = static_cast<std::uint32_t>(isal_adler32(band.adler, filtered.data(), length));
        band.filteredBytes += length;
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<std::uint32_t>(length);
        const bool batchIsLast = y == band.end;
        // Only the last batch of the last band ends the stream; an earlier end would make a
        // decoder stop there. The last batch of each other band gets a full flush, and the batches
        // before it simply run on.
        stream.end_of_stream = batchIsLast && band.last ? 1 : 0;
        stream.flush = batchIsLast && !band.last ? FULL_FLUSH : NO_FLUSH;
        if (!runDeflate(stream, band)) return;
    }
    // An inner band is done once its flush is written out; the last one must also have reached the
    // end of its stream. The early return above leaves ok false.
    band.ok = !band.last || stream.internal_state.state == ZSTATE_END;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends one chunk: length, type, data (from several pieces), CRC.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces) {
    std::size_t length = 0;
    for (const auto& p : pieces) length += p.second;
    put32(out, static_cast<std::uint32_t>(length));
    // The CRC covers the type and the data but not the length.
    const std::size_t start = out.size();
    for (const char c : type) out.push_back(static_cast<std::uint8_t>(c));
    for (const auto& p : pieces) {
        const std::size_t at = out.size();
        out.resize(at + p.second);
        if (p.second > 0) std::memcpy(out.data() + at, p.first, p.second);
    }
    put32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + start, out.size() - start)));
}

std::vector<std::uint8_t> assemble(std::int64_t width, std::int64_t height, std::vector<Band>& bands) {
    std::uint32_t adler = bands.front().adler;
    std::size_t deflated = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // Joins the checksums in image order without reading the data again; the length passed is
        // that of the second part.
        if (i > 0) adler = static_cast<std::uint32_t>(adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].filteredBytes)));
        deflated += bands[i].used;
    }
    std::vector<std::uint8_t> out;
    // 128 covers the signature, the small chunks and the zlib header and trailer, 64 bytes
    // together. Each IDAT chunk adds 12, and there are at most deflated / maxChunkData + bands of
    // them, so `out` does not reallocate.
    out.reserve(deflated + 128 + 12 * (deflated / maxChunkData + bands.size()));
    adviseHugePages(out.data(), out.capacity());
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const std::uint8_t b : signature) out.push_back(b);
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // truecolour
    putChunk(out, "IHDR", {{ihdr, sizeof ihdr}});
    static constexpr std::uint8_t perceptual = 0;
    putChunk(out, "sRGB", {{&perceptual, 1}});
    // zlib header: deflate with a 32 KB window, no dictionary, check bits.
    static constexpr std::uint8_t zlibHeader[2] = {0x78, 0x01};
    std::uint8_t trailer[4];
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const std::span<const std::uint8_t> d(bands[i].deflated.get(), bands[i].used);
        // A band larger than maxChunkData takes several chunks: 2.5 GiB gives three. An empty band
        // would still get one, so that a header or trailer it carries is written.
        for (std::size_t at = 0; at < d.size() || (at == 0 && d.empty()); at += maxChunkData) {
            const std::size_t n = std::min(maxChunkData, d.size() - at);
            const bool first = i == 0 && at == 0;
            const bool final = i + 1 == bands.size() && at + n == d.size();
            putChunk(out, "IDAT", {{zlibHeader, first ? 2u : 0u}, {d.data() + at, n}, {trailer, final ? 4u : 0u}});
            if (d.empty()) break;
        }
        // Freed once copied, so that the bands and the finished file are not all held to the end.
        bands[i].deflated.reset();
    }
    putChunk(out, "IEND", {});
    return out;
}

bool encodable(PixelSize size) {
    return size.width > 0 && size.height > 0 && size.width <= 0x7fffffff && size.height <= 0x7fffffff;
}

}  // namespace

// A buffer serves several bands in turn and new memory is not cleared, so the source must write
// every byte that is going to be read.
std::uint8_t* PngBandBuffer::reserve(std::size_t bytes) {
    if (bytes > capacity_) {
        data_.reset();  // the rows held are not kept: the new ones replace them
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        capacity_ = bytes;
        adviseHugePages(data_.get(), bytes);
    }
    return data_.get();
}

std::optional<Bytes> encodePngRgbBands(PixelSize size, std::span<const PngBand> bands, std::size_t stride,
                                       std::size_t workers, const PngBandSource& source) {
    if (!encodable(size) || bands.empty() || stride < static_cast<std::size_t>(size.width) * rgb) return std::nullopt;
    std::int64_t covered = 0;
    // The bands must cover the rows from 0 to the height in order, with no gap, overlap or empty
    // band: for 100 rows, {0, 40} and {40, 100} pass, {0, 40} and {41, 100} do not.
    for (const PngBand& b : bands) {
        if (b.first != covered || b.end <= b.first) return std::nullopt;
        covered = b.end;
    }
    if (covered != size.height) return std::nullopt;
    try {
        std::vector<Band> state(bands.size());
        for (std::size_t i = 0; i < bands.size(); ++i) {
            state[i].first = bands[i].first;
            state[i].end = bands[i].end;
            state[i].last = i + 1 == bands.size();
        }
        std::vector<std::size_t> order(bands.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Heaviest first, so that a long band does not start last and keep one thread busy alone.
        // Weights 9, 1, 5 give the order 0, 2, 1. `state` stays in image order for assemble.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return bands[a].weight > bands[b].weight; });
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // Each thread takes its next index from the shared counter, so no band is handled twice.
        // After a failure no new band is started, though those under way finish.
        auto work = [&]() noexcept {
            PngBandBuffer buffer;
            for (std::size_t k = next++; k < order.size() && !failed; k = next++) {
                Band& band = state[order[k]];
                try {
                    if (const std::uint8_t* rows = source(order[k], buffer))
                        compressBand(rows, stride, size.width, band);
                } catch (const std::exception&) {
                    band.ok = false;
                }
                if (!band.ok) failed = true;
            }
        };
        // hardware_concurrency may return 0, which the clamp turns into 1; more threads than bands
        // would find nothing to do.
        const std::size_t threads =
            std::clamp<std::size_t>(std::min<std::size_t>(workers, std::thread::hardware_concurrency()), 1, bands.size());
        std::vector<std::thread> helpers;
        // Reserved up front, so that the vector cannot throw while growing: destroying a thread
        // not yet joined ends the program.
        helpers.reserve(threads - 1);
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the bands left are done here instead
            }
        }
        work();
        // The threads use this function's locals by reference, and `failed` and `state` are final
        // only after the joins.
        for (std::thread& t : helpers) t.join();
        if (failed) return std::nullopt;
        return Bytes(assemble(size.width, size.height, state));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Bytes> encodePngRgb(const std::uint8_t* pixels, PixelSize size, std::size_t stride) {
    if (!encodable(size)) return std::nullopt;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxBands);
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(size.height / minBandRows, 1, static_cast<std::int64_t>(threads)));
    try {
        std::vector<PngBand> bands(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each end is computed like the next start, so there are no gaps: 1000 rows in 3 bands
            // give 0 to 333, 333 to 666 and 666 to 1000.
            bands[i].first = size.height * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(count);
            bands[i].end = size.height * static_cast<std::int64_t>(i + 1) / static_cast<std::int64_t>(count);
            bands[i].weight = static_cast<std::uint64_t>(bands[i].end - bands[i].first);
        }
        // The rows are read where they are: no band is copied.
        return encodePngRgbBands(size, bands, stride, count, [&](std::size_t index, PngBandBuffer&) {
            // The row above an inner band is the image row just before this address, where
            // compressBand looks for it.
            return pixels + static_cast<std::size_t>(bands[index].first) * stride;
        });
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace pb
