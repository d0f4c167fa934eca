/*
 * Gathers the texts of the About panel and shows them in a GTK dialog. showAbout() passes
 * aboutInformation() to AboutPanelOptions::make(), which turns keyed strings into options; since
 * the lookup comes in as a function, make() does not depend on where the strings are kept. The
 * dialog is kept between showings, so each call sets the name, version, link and comments again.
 */
#include "App/AppDelegate.h"

#include <algorithm>

#include <gtkmm/aboutdialog.h>

#include "App/AboutPanel.h"
#include "Platform/AsciiCase.h"
#include "Platform/Bundle.h"
#include "Platform/DialogPresenters.h"

namespace quorvel {

namespace {

// An http or https address with a host (the scheme in any case).
bool isWebLink(const std::string &text)
{
    const auto colon = text.find("://");
    if (colon == std::string::npos) {
        return false;
    }
    const std::string scheme = asciiLowercase(std::string_view(text).substr(0, colon));
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    const std::string rest = text.substr(colon + 3);
    const auto hostEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, hostEnd);
    // Whatever precedes the last @ is user information, so an authority that ends in @ leaves an
    // empty host and is refused.
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    // The port is cut off at the last colon, so an authority of just ":80" has no host. One with a
    // closing bracket is kept whole, because the colons inside an IPv6 address do not start a
    // port.
    const auto port = authority.rfind(':');
    const std::string host =
        port == std::string::npos || authority.find(']') != std::string::npos ? authority : authority.substr(0, port);
    return !host.empty() && text.find_first_of(" \t\n\r") == std::string::npos;
}

} // namespace

AboutPanelOptions AboutPanelOptions::make(const std::function<std::optional<std::string>(std::string_view)> &info)
{
    AboutPanelOptions options;
    const std::string title = info("QuorvelAboutTitle").value_or("");
    const std::string link = info("QuorvelAboutLink").value_or("");
    options.credits = title;
    if (!link.empty()) {
        options.credits += (title.empty() ? "" : "\n") + link;
        // A link that fails this test stays in the credits as plain text but is not offered as a
        // clickable one.
        if (isWebLink(link)) {
            options.link = link;
        }
    }
    options.applicationName = info("QuorvelAboutApplicationName");
    if (auto versionLine = info("QuorvelAboutVersionLine")) {
        options.applicationVersion = *versionLine;
        options.version = "";
    }
    return options;
}

std::optional<std::string> aboutInformation(std::string_view key)
{
    if (key == "QuorvelAboutTitle") {
        return "A source-code and media editor for the Linux desktop";
    }
    if (key == "QuorvelAboutApplicationName") {
        return std::string(Bundle::displayName);
    }
    if (key == "QuorvelAboutVersionLine") {
        return std::string("Version ") + Bundle::version;
    }
    return std::nullopt;
}

void AppDelegate::showAbout(platform::MenuItem *)
{
    const auto options = AboutPanelOptions::make(aboutInformation);
    // One panel for the application, brought to the front when it is asked for again.
    static Gtk::AboutDialog *panel = nullptr;
    if (!panel) {
        panel = new Gtk::AboutDialog();
        // Closing only hides the dialog, so the static pointer stays valid for the next call.
        panel->set_hide_on_close(true);
    }
    panel->set_program_name(options.applicationName.value_or(Bundle::displayName));
    panel->set_version(options.applicationVersion.value_or(Bundle::version));
    // The credits without the link line, which the panel shows as its own clickable line.
    std::string comments = options.credits;
    // make() puts the link last in the credits, so it can be cut from the end, and then the
    // newline that joined it to the title.
    if (options.link && comments.ends_with(*options.link)) {
        comments.resize(comments.size() - options.link->size());
        while (!comments.empty() && comments.back() == '\n') {
            comments.pop_back();
        }
        panel->set_website(*options.link);
    } else {
        gtk_about_dialog_set_website(panel->gobj(), nullptr); // no link line at all
    }
    panel->set_comments(comments);
    if (Gtk::Window *parent = platform::frontToplevel()) {
        panel->set_transient_for(*parent);
    }
    panel->present();
}

} // namespace quorvel
