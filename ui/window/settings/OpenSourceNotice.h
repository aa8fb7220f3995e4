#pragma once
// One credit of the open-source licences page: a library or asset this build uses, its licence
// line, the name of its bundled licence text and its project pages.
#include <optional>
#include <string>
#include <vector>

namespace tallimo {

struct OpenSourceNotice {
    std::string name;
    std::string license;
    /// Base name of the bundled text (":/licenses/<resource>.txt"); also the notice's identity.
    std::string resource;
    std::vector<std::string> sources;

    /// Every credit, in display order.
    static const std::vector<OpenSourceNotice>& all();
    /// The bundled licence text; nothing when it is missing or not UTF-8.
    std::optional<std::string> licenseText() const;
};

}  // namespace tallimo
