/*
 * Builds small editor definitions from strings and collects the issues logged about them. A test
 * creates DefinitionIssues before the definition is read, so that its capture is already running,
 * then passes meta() lines to definitionWithHead() and compares messages().
 */
#pragma once

#include <string>
#include <vector>

#include "Platform/Log.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::test {

// Records the definition issues logged while it lives.
class DefinitionIssues
{
public:
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const auto &event : m_capture.events("quorvelEditorDefinitionIssue")) {
            const auto at = event.message.find(", message=");
            // ", message=" is 10 characters long, so at + 10 is the first character of the message
            // itself; an event without that part is kept whole.
            result.push_back(at == std::string::npos ? event.message : event.message.substr(at + 10));
        }
        return result;
    }

    const LogCapture &capture() const { return m_capture; }

private:
    LogCapture m_capture;
};

inline QuorvelEditorFile definitionWithHead(const std::string &head,
                                            const std::string &fileName = "Test.quorveleditor.html")
{
    return QuorvelEditorFile("/resources/QuorvelEditors/" + fileName,
                             "<!DOCTYPE html>\n<html>\n<head>\n" + head + "\n</head>\n<body></body>\n</html>\n");
}

inline std::string meta(const std::string &name, const std::string &content)
{
    return "<meta name=\"" + name + "\" content=\"" + content + "\">\n";
}

} // namespace quorvel::test
