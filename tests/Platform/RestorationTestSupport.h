/*
 * These test doubles carry one string through window restoration. PlainController answers a
 * request for a document of whatever type with a PlainDocument, which adds a CountingController
 * when asked for its windows. That controller writes value into a coder and puts what it reads
 * back into restored, so a test can compare the two sides and see how often encoding ran.
 */
#pragma once

#include <memory>
#include <string>

#include "Platform/DocumentBase.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/RestorationRecord.h"
#include "Platform/Window.h"
#include "Platform/WindowController.h"

namespace quorvel::test {

using platform::DocumentBase;
using platform::DocumentControllerBase;
using platform::RestorationCoder;
using platform::Window;
using platform::WindowController;

// A document that keeps its bytes and a window controller that stores one value and counts its encodings.
class PlainDocument final : public DocumentBase
{
public:
    void read(std::string bytes, const std::string &) override { contents = std::move(bytes); }

    std::string data(const std::string &) override { return contents; }

    bool autosavesInPlace() const override { return true; }

    void makeWindowControllers() override;

    std::string contents;
};

class CountingController final : public WindowController
{
public:
    Window *restorableWindow() const override { return const_cast<Window *>(&window); }

    std::string restorationIdentifier() const override { return identifier; }

    void encodeRestorableState(RestorationCoder &coder) override
    {
        ++encodings;
        coder.encodeData("value", value);
    }

    void restoreState(const RestorationCoder &coder) override
    {
        // "-" marks a state that held no value, while an empty string means that this never ran or
        // that the stored value was itself empty.
        restored = coder.decodeData("value") ? *coder.decodeData("value") : "-";
    }

    Window window;
    std::string identifier;
    std::string value = "v";
    std::string restored;
    int encodings = 0;
};

// Defined down here because make_shared needs the complete CountingController.
inline void PlainDocument::makeWindowControllers()
{
    // A repeated call adds nothing, so the document keeps its first controller along with its
    // count.
    if (windowControllers().empty()) {
        addWindowController(std::make_shared<CountingController>());
    }
}

class PlainController final : public DocumentControllerBase
{
public:
    std::shared_ptr<DocumentBase> makeDocumentInstance(const std::string &) override
    {
        return std::make_shared<PlainDocument>();
    }
};

} // namespace quorvel::test
