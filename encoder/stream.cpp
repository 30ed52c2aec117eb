// The stream: the translation transform of the input, the stream header,
// reset intervals, the parse of each interval into items and the ending;
// lzx_encode, the encoder's entry. Blocks, their splitting and their trees
// are written by blocks.cpp, block_split.cpp and trees.cpp.
//
// A call may encode one span of a larger stream, from a frame on that is a
// multiple of the reset interval (first_frame): such a span starts with the
// stream header that a decoder reads at that reset point, arms translation
// in its first block, and is parsed with nothing of what came before it. A
// call over a whole input codes each of its reset intervals in just that
// way, so that spans coded one by one and joined give the same bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "encoder/parser.h"
#include "encoder/stream.h"

namespace {

// A stream of one reset interval (or without reset points) of up to this
// size is parsed at SMALL_INPUT_LEVEL when the level asked for is from
// SMALL_INPUT_FROM_LEVEL up.
constexpr size_t SMALL_INPUT = 256 * 1024;
constexpr int32_t SMALL_INPUT_FROM_LEVEL = 4;
constexpr int32_t SMALL_INPUT_LEVEL = 8;

// ---------------------------------------------------------------------------
// The end of the stream.

// A raw stream carries no length, and a decoder told none ends it by running
// out of input; one told the length stops at its last byte. So that both
// come out right, and a length past the data does not, the last block ends
// exactly with the data and the stream ends in the start of another block
// header: type verbatim (a type of 0, which zero bits would give, is a broken
// stream rather than an end) and a length, 27 bits. Where the data ends at a
// reset point a decoder reads a stream header first, so a translation flag of
// 0 goes before them (the stream's first header stands in at its start; a
// span's end counts from the start of the whole stream).
// What a decoder reads next is the block's pretree, 80 bits, and all it can
// find is the rest of the last word (under 16 zero bits) and the two zero
// bytes it supplies at the end of the input: it runs out of input. That is
// the normal end for a decoder told no length, after every complete frame,
// and a truncated stream for one told a length one byte or more past the
// data; one told the exact length never reads it.
void write_ending(enc_stream* e) {
    enc_check(e, e->pos == e->end && e->declared == e->pos);
    enc_reserve(&e->w, 8);
    if (enc_reset_point_at(e->first_pos + e->pos, e->interval_bytes)) enc_put(&e->w, 0, 1);
    enc_put(&e->w, 1, 3);
    enc_put(&e->w, 0, 16);
    enc_put(&e->w, 0, 8);
    enc_align(&e->w);
}

// A small stream takes the optimal parser at the middle levels: it costs
// little there in absolute time, and small inputs are where the lazy parser
// gives most away (the statistics it prices by are still thin). Only a
// stream that is one interval, the whole of it in this call, counts as
// small: every interval of a longer stream is parsed at the level asked for
// (the optimal parser on every small interval of a long stream would cost
// its time many times over), and the choice is the same in a span as in one
// call over the whole stream.
int32_t interval_level(const enc_stream* e) {
    const int32_t level = e->opt->level;
    const bool whole_stream = e->first_pos == 0 && e->interval_start == 0 && e->last_interval && !e->opt->more;
    const uint64_t length = e->interval_end - e->interval_start;
    if (level >= SMALL_INPUT_FROM_LEVEL && level < SMALL_INPUT_LEVEL && whole_stream && length <= SMALL_INPUT)
        return SMALL_INPUT_LEVEL;
    return level;
}

struct parser_deleter {
    void operator()(enc_parser* p) const { enc_parser_destroy(p); }
};
using parser_ptr = std::unique_ptr<enc_parser, parser_deleter>;

// While an interval is parsed, the bytes behind its end read as those behind
// the end of an input that stops there, zeros: the hashes of its last
// positions read a few bytes past the end, and a span that ends there sees
// zeros. Restored when the interval is written.
struct hidden_tail {
    uint8_t* at = nullptr;
    uint8_t saved[ENC_INPUT_SLACK] = {};
};

void hide_tail(enc_stream* e, hidden_tail* t) {
    if (e->interval_end == e->end) return;
    t->at = e->data + e->interval_end;
    std::memcpy(t->saved, t->at, ENC_INPUT_SLACK);
    std::memset(t->at, 0, ENC_INPUT_SLACK);
}

void restore_tail(hidden_tail* t) {
    if (t->at) std::memcpy(t->at, t->saved, ENC_INPUT_SLACK);
    t->at = nullptr;
}

void encode_normal(enc_stream* e) {
    parser_ptr parser;
    std::vector<enc_item> items;
    const uint64_t span = e->opt->block_size ? std::max<uint64_t>(e->opt->block_size, LZX_FRAME_SIZE) : ENC_SPLIT_SPAN;
    // One reset interval after the other, each parsed and written as a
    // stream of its own. The parser keeps its tables, whose entries all lie
    // before the interval and out of its reach, and starts its statistics
    // afresh; a new one is made only where the level changes.
    while (true) {
        enc_start_interval(e);
        const int32_t level = interval_level(e);
        if (level == 0)
            parser.reset();
        else if (!parser || enc_parser_level(parser.get()) != level)
            parser.reset(enc_parser_create(level, &e->win));
        // Matches across reset points want the tables as they are: a restart
        // would make the first frame's trial parse take its entries out
        // again, and with them those of the interval before.
        if (parser && !e->opt->cross_reset) enc_parser_restart(parser.get(), e->interval_start);
        hidden_tail tail;
        hide_tail(e, &tail);
        const enc_input in = {e->data, e->end, enc_match_floor(e), e->win.max_offset};
        enc_repeats rep = e->rep;  // the parser's, ahead of the writer's
        uint64_t pending = 0;
        for (uint64_t q = e->interval_start; q < e->interval_end;) {
            const uint64_t stop = std::min<uint64_t>((q / LZX_FRAME_SIZE + 1) * LZX_FRAME_SIZE, e->interval_end);
            if (parser)
                enc_parse(parser.get(), &in, q, stop, &rep, &items);
            else
                items.insert(items.end(), stop - q, enc_item{1, 0});
            pending += stop - q;
            q = stop;
            if (q >= e->interval_end) break;
            if (pending >= span) {
                enc_flush_items(e, &items, false);
                if (enc_broken(e)) break;
                pending = enc_items_bytes(items.data(), items.size());
            }
        }
        if (!enc_broken(e)) enc_flush_items(e, &items, true);
        restore_tail(&tail);
        if (enc_broken(e) || e->last_interval) break;
    }
}

}  // namespace

void enc_write_stream_header(enc_stream* e) {
    enc_reserve(&e->w, 8);
    enc_put(&e->w, e->opt->e8 ? 1 : 0, 1);
    if (e->opt->e8) {
        enc_put(&e->w, e->opt->e8_size >> 16, 16);
        enc_put(&e->w, e->opt->e8_size & 0xFFFF, 16);
    }
}

// Starts the reset interval at the position reached. Past the first, the
// decoder resets there, at the start of a frame and between blocks: it sets
// the repeated offsets to 1 and the main and length code lengths to 0 (the
// spare entries keep theirs), and reads a stream header, which follows the
// previous frame's word padding. The interval's first block arms call
// translation again, so that the interval decodes alike without the ones
// before it.
void enc_start_interval(enc_stream* e) {
    if (e->pos > 0) {
        enc_check(e, enc_reset_point_at(e->pos, e->interval_bytes) && e->pos == e->interval_end &&
                         e->declared == e->pos && e->w.count == 0);
        e->rep = {{1, 1, 1}};
        std::memset(e->main_lengths, 0, LZX_MAIN_SYMBOLS);
        std::memset(e->length_lengths, 0, LZX_LENGTH_SYMBOLS);
        e->first_block = true;
        enc_write_stream_header(e);
    }
    e->interval_start = e->pos;
    e->interval_end = e->interval_bytes ? std::min<uint64_t>(e->pos + e->interval_bytes, e->end) : e->end;
    e->last_interval = e->interval_end == e->end;
}

enc_window enc_window_of(uint32_t bits) {
    enc_window w;
    w.size = 1u << bits;
    w.slots = lzx_position_slots_of(bits);
    w.main_coded = lzx_main_elements_of(w.slots);
    w.max_offset = lzx_max_offset_of(bits);
    return w;
}

bool enc_match_copies_input(const uint8_t* data, uint64_t pos, uint32_t length, uint32_t offset, uint64_t floor,
                            uint64_t interval_end, uint32_t max_offset) {
    // Both ranges lie in the input, so comparing them as they are compares
    // each byte with the one offset before it.
    return pos >= floor && offset >= 1 && offset <= max_offset && offset <= pos - floor && length >= LZX_MIN_MATCH &&
           length <= ENC_MAX_MATCH && pos + length <= interval_end &&
           std::memcmp(data + pos, data + pos - offset, length) == 0;
}

bool enc_block_lengths_add_up(uint64_t declared, uint64_t carried, uint64_t end) {
    return carried == end && declared == end;
}

namespace {

int32_t check_options(const lzx_encoder_options* opt, size_t size) {
    if (opt->level < 0 || opt->level > LZXENC_MAX_LEVEL) return LZXENC_ERR_ARGS;
    if (opt->types == 0 || (opt->types & ~LZXENC_ALL_TYPES)) return LZXENC_ERR_ARGS;
    if (opt->block_size > LZX_MAX_BLOCK_LENGTH) return LZXENC_ERR_ARGS;
    if (opt->e8_size > LZX_E8_MAX_SIZE) return LZXENC_ERR_ARGS;
    if (opt->window_bits < LZX_MIN_WINDOW_BITS || opt->window_bits > LZX_MAX_WINDOW_BITS) return LZXENC_ERR_ARGS;
    // A span starts at a reset point, and one that more spans follow ends at
    // one; without reset points the input is the whole stream.
    const uint64_t interval_bytes = static_cast<uint64_t>(opt->reset_interval) * LZX_FRAME_SIZE;
    const uint64_t n = opt->pad ? (size + LZX_FRAME_SIZE - 1) / LZX_FRAME_SIZE * LZX_FRAME_SIZE : size;
    if (opt->reset_interval == 0 && (opt->first_frame != 0 || opt->more)) return LZXENC_ERR_ARGS;
    if (opt->reset_interval != 0 && opt->first_frame % opt->reset_interval != 0) return LZXENC_ERR_ARGS;
    if (opt->more && n % interval_bytes != 0) return LZXENC_ERR_ARGS;
    // Positions in the whole stream are 64-bit and signed in a decoder.
    constexpr uint64_t MAX_POS = uint64_t{INT64_MAX};
    if (n > MAX_POS || opt->first_frame > (MAX_POS - n) / LZX_FRAME_SIZE) return LZXENC_ERR_ARGS;
    return LZXENC_OK;
}

int32_t encode(const uint8_t* data, size_t size, const lzx_encoder_options* opt, std::vector<uint8_t>* stream,
               lzx_encoder_stats* st) {
    // The input, padded to whole frames if asked, with readable slack.
    size_t n = size;
    if (opt->pad) n = (size + LZX_FRAME_SIZE - 1) / LZX_FRAME_SIZE * LZX_FRAME_SIZE;
    std::vector<uint8_t> buf(n + ENC_INPUT_SLACK, 0);
    if (size) std::memcpy(buf.data(), data, size);

    enc_stream e;
    e.opt = opt;
    e.stats = st;
    e.data = buf.data();
    e.end = n;
    e.first_pos = opt->first_frame * LZX_FRAME_SIZE;
    e.rng.state = opt->seed;
    e.win = enc_window_of(opt->window_bits);
    e.interval_bytes = static_cast<uint64_t>(opt->reset_interval) * LZX_FRAME_SIZE;
    st->input_bytes = n;

    // Translation is armed by the first block of every interval, so every
    // frame the decoder translates back is transformed here: each as long as
    // the decoder takes it, so a short last frame by its own size, which is
    // how a decoder told the exact length translates it (one of 10 bytes or
    // fewer not at all, and lzx_e8_encode leaves it so). A decoder told no
    // length never writes that frame. Frame numbers and positions are those
    // of the whole stream.
    const bool translate = opt->e8 && opt->e8_size != 0;
    if (translate) {
        for (uint64_t f = 0; f * LZX_FRAME_SIZE < n && opt->first_frame + f <= LZX_E8_LAST_FRAME; f++) {
            const uint64_t at = f * LZX_FRAME_SIZE;
            const uint64_t frame_size = std::min<uint64_t>(LZX_FRAME_SIZE, n - at);
            lzx_e8_encode(buf.data() + at, static_cast<int32_t>(frame_size), static_cast<int32_t>(e.first_pos + at),
                          static_cast<int32_t>(opt->e8_size));
        }
    }

    stream->clear();
    stream->resize(n / 2 + 64);
    e.w.out = stream;
    // An empty span past the stream's start, or one that more follow, holds
    // no interval: it is the ending alone, or nothing. (An empty stream is a
    // header and an empty block.)
    const bool holds_interval = n != 0 || (opt->first_frame == 0 && !opt->more);
    if (holds_interval) {
        enc_write_stream_header(&e);
        if (opt->chaos)
            enc_encode_chaos(&e);
        else
            encode_normal(&e);
    }
    // The blocks give back exactly the bytes encoded, and translation was
    // armed for the frames transformed.
    enc_check(&e, enc_block_lengths_add_up(e.declared, e.pos, e.end));
    enc_check(&e, !translate || !holds_interval || e.armed);
    if (!opt->more) write_ending(&e);
    if (enc_broken(&e)) {
        stream->clear();
        return LZXENC_ERR_CHECK;
    }
    stream->resize(e.w.used);
    return LZXENC_OK;
}

}  // namespace

int32_t lzx_encode(const uint8_t* data, size_t size, const lzx_encoder_options* options, std::vector<uint8_t>* stream,
                   lzx_encoder_stats* stats) {
    const lzx_encoder_options defaults;
    const lzx_encoder_options* opt = options ? options : &defaults;
    int32_t rc = check_options(opt, size);
    if (rc != LZXENC_OK) return rc;
    lzx_encoder_stats local_stats;
    lzx_encoder_stats* st = stats ? stats : &local_stats;
    *st = lzx_encoder_stats();
    // What the encoder can throw is a failed memory request: std::bad_alloc,
    // or std::length_error for a vector past its largest size.
    try {
        rc = encode(data, size, opt, stream, st);
    } catch (...) {
        stream->clear();
        rc = LZXENC_ERR_MEMORY;
    }
    return rc;
}
