#pragma once

#include <array>
#include <string>

namespace quorvel::test {

// Solid colours of a fixture's pages, in order (page i has colour i modulo the count): pure channel values, so a
// rendered page shows exactly these pixels.
inline constexpr std::array<std::array<unsigned char, 3>, 6> pdfPageColours{{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {255, 255, 0},
    {255, 0, 255},
    {0, 255, 255},
}};

// A PDF of `pages` US-letter pages made with cairo: each filled (inside a white border) with its colour, its
// number shown above as that many black squares. The first page carries two links in its top band: one to the third
// page (left half, when there is a third page) and one to a web address (right half).
std::string makePDF(int pages);

} // namespace quorvel::test
