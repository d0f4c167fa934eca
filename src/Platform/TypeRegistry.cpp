/*
 * Answers questions about content types from a fixed table, and falls back to identifiers made
 * from a MIME type when the table has no row. Such a dynamic identifier carries its whole MIME
 * type, so type() can rebuild the description from the string alone and nothing is ever added to
 * the table. An extension missing from the table goes through GIO to a MIME type and then takes
 * the same path as typeForMIMEType. The conformance and preferred-value queries start from type(),
 * so they treat built-in and dynamic types alike.
 */
#include "Platform/TypeRegistry.h"

#include <algorithm>

#include <gio/gio.h>

#include "Platform/AsciiCase.h"

namespace quorvel {

namespace {

// The MIME type follows directly: "dyn.mime.font/ttf" stands for "font/ttf". Building and parsing
// both rely on this one constant.
constexpr std::string_view dynamicPrefix = "dyn.mime.";

// Gives a dynamic type its place in the conformance tree from the part before the slash:
// "text/x-lua" goes under plain text, while "font/ttf" matches no prefix and becomes plain data.
// The comparison is case-sensitive; typeForMIMEType lowercases beforehand.
std::vector<std::string> parentsForMIME(const std::string &mime)
{
    if (mime.starts_with("text/")) {
        return {UTType::plainText};
    }
    if (mime.starts_with("image/")) {
        return {UTType::image};
    }
    if (mime.starts_with("audio/")) {
        return {UTType::audio};
    }
    if (mime.starts_with("video/")) {
        return {UTType::movie};
    }
    return {UTType::data};
}

} // namespace

const TypeRegistry &TypeRegistry::shared()
{
    // Built on the first call; C++ makes that initialisation happen once even when threads race
    // for it.
    static TypeRegistry registry;
    return registry;
}

// Each row holds identifier, direct parents, extensions and MIME types. Extensions and MIME types
// must be lower case, because lookups lowercase the input and compare exactly. The first of each
// list is the preferred one, and if two rows share a value the earlier row wins. Parents must not
// form a cycle, since conforms() keeps no record of the types it has visited, and a parent needs a
// row of its own for the walk to go on beyond it.
TypeRegistry::TypeRegistry()
{
    using namespace UTType;
    // clang-format off
    m_types = {
        {item, {}, {}, {}},
        {content, {}, {}, {}},
        {data, {item}, {}, {"application/octet-stream"}},
        {folder, {item}, {}, {"inode/directory"}},
        {text, {data, content}, {}, {}},
        {plainText, {text}, {"txt", "text"}, {"text/plain"}},
        {utf8PlainText, {plainText}, {}, {"text/plain;charset=utf-8"}},
        {sourceCode, {plainText}, {}, {}},
        {script, {sourceCode}, {}, {}},
        {html, {text}, {"html", "htm", "shtml", "shtm"}, {"text/html"}},
        {xml, {text}, {"xml"}, {"application/xml", "text/xml"}},
        {json, {text}, {"json"}, {"application/json"}},
        {javaScript, {script}, {"js", "jscript", "javascript"}, {"text/javascript", "application/javascript"}},
        {css, {text}, {"css"}, {"text/css"}},
        {cSource, {sourceCode}, {"c"}, {"text/x-csrc"}},
        {cHeader, {sourceCode}, {"h"}, {"text/x-chdr"}},
        {cPlusPlusSource, {sourceCode}, {"cpp", "cp", "c++", "cc", "cxx"}, {"text/x-c++src"}},
        {cPlusPlusHeader, {sourceCode}, {"hpp", "h++", "hh", "hxx"}, {"text/x-c++hdr"}},
        {swiftSource, {sourceCode}, {"swift"}, {"text/x-swift"}},
        {pythonScript, {script}, {"py"}, {"text/x-python-script", "text/x-python"}},
        {markdown, {plainText}, {"md", "markdown"}, {"text/markdown"}},
        {image, {data, content}, {}, {}},
        {png, {image}, {"png"}, {"image/png"}},
        {jpeg, {image}, {"jpeg", "jpg", "jpe"}, {"image/jpeg"}},
        {gif, {image}, {"gif"}, {"image/gif"}},
        {webP, {image}, {"webp"}, {"image/webp"}},
        {tiff, {image}, {"tiff", "tif"}, {"image/tiff"}},
        {heic, {image}, {"heic"}, {"image/heic"}},
        {heif, {image}, {"heif"}, {"image/heif"}},
        {ico, {image}, {"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}},
        {bmp, {image}, {"bmp"}, {"image/bmp"}},
        {svg, {image}, {"svg"}, {"image/svg+xml"}},
        {audiovisualContent, {data, content}, {}, {}},
        {audio, {audiovisualContent}, {}, {}},
        {wav, {audio}, {"wav", "wave"}, {"audio/vnd.wave", "audio/wav", "audio/wave", "audio/x-wav"}},
        {mp3, {audio}, {"mp3"}, {"audio/mpeg", "audio/mp3"}},
        {mpeg4Audio, {audio}, {"m4a"}, {"audio/mp4"}},
        {aiff, {audio}, {"aiff", "aif"}, {"audio/aiff", "audio/x-aiff"}},
        {movie, {audiovisualContent}, {}, {}},
        {mpeg4Movie, {movie}, {"mp4", "mpeg4"}, {"video/mp4"}},
        {quickTimeMovie, {movie}, {"mov", "qt"}, {"video/quicktime"}},
        {pdf, {data, content}, {"pdf"}, {"application/pdf"}},
        // The application's own document types.
        {"org.quorvel.checkers", {data, content}, {"checkers"}, {"application/x-quorvel-checkers"}},
        {"org.quorvel.model-editor", {data, content}, {"modeleditor"}, {"application/x-quorvel-model-editor"}},
        {"org.quorvel.hex-editor", {data, content}, {"hexeditor"}, {"application/x-quorvel-hex-editor"}},
        {"org.quorvel.c-sharp", {sourceCode}, {"cs", "csx"}, {"text/x-csharp"}},
        {"org.quorvel.java-source", {sourceCode}, {"java"}, {"text/x-java"}},
        {"org.quorvel.hypertalk", {sourceCode}, {"xtalk"}, {"text/x-hypertalk"}},
    };
    // clang-format on
}

// The pointer leads into m_types and stays valid as long as the registry, whose table does not
// change after construction.
const TypeDescription *TypeRegistry::builtIn(std::string_view identifier) const
{
    for (const auto &type : m_types) {
        if (type.identifier == identifier) {
            return &type;
        }
    }
    return nullptr;
}

std::optional<TypeDescription> TypeRegistry::dynamicForMIME(const std::string &mime) const
{
    // Neither value says anything about the content, so no type is made up for it. typeForMIMEType
    // still answers "application/octet-stream" with public.data, because it finds that row before
    // it gets here.
    if (mime.empty() || mime == "application/octet-stream") {
        return std::nullopt;
    }
    return TypeDescription{std::string(dynamicPrefix) + mime, parentsForMIME(mime), {}, {mime}, true};
}

std::optional<TypeDescription> TypeRegistry::type(std::string_view identifier) const
{
    // The table goes first; only an identifier without a row is tried as a dynamic one. A bare
    // "dyn.mime." leaves an empty MIME type and is absent.
    if (const auto *type = builtIn(identifier)) {
        return *type;
    }
    if (identifier.starts_with(dynamicPrefix)) {
        return dynamicForMIME(std::string(identifier.substr(dynamicPrefix.size())));
    }
    return std::nullopt;
}

// Walks the parents depth first. For public.python-script and public.text it passes through
// script, source code and plain text before it reaches text and answers true.
bool TypeRegistry::conforms(std::string_view identifier, std::string_view parent) const
{
    // Equality is tested before the lookup, so an identifier conforms to itself even if the
    // registry does not know it.
    if (identifier == parent) {
        return true;
    }
    auto description = type(identifier);
    if (!description) {
        return false;
    }
    for (const auto &next : description->conformsTo) {
        // Skips a type that names itself as parent, which would otherwise recurse without end.
        if (next != identifier && conforms(next, parent)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> TypeRegistry::typeForExtension(std::string_view extension) const
{
    // The extension is expected without its dot: "PY" is lowered to "py" and found, whereas ".py"
    // matches no row.
    if (extension.empty()) {
        return std::nullopt;
    }
    const std::string lowered = asciiLowercase(extension);
    for (const auto &type : m_types) {
        if (std::find(type.extensions.begin(), type.extensions.end(), lowered) != type.extensions.end()) {
            return type.identifier;
        }
    }
    gboolean uncertain = FALSE;
    // GIO matches name patterns against whole file names, so the extension gets a made-up stem. No
    // data is passed, so the guess rests on the name alone.
    const std::string name = "file." + lowered;
    g_autofree gchar *contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    // An uncertain guess counts as no answer.
    if (!contentType || uncertain) {
        return std::nullopt;
    }
    // A GIO content type is not a MIME type on every platform, hence the conversion.
    g_autofree gchar *mime = g_content_type_get_mime_type(contentType);
    if (!mime) {
        return std::nullopt;
    }
    // Goes back through the table, so a MIME type with a row gives the built-in identifier and
    // only the others a dynamic one.
    return typeForMIMEType(mime);
}

// Compares the whole string, parameters included: "text/plain" gives public.plain-text, while
// "text/plain;charset=utf-8" has a row of its own. Without a row, everything but an empty string
// gets a dynamic identifier.
std::optional<std::string> TypeRegistry::typeForMIMEType(std::string_view mimeType) const
{
    const std::string lowered = asciiLowercase(mimeType);
    for (const auto &type : m_types) {
        if (std::find(type.mimeTypes.begin(), type.mimeTypes.end(), lowered) != type.mimeTypes.end()) {
            return type.identifier;
        }
    }
    if (auto dynamic = dynamicForMIME(lowered)) {
        return dynamic->identifier;
    }
    return std::nullopt;
}

// Absent for abstract types such as public.image, which list no extension; public.jpeg gives
// "jpeg" rather than "jpg".
std::optional<std::string> TypeRegistry::preferredExtension(std::string_view identifier) const
{
    auto description = type(identifier);
    if (!description) {
        return std::nullopt;
    }
    // Dynamic types have no preferred extension: shared-mime-info does not name one.
    if (description->extensions.empty()) {
        return std::nullopt;
    }
    return description->extensions.front();
}

// A dynamic type gives back the MIME type it was made from; a built-in one gives the first in its
// row, or nothing if the row has none, as with public.source-code.
std::optional<std::string> TypeRegistry::preferredMIMEType(std::string_view identifier) const
{
    auto description = type(identifier);
    if (!description || description->mimeTypes.empty()) {
        return std::nullopt;
    }
    return description->mimeTypes.front();
}

} // namespace quorvel
