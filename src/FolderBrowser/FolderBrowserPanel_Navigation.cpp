// The root and the ways about it: setting the root, Back, the Parent Folders menu behind the header and its
// chevron, and the Open panel.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <giomm/menu.h>
#include <giomm/themedicon.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Alert.h"
#include "Platform/Window.h"

namespace quorvel {

using namespace FolderBrowser;
using namespace folderbrowserpanel;

// ---- Root choice and navigation ----

bool FolderBrowserPanel::Private::windowIsSelected() const
{
    // With no tab group, or a group that has no selected window, the parent counts as selected.
    // Without a parent the answer is false.
    return parent && (!parent->tabGroup() || !parent->tabGroup()->selectedWindow() ||
                      parent->tabGroup()->selectedWindow() == parent);
}

void FolderBrowserPanel::Private::setFolder(const Path &rootURL, const std::optional<Path> &active, bool pinned)
{
    // Worked out before folder is overwritten below. The first call, when no folder is set yet,
    // counts as a change.
    const bool rootChanged = !folder || *folder != rootURL;
    // Stored ahead of the early returns, so a call that differs only in pinned still takes effect.
    isRootPinned = pinned;
    if (!rootChanged && activeFile == active) {
        return;
    }
    // While the active file has an entry in pendingRenames and this window is selected, a call
    // that would only change the active file is dropped whole, apart from the pin.
    if (!rootChanged && activeFile && windowIsSelected() && tree.pendingRenames.count(*activeFile)) {
        return;
    }
    newItemToEdit.reset();
    transferSelection.reset();
    renamedSelection.reset();
    // The rename record holds a plain pointer to its row, so the edit is closed before the stores
    // behind the rows are emptied below.
    endInlineRename(std::nullopt, false);
    activeFile = active;
    folder = rootURL;
    if (rootChanged) {
        // A read begun for the old root must not go on into the new one, and a failure of the old
        // root says nothing about the new. The list takes its place back from the unavailable
        // label.
        cancelPendingRootRead();
        rootReadFailed = false;
        unavailableLabel.set_visible(false);
        list.set_visible(true);
        const std::string name = rootURL.filename().string();
        // "/srv/data" shows as "data". "/" has no filename, so the whole path is shown instead.
        folderName.set_text(name.empty() ? rootURL.string() : name);
        folderName.set_tooltip_text(rootURL.string());
        tree.setRoot(rootURL);
        clearWatches();
        stores.clear();
        objects.clear();
        selection->unselect_all();
        rootStore->remove_all();
    }
    // Also reached when the root stays and only the active file differs. In that case the stores
    // and watches are kept.
    selectActiveFile(true);
}

void FolderBrowserPanel::Private::navigate(const Path &url)
{
    // Does not assign folder itself: the change is handed to the changeFolder callback, and folder
    // is set in setFolder. The target is standardized first, so that another spelling of the
    // current root counts as no move.
    const Path target = standardized(url);
    if (!parent || (folder && *folder == target)) {
        return;
    }
    if (folder) {
        // Recorded before the callback runs, while folder and isRootPinned still describe the
        // place being left. The new record can change what Back may reach, hence the refresh of
        // the button.
        history.recordLeaving(*folder, isRootPinned);
        backButton.set_sensitive(history.nextBackIndex().has_value());
    }
    if (panel.changeFolder) {
        panel.changeFolder(target, *parent);
    }
}

void FolderBrowserPanel::Private::goBack(size_t index)
{
    if (!parent) {
        return;
    }
    // The index is a place in history.items(). The history may turn it down, and then nothing
    // changes. Unlike navigate, this path makes no recordLeaving call of its own.
    auto target = history.goBack(index, activeFile);
    if (!target) {
        return;
    }
    backButton.set_sensitive(history.nextBackIndex().has_value());
    if (panel.changeFolder) {
        panel.changeFolder(*target, *parent);
    }
}

void FolderBrowserPanel::Private::onBackClicked()
{
    if (auto index = history.nextBackIndex()) {
        goBack(*index);
    }
}

void FolderBrowserPanel::Private::onGoTo(const Glib::VariantBase &value)
{
    // The target must be a string variant, as showParentFolders makes it; cast_dynamic throws on
    // another type.
    navigate(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw());
}

void FolderBrowserPanel::Private::onGoBackTo(const Glib::VariantBase &value)
{
    // The menu packs the history index as an int variant, so the type here and in
    // showParentFolders must stay the same.
    goBack(static_cast<size_t>(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get()));
}

Glib::RefPtr<Gio::Icon> FolderBrowserPanel::Private::folderMenuIcon(const Path &url) const
{
    // The root's row reuses the icon name the header already shows, which saves a disk query.
    if (folder && url == *folder && !folderIcon.get_icon_name().empty()) {
        return Gio::ThemedIcon::create(folderIcon.get_icon_name()); // the header's
    }
    // A root that could not be read, and the documents folder, get the plain folder icon without asking the disk.
    if (!rootReadFailed && url != documentsFolder()) {
        const GObjectPtr<GFile> file(g_file_new_for_path(url.c_str()));
        const GObjectPtr<GFileInfo> info(
            g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        // The info object keeps ownership of this icon. Wrapping with true takes a further
        // reference, so the result outlives info. A failed query leaves info null and ends at the
        // plain folder icon.
        GIcon *icon = info ? g_file_info_get_icon(info.get()) : nullptr;
        if (Glib::RefPtr<Gio::Icon> result = icon ? Glib::wrap(icon, true) : nullptr) {
            return result;
        }
    }
    return Gio::ThemedIcon::create("folder");
}

void FolderBrowserPanel::Private::showParentFolders()
{
    auto model = Gio::Menu::create();
    // Folder rows carry their icons: rows of the menu's own widgets, put in once the menu is made.
    std::vector<std::pair<Glib::ustring, Gtk::Widget *>> rowWidgets;
    // The id ties a model item to its widget: add_child below matches it against the "custom"
    // attribute. Ids count on across the sections (folder0, folder1 and so on), so none repeats
    // within a menu. The item's own action is empty because the row widget carries action and
    // target.
    auto folderItem = [&](const Path &url, const Glib::ustring &title, const char *action,
                          const Glib::VariantBase &target) {
        const Glib::ustring id = "folder" + std::to_string(rowWidgets.size());
        auto item = Gio::MenuItem::create(title, "");
        item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(id));
        rowWidgets.emplace_back(id, iconMenuRow(title, folderMenuIcon(url), action, target, url.string()));
        return item;
    };
    auto nameOf = [](const Path &url) {
        return Glib::ustring(url.filename().string().empty() ? url.string() : url.filename().string());
    };
    auto parents = Gio::Menu::create();
    if (folder) {
        // Walks from the root upwards: "/srv/data/in" gives in, data, srv and "/". The parent of
        // "/" is "/" again, so without the break at root_path the loop would not end.
        for (Path url = *folder;; url = url.parent_path()) {
            parents->append_item(folderItem(url, url == *folder ? folderName.get_text() : nameOf(url), "browser.goto",
                                            Glib::Variant<Glib::ustring>::create(url.string())));
            if (url == url.root_path()) {
                break;
            }
        }
        model->append_section(parents);
    }
    // An active file without a row in the tree gets a section with its name and a way to its
    // folder.
    if (activeFile && !row(*activeFile, false)) {
        auto section = Gio::Menu::create();
        section->append(activeFile->filename().string(), "browser.none");
        const Path activeFolder = activeFile->parent_path();
        section->append_item(folderItem(activeFolder, activeFolder.filename().string(), "browser.goto",
                                        Glib::Variant<Glib::ustring>::create(activeFolder.string())));
        model->append_section(section);
    }
    const auto backIndices = history.backMenuIndices(folder);
    if (!backIndices.empty()) {
        auto section = Gio::Menu::create();
        section->append("Back", "browser.none");
        // Each row carries its index in history.items(), not its place in this section, because
        // goBack expects the former.
        for (size_t index : backIndices) {
            const Path &url = history.items()[index].url;
            section->append_item(
                folderItem(url, nameOf(url), "browser.back", Glib::Variant<int>::create(static_cast<int>(index))));
        }
        model->append_section(section);
    }
    auto open = Gio::Menu::create();
    open->append("Open…", "browser.openChooser");
    open->append("Open Folder…", "browser.openFolderChooser");
    model->append_section(open);
    // A popover attached with set_parent has to be unparented before it is destroyed, which the
    // assignment below does to the old one.
    if (menu) {
        menu->unparent();
    }
    menu = std::make_unique<Gtk::PopoverMenu>(model);
    for (const auto &[id, widget] : rowWidgets) {
        menu->add_child(*widget, id);
    }
    menu->set_parent(parentButton);
    menu->set_has_arrow(false);
    popupMenu();
}

bool FolderBrowserPanel::Private::isFolderHeader(double x, double y)
{
    double backX = 0, backY = 0;
    // Only the part left of the Back button counts. With Back starting at x = 200, a click at 199
    // can pass and one at 200 cannot. If the coordinates cannot be translated, the answer is
    // false.
    if (x < 0 || y < 0 || x >= header.get_width() || y >= header.get_height() ||
        !backButton.translate_coordinates(header, 0, 0, backX, backY) || x >= backX) {
        return false;
    }
    // The pick gives the deepest widget at the point, so its ancestors are walked to see whether
    // it lies inside the chevron button or the rename field, which deal with their own clicks.
    const Gtk::Widget *picked = header.pick(x, y);
    for (const Gtk::Widget *own :
         {static_cast<const Gtk::Widget *>(&parentButton), static_cast<const Gtk::Widget *>(&headerField)}) {
        for (const Gtk::Widget *widget = picked; widget; widget = widget->get_parent()) {
            if (widget == own && own->get_visible()) {
                return false;
            }
        }
    }
    return true;
}

void FolderBrowserPanel::Private::onHeaderPressed(int, double x, double y)
{
    cancelPendingInlineRename();
    // Remembered for the release: the menu opens only if press and release both fall on the folder
    // header.
    pressedFolderHeader = isFolderHeader(x, y);
    if (pressedFolderHeader) {
        endInlineRename(std::nullopt, false); // a click outside the name being edited gives it up
    }
}

void FolderBrowserPanel::Private::onHeaderReleased(int, double x, double y)
{
    // The exchange clears the flag whatever the outcome, so one press can open the menu once at
    // most.
    if (std::exchange(pressedFolderHeader, false) && isFolderHeader(x, y)) {
        showParentFolders();
    }
}

void FolderBrowserPanel::Private::onHeaderClickStopped()
{
    // Once the gesture has stopped counting this as a click, a later release must not open the
    // menu.
    pressedFolderHeader = false;
}

// ---- The Open panel ----

void FolderBrowserPanel::Private::openChooser()
{
    chooseFolderOrFiles(platform::OpenPanel::Mode::Files);
}

void FolderBrowserPanel::Private::openFolderChooser()
{
    chooseFolderOrFiles(platform::OpenPanel::Mode::Folders);
}

void FolderBrowserPanel::Private::chooseFolderOrFiles(platform::OpenPanel::Mode mode)
{
    if (!parent || !platform::Alert::visibleAlerts().empty()) {
        return;
    }
    const platform::OpenPanel::Options options(
        mode, true, mode == platform::OpenPanel::Mode::Folders ? "Open Folder" : "Open", folder);
    // The choice arrives later, when this panel may be gone. The token is tested before parent in
    // the callback, because reading parent already needs a living object.
    const auto weakAlive = liveness.token();
    platform::Window *window = parent;
    platform::OpenPanel::begin(options, [this, weakAlive, window](const auto &urls) {
        // Only while the panel still serves the window the choice was made for.
        if (urls && weakAlive && parent == window) {
            openBrowserSelection(*urls);
        }
    });
}

void FolderBrowserPanel::Private::openBrowserSelection(const std::vector<Path> &urls)
{
    if (!parent) {
        return;
    }
    std::vector<Path> files;
    std::optional<Path> firstFolder;
    for (const auto &url : urls) {
        if (!url.is_absolute()) {
            continue;
        }
        std::error_code error;
        // The error_code form does not throw. A path that cannot be examined yields false and is
        // treated as a file.
        const bool isFolder = std::filesystem::is_directory(url, error);
        if (isFolder) {
            if (!firstFolder && files.empty()) {
                firstFolder = url;
            }
        } else {
            files.push_back(url);
        }
    }
    // With files and folders together the root becomes the first file's folder.
    std::optional<Path> target = !files.empty() ? std::optional<Path>(files.front().parent_path()) : firstFolder;
    if (!target) {
        return;
    }
    const Path standard = standardized(*target);
    // navigate returns at once for the current root, so choosing it again after a failed read is
    // handled here, as a new attempt to read it.
    if (folder && standard == *folder) {
        if (rootReadFailed && tree.rootEntry()) {
            rootReadFailed = false;
            unavailableLabel.set_visible(false);
            list.set_visible(true);
            readChildren(tree.rootEntry(), true);
        }
    } else {
        navigate(standard);
    }
    // navigate may have run the changeFolder callback, so parent is tested again. All chosen files
    // are passed on, including those outside the new root.
    if (!files.empty() && panel.openFiles && parent) {
        panel.openFiles(files, *parent);
    }
}

} // namespace quorvel
