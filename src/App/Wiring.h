#pragma once

namespace quorvel {

class AppDelegate;
class Application;
class DocumentController;

// What the program connects to what, in one place: the application to its delegate and its documents, the
// settings and the window system to the open windows, and every document window to what it shows (its widgets,
// its colouring text viewer, the web viewers of the module). Called once by runProgram (App/Program.h), after the
// application and its delegate exist and before the main loop runs; unwireProgram undoes what outlives them.
//
// Connected elsewhere, each where it must be:
//  - every document gets a DocumentWindowController from its DocumentController (its constructor);
//  - the widget responders, the save and print panels and the menu bar once the GTK application has started
//    (AppDelegate::installMenuBar);
//  - the save panel's starting folder and the folder-browser panels' synchronizer for as long as the window
//    sidebars live (WindowSidebars);
//  - inside the web viewer module, when it is loaded: the web engine, FFmpeg's allocation limits and the viewers
//    it makes (makeWebViewerHooks, App/WebViewerHooks.h).
void wireProgram(Application &application, AppDelegate &delegate, DocumentController &documentController);
void unwireProgram();

} // namespace quorvel
