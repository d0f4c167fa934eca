#pragma once

namespace quorvel::platform {

// Chooses how GTK draws, before GTK starts. On an X server without direct rendering (a virtual or remote display
// such as Xvfb or a VNC server) OpenGL can only run in software: loading and starting that renderer costs far more
// processor time than the whole rest of the start-up, and every frame is drawn by the processor anyway, so GTK
// draws with cairo there and does not set up OpenGL at all. A renderer or GDK debug setting already in the
// environment is kept.
void chooseRenderer();

} // namespace quorvel::platform
