#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Identifiers of the system types the editor names (the application's own live in AppConfiguration).
namespace UTType {
inline constexpr const char *item = "public.item";
inline constexpr const char *data = "public.data";
inline constexpr const char *content = "public.content";
inline constexpr const char *folder = "public.folder";
inline constexpr const char *text = "public.text";
inline constexpr const char *plainText = "public.plain-text";
inline constexpr const char *utf8PlainText = "public.utf8-plain-text";
inline constexpr const char *sourceCode = "public.source-code";
inline constexpr const char *script = "public.script";
inline constexpr const char *html = "public.html";
inline constexpr const char *xml = "public.xml";
inline constexpr const char *json = "public.json";
inline constexpr const char *javaScript = "com.netscape.javascript-source";
inline constexpr const char *css = "public.css";
inline constexpr const char *cSource = "public.c-source";
inline constexpr const char *cHeader = "public.c-header";
inline constexpr const char *cPlusPlusSource = "public.c-plus-plus-source";
inline constexpr const char *cPlusPlusHeader = "public.c-plus-plus-header";
inline constexpr const char *swiftSource = "public.swift-source";
inline constexpr const char *pythonScript = "public.python-script";
inline constexpr const char *markdown = "net.daringfireball.markdown";
inline constexpr const char *image = "public.image";
inline constexpr const char *png = "public.png";
inline constexpr const char *jpeg = "public.jpeg";
inline constexpr const char *gif = "com.compuserve.gif";
inline constexpr const char *webP = "org.webmproject.webp";
inline constexpr const char *tiff = "public.tiff";
inline constexpr const char *heic = "public.heic";
inline constexpr const char *heif = "public.heif";
inline constexpr const char *ico = "com.microsoft.ico";
inline constexpr const char *bmp = "com.microsoft.bmp";
inline constexpr const char *svg = "public.svg-image";
inline constexpr const char *audiovisualContent = "public.audiovisual-content";
inline constexpr const char *audio = "public.audio";
inline constexpr const char *wav = "com.microsoft.waveform-audio";
inline constexpr const char *mp3 = "public.mp3";
inline constexpr const char *mpeg4Audio = "public.mpeg-4-audio";
inline constexpr const char *aiff = "public.aiff-audio";
inline constexpr const char *movie = "public.movie";
inline constexpr const char *mpeg4Movie = "public.mpeg-4";
inline constexpr const char *quickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char *pdf = "com.adobe.pdf";
} // namespace UTType

struct TypeDescription
{
    std::string identifier;
    std::vector<std::string> conformsTo; // direct parents
    std::vector<std::string> extensions; // lower case, preferred first
    std::vector<std::string> mimeTypes;  // preferred first
    bool dynamic = false;                // made up for an extension or MIME type the table does not know

    bool operator==(const TypeDescription &) const = default;
};

// The table of content types: a built-in set of system identifiers and the application's own ("org.quorvel."),
// with conformance, file-name extensions and MIME types. Extensions and MIME types the table does not know are
// looked up in shared-mime-info through GIO and get dynamic identifiers ("dyn.mime.<type>/<subtype>").
// Immutable after construction; safe from any thread.
class TypeRegistry
{
public:
    static const TypeRegistry &shared();

    std::optional<TypeDescription> type(std::string_view identifier) const;

    bool isKnown(std::string_view identifier) const { return type(identifier).has_value(); }

    // True when `identifier` is `parent` or conforms to it through any chain of parents.
    bool conforms(std::string_view identifier, std::string_view parent) const;

    // The type of a file-name extension (case-insensitive), absent when neither the table nor GIO knows it.
    std::optional<std::string> typeForExtension(std::string_view extension) const;
    std::optional<std::string> typeForMIMEType(std::string_view mimeType) const;
    std::optional<std::string> preferredExtension(std::string_view identifier) const;
    std::optional<std::string> preferredMIMEType(std::string_view identifier) const;

private:
    TypeRegistry();
    const TypeDescription *builtIn(std::string_view identifier) const;
    std::optional<TypeDescription> dynamicForMIME(const std::string &mime) const;

    std::vector<TypeDescription> m_types;
};

} // namespace quorvel
