/*
 * Stores the line and colours exactly as given and draws a fresh identifier, without checking that
 * the line exists; BookmarkList looks the line up in its table before constructing one.
 */
#include "TextEditor/Bookmark.h"

#include "Platform/Uuid.h"

namespace quorvel {

Bookmark::Bookmark(int64_t line, bool isSaved, std::optional<Color> arrowFill, std::optional<Color> arrowFrame,
                   std::optional<Color> markFill, std::optional<Color> markFrame, std::optional<Color> numberColor,
                   std::optional<Color> backgroundFill)
    : id(Uuid::random().lowercaseString())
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
