/*
 * Builds audio and video test clips as byte vectors. WAV data is assembled by hand in memory,
 * while other formats go through FFmpeg into a temporary file that is read back. On the FFmpeg
 * path the order matters: encoders open first, their parameters are copied to streams, the header
 * is written, frames are encoded and drained, the trailer is written, and the output is closed
 * before the bytes are read. Failures throw std::runtime_error, and owning pointers release
 * whatever was allocated by then.
 */
#include "MediaFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quorvel::test {

namespace {

// Only negative values count as errors, so calls that return a useful positive number, such as the
// sample count from swr_convert, can be passed straight in.
void check(int ret, const char *what)
{
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, text, sizeof text);
        throw std::runtime_error(std::string("fixture: ") + what + ": " + text);
    }
}

// Writes the lowest byte first whatever the host's byte order, as WAV fields require: the 16-bit
// value 0x1234 becomes 0x34, 0x12.
template <typename T>
void append(std::vector<std::uint8_t> &out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
    }
}

void appendText(std::vector<std::uint8_t> &out, const char *text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// FFmpeg's free functions take the address of a pointer and null it; here that is the deleter's
// own parameter, so the unique_ptr's copy is not touched.
struct CodecFree
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

struct FrameFree
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

struct PacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

struct SwrFree
{
    void operator()(SwrContext *s) const { swr_free(&s); }
};

struct OutputFree
{
    void operator()(AVFormatContext *c) const
    {
        // avformat_free_context does not close the file, so that comes first. The handle is still
        // null when setup threw before avio_open.
        if (c->pb) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};

using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using Swr = std::unique_ptr<SwrContext, SwrFree>;
using Output = std::unique_ptr<AVFormatContext, OutputFree>;

// A file in the temporary folder, removed when this goes away. The muxers that need to seek (MP4, MOV) write
// there; the bytes are read back at the end.
class TemporaryPath
{
public:
    TemporaryPath()
    {
        // mkstemp overwrites the X characters in place, so the string has to be writable and holds
        // the real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fixture-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw std::runtime_error("fixture: cannot create a temporary file");
        }
        // Only the reserved name is needed; the muxer opens the path again by itself.
        close(fd);
        m_path = pattern;
    }

    ~TemporaryPath() { std::filesystem::remove(m_path); }

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// Feeds one frame to the encoder and writes every packet that is ready. An encoder may hold frames
// back, so one call can write no packets or several. A null frame starts draining: the remaining
// packets come out until AVERROR_EOF, and the encoder takes no more frames after that.
void sendAndWrite(AVFormatContext *output, AVCodecContext *encoder, AVStream *stream, const AVFrame *frame)
{
    check(avcodec_send_frame(encoder, frame), "encode");
    PacketPtr packet(av_packet_alloc());
    while (true) {
        const int status = avcodec_receive_packet(encoder, packet.get());
        // Both codes are negative but normal: more input is needed, or draining is complete. They
        // have to be caught before check, which would throw on them.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        check(status, "encode");
        // Writing the header may change the stream's time base, so timestamps are converted for
        // each packet. With an encoder at 1/25 and a stream at 1/12800, pts 3 becomes 1536.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, which is why one
        // packet serves the whole loop.
        check(av_interleaved_write_frame(output, packet.get()), "write packet");
    }
}

Codec openAudioEncoder(const AVCodec *codec, AVFormatContext *output, int sampleRate, int channels,
                       std::int64_t bitRate, const std::vector<std::string> &extraOptions)
{
    Codec encoder(avcodec_alloc_context3(codec));
    encoder->sample_rate = sampleRate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    // Takes the first format the encoder lists, which may be planar or integer; writeTone converts
    // its float samples to whatever is picked here.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder->time_base = AVRational{1, sampleRate};
    // Lets FFmpeg open encoders it marks as experimental, which it otherwise refuses.
    encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (bitRate > 0) {
        encoder->bit_rate = bitRate;
    }
    // Such containers keep codec setup data in their header rather than in the packets. The flag
    // has to be set before the encoder opens, because opening produces that data.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary *options = nullptr;
    for (const auto &pair : extraOptions) {
        // Splits at the first equals sign, so a value may contain more of them. An entry without
        // one is passed whole as the name, with the value "1".
        const auto equals = pair.find('=');
        av_dict_set(&options, pair.substr(0, equals).c_str(),
                    equals == std::string::npos ? "1" : pair.substr(equals + 1).c_str(), 0);
    }
    const int status = avcodec_open2(encoder.get(), codec, &options);
    // Freed before the status is checked, so a throw does not leak the dictionary.
    av_dict_free(&options);
    check(status, "open audio encoder");
    return encoder;
}

void writeTone(AVFormatContext *output, AVCodecContext *encoder, AVStream *stream, double seconds)
{
    const int channels = encoder->ch_layout.nb_channels;
    const int rate = encoder->sample_rate;
    // A frame size of zero means the encoder accepts any length, so 1024 is just a convenient
    // chunk.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const auto total = static_cast<std::int64_t>(std::llround(seconds * rate));

    SwrContext *rawSwr = nullptr;
    check(swr_alloc_set_opts2(&rawSwr, &encoder->ch_layout, encoder->sample_fmt, rate, &encoder->ch_layout,
                              AV_SAMPLE_FMT_FLT, rate, 0, nullptr),
          "set up conversion");
    Swr swr(rawSwr);
    check(swr_init(swr.get()), "set up conversion");

    FramePtr frame(av_frame_alloc());
    std::int64_t written = 0;
    while (written < total) {
        const int count = static_cast<int>(std::min<std::int64_t>(frameSize, total - written));
        // Fixed-size encoders get full frames, so the clip can run slightly long. For 4800 samples
        // in frames of 1024, the fifth frame starts at 4096 with 704 left but still carries 1024,
        // ending at 5120.
        frame->nb_samples = encoder->frame_size > 0 ? frameSize : count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = rate;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "layout");
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        // The last frame of a fixed-size encoder is filled with tone too, so the clip has no silent tail.
        std::vector<float> samples(static_cast<std::size_t>(frame->nb_samples) * channels, 0.0f);
        for (int i = 0; i < frame->nb_samples; ++i) {
            // Time is counted from the start of the clip, not of the frame, so the sine continues
            // without a jump across frame borders.
            const double t = double(written + i) / rate;
            const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
            for (int c = 0; c < channels; ++c) {
                samples[static_cast<std::size_t>(i) * channels + c] = value;
            }
        }
        const auto *input = reinterpret_cast<const std::uint8_t *>(samples.data());
        // Input and output rates are equal, so only the sample layout and type change and the
        // count stays the same.
        check(swr_convert(swr.get(), frame->data, frame->nb_samples, &input, frame->nb_samples), "convert");
        frame->pts = written;
        // Saved first because av_frame_unref resets nb_samples. The unref also gives each turn a
        // fresh buffer, as the encoder may still hold the old one.
        const int produced = frame->nb_samples;
        sendAndWrite(output, encoder, stream, frame.get());
        av_frame_unref(frame.get());
        written += produced;
    }
    // Drains the encoder; without this the last packets would be missing.
    sendAndWrite(output, encoder, stream, nullptr);
}

std::vector<std::uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Writes a 44-byte header followed by the samples. The header's sizes come from declaredFrames
// when it is set, while the data is always the given samples, so a test can make a file whose
// header disagrees with its content.
std::vector<std::uint8_t> makeWav(std::span<const float> interleaved, const WavOptions &options)
{
    const bool isFloat = options.format == WavSampleFormat::float32;
    const std::uint16_t bytesPerSample = isFloat ? 4 : 2;
    const auto channels = static_cast<std::uint16_t>(options.channels);
    // Bytes for one sample across all channels: 16-bit stereo gives 4, and at 44100 Hz the byte
    // rate below is 176400.
    const std::uint32_t blockAlign = channels * bytesPerSample;
    // The lower bound of one avoids dividing by zero when no channels are given.
    const auto frames = static_cast<std::uint32_t>(interleaved.size() / std::max<std::size_t>(1, channels));
    const std::uint32_t declared = options.declaredFrames.value_or(frames);
    const std::uint32_t dataSize = declared * blockAlign;

    std::vector<std::uint8_t> out;
    out.reserve(44 + interleaved.size() * bytesPerSample);
    appendText(out, "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the data.
    append<std::uint32_t>(out, 36 + dataSize);
    appendText(out, "WAVE");
    appendText(out, "fmt ");
    append<std::uint32_t>(out, 16);
    // Format tag 3 is IEEE float, 1 is integer PCM.
    append<std::uint16_t>(out, isFloat ? 3 : 1);
    append<std::uint16_t>(out, channels);
    append<std::uint32_t>(out, static_cast<std::uint32_t>(options.sampleRate));
    append<std::uint32_t>(out, static_cast<std::uint32_t>(options.sampleRate) * blockAlign);
    append<std::uint16_t>(out, static_cast<std::uint16_t>(blockAlign));
    append<std::uint16_t>(out, static_cast<std::uint16_t>(bytesPerSample * 8));
    appendText(out, "data");
    append<std::uint32_t>(out, dataSize);
    for (const float sample : interleaved) {
        if (isFloat) {
            std::uint32_t bits;
            std::memcpy(&bits, &sample, 4);
            append<std::uint32_t>(out, bits);
        } else {
            // Clamping keeps the product within 16 bits: 1.0 gives 32767, and both -1.0 and -2.0
            // give -32767.
            const float clipped = std::clamp(sample, -1.0f, 1.0f);
            append<std::uint16_t>(
                out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(clipped * 32767.0f))));
        }
    }
    return out;
}

// Every channel carries the same value, starting at phase zero. At 1000 Hz and 48000 samples a
// second, frame 12 is a quarter period in and reaches the full amplitude.
std::vector<float> sineTone(std::int64_t frames, int channels, int sampleRate, double frequency, double amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<std::size_t>(i * channels + c)] = value;
        }
    }
    return samples;
}

std::vector<std::uint8_t> encodeAudio(const AudioClipOptions &options)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(options.encoder.c_str());
    if (!codec) {
        throw std::runtime_error("fixture: no encoder " + options.encoder);
    }
    // Declared before the output so that it is destroyed after it: the file is closed first, then
    // removed, also when something throws.
    TemporaryPath file;
    AVFormatContext *raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, options.container.c_str(), file.path().c_str()), "muxer");
    Output output(raw);
    Codec encoder = openAudioEncoder(codec, output.get(), options.sampleRate, options.channels, options.bitRate,
                                     options.encoderOptions);
    AVStream *stream = avformat_new_stream(output.get(), nullptr);
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "stream parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&output->pb, file.path().c_str(), AVIO_FLAG_WRITE), "open output");
    check(avformat_write_header(output.get(), nullptr), "write header");
    writeTone(output.get(), encoder.get(), stream, options.seconds);
    check(av_write_trailer(output.get()), "write trailer");
    // Closing flushes buffered bytes to disk, so it has to happen before the file is read.
    output.reset();
    return readAll(file.path());
}

std::vector<std::uint8_t> encodeClip(const VideoClipOptions &options)
{
    const AVCodec *videoCodec = avcodec_find_encoder_by_name(options.videoEncoder.c_str());
    if (!videoCodec) {
        throw std::runtime_error("fixture: no encoder " + options.videoEncoder);
    }
    TemporaryPath file;
    AVFormatContext *raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, options.container.c_str(), file.path().c_str()), "muxer");
    Output output(raw);

    Codec video(avcodec_alloc_context3(videoCodec));
    video->width = options.width;
    video->height = options.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, options.framesPerSecond};
    video->framerate = AVRational{options.framesPerSecond, 1};
    // Allows at most one second between keyframes. With B-frames off, packets leave in
    // presentation order.
    video->gop_size = options.framesPerSecond;
    video->max_b_frames = 0;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary *videoOptions = nullptr;
    if (options.videoEncoder == "libx264") {
        av_dict_set(&videoOptions, "preset", "ultrafast", 0);
    }
    const int opened = avcodec_open2(video.get(), videoCodec, &videoOptions);
    av_dict_free(&videoOptions);
    check(opened, "open video encoder");
    AVStream *videoStream = avformat_new_stream(output.get(), nullptr);
    check(avcodec_parameters_from_context(videoStream->codecpar, video.get()), "video parameters");
    videoStream->time_base = video->time_base;
    // Attached before the header is written, when the stream's description has to be complete.
    if (options.rotationDegrees != 0) {
        auto *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        // The display matrix turns counter-clockwise; the degrees given are clockwise, as players report them.
        av_display_rotation_set(matrix, -options.rotationDegrees);
    }

    // Stays null for a silent clip, which the check after the video loop relies on.
    Codec audio;
    AVStream *audioStream = nullptr;
    if (options.withAudio) {
        const AVCodec *audioCodec = avcodec_find_encoder_by_name("aac");
        audio = openAudioEncoder(audioCodec, output.get(), options.sampleRate, options.channels, 0, {});
        audioStream = avformat_new_stream(output.get(), nullptr);
        check(avcodec_parameters_from_context(audioStream->codecpar, audio.get()), "audio parameters");
        audioStream->time_base = audio->time_base;
    }

    check(avio_open(&output->pb, file.path().c_str(), AVIO_FLAG_WRITE), "open output");
    check(avformat_write_header(output.get(), nullptr), "write header");

    FramePtr frame(av_frame_alloc());
    // Rounds to the nearest frame, halves upwards: 0.5 seconds at 25 frames a second is 12.5, so
    // 13 frames.
    const auto frames = static_cast<int>(std::lround(options.seconds * options.framesPerSecond));
    for (int n = 0; n < frames; ++n) {
        // Set again on every turn, because av_frame_unref clears them and av_frame_get_buffer
        // needs them to size the planes.
        frame->format = video->pix_fmt;
        frame->width = video->width;
        frame->height = video->height;
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        for (int y = 0; y < video->height; ++y) {
            for (int x = 0; x < video->width; ++x) {
                // A diagonal gradient that moves 4 levels a frame and wraps at 256, so
                // neighbouring frames differ: x 10, y 20, frame 3 gives 42. Rows are addressed by
                // linesize, which may be wider than the picture.
                frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>((x + y + n * 4) & 0xFF);
            }
        }
        // The chroma planes have half the width and height in 4:2:0. Each is one flat value that
        // drifts with the frame number, so the tint changes over time.
        for (int y = 0; y < video->height / 2; ++y) {
            for (int x = 0; x < video->width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(128 + n);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(128 - n);
            }
        }
        frame->pts = n;
        sendAndWrite(output.get(), video.get(), videoStream, frame.get());
        av_frame_unref(frame.get());
    }
    sendAndWrite(output.get(), video.get(), videoStream, nullptr);
    // Audio is encoded after all the video; the interleaving writer orders packets of both streams
    // by timestamp as it buffers them, and the trailer flushes what is left.
    if (audio) {
        writeTone(output.get(), audio.get(), audioStream, options.seconds);
    }
    check(av_write_trailer(output.get()), "write trailer");
    output.reset();
    return readAll(file.path());
}

} // namespace quorvel::test
