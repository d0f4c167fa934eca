/*
 * Checks that AppConfiguration turns whatever is stored into a usable setting, and that its
 * setters refuse bad values. The getters read a preference store handed over by the fixture, so a
 * value of the wrong type or range can be planted there and the fallback observed. An accepted
 * setter call stores the value, writes one log message and notifies the windows returned by the
 * provider, and the recording classes keep those notifications in order. The store and the
 * provider are shared static state, so each fixture test installs its own store and clears both
 * afterwards.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Configuration/AppConfiguration.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

namespace quorvel {
namespace {

// Keeps the notifications in arrival order, so a test can tell a reload push from an editing push
// and count both.
class RecordingWindow : public DocumentWindowSettingsTarget
{
public:
    void reloadOnTypingSettingDidChange() override { calls.push_back("reload"); }

    void applyEditingSettings() override { calls.push_back("apply"); }

    std::vector<std::string> calls;
};

// Writes each call with its arguments as one string, so a single comparison covers the order, the
// values and the apply flag.
class RecordingTextViewer : public IndentationConfigurable
{
public:
    void setIndentationUnit(const std::string &unit) override { calls.push_back("unit:" + unit); }

    void setIndentationMode(IndentationMode mode, bool apply) override
    {
        calls.push_back("mode:" + std::string(rawValue(mode)) + (apply ? ":apply" : ":keep"));
    }

    std::vector<std::string> calls;
};

class Settings : public ::testing::Test
{
protected:
    void SetUp() override { AppConfiguration::setPreferences(store); }

    // The provider set by a test captures that test's local windows by reference, so it must not
    // stay installed for the next test.
    void TearDown() override
    {
        AppConfiguration::setPreferences(nullptr);
        AppConfiguration::setOpenDocumentWindowsProvider(nullptr);
    }

    std::shared_ptr<UserDefaults> store = UserDefaults::inMemory();
};

TEST_F(Settings, DefaultsWithNothingStored)
{
    EXPECT_EQ(AppConfiguration::reloadOnTypingChoice(), 1);
    EXPECT_TRUE(AppConfiguration::reloadWebPreviewOnTyping());
    EXPECT_TRUE(AppConfiguration::debounceWebPreviewFeedback());
    // Choice 1 is the default and stands for reloading after a delay of 1.0; choice 0 reloads with
    // no delay and choice 2 does not reload.
    EXPECT_EQ(AppConfiguration::webPreviewTypingDelay(), 1.0);
    EXPECT_EQ(AppConfiguration::indentationMode(), IndentationMode::fragment);
    EXPECT_EQ(AppConfiguration::indentationUnit(), "\t");
    EXPECT_EQ(AppConfiguration::defaultDocumentType(), "public.plain-text");
}

TEST_F(Settings, StoredValuesAndFallbacks)
{
    // One stored JSON value with the choice, reload flag and delay it must lead to. The number 2.0
    // counts as 2, while the string "2", null and the out-of-range 3 and -1 all fall back to
    // choice 1.
    struct ReloadCase
    {
        nlohmann::json stored;
        int choice;
        bool reload;
        double delay;
    };

    // clang-format off
    const ReloadCase reloads[] = {
        {0, 0, true, 0.0}, {1, 1, true, 1.0}, {2, 2, false, 0.0},
        {3, 1, true, 1.0}, {-1, 1, true, 1.0}, {"2", 1, true, 1.0}, {2.0, 2, false, 0.0}, {nullptr, 1, true, 1.0},
    };
    // clang-format on
    for (const auto &c : reloads) {
        SCOPED_TRACE(c.stored.dump());
        store->set("reloadOnTyping", c.stored);
        EXPECT_EQ(AppConfiguration::reloadOnTypingChoice(), c.choice);
        EXPECT_EQ(AppConfiguration::reloadWebPreviewOnTyping(), c.reload);
        EXPECT_EQ(AppConfiguration::webPreviewTypingDelay(), c.delay);
    }

    struct TextCase
    {
        nlohmann::json stored;
        IndentationMode mode;
    };

    // Matching is exact, so "Fragment" with a capital falls back. "full" is a known raw value, yet
    // as a stored setting it reads as fragment.
    const TextCase modes[] = {{"off", IndentationMode::off},       {"zero", IndentationMode::zero},
                              {"full", IndentationMode::fragment}, {"Fragment", IndentationMode::fragment},
                              {"", IndentationMode::fragment},     {3, IndentationMode::fragment}};
    for (const auto &c : modes) {
        SCOPED_TRACE(c.stored.dump());
        store->set("indentationMode", c.stored);
        EXPECT_EQ(AppConfiguration::indentationMode(), c.mode);
    }

    store->set("indentationUnit", "     "); // five spaces are not offered
    EXPECT_EQ(AppConfiguration::indentationUnit(), "\t");
    store->set("indentationUnit", "\t\t");
    EXPECT_EQ(AppConfiguration::indentationUnit(), "\t\t");
    // A number is no indentation unit, so the tab comes back instead of the two tabs stored
    // before.
    store->set("indentationUnit", 4);
    EXPECT_EQ(AppConfiguration::indentationUnit(), "\t");
}

TEST_F(Settings, SettersValidateStorePushAndLog)
{
    RecordingWindow first, second;
    AppConfiguration::setOpenDocumentWindowsProvider([&] {
        return std::vector<DocumentWindowSettingsTarget *>{&first, &second};
    });
    LogCapture capture;

    // A refused choice must leave no trace: nothing stored, logged or pushed.
    AppConfiguration::setReloadOnTypingChoice(3);
    EXPECT_EQ(store->object("reloadOnTyping"), std::nullopt);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_TRUE(first.calls.empty());

    AppConfiguration::setReloadOnTypingChoice(0);
    EXPECT_EQ(store->integer("reloadOnTyping"), 0);
    EXPECT_EQ(first.calls, std::vector<std::string>{"reload"});

    // Full is turned into fragment before it is stored and logged. Fragment is also the default,
    // yet the call still pushes to the windows.
    AppConfiguration::setIndentationMode(IndentationMode::full);
    EXPECT_EQ(store->string("indentationMode"), "fragment");

    AppConfiguration::setIndentationUnit("     ");
    AppConfiguration::setIndentationUnit("\t\t");
    AppConfiguration::setIndentationUnit("    ");
    EXPECT_EQ(store->string("indentationUnit"), "    ");
    // The three "apply" entries come from the mode and the two accepted units; the five spaces
    // push nothing.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"reload", "apply", "apply", "apply"}));

    std::vector<std::string> messages;
    for (const auto &m : capture.messages()) {
        messages.push_back(m.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "appReloadOnTypingChanged choice=0",
                            "appIndentationModeChanged mode=fragment",
                            "appIndentationUnitChanged characters=2, tabs=true",
                            "appIndentationUnitChanged characters=4, tabs=false",
                        }));
}

// Without a provider the setter still stores and logs.
TEST_F(Settings, SettersWorkWithNoWindowsAndConfigureAppliesWithoutReindenting)
{
    LogCapture capture;
    AppConfiguration::setIndentationMode(IndentationMode::zero);
    EXPECT_EQ(capture.events("appIndentationModeChanged").size(), 1u);

    RecordingTextViewer viewer;
    AppConfiguration::configureIndentation(viewer);
    // The unit arrives before the mode, and "keep" means apply was false, so configuring a viewer
    // does not ask it to reindent its text.
    EXPECT_EQ(viewer.calls, (std::vector<std::string>{"unit:\t", "mode:zero:keep"}));
}

// These are free functions that need no store, so the test does without the fixture. Parsing
// accepts "full" here, unlike the stored setting, and eight spaces are a unit while seven are not.
TEST(IndentationSettings, ModesAndUnits)
{
    EXPECT_EQ(indentationModeFromRawValue("full"), IndentationMode::full);
    EXPECT_EQ(indentationModeFromRawValue("Off"), std::nullopt);
    EXPECT_EQ(allIndentationModes.size(), 3u);
    EXPECT_TRUE(isIndentationUnit("        "));
    EXPECT_FALSE(isIndentationUnit("       "));
    EXPECT_FALSE(isIndentationUnit(""));
}

} // namespace
} // namespace quorvel
