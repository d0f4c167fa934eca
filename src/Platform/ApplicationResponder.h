#pragma once

#include <functional>

#include "Platform/Responder.h"

namespace quorvel::platform {

// The application object's place in the responder chain: quitting, hiding the application's windows (they are
// minimized: an X11 desktop cannot hide an application), showing them again and bringing them all to the front.
// Other applications cannot be hidden from here, so "hideOtherApplications:" is not answered.
class ApplicationResponder final : public Responder
{
public:
    // What "terminate:" runs: the application's termination path.
    explicit ApplicationResponder(std::function<void()> terminate)
        : m_terminate(std::move(terminate))
    {}

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, MenuItem *sender) override;
    bool validateMenuItem(MenuItem &item) override;

private:
    std::function<void()> m_terminate;
};

} // namespace quorvel::platform
