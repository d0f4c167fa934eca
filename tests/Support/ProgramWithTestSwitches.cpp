// The program as the ui tests build it for themselves: the shipped program with the switches it keeps off turned on
// by the test that starts it, through its environment ("1" turns one on). The installed program is only `quorvel`,
// which never reads these.
//   QUORVEL_TEST_ALLOW_PDF_OPENING   PDF documents open
//   QUORVEL_TEST_ALLOW_MEDIA_EDITS   sound and video edits in the media pages

#include <cstdlib>
#include <string_view>

#include "App/Program.h"
#include "Configuration/AppConfiguration.h"

namespace {

bool switchedOn(const char *name)
{
    const char *value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quorvel;
    if (switchedOn("QUORVEL_TEST_ALLOW_PDF_OPENING")) {
        AppConfiguration::setAllowsPDFOpeningForTesting(true);
    }
    if (switchedOn("QUORVEL_TEST_ALLOW_MEDIA_EDITS")) {
        AppConfiguration::setAllowsMediaEditsForTesting(true);
    }
    return runProgram(argc, argv);
}
