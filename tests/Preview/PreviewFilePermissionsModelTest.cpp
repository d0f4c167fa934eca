/*
 * These tests check the permission rules without any requests or reads: how a path is assigned to
 * a scope, which grants take effect, and how decisions are written to and read from JSON.
 * Classification and name lookup are static calls, and the grant tests feed restoreDecisions() and
 * read the result through grants(). Reading JSON only checks its form; conflicts between grants
 * and stops are settled later, when the decisions are restored.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Preview/PreviewFilePermissions.h"

namespace quorvel {
namespace {

using Scope = PreviewFilePermissions::Scope;
using Scopes = PreviewFilePermissions::Scopes;
using Policy = PreviewFilePermissions::Policy;
using Decisions = PreviewFilePermissions::Decisions;

TEST(PreviewFilePermissionsModelTest, ClassifiesFilesByWholePathComponents)
{
    struct Case
    {
        const char *file;
        const char *folder;
        // Without a value the parent scope starts at the directory above folder. A value moves it
        // elsewhere, as "/Users" does for /Users/x.css, which is otherwise outside.
        std::optional<const char *> parent;
        // No value means that the file lies in none of the scopes.
        std::optional<Scope> expected;
    };

    // clang-format off
    const Case cases[] = {
        {"/Users/a/site/x.css",          "/Users/a/site", {},        Scope::folder},
        {"/Users/a/site/img/2024/x.png", "/Users/a/site", {},        Scope::subfolders},
        {"/Users/a/x.css",               "/Users/a/site", {},        Scope::parent},
        {"/Users/a/site2/x.css",         "/Users/a/site", {},        Scope::parent},   // not below "site"
        {"/Users/a/other/deep/x.css",    "/Users/a/site", {},        Scope::parent},
        {"/Users/x.css",                 "/Users/a/site", {},        std::nullopt},
        {"/Users/x.css",                 "/Users/a/site", "/Users",  Scope::parent},
        {"/Users/a/site",                "/Users/a/site", {},        Scope::parent},   // the folder itself, by name
        // A folder directly below the root has no parent scope: it would reach the whole disk.
        {"/etc/passwd",                  "/tmp",          {},        std::nullopt},
        {"/x.html",                      "/tmp",          {},        std::nullopt},
        {"/tmp/x.html",                  "/tmp",          {},        Scope::folder},
        {"/etc/passwd",                  "/tmp/site",     "/",       std::nullopt},
        {"/etc/passwd",                  "/",             {},        Scope::subfolders},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + c.folder);
        // Left empty unless the row names a parent, so that scope() works out the default itself.
        std::optional<std::filesystem::path> parent;
        if (c.parent) {
            parent = *c.parent;
        }
        // Comparing whole components matters for /Users/a/site2/x.css: as text it begins with
        // /Users/a/site, but "site2" is not "site", so it falls to the parent /Users/a. The root
        // is refused as a parent even when passed explicitly, yet it is accepted as the folder
        // itself, where /etc/passwd counts as a subfolder file.
        EXPECT_EQ(PreviewFilePermissions::scope(c.file, c.folder, parent), c.expected);
    }
}

// The effective grants are the recorded ones, plus folder if the default is on, minus the stopped
// ones. With the default on and folder stopped, {} plus folder minus folder gives {}.
TEST(PreviewFilePermissionsModelTest, GrantsAddTheSameFolderDefaultAndDropStoppedScopes)
{
    struct Case
    {
        bool sameFolderDefault;
        Scopes granted;
        Scopes stopped;
        Scopes expected;
    };

    // clang-format off
    const Case cases[] = {
        {true,  {},                                {},              {Scope::folder}},
        {true,  {},                                {Scope::folder}, {}},
        {true,  {Scope::parent},                   {},              {Scope::folder, Scope::parent}},
        {false, {},                                {},              {}},
        {false, {Scope::subfolders, Scope::parent}, {Scope::parent}, {Scope::subfolders}},
    };
    // clang-format on
    for (const auto &c : cases) {
        auto handler = PreviewFilePermissions::create(Policy::preview, c.sameFolderDefault);
        Decisions decisions;
        decisions.grants = c.granted;
        decisions.stopped = c.stopped;
        handler->restoreDecisions(decisions);
        EXPECT_EQ(handler->grants(), c.expected);
        // None of the rows grants folder explicitly, so it must be absent from the decisions even
        // where grants() reports it.
        EXPECT_EQ(handler->decisions().grants.contains(Scope::folder), c.granted.contains(Scope::folder))
            << "the default is never written into the decisions";
    }
    // The two policies differ in reach: rasterImages has no parent scope at all.
    EXPECT_EQ(PreviewFilePermissions::create(Policy::rasterImages, true)->scopes(),
              (Scopes{Scope::folder, Scope::subfolders}));
    EXPECT_EQ(PreviewFilePermissions::create(Policy::preview, true)->scopes(),
              (Scopes{Scope::folder, Scope::subfolders, Scope::parent}));
}

TEST(PreviewFilePermissionsModelTest, NamesAndRawValues)
{
    for (Scope scope : {Scope::folder, Scope::subfolders, Scope::parent}) {
        // The lookup returns an optional, so this also fails if a scope's own raw value is not
        // recognized.
        EXPECT_EQ(PreviewFilePermissions::scopeFromRawValue(PreviewFilePermissions::rawValue(scope)), scope);
    }
    EXPECT_EQ(PreviewFilePermissions::location(Scope::parent), "in parent folders");
    EXPECT_EQ(PreviewFilePermissions::location(Scope::subfolders), "in subfolders");
    EXPECT_EQ(PreviewFilePermissions::policyFromRawValue("rasterImages"), Policy::rasterImages);
    // Raw values are matched with their exact case, and an unknown one gives no value rather than
    // a default.
    EXPECT_EQ(PreviewFilePermissions::policyFromRawValue("Preview"), std::nullopt);
    EXPECT_EQ(PreviewFilePermissions::scopeFromRawValue("Folder"), std::nullopt);
}

TEST(PreviewFilePermissionsModelTest, DecisionsRoundTripThroughTheirJSONForm)
{
    // Empty decisions still write all three keys, with files as an object. The reader rejects
    // input in which one of them is missing.
    EXPECT_EQ(Decisions().toJSON(), nlohmann::json::parse(R"({"grants": [], "stopped": [], "files": {}})"));

    const auto id = *Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    Decisions decisions;
    decisions.grants = {Scope::folder, Scope::parent};
    decisions.stopped = {Scope::subfolders};
    // The three files cover each state of allowedWhileStopped: unset, true and false. One of them
    // also has a target path.
    decisions.files["/a/plain.css"] = {.id = id, .allowed = false, .targetPath = {}, .allowedWhileStopped = {}};
    decisions.files["/a/link.js"] = {.id = id,
                                     .allowed = true,
                                     .targetPath = "/b/real.js",
                                     .allowedWhileStopped = true};
    decisions.files["/a/hand.png"] = {.id = id, .allowed = true, .targetPath = {}, .allowedWhileStopped = false};

    const auto json = decisions.toJSON();
    // Only present optionals are written, never as null; identifiers in upper case.
    EXPECT_EQ(json["files"]["/a/plain.css"], nlohmann::json::parse(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                                                        "allowed": false})"));
    // False must be written, because leaving it out would read back as unset, which is a different
    // value.
    EXPECT_EQ(json["files"]["/a/hand.png"]["allowedWhileStopped"], false);
    EXPECT_EQ(Decisions::fromJSON(json), decisions);
    // Going through text as well shows that nothing depends on the in-memory JSON value.
    EXPECT_EQ(Decisions::fromJSON(nlohmann::json::parse(json.dump())), decisions);
}

TEST(PreviewFilePermissionsModelTest, DecisionsReadStrictlyButAcceptAnyOrderCaseAndNulls)
{
    // parse() throws on malformed text, so the inputs below are all valid JSON and a missing
    // result comes from fromJSON() itself.
    const auto read = [](const char *text) { return Decisions::fromJSON(nlohmann::json::parse(text)); };

    const auto lenient = read(R"({"stopped": ["parent", "folder", "folder"], "grants": ["folder", "folder"],
        "extra": 1, "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "allowed": true,
        "targetPath": null, "allowedWhileStopped": null, "note": "ignored"}}})");
    // An assertion that ends the test here, since the lines below dereference the result.
    ASSERT_TRUE(lenient);
    // Repeated names collapse into one. The folder scope stays in both sets, as reading does not
    // resolve that conflict.
    EXPECT_EQ(lenient->grants, Scopes{Scope::folder});
    EXPECT_EQ(lenient->stopped, (Scopes{Scope::folder, Scope::parent}));
    EXPECT_EQ(lenient->files.at("/x").targetPath, std::nullopt);
    EXPECT_EQ(lenient->files.at("/x").allowedWhileStopped, std::nullopt);

    // The entries cover missing keys, wrong types, an unknown scope name and malformed
    // identifiers, one too short and one with a "g" as its last digit. The number 1 is not
    // accepted for a boolean.
    const char *const rejected[] = {
        R"({})",
        R"([])",
        R"({"grants": [], "stopped": []})",
        R"({"grants": [], "files": {}})",
        R"({"grants": ["everything"], "stopped": [], "files": {}})",
        R"({"grants": "folder", "stopped": [], "files": {}})",
        R"({"grants": [1], "stopped": [], "files": {}})",
        R"({"grants": [], "stopped": [], "files": []})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"allowed": true}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8", "allowed": true}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5g", "allowed": true}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "allowed": 1}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "allowed": true, "targetPath": 3}}})",
        R"({"grants": [], "stopped": [], "files": {"/x": {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "allowed": true, "allowedWhileStopped": "yes"}}})",
    };
    for (const char *text : rejected) {
        SCOPED_TRACE(text);
        // One bad file entry rejects the whole document; no partial decisions are returned.
        EXPECT_EQ(read(text), std::nullopt);
    }
}

} // namespace
} // namespace quorvel
