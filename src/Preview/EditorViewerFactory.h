#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Configuration/EditorPageSyntaxSource.h"

namespace quorvel {

struct EditorPage;
class LocalHTMLViewController;

namespace AppConfiguration {

// The web viewer of an editor page for one document: the page's switches, the services its bridge calls (colour
// runs and structure summaries from `syntaxSource` or else from an engine of the page's own, indentation from
// `syntaxSource` only), and the page's HTML on its way in. The callbacks hold `syntaxSource` weakly, so the text
// viewer is never kept alive through them. `type` is the document's type identifier, `previewName` the name of the
// viewer's page file. Never fails.
// A colour run as editor pages receive it: {"location", "length", "color" or "backgroundColor": "#RRGGBB"}.
nlohmann::json colorRunValue(const BlockSyntaxColoring::ColorRun &run);

std::shared_ptr<LocalHTMLViewController> makeEditorViewer(const EditorPage &editor, const std::string &type,
                                                          const std::string &previewName,
                                                          const std::shared_ptr<EditorPageSyntaxSource> &syntaxSource,
                                                          const std::optional<std::filesystem::path> &documentURL);

} // namespace AppConfiguration

} // namespace quorvel
