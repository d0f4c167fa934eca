/*
 * Translates FFmpeg codec parameters into the neutral stream description that
 * AudioEncoding::source reads. Linear PCM is settled first and returns early with its packet and
 * frame sizes worked out; the other codecs pass through a switch that mainly picks a format
 * identifier. The identifiers and depth flags chosen here have to agree with the tables and
 * switches in AudioEncoding.cpp, because a value unknown there shows as a missing item.
 */
#include "Media/AudioStreamDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvel {

namespace {

// The flags value by which lossless formats name their source depth.
std::uint32_t losslessDepthFlags(int bits)
{
    // The inverse of the switch in losslessSampleBits, so the two must change together. Any other
    // depth, including FFmpeg's 0 for unknown, gives 0, which that function does not take as a
    // depth.
    switch (bits) {
        case 16:
            return 1;
        case 20:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// An unknown or unlisted profile counts as plain AAC. The two HE profiles keep separate
// identifiers although AudioEncoding shows the same name for both.
std::uint32_t aacFormatID(int profile)
{
    switch (profile) {
        case FF_PROFILE_AAC_HE:
            return fourCharacterCode("aach");
        case FF_PROFILE_AAC_HE_V2:
            return fourCharacterCode("aacp");
        case FF_PROFILE_AAC_LD:
            return fourCharacterCode("aacl");
        case FF_PROFILE_AAC_ELD:
            return fourCharacterCode("aace");
        default:
            return fourCharacterCode("aac ");
    }
}

// Also used by isLinearPCM as its fallback, so a format added here counts as linear PCM too and
// gets the float flag in streamDescription.
bool isFloatPCM(AVCodecID codec)
{
    switch (codec) {
        case AV_CODEC_ID_PCM_F16LE:
        case AV_CODEC_ID_PCM_F24LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F64BE:
        case AV_CODEC_ID_PCM_F64LE:
            return true;
        default:
            return false;
    }
}

// Lists the integer formats and leaves the rest to isFloatPCM. Mu-law and A-law are not linear and
// are handled in the switch of streamDescription; a PCM variant in neither list ends with formatID
// 0.
bool isLinearPCM(AVCodecID codec)
{
    switch (codec) {
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_U24LE:
        case AV_CODEC_ID_PCM_U24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_U32LE:
        case AV_CODEC_ID_PCM_U32BE:
        case AV_CODEC_ID_PCM_S64LE:
        case AV_CODEC_ID_PCM_S64BE:
            return true;
        default:
            return isFloatPCM(codec);
    }
}

} // namespace

AudioStreamDescription streamDescription(const AVCodecParameters &parameters)
{
    AudioStreamDescription description;
    // FFmpeg uses zero or negative numbers for values it does not know. They become zero here,
    // also because a negative count would turn into a huge one when cast to unsigned.
    description.sampleRate = parameters.sample_rate > 0 ? parameters.sample_rate : 0;
    description.channelsPerFrame =
        parameters.ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(parameters.ch_layout.nb_channels) : 0;
    description.framesPerPacket = parameters.frame_size > 0 ? static_cast<std::uint32_t>(parameters.frame_size) : 0;

    const AVCodecID codec = parameters.codec_id;
    if (isLinearPCM(codec)) {
        const int bits = av_get_bits_per_sample(codec);
        description.formatID = fourCharacterCode("lpcm");
        description.formatFlags = isFloatPCM(codec) ? audioFormatFlagIsFloat : 0;
        description.bitsPerChannel = bits > 0 ? static_cast<std::uint32_t>(bits) : 0;
        // Replaces the value taken from frame_size: in uncompressed audio a packet is a single
        // frame, so the packet and frame sizes below are equal.
        description.framesPerPacket = 1;
        // The width is divided into whole bytes before the multiplication: 24-bit stereo gives 24
        // / 8 * 2 = 6 bytes per frame. An unknown width or channel count gives 0.
        description.bytesPerFrame = description.bitsPerChannel / 8 * description.channelsPerFrame;
        description.bytesPerPacket = description.bytesPerFrame;
        return description;
    }
    switch (codec) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC: {
            // The source depth travels in the flags alone, so a 24-bit file gets flags 3 while
            // bitsPerChannel stays 0. An unlisted depth therefore ends up as a missing item.
            const int bits = parameters.bits_per_raw_sample;
            description.formatID = fourCharacterCode(codec == AV_CODEC_ID_FLAC ? "flac" : "alac");
            description.formatFlags = losslessDepthFlags(bits);
            break;
        }
        case AV_CODEC_ID_AAC:
            description.formatID = aacFormatID(parameters.profile);
            break;
        case AV_CODEC_ID_MP3:
            description.formatID = fourCharacterCode(".mp3");
            break;
        case AV_CODEC_ID_MP2:
            // AudioEncoding has no name for this identifier or for ".mp1", so source leaves the
            // codec empty for both.
            description.formatID = fourCharacterCode(".mp2");
            break;
        case AV_CODEC_ID_MP1:
            description.formatID = fourCharacterCode(".mp1");
            break;
        case AV_CODEC_ID_OPUS:
            description.formatID = fourCharacterCode("opus");
            break;
        case AV_CODEC_ID_AC3:
            description.formatID = fourCharacterCode("ac-3");
            break;
        case AV_CODEC_ID_EAC3:
            description.formatID = fourCharacterCode("ec-3");
            break;
        case AV_CODEC_ID_PCM_MULAW:
            description.formatID = fourCharacterCode("ulaw");
            // Each sample is stored in eight bits. AudioEncoding::source does not show this width,
            // as it fills sampleBits for linear PCM, FLAC and ALAC only.
            description.bitsPerChannel = 8;
            break;
        case AV_CODEC_ID_PCM_ALAW:
            description.formatID = fourCharacterCode("alaw");
            description.bitsPerChannel = 8;
            break;
        case AV_CODEC_ID_ADPCM_IMA_QT:
            description.formatID = fourCharacterCode("ima4");
            break;
        case AV_CODEC_ID_ADPCM_IMA_WAV:
            // Must equal the last entry of codecNames, which is written as a number because two of
            // its bytes are not printable characters.
            description.formatID = 0x6D730011;
            break;
        // Other codecs, Vorbis among them, keep formatID 0. The rate and channel count set above
        // still reach the encoding, and the waveform scan then looks for a codec name in the
        // file's header.
        default:
            break;
    }
    return description;
}

} // namespace quorvel
