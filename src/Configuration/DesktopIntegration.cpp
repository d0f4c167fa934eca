#include "Configuration/DesktopIntegration.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "Configuration/AppConfiguration.h"
#include "Platform/Bundle.h"
#include "Platform/TypeRegistry.h"

namespace quorvel::DesktopIntegration {

namespace {

// The MIME types of Quorvel's document types that shared-mime-info (2.2, Debian 12) does not define: each with its
// description, its parent type, and the type whose file-name extensions it claims (none for a type that only
// names files the system already types).
struct DeclaredType
{
    const char *mimeType;
    const char *comment;
    const char *parent;  // a MIME type, or nullptr
    std::string globsOf; // a type identifier, or empty
};

const std::vector<DeclaredType> &declaredTypes()
{
    static const std::vector<DeclaredType> types{
        {"application/x-quorvel-checkers", "Checkers game", nullptr, AppConfiguration::checkersType},
        {"application/x-quorvel-model-editor", "Model editor document", nullptr, AppConfiguration::modelEditorType},
        {"application/x-quorvel-hex-editor", "Hex editor document", nullptr, AppConfiguration::hexEditorType},
        {"text/x-hypertalk", "HyperTalk script", "text/plain", AppConfiguration::hyperTalkType},
        {"text/x-swift", "Swift source code", "text/plain", UTType::swiftSource},
        {"text/x-python-script", "Python script", "text/x-python", ""},
        {"audio/wave", "WAV sound", "audio/x-wav", ""},
    };
    return types;
}

std::string escapedXML(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A value as a key file writes it: backslashes doubled and control characters escaped.
std::string keyFileString(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An Exec argument as the desktop entry specification quotes it: plain when it holds only safe characters, else
// inside double quotes with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled (a field code otherwise).
std::string quotedExecArgument(const std::string &argument)
{
    const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+';
    });
    if (plain) {
        return argument;
    }
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::vector<std::string> mimeTypes()
{
    std::set<std::string> result;
    const auto &registry = TypeRegistry::shared();
    const auto add = [&](const std::string &type, const std::string &extension) {
        if (AppConfiguration::isPDFOpeningDisabled("file." + extension, type)) {
            return;
        }
        if (auto description = registry.type(type); description && !description->dynamic) {
            result.insert(description->mimeTypes.begin(), description->mimeTypes.end());
        }
    };
    for (const auto &[type, extension] : AppConfiguration::preferredFilenameExtensions()) {
        add(type, extension);
    }
    // Files the extension table opens as one of those types (C and C++ headers as their sources).
    for (const auto &extension : AppConfiguration::assignedExtensions()) {
        if (auto type = registry.typeForExtension(extension)) {
            add(*type, extension);
        }
    }
    return {result.begin(), result.end()};
}

std::string desktopEntry(const std::string &executable)
{
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << Bundle::displayName << "\n"
          << "GenericName=Code Editor\n"
          << "Comment=Edit source code with live previews, and images, sound and video\n"
          << "Keywords=code;editor;html;javascript;preview;source;\n"
          << "Icon=" << Bundle::applicationID << "\n"
          << "Exec=" << keyFileString(quotedExecArgument(executable)) << " %F\n"
          << "TryExec=" << keyFileString(executable) << "\n"
          << "Terminal=false\n"
          << "StartupNotify=true\n"
          << "Categories=Development;TextEditor;\n"
          << "MimeType=";
    for (const auto &type : mimeTypes()) {
        entry << type << ';';
    }
    entry << "\n";
    return entry.str();
}

std::string sharedMIMEInfo()
{
    const auto &registry = TypeRegistry::shared();
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const auto &declared : declaredTypes()) {
        xml << "  <mime-type type=\"" << declared.mimeType << "\">\n"
            << "    <comment>" << escapedXML(declared.comment) << "</comment>\n";
        if (declared.parent) {
            xml << "    <sub-class-of type=\"" << declared.parent << "\"/>\n";
        }
        if (!declared.globsOf.empty()) {
            for (const auto &extension : registry.type(declared.globsOf).value_or(TypeDescription{}).extensions) {
                xml << "    <glob pattern=\"*." << escapedXML(extension) << "\"/>\n";
            }
        }
        xml << "  </mime-type>\n";
    }
    xml << "</mime-info>\n";
    return xml.str();
}

} // namespace quorvel::DesktopIntegration
