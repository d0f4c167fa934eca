// The viewer's restoration value, which its owner keeps with the window: the page's own restoration text, whether
// the inspector was shown and, for a plain preview of a saved document, the user's file and Internet decisions.

#include "Preview/LocalHTMLViewController.h"

#include <algorithm>

#include "Platform/Logger.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

// Applied to the allowed and the denied list separately, and entries that turn out not to be
// origins use up the limit too.
constexpr std::size_t restoredOriginLimit = 128;

std::string standardizedPath(const std::filesystem::path &path)
{
    // Purely textual, without touching the disk: "/a/./b/../c.html" becomes "/a/c.html", but
    // symbolic links stay unresolved. Stored paths are compared as strings, so both sides have to
    // pass through here.
    return path.lexically_normal().string();
}

std::vector<std::string> addresses(const std::set<PreviewInternetOrigin> &origins)
{
    std::vector<std::string> list;
    for (const auto &origin : origins) {
        list.push_back(origin.address());
    }
    // Sorted by text, so the written list does not depend on how the set orders its origins.
    std::sort(list.begin(), list.end());
    return list;
}

// At most the first 128 entries, each kept only when it is an origin's address exactly as written.
std::optional<std::set<PreviewInternetOrigin>> origins(const nlohmann::json &list)
{
    if (!list.is_array()) {
        return std::nullopt;
    }
    std::set<PreviewInternetOrigin> found;
    std::size_t seen = 0;
    for (const auto &entry : list) {
        // The type is checked before the limit, so an entry that is not text rejects the whole
        // list even beyond the first 128. Text that is not an origin's address is merely left out.
        if (!entry.is_string()) {
            return std::nullopt;
        }
        if (seen++ >= restoredOriginLimit) {
            continue;
        }
        const auto &text = entry.get_ref<const std::string &>();
        if (auto origin = PreviewInternetOrigin::make(text); origin && origin->address() == text) {
            found.insert(*origin);
        }
    }
    return found;
}

// The decoded form of what encodedRestoration writes. It is filled in completely before anything
// is applied, so a malformed record cannot change the viewer's decisions halfway.
struct Restoration
{
    struct Permissions
    {
        // Absent when the record names no document; it then matches only a viewer that has no
        // document either.
        std::optional<std::string> documentPath;
        PreviewFilePermissions::Decisions local;
        // The two sets may overlap as read; viewerReceiveRestorationValue lets the denial win.
        std::set<PreviewInternetOrigin> allowed;
        std::set<PreviewInternetOrigin> denied;
    };

    std::string pageValue;
    bool inspectorIsShown = false;
    // Absent for bridge pages and for previews without a document, which is valid and leaves the
    // current decisions alone.
    std::optional<Permissions> permissions;

    // Strict: a missing required key or a wrong type anywhere gives no record.
    static std::optional<Restoration> decode(const std::string &text)
    {
        // Parsing without exceptions turns malformed text into a discarded value, which fails the
        // object test below.
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_object() || !json.contains("pageValue") || !json["pageValue"].is_string() ||
            !json.contains("inspectorIsShown") || !json["inspectorIsShown"].is_boolean()) {
            return std::nullopt;
        }
        Restoration record;
        record.pageValue = json["pageValue"].get<std::string>();
        record.inspectorIsShown = json["inspectorIsShown"].get<bool>();
        if (json.contains("permissions")) {
            const auto &stored = json["permissions"];
            if (!stored.is_object() || !stored.contains("local") || !stored.contains("allowedInternet") ||
                !stored.contains("deniedInternet")) {
                return std::nullopt;
            }
            Permissions permissions;
            if (stored.contains("documentPath")) {
                if (!stored["documentPath"].is_string()) {
                    return std::nullopt;
                }
                permissions.documentPath = stored["documentPath"].get<std::string>();
            }
            auto local = PreviewFilePermissions::Decisions::fromJSON(stored["local"]);
            auto allowed = origins(stored["allowedInternet"]);
            auto denied = origins(stored["deniedInternet"]);
            if (!local || !allowed || !denied) {
                return std::nullopt;
            }
            permissions.local = std::move(*local);
            permissions.allowed = std::move(*allowed);
            permissions.denied = std::move(*denied);
            record.permissions = std::move(permissions);
        }
        return record;
    }
};

} // namespace

std::optional<std::string> LocalHTMLViewController::encodedRestoration(const std::string &pageValue) const
{
    nlohmann::json json{{"pageValue", pageValue}};
    // decode rejects a record without a boolean inspectorIsShown, a key that the initializer above
    // does not write.
    addInspectorRestoration(json);
    if (!bridgeEnabled() && m->previewDocumentURL) {
        json["permissions"] = {{"documentPath", standardizedPath(*m->previewDocumentURL)},
                               {"local", m->filePermissions->decisions().toJSON()},
                               {"allowedInternet", addresses(m->approvedInternetOrigins)},
                               {"deniedInternet", addresses(m->deniedInternetOrigins)}};
    }
    try {
        return json.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt; // text that is not UTF-8
    }
}

void LocalHTMLViewController::reportRestorationValue()
{
    std::string pageValue;
    if (const auto stored = m->values.find("RestorationValue"); stored != m->values.end()) {
        const auto &value = stored->second;
        // A missing or oddly shaped stored value leaves the page text empty, and the record is
        // still sent with the inspector state and decisions.
        if (value.is_object() && value.contains("value") && value["value"].is_string()) {
            pageValue = value["value"].get<std::string>();
        }
    }
    const auto encoded = encodedRestoration(pageValue);
    if (encoded && m_delegate) {
        m_delegate->viewerSetRestorationValue(*encoded);
    }
}

void LocalHTMLViewController::viewerReceiveRestorationValue(const std::string &value)
{
    const auto record = Restoration::decode(value);
    bool changed = false;
    if (record && record->permissions && !bridgeEnabled()) {
        const auto &permissions = *record->permissions;
        const std::optional<std::string> current =
            m->previewDocumentURL ? std::optional<std::string>(standardizedPath(*m->previewDocumentURL)) : std::nullopt;
        // Decisions count only for the document they were made for. On a mismatch the current ones
        // stay, while the page text and the inspector state are still taken from the record.
        if (permissions.documentPath == current) {
            const std::set<PreviewInternetOrigin> &denied = permissions.denied;
            std::set<PreviewInternetOrigin> approved;
            // An origin in both lists ends up denied: allowed {a, b} with denied {b} approves only
            // a. Both inputs are sets of the same type, which gives the common order that
            // set_difference requires.
            std::set_difference(permissions.allowed.begin(), permissions.allowed.end(), denied.begin(), denied.end(),
                                std::inserter(approved, approved.end()));
            // Compared before the assignments below overwrite the old decisions; afterwards no
            // difference could be seen.
            changed = m->filePermissions->decisions() != permissions.local || denied != m->deniedInternetOrigins ||
                      approved != m->approvedInternetOrigins;
            m->filePermissions->restoreDecisions(permissions.local);
            m->deniedInternetOrigins = denied;
            m->approvedInternetOrigins = std::move(approved);
        }
    }
    m->restoredInspectorIsShown = record && record->inspectorIsShown;
    viewerLogger().log(LogType::Default, "localHTMLInspectorRestored open=%{bool}d", m->restoredInspectorIsShown);
    // Text that does not decode as a record is passed on whole as the page's own value. The object
    // has the shape that reportRestorationValue reads back.
    receive("RestorationValue", nlohmann::json{{"value", record ? record->pageValue : value}});
    receiveInspectorRestoration(value, record.has_value());
    // The reload comes last, so that the decisions, the page value and the inspector state are all
    // in place when it starts.
    if (changed) {
        reloadForRestoredPermissions();
    }
}

void LocalHTMLViewController::reloadForRestoredPermissions()
{
    // With no current load or no HTML kept there is nothing to repeat; the restored decisions have
    // been stored already.
    if (m->navigation == 0 || !m->loadedHTML) {
        return;
    }
    // Cleared before stopLoading, so that late callbacks of the stopped load, including the blank
    // page's script answer, no longer match and are ignored.
    m->navigation = 0;
    m->previewIsBlanking = false;
    m->view->stopLoading();
    loadHTML(m->loadedHTML, false);
}

// A plain preview's decisions travel in its restoration value; an editor page's go to the window by themselves.
void LocalHTMLViewController::reportPermissionDecisions()
{
    if (!bridgeEnabled()) {
        reportRestorationValue();
        return;
    }
    std::optional<ImagePermissions> record;
    // Without a document, or with decisions equal to the default, the record stays empty. The
    // callback still runs, so its receiver learns that there is nothing to keep.
    if (m->previewDocumentURL && m->filePermissions->decisions() != PreviewFilePermissions::Decisions()) {
        record = ImagePermissions{standardizedPath(*m->previewDocumentURL), m->filePermissions->decisions().toJSON()};
    }
    if (imagePermissionsDidChange) {
        imagePermissionsDidChange(record);
    }
}

void LocalHTMLViewController::restoreImagePermissions(const std::optional<ImagePermissions> &record)
{
    // Plain previews are turned away because their decisions arrive through
    // viewerReceiveRestorationValue.
    if (!bridgeEnabled() || m->isDisconnected) {
        return;
    }
    // Decisions made for another document (or none stored) leave the page with none.
    PreviewFilePermissions::Decisions wanted;
    if (record && m->previewDocumentURL && record->documentPath == standardizedPath(*m->previewDocumentURL)) {
        if (auto decoded = PreviewFilePermissions::Decisions::fromJSON(record->decisions)) {
            wanted = std::move(*decoded);
        }
    }
    // Reloading only on a real difference spares the page a restart when the same record is handed
    // in again.
    if (m->filePermissions->decisions() != wanted) {
        m->filePermissions->restoreDecisions(wanted);
        reloadForRestoredPermissions();
    }
}

} // namespace quorvel
