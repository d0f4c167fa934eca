/*
 * Shows a status text, with an optional button and a foldable permission list, as a bubble at the
 * bottom of an overlay, and reports clicks through onAction. A status passes from show, which
 * picks the overlay and skips unchanged work, to layOut, which fills and measures the widgets, has
 * layoutCornerBubble compute the sizes and places the result. The bubble sits in the permanent
 * host or in an anchor overlay that may be destroyed at any time, so show, setAnchor, slideAway
 * and the destructor first call forgetGoneAnchor. Where it sits and whether it is sliding are held
 * in m_current, m_inHost and m_slideTick, which must stay in step.
 */
#include "Preview/PreviewStatusBubble.h"

#include <algorithm>

#include <gdkmm/frameclock.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include "Preview/PreviewPermissionRows.h"
#include "Viewers/CornerBubble.h"
#include "Viewers/ProcessingLabel.h"

namespace quorvel {

namespace {

using Status = LocalHTMLWebView::Status;

// Converted to microseconds in slideAway, because the frame clock counts in those: 0.22 becomes
// 220000.
constexpr double slideSeconds = 0.22;

struct Colour
{
    double red, green, blue;
};

// Text and background of each scheme.
std::pair<Colour, Colour> colours(Status::Scheme scheme)
{
    switch (scheme) {
        case Status::Scheme::green:
            return {{0.16, 0.37, 0.22}, {0.89, 0.96, 0.89}};
        case Status::Scheme::slate:
            return {{0.18, 0.23, 0.28}, {0.91, 0.94, 0.97}};
        // Red leaves the switch for the final return, which also gives a value outside the enum a
        // colour pair.
        case Status::Scheme::red:
            break;
    }
    return {{1.0, 0.23, 0.23}, {1.0, 0.82, 0.82}};
}

int naturalWidth(Gtk::Widget &widget)
{
    // The -1 asks for the width with no limit on the height.
    int minimum = 0, natural = 0, baselineMinimum = 0, baselineNatural = 0;
    widget.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baselineMinimum, baselineNatural);
    return natural;
}

int naturalHeight(Gtk::Widget &widget, int forWidth = -1)
{
    int minimum = 0, natural = 0, baselineMinimum = 0, baselineNatural = 0;
    widget.measure(Gtk::Orientation::VERTICAL, forWidth, minimum, natural, baselineMinimum, baselineNatural);
    return natural;
}

const Glib::RefPtr<Gtk::CssProvider> &bubbleStyle()
{
    // Parsed on first use and then shared, so making new rows does not parse the style again.
    static const Glib::RefPtr<Gtk::CssProvider> style = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data(".preview-status-control { min-height: 0; min-width: 0; padding: 0 6px; "
                                 "margin: 0; font-size: smaller; font-weight: 600; }\n"
                                 ".preview-status-row { min-height: 0; min-width: 0; padding: 0; margin: 0; "
                                 "font-size: smaller; }\n"
                                 ".preview-status-row check { min-height: 12px; min-width: 12px; margin: 0 4px 0 "
                                 "0; padding: 0; }\n");
        return provider;
    }();
    return style;
}

void styleAs(Gtk::Widget &widget, const char *cssClass)
{
    // The provider is added to this widget's own context, not to the display, so a control gets
    // these rules only by passing through here.
    widget.get_style_context()->add_provider(bubbleStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    widget.add_css_class(cssClass);
}

// The bubble claims every click on itself, which would cancel a button's own click gesture: each control claims
// its click first and answers it on release. Keyboard activation still goes through the control's own signal.
void onPointerClick(Gtk::Widget &widget, std::function<void()> pressed)
{
    auto click = Gtk::GestureClick::create();
    // The lambdas hold the gesture as a raw pointer: a counted reference stored in its own signal
    // would keep the gesture alive for ever. The widget owns it once the controller is added.
    click->signal_pressed().connect(
        [gesture = click.get()](int, double, double) { gesture->set_state(Gtk::EventSequenceState::CLAIMED); });
    click->signal_released().connect([pressed = std::move(pressed), gesture = click.get()](int, double x, double y) {
        // A press that is dragged off the control and released outside does nothing, as with an
        // ordinary button.
        if (auto *target = gesture->get_widget(); target && target->contains(x, y)) {
            pressed();
        }
    });
    widget.add_controller(click);
}

// A clickable area with the pointing-hand cursor and no look of its own.
class HitArea final : public Gtk::Box
{
public:
    explicit HitArea(std::function<void()> pressed)
    {
        set_cursor("pointer");
        onPointerClick(*this, std::move(pressed));
    }
};

// The property list is variadic and ends with -1.
void setAccessibleLabel(Gtk::Widget &widget, const std::string &label)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

} // namespace

// The bubble is built around content, so content must be declared before it. Entry i of shownRows
// describes entry i of rowWidgets; rebuildRows relies on that when it looks for widgets to keep.
struct PreviewStatusBubble::Widgets
{
    Gtk::Box content{Gtk::Orientation::VERTICAL};
    Gtk::ScrolledWindow list;
    Gtk::Box rows{Gtk::Orientation::VERTICAL};
    Gtk::Overlay textRow;
    ProcessingLabel label;
    std::unique_ptr<HitArea> debugLink;
    std::unique_ptr<HitArea> disclosure;
    Gtk::Image chevron;
    Gtk::Button permissionButton;
    CornerBubble bubble{content};
    std::vector<std::unique_ptr<Gtk::Widget>> rowWidgets;
    std::vector<PermissionRow> shownRows;
};

PreviewStatusBubble::PreviewStatusBubble(Gtk::Overlay &host)
    : m_host(host)
    , m_widgets(std::make_unique<Widgets>())
{
    auto &w = *m_widgets;
    w.list.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    w.list.set_child(w.rows);
    // The list's height comes from layOut, not from however many rows it holds.
    w.list.set_propagate_natural_height(false);
    w.rows.set_margin_top(4);
    w.rows.set_margin_bottom(4);
    w.content.append(w.list);
    w.content.append(w.textRow);
    w.textRow.set_child(w.label);
    w.textRow.set_vexpand(false);
    w.label.set_vexpand(true);

    w.debugLink = std::make_unique<HitArea>([this] { send(StatusAction::make(StatusAction::Kind::debugLink)); });
    w.disclosure = std::make_unique<HitArea>([this] { send(StatusAction::make(StatusAction::Kind::toggleList)); });
    w.disclosure->set_halign(Gtk::Align::END);
    w.disclosure->set_name("previewPermissionDisclosure");
    w.chevron.set_pixel_size(9);
    w.chevron.set_halign(Gtk::Align::END);
    // The chevron lies on top of the disclosure area, so it must let clicks through to it.
    w.chevron.set_can_target(false);
    w.permissionButton.set_halign(Gtk::Align::END);
    w.permissionButton.set_valign(Gtk::Align::CENTER);
    w.permissionButton.set_cursor("pointer");
    w.permissionButton.set_name("previewPermissionButton");
    styleAs(w.permissionButton, "preview-status-control");
    w.permissionButton.signal_clicked().connect([this] {
        // The title is read at the click, so the action carries what the button showed at that
        // moment.
        send(StatusAction::make(StatusAction::Kind::permissionButton, {}, m_widgets->permissionButton.get_label()));
    });
    // Activating the button leads to the clicked handler above, so pointer and keyboard share one
    // path.
    onPointerClick(w.permissionButton, [button = &w.permissionButton] { button->activate(); });
    // Later overlays lie above earlier ones. The button comes last so that neither the link area,
    // which fills the row, nor a disclosure widened to the full row takes its clicks.
    w.textRow.add_overlay(*w.debugLink);
    w.textRow.add_overlay(*w.disclosure);
    w.textRow.add_overlay(w.chevron);
    w.textRow.add_overlay(w.permissionButton);
    w.bubble.set_name("previewStatusBubble");

    // m_current is dereferenced without a null test elsewhere, so it starts at the permanent host
    // and returns there when an anchor is dropped.
    m_current = &m_host;
    m_positionHandler = watchPosition(m_host);
}

// The slide moves the bubble down within its host, which clips it.
SignalHandler PreviewStatusBubble::watchPosition(Gtk::Overlay &overlay)
{
    return SignalHandler(
        overlay.gobj(), "get-child-position",
        G_CALLBACK(+[](GtkOverlay *host, GtkWidget *child, GdkRectangle *allocation, gpointer data) -> gboolean {
            auto *self = static_cast<PreviewStatusBubble *>(data);
            // Returning FALSE leaves the overlay's normal placement in force, so this takes over
            // only for the bubble and only while it slides.
            if (!self->m_slideTick || child != GTK_WIDGET(self->m_widgets->bubble.gobj())) {
                return FALSE;
            }
            const int hostWidth = gtk_widget_get_width(GTK_WIDGET(host));
            const int hostHeight = gtk_widget_get_height(GTK_WIDGET(host));
            allocation->width = self->m_size.width;
            allocation->height = self->m_size.height;
            // At the left edge of the permanent host, at the right edge of an anchor. A 340 wide
            // bubble in a 300 wide anchor gets 0, not -40.
            allocation->x = self->m_current == &self->m_host ? 0 : std::max(0, hostWidth - self->m_size.width);
            // Progress 0 rests the bubble on the bottom edge and 1 puts it wholly below. With a
            // host 400 high, a bubble 40 high and progress 0.5, y is 400 - 40 + 20 = 380; the
            // added 0.5 rounds to the nearest pixel.
            allocation->y =
                hostHeight - self->m_size.height + static_cast<int>(self->m_slideProgress * self->m_size.height + 0.5);
            return TRUE;
        }),
        this);
}

// An anchor that has gone took the bubble (and its slide) out with it.
void PreviewStatusBubble::forgetGoneAnchor()
{
    // GObject sets m_anchorObject to null when the anchor dies, while setAnchor moves m_current
    // back before clearing it, so this pair of conditions means a destroyed anchor. m_current
    // dangles here and is only compared; the tick callback went with its widget, so its number is
    // just zeroed.
    if (m_anchorObject == nullptr && m_current != &m_host) {
        m_slideTick = 0;
        m_inHost = false;
        m_shown.reset();
        m_widgets->bubble.removeFromHost();
        m_current = &m_host;
    }
}

PreviewStatusBubble::~PreviewStatusBubble()
{
    // Must come first, as the next step uses m_current. The tick callback and the position
    // handlers hold this object's address and have to go before it does.
    forgetGoneAnchor();
    if (m_slideTick) {
        m_current->remove_tick_callback(m_slideTick);
        m_slideTick = 0;
    }
    m_positionHandler.disconnect();
    // Also unregisters the weak pointer, through which GObject would otherwise write into freed
    // memory when the anchor dies.
    setAnchor(nullptr);
    removeFromHost();
}

void PreviewStatusBubble::setAnchor(Gtk::Overlay *anchor)
{
    forgetGoneAnchor();
    // Naming the same anchor again changes nothing, so a bubble shown there stays. A null anchor
    // goes on and releases the old one.
    if (anchor && anchor->gobj() == m_anchorObject) {
        return;
    }
    if (m_anchorObject) {
        if (m_current != &m_host) {
            // A tick callback can be removed only from the widget it was added to, so this happens
            // before m_current changes.
            if (m_slideTick) {
                m_current->remove_tick_callback(m_slideTick);
                m_slideTick = 0;
            }
            removeFromHost();
            m_current = &m_host;
        }
        m_anchorPositionHandler.disconnect();
        // GObject finds the registration by the address of the member, so the same address is
        // passed as when it was added.
        g_object_remove_weak_pointer(G_OBJECT(m_anchorObject), &m_anchorObject);
        m_anchorObject = nullptr;
    }
    if (anchor) {
        m_anchorObject = anchor->gobj();
        g_object_add_weak_pointer(G_OBJECT(m_anchorObject), &m_anchorObject);
        m_anchorPositionHandler = watchPosition(*anchor);
    }
    // No real overlay has a negative size, so the comparison in show fails and the next status is
    // laid out again.
    m_hostSize = {-1, -1}; // laid out afresh for the next status
}

Gtk::Overlay &PreviewStatusBubble::chosenHost() const
{
    if (m_anchorObject) {
        auto *anchor = Glib::wrap(GTK_OVERLAY(m_anchorObject));
        // A hidden anchor, or one inside a hidden parent, would hide the bubble too, so the
        // permanent host is used until the anchor is visible again.
        if (anchor->is_visible()) {
            return *anchor;
        }
    }
    return m_host;
}

void PreviewStatusBubble::send(StatusAction action)
{
    if (onAction) {
        onAction(action);
    }
}

void PreviewStatusBubble::removeFromHost()
{
    if (m_inHost) {
        m_widgets->bubble.removeFromHost();
        m_inHost = false;
    }
    // Cleared even when the bubble was not in a host, so that the next show cannot mistake an old
    // status for the one on screen.
    m_shown.reset();
}

// Shows the status, or removes the bubble when there is none, and returns the size it takes up.
LocalHTMLWebView::Size PreviewStatusBubble::show(const std::optional<Status> &status)
{
    forgetGoneAnchor();
    // A bubble caught in the middle of its slide is taken out at once and then placed afresh, not
    // moved back up.
    if (m_slideTick) {
        m_current->remove_tick_callback(m_slideTick);
        m_slideTick = 0;
        removeFromHost();
    }
    if (!status) {
        removeFromHost();
        m_size = {};
        return m_size;
    }
    Gtk::Overlay &host = chosenHost();
    const LocalHTMLWebView::Size hostSize{host.get_width(), host.get_height()};
    // The work is skipped only if the overlay, its size and the status are all the same; a resize
    // alone calls for a new layout because the sizes depend on the host.
    if (m_inHost && m_current == &host && m_shown == status && hostSize == m_hostSize) {
        return m_size;
    }
    if (m_current != &host) {
        removeFromHost();
        m_current = &host;
    }
    // layOut reads the host size from this member, so it is set first.
    m_hostSize = hostSize;
    layOut(*status);
    m_shown = status;
    return m_size;
}

// Works in a fixed order: fill the widgets, measure them without old constraints, compute the
// layout, then apply it. Measuring before the new text and rows are in would size the bubble for
// the previous status.
void PreviewStatusBubble::layOut(const Status &status)
{
    auto &w = *m_widgets;
    if (status.scheme != m_scheme) {
        m_scheme = status.scheme;
        const auto [text, background] = colours(status.scheme);
        w.label.setTextColor(text.red, text.green, text.blue);
        w.bubble.setBackgroundColor(background.red, background.green, background.blue);
    }
    w.bubble.setCapturesBackgroundClicks(status.capturesClicks);
    w.label.setMessageAlignment(status.alignsLeft ? Gtk::Align::START : Gtk::Align::CENTER);
    if (w.label.get_text().raw() != status.text) {
        w.label.set_text(status.text);
    }
    w.label.set_tooltip_text(status.linkToolTip.value_or(""));
    // The link area takes clicks only for a status that has a link tooltip; hidden, it lets them
    // fall to the text below.
    w.debugLink->set_visible(status.linkToolTip.has_value());
    w.debugLink->set_tooltip_text(status.linkToolTip.value_or(""));

    w.permissionButton.set_visible(status.buttonTitle.has_value());
    if (status.buttonTitle) {
        w.permissionButton.set_label(*status.buttonTitle);
        w.permissionButton.set_tooltip_text(status.buttonToolTip);
    }
    w.chevron.set_visible(status.showsDisclosure);
    w.disclosure->set_visible(status.showsDisclosure);
    if (status.showsDisclosure) {
        const char *label = status.expanded ? "Hide requests" : "Show requests";
        // The tooltip doubles as the record of the fold state. It starts empty, so the first
        // status with a list sets the icon and both labels; later ones do so only when the list
        // folds or unfolds.
        if (w.disclosure->get_tooltip_text().raw() != label) {
            w.chevron.set_from_icon_name(status.expanded ? "pan-down-symbolic" : "pan-up-symbolic");
            w.disclosure->set_tooltip_text(label);
            setAccessibleLabel(*w.disclosure, label);
        }
    }
    if (status.rows != w.shownRows) {
        rebuildRows(status.rows);
    }

    // Natural sizes, then the arithmetic.
    w.label.setTrailingAccessoryWidth(0);
    w.label.setMessageRowHeight(std::nullopt);
    // A size request from the last layout would count towards the natural size: a button once set
    // to 90 would still measure at least 90 after its title got shorter. The -1 values lift the
    // request.
    w.permissionButton.set_size_request(-1, -1);
    CornerBubbleMetrics metrics;
    metrics.hostWidth = std::max(0, m_hostSize.width);
    metrics.hostHeight = std::max(0, m_hostSize.height);
    // A label 16 high gives a row of 20.
    metrics.textRowHeight = naturalHeight(w.label) + 4;
    metrics.showsFileRequests = status.showsDisclosure;
    metrics.buttonShown = status.buttonTitle.has_value();
    metrics.buttonNaturalWidth = metrics.buttonShown ? naturalWidth(w.permissionButton) : 0;
    metrics.labelNaturalWidth = naturalWidth(w.label);
    for (const auto &row : w.rowWidgets) {
        metrics.rowNaturalWidths.push_back(naturalWidth(*row));
    }
    metrics.minimumWidth = status.minimumWidth;
    metrics.minimumHeight = status.minimumHeight;
    const CornerBubbleLayout layout = layoutCornerBubble(metrics);

    w.label.setTrailingAccessoryWidth(layout.accessoryWidth);
    w.label.setMessageRowHeight(metrics.textRowHeight);
    w.textRow.set_size_request(layout.width, metrics.textRowHeight);
    // The button fills a low row but stops at 18: a row of 20 gives 18, a row of 16 gives 16.
    w.permissionButton.set_size_request(layout.buttonWidth, std::min(metrics.textRowHeight, 18));
    // Both sit at the right end, so the margin keeps the button clear of the chevron.
    w.permissionButton.set_margin_end(layout.disclosureWidth);
    w.chevron.set_size_request(layout.disclosureWidth, metrics.textRowHeight);
    // With left-aligned text the whole row folds the list; with centred text only the chevron's
    // strip does.
    w.disclosure->set_size_request(status.alignsLeft ? layout.width : layout.disclosureWidth, metrics.textRowHeight);
    w.list.set_visible(layout.listHeight > 0);
    if (layout.listHeight > 0) {
        w.list.set_min_content_height(layout.listHeight);
        w.list.set_max_content_height(layout.listHeight);
        w.list.set_size_request(layout.width, layout.listHeight);
    }
    m_size = {layout.width, layout.height};
    // Must agree with the x chosen in watchPosition, or the bubble would jump sideways when a
    // slide begins.
    const auto edge = m_current == &m_host ? CornerBubble::Edge::left : CornerBubble::Edge::right;
    w.bubble.place(*m_current, layout.width, layout.height, edge);
    // Clipping belongs to a child of the overlay, so it is set after placing. It hides the part
    // that slides below the edge.
    gtk_overlay_set_clip_overlay(m_current->gobj(), GTK_WIDGET(w.bubble.gobj()), TRUE);
    m_inHost = true;
}

// Takes the old widgets out, files them by key and puts them back in the new order where the key
// still matches. Widgets left unclaimed are destroyed with the map when the function ends.
void PreviewStatusBubble::rebuildRows(const std::vector<PermissionRow> &rows)
{
    auto &w = *m_widgets;
    // Rows are made again only where their identity or title changed; the others are renewed in place.
    std::map<std::string, std::unique_ptr<Gtk::Widget>> old;
    for (std::size_t i = 0; i < w.rowWidgets.size(); ++i) {
        const auto &row = w.shownRows[i];
        w.rows.remove(*w.rowWidgets[i]);
        // The title is part of the key because a check button's label and its signal handler both
        // keep the title they were made with.
        old[std::to_string(int(row.kind)) + ":" + row.identifier + "\n" + row.title] = std::move(w.rowWidgets[i]);
    }
    w.rowWidgets.clear();
    for (const auto &row : rows) {
        std::unique_ptr<Gtk::Widget> widget;
        const std::string key = std::to_string(int(row.kind)) + ":" + row.identifier + "\n" + row.title;
        // Groups are made anew each time, since their chevron, button text and labels depend on
        // values outside the key. A second row with the same key finds a pointer already moved
        // out, thus null, and gets a new check button below.
        if (auto found = old.find(key); found != old.end() && row.kind != PermissionRow::Kind::group) {
            widget = std::move(found->second);
        }
        if (row.kind == PermissionRow::Kind::group) {
            auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
            box->set_name("previewPermissionGroup." + row.identifier);
            // Managed children belong to their parent, so destroying the box frees the whole group
            // row.
            auto *disclosure = Gtk::make_managed<Gtk::Button>();
            auto *inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
            auto *chevron = Gtk::make_managed<Gtk::Image>();
            chevron->set_from_icon_name(row.on ? "pan-down-symbolic" : "pan-end-symbolic");
            chevron->set_pixel_size(8);
            auto *title = Gtk::make_managed<Gtk::Label>(row.title);
            title->set_xalign(0);
            title->set_ellipsize(Pango::EllipsizeMode::END);
            inner->append(*chevron);
            inner->append(*title);
            disclosure->set_child(*inner);
            disclosure->set_has_frame(false);
            disclosure->set_hexpand(true);
            disclosure->set_cursor("pointer");
            styleAs(*disclosure, "preview-status-row");
            setAccessibleLabel(*disclosure, row.accessibilityLabel);
            disclosure->signal_clicked().connect(
                [this, id = row.identifier] { send(StatusAction::make(StatusAction::Kind::toggleGroup, id)); });
            onPointerClick(*disclosure, [disclosure] { disclosure->activate(); });
            auto *grant = Gtk::make_managed<Gtk::Button>(row.offersStop ? "Stop" : "Load All");
            grant->set_valign(Gtk::Align::CENTER);
            grant->set_cursor("pointer");
            grant->set_tooltip_text(row.toolTip);
            setAccessibleLabel(*grant, row.toolTip);
            styleAs(*grant, "preview-status-control");
            // The action carries the button's text, which tells a "Stop" from a "Load All".
            grant->signal_clicked().connect([this, id = row.identifier, grant] {
                send(StatusAction::make(StatusAction::Kind::grantGroup, id, grant->get_label()));
            });
            onPointerClick(*grant, [grant] { grant->activate(); });
            box->append(*disclosure);
            box->append(*grant);
            box->set_margin_start(8);
            widget = std::move(box);
        } else {
            if (!widget) {
                auto check = std::make_unique<Gtk::CheckButton>();
                auto *title = Gtk::make_managed<Gtk::Label>(row.title);
                title->set_xalign(0);
                title->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
                gtk_check_button_set_child(check->gobj(), GTK_WIDGET(title->gobj()));
                check->set_name(row.identifier);
                check->set_cursor("pointer");
                styleAs(*check, "preview-status-row");
                // Deeper than the group's 8, so the checkboxes read as children of the group
                // above.
                check->set_margin_start(22);
                const auto kind = row.kind == PermissionRow::Kind::fileRequest ? StatusAction::Kind::fileRequest
                                                                               : StatusAction::Kind::internetOrigin;
                check->signal_toggled().connect([this, kind, id = row.identifier, text = row.title, c = check.get()] {
                    // GTK emits toggled for changes made by code too. The mark set around
                    // set_active below keeps a refresh from being sent as a user's choice.
                    if (c->get_data("quorvel-updating")) {
                        return;
                    }
                    send(StatusAction::make(kind, id, text, c->get_active()));
                });
                onPointerClick(*check, [c = check.get()] { c->set_active(!c->get_active()); });
                widget = std::move(check);
            }
            // The cast holds because groups went the other way and the kind is part of the key, so
            // a reused widget here was made as a check button.
            auto *check = static_cast<Gtk::CheckButton *>(widget.get());
            // Only null or not null matters; the pointer's value is never used.
            check->set_data("quorvel-updating", check);
            check->set_active(row.on);
            check->set_data("quorvel-updating", nullptr);
            check->set_tooltip_text(row.toolTip);
            if (auto *title = dynamic_cast<Gtk::Label *>(check->get_child())) {
                if (row.emphasised) {
                    title->remove_css_class("dim-label");
                } else {
                    title->add_css_class("dim-label");
                }
            }
        }
        widget->set_size_request(-1, CornerBubbleLayout::rowHeight);
        widget->set_margin_end(12);
        w.rows.append(*widget);
        w.rowWidgets.push_back(std::move(widget));
    }
    // Stored last, because the loop at the top needs the old rows to match the old widgets.
    w.shownRows = rows;
}

void PreviewStatusBubble::slideAway()
{
    forgetGoneAnchor();
    Gtk::Overlay &host = *m_current;
    bool animate = m_inHost && host.get_mapped() && host.is_visible();
    if (animate) {
        // g_object_get writes a full gboolean, which is wider than a bool, so the value needs a
        // variable of its own.
        gboolean enabled = TRUE;
        g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
        animate = enabled;
    }
    // With nothing on screen to move, or animations turned off in the desktop settings, the bubble
    // goes at once.
    if (!animate) {
        removeFromHost();
        return;
    }
    m_shown.reset(); // whatever comes next is shown afresh
    m_slideProgress = 0;
    // Zero means that no frame has been seen yet. The first tick sets the start, so a late first
    // frame does not cut the slide short.
    m_slideStart = 0;
    // A leaving bubble no longer holds clicks back from what lies under it; the next layOut sets
    // this again from its status.
    m_widgets->bubble.setCapturesBackgroundClicks(false);
    m_slideTick = host.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock> &clock) {
        const gint64 now = clock->get_frame_time();
        if (m_slideStart == 0) {
            m_slideStart = now;
        }
        // After 110000 microseconds the progress is 0.5; a late frame is held at 1.
        m_slideProgress = std::min(1.0, double(now - m_slideStart) / (slideSeconds * 1e6));
        if (m_slideProgress >= 1.0) {
            // Returning false ends the callback, so its number is cleared here to keep others from
            // removing it again.
            m_slideTick = 0;
            removeFromHost();
            return false;
        }
        // A new allocation makes the overlay ask for the child's position again, and watchPosition
        // answers with the new progress.
        m_current->queue_allocate();
        return true;
    });
}

} // namespace quorvel
