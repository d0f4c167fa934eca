#pragma once

// Sound and video fixtures made by the tests themselves: WAV bytes written directly, everything else encoded with
// FFmpeg's own encoders into the container asked for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::test {

enum class WavSampleFormat
{
    int16,
    float32,
};

struct WavOptions
{
    int channels = 1;
    int sampleRate = 48000;
    WavSampleFormat format = WavSampleFormat::int16;
    // When set, the header states this many frames whatever the samples hold (a truncated or padded file).
    std::optional<std::uint32_t> declaredFrames = std::nullopt;
};

// A canonical RIFF/WAVE file holding the interleaved samples (full scale ±1.0, clipped for 16-bit).
std::vector<std::uint8_t> makeWav(std::span<const float> interleaved, const WavOptions &options);

// Interleaved samples of a sine tone on every channel.
std::vector<float> sineTone(std::int64_t frames, int channels, int sampleRate, double frequency = 440,
                            double amplitude = 0.5);

struct AudioClipOptions
{
    std::string encoder = "aac";    // an FFmpeg encoder name: "aac", "libmp3lame", "flac", "libvorbis", …
    std::string container = "adts"; // an FFmpeg muxer name: "adts", "mp3", "flac", "ogg", "ipod", "wav", …
    int sampleRate = 48000;
    int channels = 2;
    double seconds = 1.0;
    std::int64_t bitRate = 0; // 0: the encoder's default
    // Extra encoder options as "key=value" pairs (for example "abr=1" for variable-rate MP3).
    std::vector<std::string> encoderOptions = {};
};

// A sound file of a sine tone. Throws std::runtime_error when FFmpeg cannot make it.
std::vector<std::uint8_t> encodeAudio(const AudioClipOptions &options);

struct VideoClipOptions
{
    std::string container = "mp4"; // "mp4" or "mov"
    std::string videoEncoder = "libx264";
    int width = 64;
    int height = 48;
    int framesPerSecond = 25;
    double seconds = 1.0;
    bool withAudio = true; // an AAC soundtrack of a sine tone
    int sampleRate = 48000;
    int channels = 2;
    // Written as the video stream's rotation (display matrix), in degrees; 0 writes none.
    int rotationDegrees = 0;
};

// A short clip: a moving gradient, and optionally a tone. Throws std::runtime_error when FFmpeg cannot make it.
std::vector<std::uint8_t> encodeClip(const VideoClipOptions &options);

} // namespace quorvel::test
