#pragma once

#include <string>

#include <gtkmm/window.h>

#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::bench {

// About `bytes` of JavaScript in whole lines of 40 to 70 bytes, eight-line functions one level deep.
std::string script(size_t bytes);

// About `bytes` of JavaScript on one line: the statements of `script` without its line comments, indentation and
// line ends.
std::string minifiedScript(size_t bytes);

// The shipped JavaScript definition.
const QuorvelEditorFile &javaScriptDefinition();

// Runs the main loop until nothing is pending.
void pumpPending();

// Runs the main loop until the window has drawn a frame.
void waitForFrame(Gtk::Window &window);

// The benchmarks' main: initialises GTK (a display is needed) and runs the registered benchmarks.
int runWithDisplay(int argc, char **argv);

} // namespace quorvel::bench
