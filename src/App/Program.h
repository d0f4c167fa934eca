#pragma once

namespace quorvel {

// The whole program, from the environment it prepares before GTK starts to the end of its main loop; returns the
// exit status. The `quorvel` executable is this alone.
int runProgram(int argc, char **argv);

} // namespace quorvel
