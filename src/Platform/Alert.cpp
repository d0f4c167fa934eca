/*
 * Keeps a process-wide list of open alerts and passes them to whichever presenter is installed.
 * Each request is recorded and logged first, then goes to the presenter with a callback that
 * removes the entry and forwards the answer. With no presenter callback to show it, the entry
 * stays listed until dismissAll, and questions are answered at once with the choice that changes
 * nothing.
 */
#include "Platform/Alert.h"

#include <memory>
#include <utility>

#include "Platform/DisplayName.h"
#include "Platform/Log.h"

namespace quorvel::platform::Alert {

namespace {

struct Open
{
    // Tells alerts with identical texts apart, so answering one leaves the other listed.
    uint64_t id;
    Shown texts;
};

struct Registry
{
    Presenter presenter;
    std::vector<Open> open;
    uint64_t nextID = 1;
};

Registry &registry()
{
    static Registry value;
    return value;
}

// Records the alert as open and returns its texts as shown; `answered` forgets it, then calls `completion`.
template <typename Answer>
std::pair<Shown, std::function<void(Answer)>> record(const std::string &messageText, const std::string &informativeText,
                                                     std::function<void(Answer)> completion)
{
    auto &shared = registry();
    const uint64_t id = shared.nextID++;
    // The list and the presenter get the texts as DisplayName::valid returns them, while the log
    // entry gets the caller's originals.
    Shown texts{DisplayName::valid(messageText), DisplayName::valid(informativeText)};
    shared.open.push_back({id, texts});
    Log::event("alertShown", [&] {
        LogFields fields{{"message", messageText}};
        if (!informativeText.empty()) {
            fields["secondaryText"] = informativeText; // the text below the message
        }
        return fields;
    });
    return {texts, [id, completion = std::move(completion)](Answer answer) {
                // Runs before the completion, so a completion that lists alerts or opens another
                // no longer finds this one. If dismissAll has already cleared the list, nothing
                // matches and the completion still runs.
                std::erase_if(registry().open, [id](const Open &alert) { return alert.id == id; });
                if (completion) {
                    completion(answer);
                }
            }};
}

void show(const std::string &messageText, const std::string &informativeText, const std::string &confirmTitle,
          std::function<void(bool)> completion)
{
    auto [texts, answered] = record(messageText, informativeText, std::move(completion));
    // Returning here drops `answered` uncalled, so a completion passed in would never run; confirm
    // therefore checks for a presenter itself.
    if (!registry().presenter.show) {
        return; // headless: recorded until dismissed
    }
    registry().presenter.show(texts, confirmTitle, std::move(answered));
}

} // namespace

void run(const std::string &messageText, const std::string &informativeText)
{
    show(messageText, informativeText, "", nullptr);
}

void presentError(const Error &error)
{
    run(error.description(), "");
}

void confirm(const std::string &messageText, const std::string &informativeText, const std::string &confirmTitle,
             std::function<void(bool)> completion)
{
    if (!registry().presenter.show) {
        // Passes no completion because the answer is given directly below.
        show(messageText, informativeText, confirmTitle, nullptr);
        if (completion) {
            completion(false); // nobody can answer: keep what the user has
        }
        return;
    }
    show(messageText, informativeText, confirmTitle, std::move(completion));
}

void choose(const std::string &messageText, const std::string &informativeText, const std::string &primaryTitle,
            const std::string &alternateTitle, std::function<void(Choice)> completion)
{
    // Tested separately from `show`: a presenter that sets only `show` still gets Cancel here.
    if (!registry().presenter.choose) {
        // Nobody can answer: recorded until dismissed, and the choice that keeps what the user has.
        record<Choice>(messageText, informativeText, nullptr);
        if (completion) {
            completion(Choice::cancel);
        }
        return;
    }
    auto [texts, answered] = record(messageText, informativeText, std::move(completion));
    registry().presenter.choose(texts, primaryTitle, alternateTitle, std::move(answered));
}

std::vector<Shown> visibleAlerts()
{
    std::vector<Shown> result;
    for (const auto &alert : registry().open) {
        result.push_back(alert.texts);
    }
    return result;
}

void dismissAll()
{
    if (registry().presenter.dismissAll) {
        registry().presenter.dismissAll();
    }
    // Also removes entries recorded without a presenter, which no answer would ever take out.
    registry().open.clear();
}

void cancelConfirmations()
{
    // Without a presenter nothing is pending, since confirm and choose have already answered.
    if (registry().presenter.cancelConfirmations) {
        registry().presenter.cancelConfirmations();
    }
}

void setPresenter(Presenter presenter)
{
    // Replaces all the callbacks together; alerts already recorded stay listed but are not shown
    // again.
    registry().presenter = std::move(presenter);
}

} // namespace quorvel::platform::Alert
