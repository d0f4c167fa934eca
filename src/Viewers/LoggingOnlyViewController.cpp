/*
 * Answers incoming calls with a log line and, for data, a report of readiness to the delegate.
 * Nothing received is kept, so the calls may come in any order. After viewerDisconnect data is
 * still logged, but no readiness follows.
 */
#include "Viewers/LoggingOnlyViewController.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace quorvel {

// The function-pointer deleter has no usable default, so the empty view starts with one that does
// nothing; view() replaces both together.
LoggingOnlyViewController::LoggingOnlyViewController()
    : m_view(nullptr, [](Gtk::Widget *) {})
{}

LoggingOnlyViewController::~LoggingOnlyViewController() = default;

int64_t LoggingOnlyViewController::characterCount(const std::string &text)
{
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the count falls back to code points, so an "e" followed by a
    // combining accent counts as 2 instead of 1.
    if (U_FAILURE(status) || !characters) {
        return unicode.countChar32();
    }
    characters->setText(unicode);
    int64_t count = 0;
    characters->first();
    // Each step lands on the next cluster boundary, so the boundaries after the start equal the
    // clusters; empty text ends at once with 0.
    while (characters->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

void LoggingOnlyViewController::viewerReceiveData(const std::string &data)
{
    viewerLogger().log(LogType::Default, "LoggingOnlyViewController.viewerReceiveData bytes=%ld",
                       static_cast<int64_t>(data.size()));
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(std::nullopt);
    }
}

void LoggingOnlyViewController::viewerReceiveScroll(double x, double y)
{
    viewerLogger().log(LogType::Default, "LoggingOnlyViewController.viewerReceiveScroll x=%f y=%f", x, y);
}

void LoggingOnlyViewController::viewerReceiveSelection(int64_t location, int64_t length, bool backwards)
{
    viewerLogger().log(LogType::Default,
                       "LoggingOnlyViewController.viewerReceiveSelection location=%ld length=%ld backwards=%{bool}d",
                       location, length, backwards);
}

void LoggingOnlyViewController::viewerReceiveFocus(bool hasFocus)
{
    viewerLogger().log(LogType::Default, "LoggingOnlyViewController.viewerReceiveFocus hasFocus=%{bool}d", hasFocus);
}

void LoggingOnlyViewController::viewerReceiveRestorationValue(const std::string &value)
{
    // Logs the value's length only, leaving its content out of the log.
    viewerLogger().log(LogType::Default, "LoggingOnlyViewController.viewerReceiveRestorationValue characters=%ld",
                       characterCount(value));
}

void LoggingOnlyViewController::viewerDisconnect()
{
    m_delegate = nullptr;
}

} // namespace quorvel
