#include "Configuration/AppConfiguration.h"

#include <array>
#include <atomic>
#include <cerrno>

#include <sys/stat.h>

#include "Platform/AsciiCase.h"
#include "Platform/Bundle.h"
#include "Platform/FileError.h"
#include "Platform/FileReading.h"
#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Viewers/TextCodecs.h"

namespace quorvel::AppConfiguration {

namespace {

constexpr size_t probeSampleSize = openingProbeLength - 1;
constexpr int probeRetries = 3;

constexpr std::array<std::string_view, 12> supportedImageMIMETypes{
    "image/png",     "image/jpeg",   "image/gif",
    "image/webp",    "image/bmp",    "image/tiff",
    "image/svg+xml", "image/x-icon", "image/vnd.microsoft.icon",
    "image/avif",    "image/heic",   "image/heif",
};

// The platform's idea of the file's content type: by its extension (the type table, then shared-mime-info).
std::optional<std::string> contentTypeOf(const std::filesystem::path &url)
{
    return TypeRegistry::shared().typeForExtension(loweredExtension(url));
}

// No C0 control other than tab, line feed, form feed and carriage return. UTF-16 code units below 32 are
// exactly the scalars below 32.
bool isCleanText(const std::u16string &text)
{
    for (const char16_t unit : text) {
        if (unit < 32 && unit != 9 && unit != 10 && unit != 12 && unit != 13) {
            return false;
        }
    }
    return true;
}

// The start of a file as the text viewer decodes it, absent when no encoding reads it. A head cut off by the probe
// may end inside a character, so a few bytes less are tried too.
std::optional<DecodedPlainText> decodedSample(std::string_view head)
{
    head = head.substr(0, openingProbeLength);
    const bool truncated = head.size() > probeSampleSize;
    std::string_view sample = head.substr(0, probeSampleSize);
    auto decoded = decodePlainText(sample);
    for (int retry = 0; truncated && !decoded && retry < probeRetries && !sample.empty(); ++retry) {
        sample.remove_suffix(1);
        decoded = decodePlainText(sample);
    }
    return decoded;
}

// Whether the text viewer could show the file at `url`, as far as its first bytes tell: they decode, and hold no
// U+0000 (which it refuses). Either fault in the first bytes is a fault of the whole file.
bool startsAsShowableText(const std::filesystem::path &url)
{
    const auto contents = FileReading::readRegularFile(url, openingProbeLength);
    const auto decoded = decodedSample(contents.bytes);
    return decoded && decoded->text.find(u'\0') == std::u16string::npos;
}

struct Decision
{
    std::string type;
    std::string reason;
};

Decision probe(const std::filesystem::path &url, const std::optional<std::string> &contentType)
{
    // Opened without blocking and checked on the descriptor: a FIFO or a device put in place of the file since
    // the regular-file check cannot stall the caller.
    const auto contents = FileReading::readRegularFile(url, openingProbeLength);
    auto [type, reason] = openingTypeOfBytes(contents.bytes, contentType);
    return {std::move(type), std::move(reason)};
}

std::string sizeText(uint64_t bytes)
{
    if (bytes % (uint64_t(1) << 30) == 0) {
        return std::to_string(bytes >> 30) + " GB";
    }
    return std::to_string(bytes >> 20) + " MB";
}

} // namespace

std::string loweredExtension(const std::filesystem::path &url)
{
    const std::string extension = url.extension().string();
    return asciiLowercase(std::string_view(extension).substr(extension.empty() ? 0 : 1));
}

std::pair<std::string, std::string> openingTypeOfBytes(std::string_view head,
                                                       const std::optional<std::string> &contentType)
{
    const auto &registry = TypeRegistry::shared();
    const auto decoded = decodedSample(head);
    const bool foundText = decoded && isCleanText(decoded->text);
    const bool declaresText =
        contentType && registry.conforms(*contentType, UTType::text) && !registry.conforms(*contentType, "public.rtf");
    bool generic = !contentType || *contentType == UTType::data || *contentType == UTType::item;
    if (contentType && !generic) {
        const auto description = registry.type(*contentType);
        generic = description && description->dynamic;
    }
    if (foundText && (declaresText || generic)) {
        return {UTType::plainText, declaresText ? "knownText" : "textByteProbe"};
    }
    return {UTType::data, "hexFallback"};
}

Error documentTooLargeError(const std::filesystem::path &url, const std::string &type)
{
    const uint64_t limit = FileReading::largestDocumentSize(type);
    const std::string name(Bundle::displayName);
    std::string reason;
    if (type == UTType::data) {
        reason =
            "Its contents aren’t text, and " + name + " shows such files byte by byte, up to " + sizeText(limit) + ".";
    } else {
        const bool text = TypeRegistry::shared().conforms(type, UTType::text);
        reason = name + " opens " + (text ? "text documents" : "files") + " of up to " + sizeText(limit) + ".";
    }
    return FileError::withDescription(FileError::readTooLarge,
                                      FileError::defaultDescription(FileError::readTooLarge, url) + " " + reason);
}

namespace {

std::atomic<bool> s_pdfOpeningAllowedForTesting = false;
std::atomic<bool> s_mediaEditsAllowedForTesting = false;

} // namespace

bool pdfOpeningAllowed()
{
    return allowsPDFOpening || s_pdfOpeningAllowedForTesting;
}

void setAllowsPDFOpeningForTesting(bool allowed)
{
    s_pdfOpeningAllowedForTesting = allowed;
}

bool mediaEditsAllowedForTesting()
{
    return s_mediaEditsAllowedForTesting;
}

void setAllowsMediaEditsForTesting(bool allowed)
{
    s_mediaEditsAllowedForTesting = allowed;
}

bool isPDFOpeningDisabled(const std::filesystem::path &url, const std::optional<std::string> &contentType)
{
    if (pdfOpeningAllowed()) {
        return false;
    }
    return loweredExtension(url) == "pdf" ||
           (contentType && TypeRegistry::shared().conforms(*contentType, UTType::pdf));
}

Error pdfOpeningDisabledError(const std::optional<std::filesystem::path> &url)
{
    (void)url; // the description names no file; callers that present it know which one they opened
    return FileError::withDescription(FileError::readUnknown, "PDF opening is disabled in this build of QuorvelApp.");
}

std::string openingType(const std::filesystem::path &url, bool logChoice)
{
    struct stat info
    {
    };

    if (::stat(url.c_str(), &info) != 0) {
        throw FileError::fromErrno(errno, url, false);
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError::make(FileError::readUnsupportedScheme, url);
    }
    const auto contentType = contentTypeOf(url);
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > FileReading::largestBinaryDocument) {
        // Too large for any kind: refused before the probe, as text when the file's name says it is text (nothing
        // of it is read, so nothing is claimed about its contents).
        const bool namedText = contentType && TypeRegistry::shared().conforms(*contentType, UTType::text);
        throw documentTooLargeError(url, namedText ? *contentType : std::string(UTType::item));
    }
    if (isPDFOpeningDisabled(url, contentType)) {
        throw pdfOpeningDisabledError(url);
    }

    const auto &registry = TypeRegistry::shared();
    auto conforms = [&](const char *parent) { return contentType && registry.conforms(*contentType, parent); };
    std::optional<Decision> decision;
    if (auto assigned = assignedType(url)) {
        decision = Decision{*assigned, "assignedExtension"};
    } else if (contentType) {
        const std::string &type = *contentType;
        if (conforms(UTType::swiftSource)) {
            decision = Decision{UTType::swiftSource, "assignedContentType"};
        } else if (conforms(UTType::pdf)) {
            decision = Decision{UTType::pdf, "assignedContentType"};
        } else if (conforms(UTType::pythonScript)) {
            decision = Decision{UTType::pythonScript, "assignedContentType"};
        } else if (conforms(UTType::javaScript) || type == cssType) {
            decision = Decision{type == cssType ? cssType : std::string(UTType::javaScript), "assignedContentType"};
        } else if (conforms(UTType::cPlusPlusSource) || conforms(UTType::cSource)) {
            decision = Decision{conforms(UTType::cPlusPlusSource) ? UTType::cPlusPlusSource : UTType::cSource,
                                "assignedContentType"};
        } else if (conforms(UTType::json) || conforms(UTType::html) || type == markdownType) {
            decision = Decision{conforms(UTType::json)   ? std::string(UTType::json)
                                : conforms(UTType::html) ? std::string(UTType::html)
                                                         : markdownType,
                                "assignedContentType"};
        } else if (conforms(UTType::image)) {
            const std::string mime = registry.preferredMIMEType(type).value_or("");
            if (std::find(supportedImageMIMETypes.begin(), supportedImageMIMETypes.end(), mime) !=
                supportedImageMIMETypes.end()) {
                decision = Decision{type, "supportedImage"};
            }
        }
        if (!decision && conforms(UTType::movie)) {
            decision = Decision{type, "movieContentType"};
        } else if (!decision && conforms(UTType::audio)) {
            decision = Decision{type, "audioContentType"};
        }
    }
    if (!decision) {
        decision = probe(url, contentType);
        if (decision->type == UTType::data && size > FileReading::largestDataDocument && conforms(UTType::text) &&
            !conforms("public.rtf") && startsAsShowableText(url)) {
            // Named as text, and only characters such as terminal colour codes kept the probe from calling it text:
            // the viewer shows it, so it opens as text rather than being refused as data.
            decision = Decision{UTType::plainText, "showableText"};
        }
    } else if (size > FileReading::largestDataDocument && registry.conforms(decision->type, UTType::text) &&
               !startsAsShowableText(url)) {
        // Named as text and larger than data may be, but its bytes are no text the viewer could show: opened as
        // text, every byte would be decoded and handed to the language's page only to be refused.
        decision = Decision{UTType::data, "notTextDespiteName"};
    }
    if (size > FileReading::largestDocumentSize(decision->type)) {
        throw documentTooLargeError(url, decision->type);
    }
    if (logChoice) {
        Log::event("openingViewChosen", {{"url", url.string()},
                                         {"knownType", contentType.value_or("unknown")},
                                         {"type", decision->type},
                                         {"reason", decision->reason}});
    }
    return decision->type;
}

} // namespace quorvel::AppConfiguration
