// The recent-documents reader over any file contents: a list within the limits gives at most the maximum count
// of entries, and noting a document afterwards stores a list that reads back with it first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "FuzzSupport.h"
#include "Platform/DocumentBase.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"

namespace {

class Controller : public quorvel::platform::DocumentControllerBase
{
public:
    std::shared_ptr<quorvel::platform::DocumentBase> makeDocumentInstance(const std::string &) override
    {
        return nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel;
    const LogCapture quiet; // a file set aside is logged every time
    (void)fuzz::workFolder();
    const auto file = platform::DocumentControllerBase::recentDocumentsFile();
    std::error_code ignored;
    std::filesystem::remove_all(file.parent_path(), ignored);
    Paths::createPrivateFolder(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    Controller controller;
    if (controller.recentDocumentURLs().size() > platform::DocumentControllerBase::maximumRecentDocumentCount) {
        std::abort();
    }
    controller.noteNewRecentDocumentURL(fuzz::workFolder() / "noted.txt");
    const auto stored = Controller().recentDocumentURLs();
    if (stored.empty() || stored.front().filename() != "noted.txt") {
        std::abort();
    }
    return 0;
}
