// Writes the files that make an installed Quorvel part of the desktop, from the program's own tables:
//   quorvel-desktop-files entry EXECUTABLE OUTPUT   the desktop entry
//   quorvel-desktop-files mime OUTPUT               the shared-mime-info definitions
//   quorvel-desktop-files icons SVG FOLDER          FOLDER/<size>x<size>/apps/<id>.png for the hicolor theme
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vips/vips8>

#include "Configuration/DesktopIntegration.h"
#include "Platform/Bundle.h"

namespace {

bool writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

bool writeIcons(const std::filesystem::path &svg, const std::filesystem::path &folder)
{
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const auto sizeName = std::to_string(size) + "x" + std::to_string(size);
        const auto target = folder / sizeName / "apps" / (std::string(quorvel::Bundle::applicationID) + ".png");
        std::filesystem::create_directories(target.parent_path());
        // The drawing is 128 units wide.
        auto image = vips::VImage::svgload(svg.c_str(), vips::VImage::option()->set("scale", size / 128.0));
        image.write_to_file(target.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quorvel;
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "entry" && argc == 4) {
            return writeFile(argv[3], DesktopIntegration::desktopEntry(argv[2])) ? 0 : 1;
        }
        if (command == "mime" && argc == 3) {
            return writeFile(argv[2], DesktopIntegration::sharedMIMEInfo()) ? 0 : 1;
        }
        if (command == "icons" && argc == 4) {
            if (VIPS_INIT(argv[0])) {
                return 1;
            }
            return writeIcons(argv[2], argv[3]) ? 0 : 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quorvel-desktop-files: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: quorvel-desktop-files entry EXECUTABLE OUTPUT | mime OUTPUT | icons SVG FOLDER\n");
    return 2;
}
