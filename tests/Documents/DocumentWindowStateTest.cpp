/*
 * Checks how a window's saved state is turned into JSON text by encode and read back by decode.
 * Decode either gives a whole record or nothing, so one bad field costs the complete record, while
 * encode gives nothing when a number has no JSON form. Most failing inputs start from the encoding
 * of a fresh record and differ from it in one place, so a refusal can only come from that place.
 */
#include "Documents/DocumentWindowState.h"

#include <limits>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(DocumentWindowStateTest, FreshRecordWritesTheSevenRequiredKeys)
{
    const DocumentWindowState state;
    EXPECT_EQ(state.windowID.size(), 36u);
    EXPECT_EQ(state.windowID, DocumentWindowState::newWindowID().size() == 36 ? state.windowID : "");
    const auto json = nlohmann::json::parse(*state.encode());
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items()) {
        keys.push_back(key);
    }
    // The JSON object keeps its keys sorted, so the list is alphabetical. Optional fields that
    // were never set are left out rather than written as null.
    EXPECT_EQ(keys, (std::vector<std::string>{"hasBeenUsed", "scrollX", "scrollY", "selectionBackwards",
                                              "selectionLength", "selectionLocation", "windowID"}));
    EXPECT_EQ(DocumentWindowState::decode(*state.encode()), state);
}

TEST(DocumentWindowStateTest, FullRecordRoundTrips)
{
    DocumentWindowState state;
    state.selectionLocation = 12;
    state.selectionLength = 3;
    state.selectionBackwards = true;
    state.bookmarkedLines = std::vector<int64_t>{1, 40};
    state.scrollX = 1.5;
    state.scrollY = 300;
    // The length is given because the text begins with a zero byte, where a plain C string would
    // end: 2 escaped bytes and 5 letters make 7.
    state.untitledData = std::string("\x00\xFFhello", 7);
    state.hasBeenUsed = true;
    state.explicitNewStyle = false;
    state.viewerRestorationValue = R"({"layout":{}})";
    state.imagePermissions = ImagePermissionRestoration{"/home/a/page.html", {{"grants", nlohmann::json::array()}}};
    state.displayType = "public.html";
    state.folderBrowserVisible = true;
    state.folderBrowserFolder = std::filesystem::path("/home/a/b c");
    state.folderBrowserWidth = 220;
    state.saveError = "The file “a.txt” couldn’t be saved because there isn’t enough space.";
    const auto text = state.encode();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("file:///home/a/b%20c"), std::string::npos);
    EXPECT_EQ(DocumentWindowState::decode(*text), state);
}

TEST(DocumentWindowStateTest, FaultsMakeTheWholeRecordUnreadable)
{
    const nlohmann::json good = nlohmann::json::parse(*DocumentWindowState().encode());
    for (const char *key : {"windowID", "selectionLocation", "selectionLength", "selectionBackwards", "scrollX",
                            "scrollY", "hasBeenUsed"}) {
        SCOPED_TRACE(key);
        auto missing = good;
        missing.erase(key);
        EXPECT_EQ(DocumentWindowState::decode(missing.dump()), std::nullopt);
    }

    struct Case
    {
        const char *key;
        nlohmann::json value;
    };

    // Each value breaks one rule: base64 may not even end in a newline, a position must be a whole
    // number, a number may not be a string, and one wrong array element spoils the array.
    const Case faults[] = {
        {"windowID", "not-a-uuid"},    {"untitledData", "not base64!"},
        {"untitledData", "QUJD\n"},    {"folderBrowserFolder", "no url"},
        {"selectionLocation", 1.5},    {"scrollX", "0"},
        {"bookmarkedLines", {1, "2"}}, {"imagePermissions", {{"documentPath", "/a"}}},
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(std::string(fault.key) + "=" + fault.value.dump());
        auto broken = good;
        broken[fault.key] = fault.value;
        EXPECT_EQ(DocumentWindowState::decode(broken.dump()), std::nullopt);
    }
    // These changes must not cost the record: null for an optional field reads as absent, an
    // unknown key is passed over, and a lower-case identifier comes back in upper case.
    auto tolerant = good;
    tolerant["folderBrowserWidth"] = nullptr;
    tolerant["unknownKey"] = 5;
    tolerant["windowID"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto decoded = DocumentWindowState::decode(tolerant.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->folderBrowserWidth, std::nullopt);
    EXPECT_EQ(decoded->windowID, "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(DocumentWindowState::decode("[]"), std::nullopt);
}

// Each level of a value costs the writer a stack frame when the record is stored again.
TEST(DocumentWindowStateTest, RecordsNestedBeyondTheLimitAreUnreadable)
{
    auto record = nlohmann::json::parse(*DocumentWindowState().encode());
    // The brackets replace the placeholder 0 in the finished text, so the deep value never exists
    // as a JSON object here, not even with a million levels.
    const auto withDecisions = [&](size_t levels) {
        const std::string deep = std::string(levels, '[') + std::string(levels, ']');
        record["imagePermissions"] = {{"documentPath", "/a"}, {"decisions", {{"x", 0}}}};
        std::string text = record.dump();
        text.replace(text.find("0}"), 1, deep);
        return text;
    };
    // The record, imagePermissions and decisions already take three levels. With a limit of 10, 7
    // nested arrays would just fit and 8 would be one too many.
    EXPECT_TRUE(DocumentWindowState::decode(withDecisions(DocumentWindowState::limits.maximumDepth - 3)));
    EXPECT_EQ(DocumentWindowState::decode(withDecisions(DocumentWindowState::limits.maximumDepth - 2)), std::nullopt);
    EXPECT_EQ(DocumentWindowState::decode(withDecisions(1000000)), std::nullopt);
}

TEST(DocumentWindowStateTest, NonFiniteNumbersAreNeverWritten)
{
    DocumentWindowState state;
    state.scrollY = std::numeric_limits<double>::infinity();
    EXPECT_EQ(state.encode(), std::nullopt);
    state.scrollY = 0;
    // The height is finite again by now, so only the width can make encode refuse.
    state.folderBrowserWidth = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(state.encode(), std::nullopt);
}

} // namespace
} // namespace quorvel
