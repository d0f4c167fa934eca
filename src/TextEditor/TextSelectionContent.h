#pragma once

#include <functional>
#include <string>

#include <gdk/gdk.h>

namespace quorvel {

// A content provider that asks for its text only when a program reads it: the text view's primary selection, read
// from the document's text (GTK's own provider reads the buffer, display breaks and all). `text` gives the
// selected text, `detached` runs when another owner takes the clipboard. Both are dropped by forget(), after which
// the provider offers an empty text.
namespace TextSelectionContent {

// A new reference.
GdkContentProvider *create(std::function<std::string()> text, std::function<void()> detached);
void forget(GdkContentProvider *provider);

} // namespace TextSelectionContent

} // namespace quorvel
