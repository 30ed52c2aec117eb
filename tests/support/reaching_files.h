// .lzx files whose spans copy from before their reset points, as the format
// allows and other writers may do: the encoder's cross_reset stream cut
// into spans where a chained decoder finds their ends. For the tests and the
// fuzz target of the readers, which must decode such spans as the stream
// from its start does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "encoder/encoder.h"
#include "lzx/stream.h"

struct reaching_file {
    std::vector<uint8_t> file;  // empty when the data could not be made into one
    uint64_t spans = 0;
    uint64_t reaching = 0;  // spans that a decoder started afresh finds reaching back
};

// data as one member of spans of span_frames frames (one reset interval a
// span).
inline reaching_file make_reaching_file(const std::vector<uint8_t>& data, uint32_t window_bits, uint32_t span_frames,
                                        uint32_t e8_size, int32_t level) {
    reaching_file r;
    lzx_encoder_options o;
    o.level = level;
    o.window_bits = window_bits;
    o.reset_interval = span_frames;
    o.e8 = e8_size != 0;
    o.e8_size = e8_size;
    o.cross_reset = true;
    std::vector<uint8_t> stream;
    if (lzx_encode(data.data(), data.size(), &o, &stream, nullptr) != LZXENC_OK) return r;

    const lzx_file_header h = {LZX_FILE_VERSION, 0, 0, static_cast<uint8_t>(window_bits), span_frames, 1, e8_size};
    std::vector<uint8_t> out(LZX_FILE_HEADER_BYTES);
    lzx_file_put_header(&h, out.data());
    std::vector<lzx_file_span> spans;
    lzx_file_hasher content{};
    if (lzx_file_hash_begin(&content) != LZX_OK) return r;
    const uint64_t span_bytes = uint64_t{span_frames} * LZX_FRAME_SIZE;
    std::vector<uint8_t> history, scratch(static_cast<size_t>(span_bytes)), fresh_out(scratch.size());
    uint64_t in = 0;
    bool armed = false;
    for (uint64_t pos = 0; pos < data.size(); pos += span_bytes) {
        const uint64_t n = std::min<uint64_t>(span_bytes, data.size() - pos);
        // Where the span ends: a decoder given what the ones before hold.
        lzx_start_point at = LZX_START_POINT_INIT;
        at.frame = pos / LZX_FRAME_SIZE;
        at.e8_armed = armed ? 1u : 0u;
        at.history = history.data();
        at.history_bytes = history.size();
        lzx_stream* s = nullptr;
        if (lzx_file_span_decoder(&h, at.frame, n, &at, &s) != LZX_OK) return r;
        size_t used = 0, written = 0;
        const int32_t rc = lzx_stream_decode(s, stream.data() + in, stream.size() - in, &used, scratch.data(),
                                             scratch.size(), &written, 1);
        history.resize(size_t{1} << window_bits);
        history.resize(lzx_stream_history(s, history.data(), static_cast<uint32_t>(history.size())));
        armed = lzx_stream_e8_armed(s) != 0;
        lzx_stream_destroy(s);
        if (rc != LZX_STREAM_END || written != n ||
            !std::equal(scratch.begin(), scratch.begin() + written, data.begin() + static_cast<std::ptrdiff_t>(pos)))
            return r;
        // And whether one started afresh sees a match reach back.
        lzx_stream* f = nullptr;
        if (lzx_file_span_decoder(&h, at.frame, n, nullptr, &f) != LZX_OK) return r;
        lzx_stream_watch_reach(f);
        size_t fresh_used = 0, fresh_written = 0;
        (void)lzx_stream_decode(f, stream.data() + in, used, &fresh_used, fresh_out.data(), fresh_out.size(),
                                &fresh_written, 1);
        r.reaching += lzx_stream_reached_back(f) != 0;
        lzx_stream_destroy(f);

        const bool last = pos + n == data.size();
        const lzx_file_span span = {n, last ? stream.size() - in : used,
                                    lzx_file_hash(data.data() + pos, static_cast<size_t>(n))};
        std::vector<uint8_t> record(LZX_FILE_RECORD_BYTES);
        lzx_file_put_record(&span, record.data());
        out.insert(out.end(), record.begin(), record.end());
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(in),
                   stream.begin() + static_cast<std::ptrdiff_t>(in + span.encoded_size));
        in += span.encoded_size;
        spans.push_back(span);
        lzx_file_hash_u64(&content, span.check);
    }
    std::vector<uint8_t> end(lzx_file_end_bytes(spans.size()));
    lzx_file_put_end(spans.data(), spans.size(), data.size(), lzx_file_hash_end(&content), out.size(), end.data());
    out.insert(out.end(), end.begin(), end.end());
    r.file = std::move(out);
    r.spans = spans.size();
    return r;
}
