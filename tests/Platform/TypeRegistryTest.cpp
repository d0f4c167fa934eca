/*
 * The tests query the shared registry of file types and change nothing in it. One checks which
 * types count as kinds of others, the other checks the lookups between types, file extensions and
 * MIME types, including what comes back for empty and unregistered input.
 */
#include "Platform/TypeRegistry.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(TypeRegistry, Conformance)
{
    const auto &registry = TypeRegistry::shared();

    struct Case
    {
        const char *type;
        const char *parent;
        bool conforms;
    };

    // clang-format off
    const Case cases[] = {
        {UTType::cPlusPlusSource, UTType::plainText, true},
        {UTType::javaScript, UTType::sourceCode, true},
        {UTType::html, UTType::text, true},
        {UTType::html, UTType::plainText, false},
        {UTType::png, UTType::image, true},
        {UTType::wav, UTType::audio, true},
        {UTType::quickTimeMovie, UTType::movie, true},
        {UTType::mpeg4Movie, UTType::audio, false},
        {UTType::pdf, UTType::data, true},
        {"org.quorvel.c-sharp", UTType::sourceCode, true},
        {"unknown.type", UTType::data, false},
        {"unknown.type", "unknown.type", true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " → " + c.parent);
        // Conformance can pass through intermediate types and is not implied by a similar name:
        // HTML is text but not plain text. An unregistered type conforms to itself, yet not even
        // to data.
        EXPECT_EQ(registry.conforms(c.type, c.parent), c.conforms);
    }
}

TEST(TypeRegistry, ExtensionsAndMIMETypes)
{
    const auto &registry = TypeRegistry::shared();
    // Extensions are matched without regard to case.
    EXPECT_EQ(registry.typeForExtension("JPG"), UTType::jpeg);
    EXPECT_EQ(registry.typeForExtension("wav"), UTType::wav);
    EXPECT_EQ(registry.typeForExtension(""), std::nullopt);
    EXPECT_EQ(registry.preferredExtension(UTType::jpeg), "jpeg");
    // A general type such as image has no extension of its own to offer.
    EXPECT_EQ(registry.preferredExtension(UTType::image), std::nullopt);
    // The lookups are not strict inverses: "audio/wav" leads to the WAV type, whose preferred MIME
    // type is spelled differently.
    EXPECT_EQ(registry.preferredMIMEType(UTType::wav), "audio/vnd.wave");
    EXPECT_EQ(registry.typeForMIMEType("audio/wav"), UTType::wav);
    EXPECT_EQ(registry.typeForMIMEType("application/octet-stream"), UTType::data);
    EXPECT_EQ(registry.typeForMIMEType(""), std::nullopt);

    // An unregistered MIME type still yields a type: its name is "dyn.mime." followed by the MIME
    // type, and it conforms to image here although it has no extension.
    auto dynamic = registry.typeForMIMEType("image/x-portable-pixmap");
    ASSERT_TRUE(dynamic);
    EXPECT_EQ(*dynamic, "dyn.mime.image/x-portable-pixmap");
    EXPECT_TRUE(registry.conforms(*dynamic, UTType::image));
    EXPECT_EQ(registry.preferredExtension(*dynamic), std::nullopt);
}

} // namespace
} // namespace quorvel
