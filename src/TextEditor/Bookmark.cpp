#include "TextEditor/Bookmark.h"

#include <glib.h>

namespace quorvel {

namespace {

std::string newIdentifier()
{
    gchar *text = g_uuid_string_random();
    std::string result(text);
    g_free(text);
    return result;
}

} // namespace

Bookmark::Bookmark(int64_t line, bool isSaved, std::optional<Color> arrowFill, std::optional<Color> arrowFrame,
                   std::optional<Color> markFill, std::optional<Color> markFrame, std::optional<Color> numberColor,
                   std::optional<Color> backgroundFill)
    : id(newIdentifier())
    , line(line)
    , isSaved(isSaved)
    , arrowFill(arrowFill)
    , arrowFrame(arrowFrame)
    , markFill(markFill)
    , markFrame(markFrame)
    , numberColor(numberColor)
    , backgroundFill(backgroundFill)
{}

} // namespace quorvel
