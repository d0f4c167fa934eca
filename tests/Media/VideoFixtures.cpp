/*
 * Hands in-memory movies to FFmpeg by way of files in a temporary folder that lives as long as the
 * call, and gives back plain facts, a luma value or new movie bytes. Reading and remuxing go
 * through libavformat, while the enabled flag is patched straight into the box bytes. Tracks keep
 * the order in which the remuxing adds them, and the flag patching counts by that same order.
 * Every failure surfaces as an exception, so a broken fixture stops a test before its expectations
 * run.
 */
#include "Media/VideoFixtures.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Media/MovieBoxes.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::test {

namespace {

std::filesystem::path writeTemporary(const TemporaryFolder &folder, const std::string &name, const MovieBytes &bytes)
{
    return folder.write(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// FFmpeg reports errors as negative values. Zero and positive results pass, so a call that returns
// a stream index can be checked the same way.
void check(int status, const char *what)
{
    if (status < 0) {
        throw std::runtime_error(std::string("fixture: ") + what);
    }
}

} // namespace

MovieFacts factsOf(const MovieBytes &movie)
{
    TemporaryFolder folder;
    const MovieAsset asset = MovieAsset::open(writeTemporary(folder, "movie.mp4", movie));
    MovieFacts facts;
    facts.duration = seconds(asset.duration());
    for (const auto &track : asset.allTracks()) {
        if (track.type == AVMEDIA_TYPE_VIDEO) {
            // The counter is tested before it is incremented, so size, rate and transform come
            // from the first video track, while the end time is recorded for each one.
            if (facts.videoTracks++ == 0) {
                facts.width = track.width;
                facts.height = track.height;
                facts.frameRate = track.nominalFrameRate;
                facts.transform = track.preferredTransform;
            }
            facts.videoEnds.push_back(seconds(track.end));
        } else if (track.type == AVMEDIA_TYPE_AUDIO) {
            ++facts.audioTracks;
            facts.audioStarts.push_back(seconds(track.start));
            facts.audioEnds.push_back(seconds(track.end));
        }
    }
    return facts;
}

// Output streams are numbered by input order, then by stream order within an input. Taking video
// from one movie and sound from two others gives tracks 0, 1 and 2.
MovieBytes remux(const std::vector<RemuxInput> &inputs, const std::string &container)
{
    TemporaryFolder folder;
    const auto outputPath = folder / ("out." + container);
    AVFormatContext *raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, container.c_str(), outputPath.c_str()), "muxer");
    OutputFormat output(raw);

    struct Source
    {
        InputFormat input;
        std::vector<int> map; // input stream -> output stream, or -1
        double offset = 0;
    };

    std::vector<Source> sources;
    int count = 0;
    for (const auto &item : inputs) {
        const auto path = writeTemporary(folder, "in" + std::to_string(count++) + ".mp4", item.movie);
        AVFormatContext *in = nullptr;
        check(avformat_open_input(&in, path.c_str(), nullptr, nullptr), "open input");
        Source source{InputFormat(in), {}, item.offsetSeconds};
        check(avformat_find_stream_info(in, nullptr), "stream info");
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            if (in->streams[i]->codecpar->codec_type != item.type) {
                // Skipped streams still take a slot, so the map can be indexed directly by the
                // packet's input stream index.
                source.map.push_back(-1);
                continue;
            }
            AVStream *stream = avformat_new_stream(output.get(), nullptr);
            check(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), "parameters");
            // A codec tag belongs to its container; zero lets the muxer pick one that suits the
            // output format.
            stream->codecpar->codec_tag = 0;
            // This is a request. Writing the header may settle on another time base, which is why
            // packets are rescaled to the stream's value read afterwards.
            stream->time_base = in->streams[i]->time_base;
            size_t size = 0;
            // The rotation is held as stream side data and is carried over separately, so that a
            // turned clip stays turned.
            if (const auto *matrix = av_stream_get_side_data(in->streams[i], AV_PKT_DATA_DISPLAYMATRIX, &size)) {
                auto *copy = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, size);
                std::memcpy(copy, matrix, size);
            }
            source.map.push_back(stream->index);
        }
        sources.push_back(std::move(source));
    }
    check(avio_open(&output->pb, outputPath.c_str(), AVIO_FLAG_WRITE), "open output");
    // All streams must exist before the header is written, hence the separate first pass over the
    // inputs.
    check(avformat_write_header(output.get(), nullptr), "header");
    Packet packet = makePacket();
    for (auto &source : sources) {
        while (av_read_frame(source.input.get(), packet.get()) >= 0) {
            const int target = source.map[std::size_t(packet->stream_index)];
            if (target < 0) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational inBase = source.input->streams[packet->stream_index]->time_base;
            // The offset is converted to ticks of the input's time base and so has to be added
            // before rescaling: 1.0 s at 1/8000 is 8000 ticks.
            const std::int64_t offset = std::llround(source.offset * inBase.den / inBase.num);
            // A missing timestamp is a sentinel value; adding to it would make it look like a real
            // time.
            if (packet->pts != AV_NOPTS_VALUE) {
                packet->pts += offset;
            }
            if (packet->dts != AV_NOPTS_VALUE) {
                packet->dts += offset;
            }
            av_packet_rescale_ts(packet.get(), inBase, output->streams[target]->time_base);
            packet->stream_index = target;
            // The byte position refers to the input file and means nothing in the output.
            packet->pos = -1;
            // The muxer takes over the packet's reference, so this path needs no unref. It also
            // holds packets back to order them by time, which lets the inputs be read one after
            // another.
            check(av_interleaved_write_frame(output.get(), packet.get()), "write");
        }
    }
    // The trailer drains the packets still held back and completes the file, so the bytes can be
    // read after it.
    check(av_write_trailer(output.get()), "trailer");
    output.reset();
    const std::string bytes = readFile(outputPath);
    return MovieBytes(bytes.begin(), bytes.end());
}

// The index counts tracks of every kind from zero. The movie is a copy, and one byte changes in
// place, so box sizes and offsets stay valid.
MovieBytes withTrackEnabled(MovieBytes movie, int trackIndex, bool enabled)
{
    MovieBoxes walker(movie);
    const auto moov = MovieBoxes::one("moov", walker.boxes(0, movie.size()));
    int index = 0;
    for (const auto &child : walker.children(moov)) {
        if (!child.is("trak")) {
            continue;
        }
        if (index++ != trackIndex) {
            continue;
        }
        const auto tkhd = MovieBoxes::one("tkhd", walker.children(child));
        // The body starts with a version byte and three flag bytes, the lowest at offset 3. Its
        // bit 0 means enabled; the other bits are kept, so 3 becomes 2 when cleared.
        std::uint8_t &lowFlags = movie[tkhd.bodyBegin + 3];
        lowFlags = enabled ? (lowFlags | 1) : (lowFlags & ~1);
        return movie;
    }
    throw std::runtime_error("fixture: no such track");
}

double meanLuma(const MovieBytes &movie, double time, double x, double y, double width, double height)
{
    TemporaryFolder folder;
    const auto path = writeTemporary(folder, "movie.mp4", movie);
    AVFormatContext *raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open");
    InputFormat input(raw);
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(index, "video stream");
    CodecContext decoder = openDecoder(*raw->streams[index]);
    Packet packet = makePacket();
    Frame frame = makeFrame();
    const AVRational base = raw->streams[index]->time_base;
    while (true) {
        const int read = av_read_frame(raw, packet.get());
        if (read >= 0 && packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        // Once reading ends, a null packet makes the decoder release the frames it still holds for
        // reordering.
        check(avcodec_send_packet(decoder.get(), read >= 0 ? packet.get() : nullptr), "decode");
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // The small tolerance accepts a frame whose computed time falls just under the
            // requested one through rounding.
            if (frame->best_effort_timestamp * av_q2d(base) + 1e-6 < time) {
                continue;
            }
            const int left = int(x * frame->width), top = int(y * frame->height);
            const int right = int((x + width) * frame->width), bottom = int((y + height) * frame->height);
            double sum = 0;
            for (int row = top; row < bottom; ++row) {
                for (int column = left; column < right; ++column) {
                    // Rows are linesize bytes apart, which can exceed the width because of
                    // padding. One byte per sample is read from the first plane.
                    sum += frame->data[0][row * frame->linesize[0] + column];
                }
            }
            // An empty rectangle yields 0 instead of a division by zero.
            return sum / std::max(1, (right - left) * (bottom - top));
        }
        // The drained decoder has nothing more to give, so this also ends the loop.
        if (read < 0) {
            throw std::runtime_error("fixture: no frame at that time");
        }
    }
}

} // namespace quorvel::test
