#pragma once
// The libraries the program links and the data it includes, each with its version (read from
// the running library wherever the library can tell it) and its licence: the about box's
// "Acknowledgements" page.
#include <string>
#include <vector>

namespace halvarn {

struct CAcknowledgement {
    std::string name;
    std::string version;
    std::string authors;
    std::string licence;
    // A line that comes before "Includes ..." (the JPEG library's credit).
    std::string preamble;
};

std::vector<CAcknowledgement> GetAcknowledgements();

// One notice per entry ("Includes <name> <version>, by <authors>. Licence: <licence>."),
// separated by blank lines.
std::string GetAcknowledgementsText();

}  // namespace halvarn
